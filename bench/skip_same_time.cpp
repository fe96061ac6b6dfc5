// What /skipsame saves a production line: the emulated time of a /write of a
// board's files and of the same /write with /skipsame on a board that
// already holds them, on parts of each read size, with the parts' own
// timing (timing = part: read clock, page program and chip erase times) on
// the emulator's virtual clock, as its trace counts it.
//
//   skip_same_time [--max-percent N]
//
// prints one row per part and, with --max-percent, exits 1 when a skipped
// run took more than N percent of the write's time (the target: 50, half the write).
// Without it, it exits 1 only when a run failed or the skipped run erased or
// wrote.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emu_config.h"
#include "fixtures.h"
#include "testutil.h"

namespace {

struct Part {
    const char* what;
    const char* flashId;
    const char* flashSize;
};

// Parts whose flash size codes make the read-back 32 KiB and 128 KiB.
const Part kParts[] = {
    {"25Lxx/6, 32 KiB read", "0x00C22010", "0x8000"},
    {"M25Pxx, 128 KiB read", "0x00202012", "0x20000"},
};

struct Timed {
    bool ok = false;
    long long us = 0;   // the emulated time from the open of the node to the last request
    int changes = 0;    // erase and write requests
};

Timed RunOnce(const testutil::TempDir& dir, const std::vector<std::string>& args)
{
    Timed t;
    std::remove((dir / "trace.log").c_str());
    const testutil::RunResult run =
        testutil::Run(XHC_PROGRAM, args, dir.path(),
                      {"LD_PRELOAD=" + std::string(XHC_EMULATOR), "XHC410_EMU_CONFIG=" + (dir / "emu.conf")});
    const auto trace = testutil::ReadTrace(dir / "trace.log");
    t.ok = run.exitCode == 0 && !trace.empty();
    if (t.ok) t.us = trace.back().t;
    t.changes = testutil::Count(trace, "ERASE_SROM") + testutil::Count(trace, "WRITE_SROM");
    if (!t.ok) std::fprintf(stderr, "run failed (exit %d): %s%s", run.exitCode, run.out.c_str(), run.err.c_str());
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    double maxPercent = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-percent") == 0 && i + 1 < argc) {
            maxPercent = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--max-percent N]\n", argv[0]);
            return 2;
        }
    }
    const uint8_t eui[8] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01};
    const std::vector<std::string> write = {"/srom", "0", "/write", "K2026.mem", "cfg.ini", "id.eui"};
    std::vector<std::string> skip = write;
    skip.push_back("/skipsame");

    bool failed = false;
    std::printf("%-24s %12s %12s %8s\n", "part", "write ms", "skipped ms", "percent");
    for (const Part& part : kParts) {
        testutil::TempDir dir;
        testutil::WriteBytes(dir / "K2026.mem", testutil::Firmware(0x2026));
        testutil::WriteFile(dir / "cfg.ini", testutil::IniText(0x1AB4, 0x0042));
        testutil::WriteFile(dir / "id.eui", testutil::EuiText(eui));
        testutil::WriteFile(dir / "emu.conf",
                            testutil::TracedConfig()
                                .Emulator("virtual_time = on")
                                .Emulator("timing = part")
                                .Controller("04-00-00", "rom.bin",
                                            {std::string("flash_id = ") + part.flashId,
                                             std::string("flash_size = ") + part.flashSize})
                                .Text());
        const Timed written = RunOnce(dir, write);
        const Timed skipped = RunOnce(dir, skip);
        if (!written.ok || !skipped.ok || skipped.changes != 0) {
            std::fprintf(stderr, "%s: a run failed, or the skipped run erased or wrote\n", part.what);
            failed = true;
            continue;
        }
        const double percent = written.us ? 100.0 * static_cast<double>(skipped.us) / static_cast<double>(written.us) : 0;
        std::printf("%-24s %12.1f %12.1f %7.1f%%\n", part.what, written.us / 1000.0, skipped.us / 1000.0, percent);
        if (maxPercent >= 0 && percent > maxPercent) {
            std::printf("  above the limit of %.1f%%\n", maxPercent);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}
