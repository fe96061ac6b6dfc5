// Fixture of the library tests: a temporary directory with an emulator
// configuration, the node opened through the library, and the trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "channel.h"
#include "device_state.h"
#include "testutil.h"
#include "xhc410w.h"

namespace libtest {

// One TZ4410 at 04-00-00 with a 32 KiB flash (product ID 0x00C22010 unless
// the extra controller keys give one), answering at once.
inline std::string OneController(const std::string& extraEmulator = "",
                                 const std::string& extraController = "")
{
    std::string id = extraController.find("flash_id") == std::string::npos
                         ? "flash_id = 0x00C22010\n"
                         : "";
    return "[emulator]\nvirtual_time = on\ntrace = trace.log\n" + extraEmulator +
           "\n[controller]\naddress = 04-00-00\ndevice = 0x0014\nrevision = 3\n" + id +
           "flash_size = 0x8000\nflash_file = rom.bin\n" + extraController + "\n";
}

constexpr uint16_t kAddr = 0x0400;

class EmuTest : public ::testing::Test {
protected:
    testutil::TempDir dir;

    void TearDown() override
    {
        if (xhclib::g_DevAddr != xhclib::kNoDevice && g_hDriver != -1)
            xHcCloseDevice(xhclib::g_DevAddr);
        xhclib::g_DevAddr = xhclib::kNoDevice;
        xHcTerminate();
        unsetenv("XHC410_EMU_CONFIG");
    }

    // Writes the configuration and opens the node; the flash starts as given
    // (erased when empty).
    void Start(const std::string& config, const std::vector<uint8_t>& flash = {})
    {
        testutil::WriteFile(dir / "emu.conf", config);
        if (!flash.empty()) testutil::WriteBytes(dir / "rom.bin", flash);
        setenv("XHC410_EMU_CONFIG", (dir / "emu.conf").c_str(), 1);
        ASSERT_EQ(0, xHcInitialize());
    }

    // Start, then open the controller in mode 2 without a description.
    void StartOpen(const std::string& config, const std::vector<uint8_t>& flash = {})
    {
        Start(config, flash);
        ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3));
    }

    std::vector<testutil::TraceLine> Trace() { return testutil::ReadTrace(dir / "trace.log"); }
    std::vector<testutil::TraceLine> Requests(const std::string& name = "")
    {
        return testutil::Select(Trace(), "REQ", name);
    }
};

} // namespace libtest
