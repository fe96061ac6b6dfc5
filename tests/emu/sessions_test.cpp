// Sessions and the backing file: what one session leaves, the next one (in
// this process or another) finds; a flash serves one session at a time; a
// backing file that cannot hold the flash is reported, never half used.
#include "fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <map>

namespace emutest {
namespace {

using testutil::ReadBytes;

class SessionTest : public NodeTest {};

// Runs body in a child process, which has an emulator of its own, and returns
// its exit status (-1 when it did not exit normally).
int InChild(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(SessionTest, WhatOneProcessWritesTheNextReads)
{
    Configure(TracedConfig().Controller("04-00-00", {"flash_size = 0x2000"}));
    const std::vector<uint8_t> image = Pattern(0x2000, 5);
    // The child's own emulator: erase, write, check, close.
    int child = InChild([&] {
        OpenController();
        if (::testing::Test::HasFatalFailure()) return 1;
        if (EraseRom(fd(), kAddr, 0).polls.back().word != 0) return 2;
        if (WriteRom(fd(), kAddr, 0, image).polls.back().word != 0) return 3;
        if (WriteResult(fd(), kAddr) != 1) return 4;
        CloseNode();
        return 0;
    });
    ASSERT_EQ(child, 0);
    OpenController();
    ReadOutcome whole = ReadRom(fd(), kAddr, 0, 0x2000);
    ASSERT_EQ(whole.fetch.ret, 0);
    EXPECT_EQ(whole.data, image);
}

TEST_F(SessionTest, AFlashInUseByAnotherProcessIsNotOpenedTwice)
{
    Configure(TracedConfig().Controller("04-00-00"));
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c = OpenNode() >= 0 ? 'y' : 'n';
        if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(1);
        CloseNode();
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    char opened = 0;
    ASSERT_EQ(read(toParent[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');
    const std::string text = RefusedOpen(EBUSY);
    EXPECT_NE(text.find(FlashPath()), std::string::npos) << text;
    EXPECT_NE(text.find("in use"), std::string::npos) << text;

    // Once the other process has closed the node, the flash is free again.
    char go = 'g';
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(OpenNode(), 0) << "errno " << openErrno();
    for (int p : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(p);
}

// A close of the node or of the controller, and a reset, drop a running
// operation; the controller then starts afresh, as a reset one does.
TEST_F(SessionTest, ClosingOrResettingMidOperationDropsItAndStartsClean)
{
    const std::vector<uint8_t> rom = Pattern(0x8000, 3);
    for (const char* how : {"node closed", "controller closed", "controller reset"}) {
        for (const char* op : {"write", "erase", "read"}) {
            SCOPED_TRACE(testing::Message() << op << ", " << how);
            testutil::WriteBytes(FlashPath(), rom);
            Configure(TracedConfig().Emulator("busy_polls = 5").Controller("04-00-00"));
            OpenController();
            // A finished write and read before, whose verdict and data must not outlive the close.
            ASSERT_EQ(WriteRom(fd(), kAddr, 0x100, std::vector<uint8_t>(4, 0)).polls.back().word, 0u);
            ASSERT_EQ(WriteResult(fd(), kAddr), 1u);
            ASSERT_EQ(ReadRom(fd(), kAddr, 0, 4).fetch.ret, 0);
            std::vector<uint8_t> expected = rom;
            for (int i = 0; i < 4; ++i) expected[0x100 + i] = 0;

            std::string o = op;
            if (o == "write") {
                ASSERT_EQ(WriteRom(fd(), kAddr, 0, std::vector<uint8_t>(0x100, 0), 2).start.ret, 0);
            } else if (o == "erase") {
                ASSERT_EQ(EraseRom(fd(), kAddr, 0, 2).start.ret, 0);
            } else {
                ASSERT_EQ(ReadRom(fd(), kAddr, 0, 0x100, 2).start.ret, 0);
            }
            // The operation's end, as the trace of the session that dropped it says.
            const std::string h = how, end = op + std::string(" end");
            std::string ended;
            if (h == "node closed") {
                CloseNode();
                ended = StateLines(Trace(), end).back().text;
                OpenController();
            } else {
                if (h == "controller closed") {
                    ASSERT_EQ(AddressRequest(fd(), CLOSE_DEVICE, kAddr).ret, 0);
                    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
                } else {
                    ASSERT_EQ(AddressRequest(fd(), RESET_DEVICE, kAddr).ret, 0);
                }
                ended = StateLines(Trace(), end).back().text;
            }
            EXPECT_NE(ended.find(" aborted"), std::string::npos) << ended;
            EXPECT_EQ(ReadBytes(FlashPath()), expected);

            // Nothing running, no verdict, no data to fetch.
            Status w = WriteStatus(fd(), kAddr), r = ReadStatus(fd(), kAddr);
            EXPECT_EQ(w.word, 0u);
            EXPECT_EQ(w.count, 0u);
            EXPECT_EQ(r.word, 0u);
            EXPECT_EQ(r.count, 0u);
            EXPECT_EQ(WriteResult(fd(), kAddr), 0u);
            std::vector<uint8_t> data;
            EXPECT_EQ(ReadData(fd(), kAddr, 4, data).ret, 21);
            // A new operation starts at once, and a read from the first byte.
            ReadOutcome first = ReadRom(fd(), kAddr, 0, 4);
            ASSERT_EQ(first.fetch.ret, 0);
            EXPECT_EQ(first.data, std::vector<uint8_t>(expected.begin(), expected.begin() + 4));
            CloseNode();
        }
    }
}

// The process's open descriptors and what they are.
std::map<int, std::string> Descriptors()
{
    std::map<int, std::string> open;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return open;
    const int own = dirfd(fds);
    while (struct dirent* e = readdir(fds)) {
        char target[PATH_MAX] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (e->d_name[0] != '.' && atoi(e->d_name) != own && readlink(link.c_str(), target, sizeof target - 1) > 0)
            open[atoi(e->d_name)] = target;
    }
    closedir(fds);
    return open;
}

TEST_F(SessionTest, TheEmulatorsDescriptorsAreCloseOnExecAndNeverStandard)
{
    Configure(TracedConfig().Controller("04-00-00").Controller("05-00-00"));
    const std::map<int, std::string> before = Descriptors();
    // The standard descriptors closed, as a daemon may have them. Nothing is
    // checked until they are back.
    int saved[3];
    for (int i = 0; i < 3; ++i) saved[i] = fcntl(i, F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i) ::close(i);
    const int node = OpenNode();
    bool standardFree = true;
    for (int i = 0; i < 3; ++i) standardFree = standardFree && fcntl(i, F_GETFD) == -1;
    // The program fills them, and the emulator still works.
    int filled[3];
    for (int& f : filled) f = ::open("/dev/null", O_RDWR);
    const int opened = AddressRequest(node, OPEN_DEVICE, kAddr).ret;
    for (int i = 0; i < 3; ++i) {
        if (filled[i] >= 0) ::close(filled[i]);
        ::dup2(saved[i], i);
        ::close(saved[i]);
    }
    ASSERT_GE(node, 3);
    EXPECT_TRUE(standardFree);
    EXPECT_EQ(filled[0], 0);
    EXPECT_EQ(filled[1], 1);
    EXPECT_EQ(filled[2], 2);
    EXPECT_EQ(opened, 0);

    // Each descriptor that the emulator has opened since is close-on-exec:
    // the node, the trace and the backing files among them.
    std::vector<std::string> files;
    for (const auto& [fd, target] : Descriptors()) {
        if (before.count(fd) && before.at(fd) == target) continue;
        SCOPED_TRACE(target);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        files.push_back(target);
    }
    const std::string expected[] = {"/dev/null", dir / "trace.log", FlashPath("04-00-00"), FlashPath("05-00-00")};
    for (const std::string& file : expected)
        EXPECT_NE(std::find(files.begin(), files.end(), file), files.end()) << file;
}

TEST_F(SessionTest, ShortBackingFileIsErasedBeyondItsEnd)
{
    for (size_t existing : {size_t(0), size_t(0x100)}) {
        SCOPED_TRACE(existing);
        testutil::WriteBytes(FlashPath(), Pattern(existing));
        Configure(TracedConfig().Controller("04-00-00", {"flash_size = 0x2000"}));
        OpenController();
        ASSERT_EQ(WriteRom(fd(), kAddr, 0x1000, {1, 2, 3, 4}).polls.back().word, 0u);
        CloseNode();

        std::vector<uint8_t> expected = Pattern(existing);
        expected.resize(0x2000, 0xFF);
        for (uint8_t i = 0; i < 4; ++i) expected[0x1000 + i] = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(ReadBytes(FlashPath()), expected);
        OpenController();
        EXPECT_EQ(ReadRom(fd(), kAddr, 0, 0x2000).data, expected);
        CloseNode();
    }
}

TEST_F(SessionTest, UnusableBackingFileFailsTheOpenWithAMessage)
{
    ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
    struct Case {
        const char* flashFile;
        const char* says; // besides the file's path
    };
    const Case cases[] = {
        {"adir", "cannot"},
        {"missing/rom.bin", "cannot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flashFile);
        Configure(EmuConfig().Controller("04-00-00", c.flashFile));
        const std::string text = RefusedOpen(EIO);
        EXPECT_EQ(text.rfind("xhc410emu: " + (dir / "emu.conf") + ": ", 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find(dir / c.flashFile), std::string::npos) << text;
    }
}

TEST_F(SessionTest, AChangeThatCannotBeStoredFailsTheOperation)
{
    // /dev/full reads as zeros and refuses every write, as a full disk does.
    for (const char* op : {"write", "erase"}) {
        SCOPED_TRACE(op);
        Configure(EmuConfig().Controller("04-00-00", "/dev/full", {"flash_size = 0x1000"}));
        OpenController();
        std::string text;
        WriteOutcome w;
        {
            StderrCapture capture(dir / "stderr.txt");
            w = std::string(op) == "write" ? WriteRom(fd(), kAddr, 0, {0, 0, 0, 0}) : EraseRom(fd(), kAddr, 0);
            text = capture.Text();
        }
        ASSERT_EQ(w.start.ret, 0);
        ASSERT_FALSE(w.polls.empty());
        EXPECT_EQ(w.polls.back().word & 0xFFFF, 0u);
        EXPECT_NE(w.polls.back().word >> 16, 0u) << "the operation failed";
        EXPECT_NE(text.find("/dev/full"), std::string::npos) << text;
        // The model keeps what the backing file holds.
        EXPECT_EQ(ReadRom(fd(), kAddr, 0, 0x1000).data, std::vector<uint8_t>(0x1000, 0));
        CloseNode();
    }
}

} // namespace
} // namespace emutest
