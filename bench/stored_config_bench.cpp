// CPU time and driver requests of the stored configuration walk over a
// 32 KiB flash, under the emulator, with no "still running" answers.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emu_config.h"
#include "fixtures.h"
#include "testutil.h"
#include "xhc410w.h"

namespace {

long g_requests = 0;
bool g_failed = false; // makes the run exit nonzero, so a smoke run can check it

using IoctlFn = int (*)(int, unsigned long, ...);

// A slot: the example configuration block, then a small firmware whose
// version lies 0x130 bytes in.
std::vector<uint8_t> Slot()
{
    return testutil::Concat(testutil::ExampleBlock(), testutil::Firmware(0x2026, 0x200, 0x130, 0x11));
}

} // namespace

// Counts every driver request on its way to the emulator.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* packet = va_arg(args, void*);
    va_end(args);
    static IoctlFn next = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    ++g_requests;
    return next(fd, request, packet);
}

static void BM_StoredConfigWalk(benchmark::State& state)
{
    testutil::TempDir dir;
    testutil::WriteBytes(dir / "rom.bin", testutil::FlashContents({{0, Slot()}, {0x4000, Slot()}}));
    // No trace: the walk is measured, not the emulator's writing.
    testutil::WriteFile(dir / "emu.conf",
                        testutil::EmuConfig().Controller("04-00-00", "rom.bin", {"flash_size = 0x8000"}).Text());
    setenv("XHC410_EMU_CONFIG", (dir / "emu.conf").c_str(), 1);
    if (xHcInitialize() != 0 || xHcOpenDevice(0x0400, 2, nullptr, 3) != 0) {
        g_failed = true;
        state.SkipWithError("no emulated controller (run with LD_PRELOAD=libxhc410emu.so)");
        return;
    }
    long requests = 0, walks = 0;
    for (auto _ : state) {
        _XHC_DEVICE_INFO info;
        std::memset(&info, 0, sizeof info);
        info.RomSize = 0x4000;
        long before = g_requests;
        int status = xHcGetDeviceInfo(0x0400, &info);
        requests += g_requests - before;
        ++walks;
        if (status != 0 || info.SubSystemID[1] != 0x5678) {
            g_failed = true;
            state.SkipWithError("walk failed");
            break;
        }
    }
    xHcCloseDevice(0x0400);
    xHcTerminate();
    // 8192 word reads of three requests each (start, status, fetch), then the identification.
    long perWalk = walks ? requests / walks : 0;
    state.counters["requests_per_walk"] = static_cast<double>(perWalk);
    if (walks && perWalk != 3 * 8192 + 1) {
        g_failed = true;
        state.SkipWithError("unexpected number of driver requests");
    }
}
BENCHMARK(BM_StoredConfigWalk)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
