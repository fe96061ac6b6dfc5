// The emulator tests' fixture: a temporary directory holding the
// configuration, the trace and the flash files, and the node opened on it.
#pragma once

#include "client.h"
#include "fixtures.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emutest {

constexpr uint32_t kAddr = 0x0400; // 04-00-00

class EmuTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Writes the configuration (with "[emulator]\ntrace = trace.log\n" and then
    // the given text) and points XHC410_EMU_CONFIG at it.
    void Configure(const std::string& text, const std::string& emulatorKeys = "");
    // One [controller] section with its flash file named after the address.
    static std::string Controller(const std::string& address, const std::string& extra = "");

    // Opens "./xhc410"; fd() is then the node (or -1, with openErrno()).
    int OpenNode();
    void CloseNode();
    // The node was closed behind the fixture's back.
    void ForgetNode() { fd_ = -1; }
    // Opens the node and the controller at kAddr.
    void OpenController();

    std::vector<testutil::TraceLine> Trace() const { return testutil::ReadTrace(dir / "trace.log"); }
    std::string FlashPath(const std::string& address = "04-00-00") const { return dir / ("rom" + address + ".bin"); }

    int fd() const { return fd_; }
    int openErrno() const { return openErrno_; }

    testutil::TempDir dir;

private:
    int fd_ = -1;
    int openErrno_ = 0;
};

// Captures what the process writes on standard error while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path);
    ~StderrCapture();
    std::string Text();

private:
    std::string path_;
    int saved_ = -1;
};

using testutil::Pattern;
using testutil::StateLines;

} // namespace emutest
