// The fixture of every test under the emulator: a scratch directory holding
// the configuration (named in XHC410_EMU_CONFIG while the test runs), the
// backing files of the flashes and the trace. The emulator's own tests, the
// library's and the end-to-end tests each add how they reach the node.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "emu_config.h"
#include "testutil.h"

namespace testutil {

class EmuTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("XHC410_EMU_CONFIG"); }

    // Writes the configuration to emu.conf and names it in XHC410_EMU_CONFIG.
    void Configure(const EmuConfig& config) { ConfigureText(config.Text()); }
    // The same with a text as it is: a configuration the builder would not write.
    void ConfigureText(const std::string& text)
    {
        WriteFile(ConfigPath(), text);
        setenv("XHC410_EMU_CONFIG", ConfigPath().c_str(), 1);
    }

    std::string Path(const std::string& name) const { return dir / name; }
    std::string ConfigPath() const { return Path("emu.conf"); }
    // The backing file of a controller configured without one named.
    std::string FlashPath(const std::string& address = "04-00-00") const { return Path(DefaultFlashFile(address)); }
    std::vector<uint8_t> Flash(const std::string& file) const { return ReadBytes(Path(file)); }
    void SetFlash(const std::string& file, const std::vector<uint8_t>& bytes) { WriteBytes(Path(file), bytes); }

    std::vector<TraceLine> Trace() const { return ReadTrace(Path("trace.log")); }
    // The trace's REQ lines (of one request when named).
    std::vector<TraceLine> Requests(const std::string& name = "") const { return Select(Trace(), "REQ", name); }

    TempDir dir;
};

} // namespace testutil
