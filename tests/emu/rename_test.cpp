// Rename faults: a file renamed onto another at a request, or right after the
// process opened a file, so that a client that opens one file twice can be
// shown another file the second time without a race.
#include "fixture.h"
#include "fortified_open.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emutest {
namespace {

using testutil::ReadText;
using testutil::Select;

// Everything a descriptor reads from its start.
std::string ReadAll(int fd)
{
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// fw.mem holds "old", new.mem "new": the renames put new.mem in fw.mem's place.
class RenameTest : public NodeTest {
protected:
    void Start(const std::vector<std::vector<std::string>>& faults)
    {
        testutil::WriteFile(Path("fw.mem"), "old");
        testutil::WriteFile(Path("new.mem"), "new");
        EmuConfig config = TracedConfig().Controller("04-00-00");
        for (const auto& f : faults) config.Fault(f);
        Configure(config);
    }
    // The STATE lines of the renames.
    std::vector<std::string> Renames() const
    {
        std::vector<std::string> lines;
        for (const auto& l : StateLines(Trace(), "fault rename")) lines.push_back(l.text);
        return lines;
    }
    std::string Renamed(const std::string& at, int call) const
    {
        return "fault rename " + at + " call=" + std::to_string(call) + " from=" + Path("new.mem") +
               " to=" + Path("fw.mem");
    }
};

TEST_F(RenameTest, AtTheNthCallOfARequestBeforeItIsServed)
{
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> faults;
        int reads[3];       // what each READ_SROM returned
        const char* after;  // fw.mem after the second one
        const char* failed; // what the rename's line adds
    };
    const Case cases[] = {
        {"at its call", {testutil::RenameFault("READ_SROM", 2, "new.mem", "fw.mem")}, {0, 0, 0}, "new", ""},
        {"with a refusal of that call",
         {testutil::Refusal("READ_SROM", 2, 87), testutil::RenameFault("READ_SROM", 2, "new.mem", "fw.mem")},
         {0, 87, 0}, "new", ""},
        {"of a file that has gone", {testutil::RenameFault("READ_SROM", 2, "new.mem", "fw.mem")}, {0, 0, 0}, "old",
         " failed: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.faults);
        if (*c.failed) ::unlink(Path("new.mem").c_str());
        OpenController();
        for (int n = 0; n < 3; ++n) {
            SromRecord read = Record(kAddr, 0, 4);
            EXPECT_EQ(Srom(fd(), READ_SROM, read, false).ret, c.reads[n]) << "call " << n + 1;
            EXPECT_EQ(ReadText(Path("fw.mem")), n == 0 ? "old" : c.after) << "after call " << n + 1;
            ASSERT_EQ(ReadStatus(fd(), kAddr).word, 0u);
        }
        EXPECT_EQ(Renames(), std::vector<std::string>{Renamed("READ_SROM", 2) + c.failed});
        // The rename comes before a request served is: its line follows the
        // REQ line and precedes the read's start.
        auto trace = Trace();
        size_t at = 0;
        while (at < trace.size() && trace[at].text.rfind("fault rename", 0) != 0) ++at;
        ASSERT_LT(at + 1, trace.size());
        if (c.reads[1] == 0) {
            EXPECT_EQ(trace[at - 1].name, "READ_SROM");
            EXPECT_EQ(trace[at + 1].text.rfind("read start", 0), 0u) << trace[at + 1].raw;
        } else {
            EXPECT_EQ(StateLines(trace, "fault refuse").size(), 1u);
            EXPECT_EQ(StateLines(trace, "read start").size(), 2u) << "the refused read was not started";
        }
        CloseNode();
    }
}

// Opens count while the node is open, whatever path leads to the file that
// opened names at that moment; the descriptor of the open that fires keeps
// the old file, the next open of the path finds the new one.
TEST_F(RenameTest, RightAfterTheNthOpenOfTheFileThePathNames)
{
    Start({testutil::RenameAtOpen("fw.mem", 2, "new.mem", "fw.mem"),
           testutil::RenameAtOpen("fw.mem", 1, "gone.mem", "other.mem")});
    ASSERT_EQ(::symlink("fw.mem", Path("link.mem").c_str()), 0);
    testutil::WriteFile(Path("other.txt"), "other");
    auto open = [](const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };

    int before = open(Path("fw.mem")); // the node is not open: not counted
    ASSERT_GE(OpenNode(), 0);
    int other = open(Path("other.txt"));
    errno = 0;
    int first = open(Path("fw.mem"));
    EXPECT_EQ(errno, 0) << "the failed rename of this open leaves errno alone";
    EXPECT_EQ(ReadText(Path("fw.mem")), "old");
    int second = open(Path("link.mem")); // the same file by another path
    EXPECT_EQ(ReadText(Path("fw.mem")), "new");
    EXPECT_FALSE(testutil::FileExists(Path("new.mem")));
    int third = open(Path("fw.mem")); // the file that fw.mem names now, its first open
    CloseNode();

    for (int f : {before, other, first, second, third}) ASSERT_GE(f, 0);
    EXPECT_EQ(ReadAll(first), "old");
    EXPECT_EQ(ReadAll(second), "old");
    EXPECT_EQ(ReadAll(third), "new");
    for (int f : {before, other, first, second, third}) ::close(f);
    EXPECT_EQ(Renames(), (std::vector<std::string>{"fault rename opened=" + Path("fw.mem") + " call=1 from=" +
                                                       Path("gone.mem") + " to=" + Path("other.mem") +
                                                       " failed: No such file or directory",
                                                   Renamed("opened=" + Path("fw.mem"), 2)}));
}

// A signal fault's handler runs inside the request: an open it makes is
// traced as it happens, ahead of the request it interrupted.
TEST_F(RenameTest, AnOpenByASignalHandlerInsideARequestIsTracedAsItHappens)
{
    static std::string path;
    static int opened = -1;
    path = Path("fw.mem");
    struct sigaction action = {}, saved = {};
    action.sa_handler = [](int) { opened = ::open(path.c_str(), O_RDONLY); };
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    Start({testutil::SignalFault("GET_SROM_ID", 1, "SIGUSR1"),
           testutil::RenameAtOpen("fw.mem", 1, "new.mem", "fw.mem")});
    OpenController();
    SromRecord id = Record(kAddr);
    EXPECT_EQ(Srom(fd(), GET_SROM_ID, id, true).ret, 0);
    sigaction(SIGUSR1, &saved, nullptr);
    ASSERT_GE(opened, 0);
    EXPECT_EQ(ReadAll(opened), "old");
    ::close(opened);
    std::vector<std::string> lines;
    for (const auto& l : Trace()) lines.push_back(l.text);
    const std::vector<std::string> expected = {
        "fault signal GET_SROM_ID call=1 signal=" + std::to_string(SIGUSR1),
        Renamed("opened=" + Path("fw.mem"), 1),
    };
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 5), expected);
    EXPECT_EQ(lines[5].rfind("GET_SROM_ID addr=0x0400", 0), 0u) << lines[5];
}

TEST_F(RenameTest, EveryOpenFunctionOfTheProcessCounts)
{
    struct Way {
        const char* what;
        int (*open)(const std::string& path, int dirFd);
    };
    const Way ways[] = {
        {"open", [](const std::string& p, int) { return ::open(p.c_str(), O_RDONLY); }},
        {"open64", [](const std::string& p, int) { return ::open64(p.c_str(), O_RDONLY); }},
        {"openat", [](const std::string&, int d) { return ::openat(d, "fw.mem", O_RDONLY); }},
        {"openat64", [](const std::string& p, int) { return ::openat64(AT_FDCWD, p.c_str(), O_RDONLY); }},
        {"__open_2", [](const std::string& p, int) { return __open_2(p.c_str(), O_RDONLY); }},
        {"__open64_2", [](const std::string& p, int) { return __open64_2(p.c_str(), O_RDONLY); }},
        {"__openat_2", [](const std::string&, int d) { return __openat_2(d, "fw.mem", O_RDONLY); }},
        {"__openat64_2", [](const std::string&, int d) { return __openat64_2(d, "fw.mem", O_RDONLY); }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        Start({testutil::RenameAtOpen("fw.mem", 1, "new.mem", "fw.mem")});
        int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dirFd, 0); // the node is not open yet: not counted
        ASSERT_GE(OpenNode(), 0);
        int file = w.open(Path("fw.mem"), dirFd);
        ASSERT_GE(file, 0) << std::strerror(errno);
        EXPECT_EQ(ReadAll(file), "old");
        EXPECT_EQ(ReadText(Path("fw.mem")), "new");
        EXPECT_EQ(Renames(), std::vector<std::string>{Renamed("opened=" + Path("fw.mem"), 1)});
        ::close(file);
        ::close(dirFd);
        CloseNode();
    }
}

} // namespace
} // namespace emutest
