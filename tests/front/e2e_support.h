// End-to-end runs of the utility under the emulator: a scratch
// directory with the emulator's configuration and our own input files, the
// run itself, and the texts and images the utility is expected to produce.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "testutil.h"

namespace e2e {

// The program of this build, as a user starts it.
std::string Program();

// Emulator configuration, section by section.
class Conf {
public:
    Conf(); // [emulator] with virtual time and the trace
    Conf& Emulator(const std::string& line);
    // A controller at address (XX-YY-ZZ) backed by flashFile, with more key lines.
    Conf& Controller(const std::string& address, const std::string& flashFile,
                     const std::vector<std::string>& lines = {});
    Conf& Fault(const std::vector<std::string>& lines);
    std::string Text() const;

private:
    std::string emulator_;
    std::string rest_;
};

// A test's scratch directory: the configuration, the input files, the runs.
class Bench : public ::testing::Test {
protected:
    testutil::TempDir dir;

    std::string Path(const std::string& name) const { return dir / name; }
    void Configure(const Conf& conf);
    testutil::RunResult Run(const std::vector<std::string>& args);
    std::vector<testutil::TraceLine> Trace() const;
    std::vector<uint8_t> Flash(const std::string& name) const;
    void SetFlash(const std::string& name, const std::vector<uint8_t>& bytes);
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
