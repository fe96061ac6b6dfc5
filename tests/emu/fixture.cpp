/*
 * Keeps at most one node descriptor per fixture, and points descriptor 2 at a file for a while so
 * a refused open can be checked with its message.
 */
#include "fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace emutest {

void NodeTest::TearDown()
{
    CloseNode();
    EmuTest::TearDown();
}

int NodeTest::OpenNode()
{
    CloseNode();
    errno = 0;
    fd_ = ::open("./xhc410", O_RDWR);
    // Saved at once, since later calls may overwrite errno.
    openErrno_ = fd_ < 0 ? errno : 0;
    return fd_;
}

void NodeTest::CloseNode()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void NodeTest::OpenController()
{
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_GE(OpenNode(), 0) << "errno " << openErrno();
    ASSERT_EQ(AddressRequest(fd_, OPEN_DEVICE, kAddr).ret, 0);
}

std::string NodeTest::RefusedOpen(int err)
{
    StderrCapture capture(dir / "stderr.txt");
    EXPECT_EQ(OpenNode(), -1);
    EXPECT_EQ(openErrno(), err);
    return capture.Text();
}

StderrCapture::StderrCapture(const std::string& path) : path_(path)
{
    // Text buffered earlier must reach the old target, not the capture file.
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    if (saved_ >= 0) {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
}

std::string StderrCapture::Text()
{
    std::fflush(stderr);
    return testutil::ReadText(path_);
}

} // namespace emutest
