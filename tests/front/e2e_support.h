// End-to-end runs of the utility under the emulator: the kit's scratch
// directory with the emulator's configuration and our own input files, the
// run itself, and the texts the utility is expected to print.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emu_test.h"
#include "fixtures.h"
#include "testutil.h"

namespace e2e {

// The program of this build, as a user starts it.
std::string Program();

using testutil::EmuConfig;
using testutil::kTz4420Keys;
using testutil::VirtualTimeConfig;

// The program run in the kit's scratch directory, with the emulator preloaded
// and the configuration written there.
class ProgramTest : public testutil::EmuTest {
protected:
    testutil::RunResult Run(const std::vector<std::string>& args);
};

// Exit status of an exit code, as the shell sees it.
inline int Exit(int code) { return code & 0xFF; }

// Input files and the images they give: the test kit's.
using testutil::ExpectedImage;
using testutil::Firmware;
using testutil::ImageContents;
using testutil::IniText;
using testutil::EuiText;

// ---------------------------------------------------------------------------
// Expected console texts.
// ---------------------------------------------------------------------------
// "[Target Device]Bus:..." and "This Device is TZ44x0(Revision r).".
std::string TargetLines(unsigned bus, unsigned dev, unsigned fn, int variant, unsigned revision);
// The erase progress of a flash that the library waited for, and its end.
std::string EraseLines();
// A write whose first status poll finds it done, and the controller's "1".
std::string WriteLines();
// A write with n "still running" answers counting up by thirds etc.
std::string ProgressLine(const std::string& verb, const std::vector<unsigned>& percents);

// ---------------------------------------------------------------------------
// Trace checks.
// ---------------------------------------------------------------------------
// Every controller opened was closed again, and external ROM access ends off.
void ExpectCleanEnd(const std::vector<testutil::TraceLine>& trace);
using testutil::Count;
using testutil::First;

} // namespace e2e
