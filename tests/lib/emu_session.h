// Fixture of the library tests: the kit's scratch directory under the
// emulator, with the node opened through the library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel.h"
#include "device_state.h"
#include "emu_test.h"
#include "testutil.h"
#include "xhc410w.h"

namespace libtest {

using testutil::EmuConfig;
using testutil::FaultKeys;
using testutil::Refusal;

// The keys of a TZ4410 with a 32 KiB flash (product ID 0x00C22010 unless the
// keys give one), then the keys given.
inline std::vector<std::string> OneControllerKeys(const std::vector<std::string>& keys = {})
{
    std::vector<std::string> all = {"device = 0x0014", "revision = 3", "flash_size = 0x8000"};
    bool named = false;
    for (const auto& key : keys) named = named || key.rfind("flash_id", 0) == 0;
    if (!named) all.push_back("flash_id = 0x00C22010");
    all.insert(all.end(), keys.begin(), keys.end());
    return all;
}

// That TZ4410 at 04-00-00, answering at once, on virtual time.
inline EmuConfig OneController(const std::vector<std::string>& keys = {})
{
    return testutil::VirtualTimeConfig().Controller("04-00-00", OneControllerKeys(keys));
}

constexpr uint16_t kAddr = 0x0400;

class LibTest : public testutil::EmuTest {
protected:
    void TearDown() override
    {
        if (xhclib::g_DevAddr != xhclib::kNoDevice && g_hDriver != -1)
            xHcCloseDevice(xhclib::g_DevAddr);
        xhclib::g_DevAddr = xhclib::kNoDevice;
        xHcTerminate();
        EmuTest::TearDown();
    }

    // Writes the configuration and opens the node; the flash of 04-00-00
    // starts as given (erased when empty).
    void Start(const EmuConfig& config, const std::vector<uint8_t>& flash = {})
    {
        Configure(config);
        if (!flash.empty()) testutil::WriteBytes(FlashPath(), flash);
        ASSERT_EQ(0, xHcInitialize());
    }

    // Start, then open the controller in mode 2 without a description.
    void StartOpen(const EmuConfig& config, const std::vector<uint8_t>& flash = {})
    {
        Start(config, flash);
        ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3));
    }
};

} // namespace libtest
