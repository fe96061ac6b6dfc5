// The emulator tests' fixture: the kit's scratch directory with the
// configuration, the trace and the flash files, and the node opened on it by
// hand.
#pragma once

#include "client.h"
#include "emu_test.h"
#include "fixtures.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

namespace emutest {

constexpr uint32_t kAddr = 0x0400; // 04-00-00

using testutil::EmuConfig;
using testutil::Pattern;
using testutil::StateLines;
using testutil::TracedConfig;
using testutil::VirtualTimeConfig;

class NodeTest : public testutil::EmuTest {
protected:
    void TearDown() override;

    // Opens "./xhc410"; fd() is then the node (or -1, with openErrno()).
    int OpenNode();
    void CloseNode();
    // The node was closed behind the fixture's back.
    void ForgetNode() { fd_ = -1; }
    // Opens the node and the controller at kAddr.
    void OpenController();
    // Opens the node where the open must fail with errno err; returns what the
    // emulator wrote on standard error meanwhile.
    std::string RefusedOpen(int err = EIO);

    int fd() const { return fd_; }
    int openErrno() const { return openErrno_; }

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

} // namespace emutest
