// End to end: the files the program writes, in work directories that other
// accounts can write and that hold links, FIFOs, devices and full disks. The
// dump replaces its name whole or leaves it as it was and never writes through
// a link; the log and the report are not opened through a link planted where
// others can write, never become the dump, and a log line or a report line
// that cannot be written is said.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "expected_help.h"
#include "report_lines.h"

using namespace e2e;

namespace {

// Expected output is built up in stages: this is the text until the read ends, to which a row adds
// its outcome. The newline ends the progress line, which ProgressLine leaves open. It has to stay
// above kDumped, because the constants of one file are initialised in the order they are defined.
const std::string kRead = TargetLines(4, 0, 0, 0, 3) + ProgressLine("Read", {100}) + "\n";
const std::string kDumped = kRead + "Dump complete\n";

// Starting from kRead says that a dump name that cannot be opened is reported after the whole
// read, not before it. The name is expected just as it was typed, so "./log.txt" keeps its "./".
std::string OpenError(const std::string& name) { return kRead + "Image file open error: " + name + "(wb) (-1)\n"; }

// Uses lstat, so a symbolic link reports its own type and not that of its target; S_ISREG on a
// former link therefore proves that the link was replaced. A missing file gives 0, which matches
// none of the file types the tests ask for.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The number of names the file has, 0 when it is missing. A file with one extra hard link gives 2,
// and falls back to 1 once the other name has been given to a new file.
nlink_t LinksOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

// The names in a directory as a set, so the order readdir returns them in does not matter. A
// directory that cannot be opened looks like an empty one.
std::set<std::string> Entries(const std::string& dir)
{
    std::set<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    ::closedir(d);
    return names;
}

// The reader of a FIFO, there before the program opens it and reading while
// the program writes, through a pipe smaller than the dump.
class FifoReader {
public:
    // The FIFO must exist already. When the open fails no thread is started and open() is false,
    // so a test has to check that before it plays its rows.
    explicit FifoReader(std::string path) : path_(std::move(path))
    {
        // A non-blocking open for reading returns at once with no writer there. A blocking one
        // would wait here for the program, which starts only after this constructor has returned.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ < 0) return;
        // fcntl returns the capacity really set, which the kernel may round up from 4096, or -1 on
        // failure.
        pipeSize = ::fcntl(fd_, F_SETPIPE_SZ, 4096);
        // Started last, because the thread uses fd_ from its first step.
        reader_ = std::thread([this] { Read(); });
    }
    // Joins the thread also when a failed ASSERT leaves the test early; destroying a std::thread
    // that is still joinable would terminate the test program.
    ~FifoReader() { Finish(); }
    // The thread holds a pointer to this object and the descriptor must be closed once, so copies
    // are ruled out.
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool open() const { return fd_ >= 0; }
    // What came until the writer closed the FIFO. A writer that comes and
    // goes here ends the wait when the program never opened it.
    const std::vector<uint8_t>& Finish()
    {
        // False from the second call on, so the destructor can call Finish again after a test has
        // done so.
        if (reader_.joinable()) {
            // This open succeeds without waiting because fd_ still holds the reading end. Closing
            // it again produces the hang-up that Read waits for; bytes still in the pipe are read
            // before the end is seen.
            const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            reader_.join();
        }
        // Closed only after the join, since Read polls this descriptor until it returns.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // The join above makes the thread's last additions visible, so no lock is needed. The
        // reference lives no longer than this object.
        return got_;
    }

    // Stays -1 when the FIFO could not be opened.
    int pipeSize = -1;

private:
    // Until the FIFO reports a hang-up (a writer came and went) and is drained.
    void Read()
    {
        for (;;) {
            // Waits with no time limit for a writer. A read without this wait would return 0 while
            // no writer has come yet, which looks the same as the end of the data.
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            uint8_t buf[4096];
            // One read takes at most 4096 bytes, so a dump of 0x8000 bytes needs at least eight
            // rounds. A result of 0 is the end, EAGAIN means the pipe is empty but a writer is
            // still there, and another error ends the thread.
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) got_.insert(got_.end(), buf, buf + n);
            else if (n == 0 || errno != EAGAIN) return;
        }
    }

    std::string path_;
    int fd_ = -1;
    std::thread reader_;
    // Belongs to the thread until it is joined; Finish hands it out after that.
    std::vector<uint8_t> got_;
};

// The rows of one test share a work directory and run in order, so what one leaves is there for
// the next. A row that needs a known start sets the file itself with WithText, and other
// expectations count on the carried-over contents.
class Files : public ProgramTest {
protected:
    // 0x8000 is 32 KiB: twice the 16 KiB size limit and eight times a 4096-byte pipe, so a dump
    // must run into either one, yet it fits under the 64 KiB limit of the log and report tests.
    const std::vector<uint8_t> flash = testutil::Pattern(0x8000, 5);
    // Files outside the work directory that a planted link points at: an
    // "/etc/shadow" and a firmware backup.
    testutil::TempDir elsewhere;
    // These paths are built from elsewhere, which therefore has to be declared before them.
    const std::string shadow = elsewhere / "shadow";
    const std::string backup = elsewhere / "backup.bin";
    const std::string shadowText = "root:$6$secret:19000:0:99999:7:::\n";
    // Has to differ from flash, or a dump written through a link to the backup would go unnoticed.
    const std::vector<uint8_t> backupBytes = testutil::Pattern(0x8000, 77);

    void SetUp() override
    {
        testutil::WriteFile(shadow, shadowText);
        testutil::WriteBytes(backup, backupBytes);
    }

    // A row that dumps the flash with these arguments.
    Scenario Dump(const std::string& what, const std::vector<std::string>& args) const
    {
        return Scenario(what).With("rom0.bin", flash).Args(args);
    }

    // The target is stored as given, while the name is placed in the work directory. A relative
    // target is resolved from where the link lies, so "run.log" means the file beside it, and it
    // need not exist yet.
    void Symlink(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(0, ::symlink(target.c_str(), Path(name).c_str())) << name;
    }
    // Unlike a symbolic link's, this target must exist, and a file of the work directory has to be
    // passed through Path.
    void HardLink(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(0, ::link(target.c_str(), Path(name).c_str())) << name;
    }
    // mkdir takes the umask off its mode: 0770 under a umask of 022 would become 0750 and lose the
    // group write bit the tests depend on. The chmod sets the exact bits, the sticky one included.
    void MakeDirectory(const std::string& name, mode_t mode)
    {
        ASSERT_EQ(0, ::mkdir(Path(name).c_str(), 0700)) << name;
        ASSERT_EQ(0, ::chmod(Path(name).c_str(), mode)) << name; // whatever the umask
    }
    // The work directory belongs to another account (or, where owners cannot
    // be changed, anyone can write it).
    void LetOthersWriteTheWorkDirectory()
    {
        // Root can give the directory to the unprivileged id 65534. Another user may not change
        // owners, so the directory is opened to everyone instead, without the sticky bit.
        if (::geteuid() == 0) {
            ASSERT_EQ(0, ::chown(dir.path().c_str(), 65534, 65534));
        } else {
            ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0777));
        }
    }

    // The stand-ins behind the planted links are as they were.
    void ExpectStandInsUntouched() const
    {
        // Compares contents only; a row that must show whether a hard link survived asks LinksOf
        // as well.
        EXPECT_EQ(shadowText, testutil::ReadText(shadow));
        EXPECT_EQ(backupBytes, testutil::ReadBytes(backup));
    }
};

TEST_F(Files, WhereOthersCanWriteALinkAtTheLogNameIsRefusedAndTheDumpReplacesLinks)
{
    // A work directory others can write; beside it, a group-writable and a
    // sticky world-writable directory, and one only this user can write.
    ASSERT_NO_FATAL_FAILURE(LetOthersWriteTheWorkDirectory());
    MakeDirectory("group", 0770);
    MakeDirectory("sticky", 01777);
    MakeDirectory("own", 0700);
    Symlink(shadow, "log.txt");
    // Gives the shadow file a second name, so its link count is 2 from here on.
    HardLink(shadow, "group/hard.log");
    Symlink(shadow, "sticky/line.log");
    testutil::WriteFile(Path("sticky/old.log"), "earlier\n");
    testutil::WriteFile(elsewhere / "kept.log", "kept\n");
    Symlink(elsewhere / "kept.log", "own/line.log");
    Symlink(backup, "linked.bin");
    HardLink(backup, "hard.bin");

    auto untouched = [this](const TraceLines&) { ExpectStandInsUntouched(); };
    // The argument lists are kept in variables because the expected log line repeats them; the run
    // and the expectation cannot drift apart.
    const std::vector<std::string> defaultLog = With(kDump, {"/log"});
    const std::vector<std::string> hardLog = With(kDump, {"/log", "group/hard.log"});
    const std::vector<std::string> stickyLog = With(kDump, {"/log", "sticky/line.log"});
    const std::vector<std::string> newLog = With(kDump, {"/log", "sticky/new.log"});
    const std::vector<std::string> oldLog = With(kDump, {"/log", "sticky/old.log"});
    const std::vector<std::string> ownLog = With(kDump, {"/log", "own/line.log"});
    const std::vector<std::string> linkedDump = {"/srom", "0", "/dump", "linked.bin"};
    const std::vector<std::string> hardDump = {"/srom", "0", "/dump", "hard.bin"};
    // A refused log costs the command nothing: the error comes before the first target line, and
    // the exit code is still 0.
    Play({
        Dump("log.txt, a symbolic link in the work directory", defaultLog)
            .Gives(0, "Log file open error: log.txt(a+) (-1)\n" + kDumped)
            .Leaves("out.bin", flash)
            .Check(untouched),
        Dump("a /log name with another hard link, in a group-writable directory", hardLog)
            .Gives(0, "Log file open error: group/hard.log(a+) (-1)\n" + kDumped)
            .Check([&](const TraceLines&) {
                ExpectStandInsUntouched();
                // Still the two names, shadow and group/hard.log: the refused name was neither
                // removed nor replaced.
                EXPECT_EQ(2u, LinksOf(shadow));
            }),
        Dump("a /log name a symbolic link, in a sticky world-writable directory", stickyLog)
            .Gives(0, "Log file open error: sticky/line.log(a+) (-1)\n" + kDumped)
            .Check(untouched),
        // A log of its own there is created or appended to as anywhere.
        Dump("a new log there", newLog)
            .Gives(0, kDumped)
            .LeavesText("sticky/new.log", LogLine("[04:00:00][Return = 0]", newLog)),
        Dump("an earlier log there", oldLog)
            .Gives(0, kDumped)
            .LeavesText("sticky/old.log", "earlier\n" + LogLine("[04:00:00][Return = 0]", oldLog)),
        // Only the directory of the name counts: in one only this user can
        // write, a link is followed.
        Dump("a link at the log name in the user's own directory", ownLog)
            .Gives(0, kDumped)
            .Check([&](const TraceLines&) {
                // The line follows the earlier text in the link's target, so the log was appended
                // to through the link.
                EXPECT_EQ("kept\n" + LogLine("[04:00:00][Return = 0]", ownLog),
                          testutil::ReadText(elsewhere / "kept.log"));
            }),
        Dump("a dump name a symbolic link to the firmware backup", linkedDump)
            .Gives(0, kDumped)
            .Leaves("linked.bin", flash)
            .Check([&](const TraceLines&) {
                ExpectStandInsUntouched();
                EXPECT_TRUE(S_ISREG(ModeOf(Path("linked.bin"))));
            }),
        Dump("a dump name a hard link of the firmware backup", hardDump)
            .Gives(0, kDumped)
            .Leaves("hard.bin", flash)
            .Check([&](const TraceLines&) {
                ExpectStandInsUntouched();
                // The backup had two names, backup.bin and hard.bin. A dump put in place as a new
                // file leaves one name on each; writing into the existing file would keep the
                // count at 2 and change the backup.
                EXPECT_EQ(1u, LinksOf(backup));
                EXPECT_EQ(1u, LinksOf(Path("hard.bin")));
            }),
    });
}

TEST_F(Files, TheDumpIsWrittenWholeOrNotAtAll)
{
    // 100 bytes, so neither a whole nor a cut-off dump could pass for it.
    const std::vector<uint8_t> earlier = testutil::Pattern(100, 9);
    testutil::WriteBytes(Path("out.bin"), earlier);
    ASSERT_EQ(0, ::mkfifo(Path("fifo").c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo(Path("pipe").c_str(), 0600));
    ASSERT_EQ(0, ::mkdir(Path("dir.bin").c_str(), 0700));
    // bind creates the socket's node in the work directory; nothing listens on it.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, and strcpy below also needs room for the terminating zero,
    // hence less than and not equal.
    ASSERT_LT(Path("sock.bin").size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, Path("sock.bin").c_str());
    ASSERT_EQ(0, ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    testutil::WriteBytes(Path("kept.bin"), earlier);
    // 0604 is a mode that a new file could not get under the umask set below, so finding it
    // afterwards shows that the old bits were carried over.
    ASSERT_EQ(0, ::chmod(Path("kept.bin").c_str(), 0604));

    FifoReader reader(Path("pipe"));
    ASSERT_TRUE(reader.open());
    // A failed fcntl leaves -1, which the next check alone would let through.
    ASSERT_GT(reader.pipeSize, 0);
    ASSERT_LT(reader.pipeSize, 0x8000); // the writes wait for the reader

    testutil::RunOptions sizeLimit;
    // Half of the 32 KiB dump, so the limit is met in the middle of the writing.
    sizeLimit.fileSizeLimit = 16 * 1024;
    // The program inherits this umask: a new file asked for with 0666 ends as 0666 & ~027 = 0640,
    // the mode the last row expects. It holds for the whole test process, so it is put back after
    // the rows.
    const mode_t umaskBefore = ::umask(027);
    Play({
        Dump("past the file size limit: the earlier file stays", kDump)
            .Under(sizeLimit)
            .Gives(-12, kRead + "Image file write error\n")
            .Leaves("out.bin", earlier),
        // Without a reader the open would wait for ever.
        Dump("a FIFO that nobody reads", {"/srom", "0", "/dump", "fifo"})
            .Gives(-12, OpenError("fifo"))
            .Check([&](const TraceLines&) { EXPECT_TRUE(S_ISFIFO(ModeOf(Path("fifo")))); }),
        Dump("a FIFO with a reader", {"/srom", "0", "/dump", "pipe"})
            .Gives(0, kDumped)
            .Check([&](const TraceLines&) {
                // Finish waits until the reader has seen the end, so the comparison covers the
                // whole dump. The type check after it shows that the FIFO was written to and not
                // replaced by a regular file.
                EXPECT_EQ(flash, reader.Finish());
                EXPECT_TRUE(S_ISFIFO(ModeOf(Path("pipe"))));
            }),
        Dump("a directory", {"/srom", "0", "/dump", "dir.bin"}).Gives(-12, OpenError("dir.bin")),
        Dump("a socket", {"/srom", "0", "/dump", "sock.bin"})
            .Gives(-12, OpenError("sock.bin"))
            .Check([&](const TraceLines&) { EXPECT_TRUE(S_ISSOCK(ModeOf(Path("sock.bin")))); }),
        Dump("a name ending in a slash", {"/srom", "0", "/dump", "new.bin/"}).Gives(-12, OpenError("new.bin/")),
        Dump("in a directory that does not exist", {"/srom", "0", "/dump", "nodir/new.bin"})
            .Gives(-12, OpenError("nodir/new.bin")),
        Dump("an existing file keeps its permission bits", {"/srom", "0", "/dump", "kept.bin"})
            .Gives(0, kDumped)
            .Leaves("kept.bin", flash)
            .Check([&](const TraceLines&) { EXPECT_EQ(S_IFREG | 0604, ModeOf(Path("kept.bin"))); }),
        Dump("a new file takes its mode from the umask", {"/srom", "0", "/dump", "new.bin"})
            .Gives(0, kDumped)
            .Leaves("new.bin", flash)
            .Check([&](const TraceLines&) { EXPECT_EQ(S_IFREG | 0640, ModeOf(Path("new.bin"))); }),
    });
    ::umask(umaskBefore);
    ::close(sock);
    // No row left a file behind that was not there before it.
    EXPECT_EQ((std::set<std::string>{"emu.conf", "trace.log", "rom0.bin", "out.bin", "fifo", "pipe", "dir.bin",
                                     "sock.bin", "kept.bin", "new.bin"}),
              Entries(dir.path()));
}

// The children of this process: the program a run started.
std::vector<pid_t> Children()
{
    // Found by scanning /proc for processes whose parent is this one, as the tests are not given
    // the id of the program Play starts.
    std::vector<pid_t> pids;
    DIR* d = ::opendir("/proc");
    if (!d) return pids;
    while (const dirent* e = ::readdir(d)) {
        // atoi gives 0 for entries such as "self" or "meminfo", which skips what is not a process.
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        const std::string status = testutil::ReadText("/proc/" + std::string(e->d_name) + "/status");
        const size_t at = status.find("PPid:");
        // Five is the length of "PPid:", and atoi passes over the tab after it: "PPid:\t1234"
        // gives 1234. A status without that field is skipped.
        if (at != std::string::npos && std::atoi(status.c_str() + at + 5) == ::getpid()) pids.push_back(pid);
    }
    ::closedir(d);
    return pids;
}

TEST_F(Files, ASignalEndsAWriteThatAFifoNeverTakes)
{
    // The reader opens the FIFO and reads nothing: once its pipe is full the
    // program waits for it, and a SIGTERM ends that wait and the run.
    ASSERT_EQ(0, ::mkfifo(Path("stalled").c_str(), 0600));
    // Opened before the run so that the program finds a reader, and kept open until it has ended;
    // with no reader left its write would fail instead of waiting.
    const int fifo = ::open(Path("stalled").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const int pipeSize = ::fcntl(fifo, F_SETPIPE_SZ, 4096);
    ASSERT_GT(pipeSize, 0);
    // Runs beside Play, which does not return before the program has ended.
    std::thread stopper([&] {
        int queued = 0;
        // FIONREAD tells how many bytes lie unread in the pipe. Once that equals its capacity, the
        // rest of the 32 KiB dump has nowhere to go and the program must wait.
        while (queued < pipeSize) {
            std::this_thread::yield();
            if (::ioctl(fifo, FIONREAD, &queued) != 0) return;
        }
        for (pid_t pid : Children()) ::kill(pid, SIGTERM);
    });
    Play({
        Dump("a FIFO whose reader stops", {"/srom", "0", "/dump", "stalled", "/log"})
            .KilledBy(SIGTERM, kRead + "Interrupted (signal 15)\n")
            .LeavesText("log.txt", LogLine("[04:00:00][Return = -1]", {"/srom", "0", "/dump", "stalled", "/log"})),
    });
    // The thread uses fifo and pipeSize by reference, so it has to end before the descriptor is
    // closed.
    stopper.join();
    ::close(fifo);
}

TEST_F(Files, ACharacterDeviceAtTheDumpNameIsWrittenInPlace)
{
    // The null and the full device's numbers: the node stays, and what it
    // does with the writes shows.
    if (::mknod(Path("null.dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        ::mknod(Path("full.dev").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no device node can be made here";
    // Both nodes are checked after either row; a dump that replaced its name would have left a
    // regular file there.
    auto stillDevices = [this](const TraceLines&) {
        EXPECT_TRUE(S_ISCHR(ModeOf(Path("null.dev"))));
        EXPECT_TRUE(S_ISCHR(ModeOf(Path("full.dev"))));
    };
    Play({
        Dump("the null device", {"/srom", "0", "/dump", "null.dev"}).Gives(0, kDumped).Check(stillDevices),
        Dump("the full device", {"/srom", "0", "/dump", "full.dev"})
            .Gives(-12, kRead + "Image file write error\n")
            .Check(stillDevices),
    });
}

TEST_F(Files, TheDumpIsNeverTheOpenLog)
{
    // Must still head the log after a refused dump; a dump that truncated or replaced the file
    // would lose it.
    const std::string earlier = "[--:--:--][Return = 0]earlier run\n";
    // Puts the log arguments after the dump name. The result serves both as the command line and
    // as the text of the expected log line.
    auto dumpInto = [](const std::string& name, const std::vector<std::string>& log) {
        return With({"/srom", "0", "/dump", name}, log);
    };
    const std::vector<std::string> same = dumpInto("log.txt", {"/log"});
    const std::vector<std::string> dotted = dumpInto("./log.txt", {"/log"});
    const std::vector<std::string> linked = dumpInto("alias.log", {"/log", "run.log"});
    const std::vector<std::string> hard = dumpInto("hard.log", {"/log", "run.log"});
    const std::string failed = "[04:00:00][Return = -12]";
    // The target does not exist yet, which a symbolic link allows; the hard link below has to wait
    // until run.log is written.
    Symlink("run.log", "alias.log");
    testutil::WriteFile(Path("run.log"), earlier);
    HardLink(Path("run.log"), "hard.log");
    // The first two rows reset log.txt, but the last two share run.log without a reset. The fourth
    // therefore expects the third one's line before its own, and changing their order would break
    // it.
    Play({
        Dump("the log's own name", same)
            .WithText("log.txt", earlier)
            .Gives(-12, OpenError("log.txt"))
            .LeavesText("log.txt", earlier + LogLine(failed, same)),
        Dump("the log's name spelt with ./", dotted)
            .WithText("log.txt", earlier)
            .Gives(-12, OpenError("./log.txt"))
            .LeavesText("log.txt", earlier + LogLine(failed, dotted)),
        Dump("a symbolic link to the log", linked)
            .Gives(-12, OpenError("alias.log"))
            .LeavesText("run.log", earlier + LogLine(failed, linked)),
        Dump("a hard link of the log", hard)
            .Gives(-12, OpenError("hard.log"))
            .LeavesText("run.log", earlier + LogLine(failed, linked) + LogLine(failed, hard)),
    });
}

TEST_F(Files, ALogLineThatCannotBeWrittenIsSaidAfterTheOutput)
{
    // This test does not open the work directory to others, so the link at the log name is
    // followed to the device, where writes fail for lack of space.
    Symlink("/dev/full", "full.log");
    // 70000 bytes already exceed the limit of 64 * 1024 = 65536, so not one byte can be appended
    // and the file must stay exactly as it was. The 32768-byte dump of the same run fits.
    const std::string big(70000, 'x');
    testutil::WriteFile(Path("big.log"), big);
    ASSERT_EQ(0, ::mkdir(Path("dir.bin").c_str(), 0700));
    testutil::RunOptions sizeLimit;
    sizeLimit.fileSizeLimit = 64 * 1024;
    // The exit code remains that of the command, 0 or -12; the failed log line only adds its
    // message at the end.
    Play({
        Dump("a log on a full disk", With(kDump, {"/log", "full.log"}))
            .Gives(0, kDumped + "Log file write error\n")
            .Leaves("out.bin", flash),
        Dump("a full disk after a failed command", {"/srom", "0", "/dump", "dir.bin", "/log", "full.log"})
            .Gives(-12, OpenError("dir.bin") + "Log file write error\n"),
        Dump("a log past the file size limit", With(kDump, {"/log", "big.log"}))
            .Under(sizeLimit)
            .Gives(0, kDumped + "Log file write error\n")
            .LeavesText("big.log", big),
    });
}

TEST_F(Files, TheReportIsOpenedAsTheLogIsAndIsNoOtherFileOfTheRun)
{
    // Where another account can write, as above; beside it one directory only
    // this user can write.
    ASSERT_NO_FATAL_FAILURE(LetOthersWriteTheWorkDirectory());
    MakeDirectory("group", 0770);
    MakeDirectory("own", 0700);
    Symlink(shadow, "r.jsonl");
    HardLink(shadow, "group/hard.jsonl");
    // Starts empty, so the single line counted later must come from the run.
    testutil::WriteFile(elsewhere / "kept.jsonl", "");
    Symlink(elsewhere / "kept.jsonl", "own/link.jsonl");
    WriteBoardInputs();
    ASSERT_EQ(0, ::mkfifo(Path("fifo").c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo(Path("pipe").c_str(), 0600));
    // In place before the rows start, so the program's open finds a reader; the other FIFO has
    // none and is refused.
    FifoReader reader(Path("pipe"));
    ASSERT_TRUE(reader.open());

    // Expected ahead of the target lines: the report is opened before the command starts its
    // output.
    auto openError = [](const std::string& name) { return "Report file open error: " + name + " (-1)\n"; };
    auto reported = [](const std::string& name) { return With(kDump, {"/report", name}); };
    auto untouched = [this](const TraceLines&) { ExpectStandInsUntouched(); };
    // Report and log ask for the same file; the row expects the log to get it and the report to be
    // refused.
    const std::vector<std::string> asLog = With(reported("run.log"), {"/log", "run.log"});
    // The input is named cfg.ini and the report ./cfg.ini, so comparing the two names as text
    // would not find that they are one file.
    const std::vector<std::string> asInput = {"/srom", "0", "/verify", "K2026.mem", "cfg.ini", "id.eui",
                                              "/report", "./cfg.ini"};
    // Read before the run, to show afterwards that the input was not touched.
    const std::string cfg = testutil::ReadText(Path("cfg.ini"));
    Play({
        // The command runs, and its exit code stays its own.
        Dump("in a directory that does not exist", reported("nodir/r.jsonl"))
            .Gives(0, openError("nodir/r.jsonl") + kDumped)
            .Leaves("out.bin", flash),
        Dump("a symbolic link at the name where others can write", reported("r.jsonl"))
            .Gives(0, openError("r.jsonl") + kDumped)
            .Check(untouched),
        Dump("a name with another hard link, in a group-writable directory", reported("group/hard.jsonl"))
            .Gives(0, openError("group/hard.jsonl") + kDumped)
            .Check(untouched),
        Dump("a link in the user's own directory is followed", reported("own/link.jsonl"))
            .Gives(0, kDumped)
            .Check([&](const TraceLines&) { EXPECT_EQ(1u, ReportLines(elsewhere / "kept.jsonl").size()); }),
        Dump("a FIFO that nobody reads: no wait for a reader", reported("fifo"))
            .Gives(0, openError("fifo") + kDumped),
        Dump("a FIFO with a reader", reported("pipe"))
            .Gives(0, kDumped)
            .Check([&](const TraceLines&) {
                const std::vector<uint8_t> got = reader.Finish();
                // ReportLines takes a path, so the bytes from the pipe go through a file first.
                testutil::WriteBytes(Path("from-pipe.jsonl"), got);
                const auto lines = ReportLines(Path("from-pipe.jsonl"));
                // Stops the check here when the count is wrong, since lines[0] would not exist in
                // an empty list.
                ASSERT_EQ(1u, lines.size());
                EXPECT_EQ("Dump complete", lines[0]["result"]["message"].text);
            }),
        Dump("the log's own name", asLog)
            .WithText("run.log", "")
            .Gives(0, openError("run.log") + kDumped)
            .LeavesText("run.log", LogLine("[04:00:00][Return = 0]", asLog)),
        Scenario("an input file of the run")
            .With("rom0.bin", BoardImage())
            .Args(asInput)
            .GivesEnds(0, openError("./cfg.ini") + TargetLines(4, 0, 0, 0, 3), "\nVerify complete\n")
            .LeavesText("cfg.ini", cfg),
        // The report has the name first: the dump does not replace it.
        Dump("the dump named as the report", {"/srom", "0", "/dump", "dump.jsonl", "/report", "dump.jsonl"})
            .Gives(-12, OpenError("dump.jsonl"))
            .Check([&](const TraceLines&) {
                const auto lines = ReportLines(Path("dump.jsonl"));
                ASSERT_EQ(1u, lines.size());
                // The report was opened first and keeps its file, and its one line records the
                // failure of the dump that wanted the same name.
                EXPECT_EQ(-12, lines[0]["result"]["exit_code"].integer);
            }),
    });
}

TEST_F(Files, AReportLineThatCannotBeWrittenIsSaidAfterTheOutput)
{
    Symlink("/dev/null", "null.jsonl");
    Symlink("/dev/full", "full.jsonl");
    // Over the 65536-byte limit before the run begins, so the report line cannot add even a part
    // of itself.
    const std::string big(70000, 'x');
    testutil::WriteFile(Path("big.jsonl"), big);
    testutil::RunOptions sizeLimit;
    sizeLimit.fileSizeLimit = 64 * 1024;
    // A report that cannot be written leaves the command's exit code at 0 and does not keep the
    // log from getting its line.
    Play({
        Dump("a character device that takes the line", With(kDump, {"/report", "null.jsonl"}))
            .Gives(0, kDumped)
            .Check([&](const TraceLines&) { EXPECT_TRUE(S_ISLNK(ModeOf(Path("null.jsonl")))); }),
        Dump("a full disk: said once, after the output; the log line is written",
             With(kDump, {"/report", "full.jsonl", "/log"}))
            .WithText("log.txt", "")
            .Gives(0, kDumped + "Report file write error\n")
            .LeavesText("log.txt", LogLine("[04:00:00][Return = 0]", With(kDump, {"/report", "full.jsonl", "/log"})))
            .Leaves("out.bin", flash),
        Dump("a listing of two controllers on a full disk: said once, at the end", {"/report", "full.jsonl"})
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Controller("05-00-00", "rom1.bin"))
            .Gives(0, ListingLines(4, 0, 0, 0, 3) + ListingLines(5, 0, 0, 0, 3) + "\n" +
                          expected_help::Short(Program()) + "Report file write error\n"),
        Dump("past the file size limit: the code stays the command's", With(kDump, {"/report", "big.jsonl"}))
            .Under(sizeLimit)
            .Gives(0, kDumped + "Report file write error\n")
            .LeavesText("big.jsonl", big),
    });
}

TEST_F(Files, ASignalEndsTheWaitOfAReportFifoThatTakesNoMore)
{
    // The FIFO's pipe is full before the run, and its reader reads nothing:
    // the report's line waits, and a SIGTERM, sent once the run has closed
    // the driver's node, ends that wait and the run by it.
    ASSERT_EQ(0, ::mkfifo(Path("full.fifo").c_str(), 0600));
    // Has to come before the filler: a non-blocking open for writing fails while the FIFO has no
    // reader.
    const int fifo = ::open(Path("full.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const int filler = ::open(Path("full.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::vector<char> bytes(4096, 'x');
    // Writes until the pipe takes no more and the non-blocking write returns -1. On Linux a block
    // of 4096 bytes goes in whole or not at all. The bytes stay after the filler is closed,
    // because the reader's end is still open.
    while (::write(filler, bytes.data(), bytes.size()) > 0) {
    }
    ::close(filler);
    std::thread stopper([&] {
        // The trace shows when the node was closed, which is after the dump's own work; a signal
        // sent earlier could cut the command short and change the expected output.
        while (testutil::ReadText(Path("trace.log")).find("node close") == std::string::npos)
            std::this_thread::yield();
        for (pid_t pid : Children()) ::kill(pid, SIGTERM);
    });
    const std::vector<std::string> args = With(kDump, {"/report", "full.fifo", "/log"});
    // The dump has completed, so its whole output is expected, but the run still ends by the
    // signal and the log records -1 and not 0.
    Play({
        Dump("a report FIFO whose reader stopped", args)
            .KilledBy(SIGTERM, kDumped + "Interrupted (signal 15)\n")
            .LeavesText("log.txt", LogLine("[04:00:00][Return = -1]", args)),
    });
    // Joined before the descriptor is closed, so the thread does not outlive the test.
    stopper.join();
    ::close(fifo);
}

} // namespace
