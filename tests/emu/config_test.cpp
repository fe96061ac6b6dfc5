// The configuration file and the node: which paths are the node, what an
// inert emulator does, and how a bad configuration is reported.
#include "fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);
extern "C" int __openat_2(int dirfd, const char* path, int flags);
extern "C" int __openat64_2(int dirfd, const char* path, int flags);

namespace emutest {
namespace {

class ConfigTest : public EmuTest {};

TEST_F(ConfigTest, MalformedConfigurationNamesFileAndLine)
{
    struct Case {
        const char* text; // after "[emulator]\ntrace = trace.log\n\n" (lines 1 to 3)
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\nrevison = 3\n", 7, "unknown key \"revison\""},
        {"[controllers]\n", 4, "unknown section"},
        {"[controller\n", 4, "malformed line"},
        {"[controller]\naddress 04-00-00\n", 5, "malformed line"},
        {"[emulator]\n", 4, "given twice"},
        {"busy_polls = two\n", 4, "invalid value \"two\" for key \"busy_polls\""},
        {"busy_polls = -1\n", 4, "invalid value"},
        {"virtual_time = yes\n", 4, "invalid value"},
        {"timing = fast\n", 4, "invalid value"},
        {"[controller]\naddress = 100-00-00\nflash_file = a.bin\n", 5, "invalid value \"100-00-00\""},
        {"[controller]\naddress = 04-20-00\nflash_file = a.bin\n", 5, "invalid value"},
        {"[controller]\naddress = 04-00\nflash_file = a.bin\n", 5, "invalid value"},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\nflash_size = 0x5000\n", 7, "invalid value"},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\nflash_size = 2048\n", 7, "invalid value"},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\nvendor = 0x10000\n", 7, "invalid value"},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\nflash_id = 12ab\n", 7, "invalid value"},
        {"[controller]\naddress = 04-00-00\naddress = 05-00-00\n", 6, "given twice"},
        {"[controller]\nflash_file = a.bin\n", 4, "needs key \"address\""},
        {"[controller]\naddress = 04-00-00\n", 4, "needs key \"flash_file\""},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\n[controller]\naddress = 4-0-0\nflash_file = b.bin\n",
         7, "already used"},
        {"[fault]\naction = refuse\nerror = 87\n", 4, "needs key \"request\""},
        {"[fault]\nrequest = READ_SROM\nerror = 87\n", 4, "needs key \"action\""},
        {"[fault]\nrequest = IOCTL_XHC_READ_SROM\naction = hang\n", 5, "invalid value"},
        {"[fault]\nrequest = READ_SROM\naction = explode\n", 6, "invalid value"},
        {"[fault]\nrequest = READ_SROM\naction = refuse\n", 4, "needs key \"error\""},
        {"[fault]\nrequest = READ_SROM\naction = status\nword = 0xFFF60000\n", 4, "does not apply"},
        {"[fault]\nrequest = READ_STATUS\naction = short\nbytes = 4\n", 4, "does not apply"},
        {"[fault]\nrequest = GET_SROM_ID\naction = hang\n", 4, "does not apply"},
        {"[fault]\nrequest = READ_SROM\naction = result\ncode = 2\n", 4, "does not apply"},
        {"[fault]\nrequest = WRITE_SROM\naction = hang\nsize = 4\n", 7, "unknown key \"size\""},
        {"[fault]\nrequest = FIND_DEVICE\ncontroller = 04-00-00\naction = refuse\nerror = 1\n", 4,
         "names no controller"},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\npresent_from = 3\npresent_until = 2\n", 4,
         "never on the bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Configure(c.text);
        std::string text;
        {
            StderrCapture capture(dir / "stderr.txt");
            EXPECT_EQ(OpenNode(), -1);
            EXPECT_EQ(openErrno(), EIO);
            text = capture.Text();
        }
        std::string where = "xhc410emu: " + (dir / "emu.conf") + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(text.rfind(where, 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one message: " << text;
    }
}

TEST_F(ConfigTest, MissingConfigurationFileIsReported)
{
    setenv("XHC410_EMU_CONFIG", (dir / "nothing.conf").c_str(), 1);
    StderrCapture capture(dir / "stderr.txt");
    EXPECT_EQ(OpenNode(), -1);
    EXPECT_EQ(openErrno(), EIO);
    EXPECT_NE(capture.Text().find(dir / "nothing.conf"), std::string::npos);
}

TEST_F(ConfigTest, ConfigurationWithoutAnEndIsRefused)
{
    setenv("XHC410_EMU_CONFIG", "/dev/zero", 1);
    StderrCapture capture(dir / "stderr.txt");
    EXPECT_EQ(OpenNode(), -1);
    EXPECT_EQ(openErrno(), EIO);
    EXPECT_EQ(capture.Text().rfind("xhc410emu: /dev/zero: ", 0), 0u) << capture.Text();
}

TEST_F(ConfigTest, CommentsBlanksAndPathsRelativeToTheConfiguration)
{
    testutil::WriteFile(dir / "emu.conf",
                        "# the bench\n"
                        "\n"
                        "[emulator]   # timing keys\n"
                        "  trace = logs.txt  \n"
                        "busy_polls = 0x2\n"
                        "[controller]\n"
                        "address = 0a-1f-7   # lower case, short parts\n"
                        "flash_file = rom.bin\n"
                        "flash_size = 0x1000\n");
    setenv("XHC410_EMU_CONFIG", (dir / "emu.conf").c_str(), 1);
    ASSERT_GE(OpenNode(), 0);
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, 0x0AFF).ret, 0);
    EXPECT_EQ(testutil::ReadBytes(dir / "rom.bin").size(), 0x1000u);
    EXPECT_EQ(ReadRom(fd(), 0x0AFF, 0, 4).polls.size(), 3u); // two busy answers, then done
    EXPECT_FALSE(testutil::ReadTrace(dir / "logs.txt").empty());
}

TEST_F(ConfigTest, ConfigurationIsReadAfreshAtEachOpen)
{
    Configure(Controller("04-00-00"));
    ASSERT_GE(OpenNode(), 0);
    Found found;
    ASSERT_EQ(FindDevice(fd(), 0x1C3A, 0x0014, 4, &found).ret, 0);
    EXPECT_EQ(found.found, 1u);
    // While the node is open a second open is refused.
    EXPECT_EQ(::open("./xhc410", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    CloseNode();

    Configure(Controller("04-00-00") + Controller("05-00-00"));
    ASSERT_GE(OpenNode(), 0);
    ASSERT_EQ(FindDevice(fd(), 0x1C3A, 0x0014, 4, &found).ret, 0);
    EXPECT_EQ(found.found, 2u);
}

TEST_F(ConfigTest, EveryWayOfOpeningTheNode)
{
    Configure(Controller("04-00-00"));
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string absolute = std::string(cwd) + "/xhc410";
    int cwdFd = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(cwdFd, 0);

    struct Way {
        const char* what;
        int (*open)(const std::string& absolute, int cwdFd);
    };
    const Way ways[] = {
        {"open ./xhc410", [](const std::string&, int) { return ::open("./xhc410", O_RDWR); }},
        {"open xhc410", [](const std::string&, int) { return ::open("xhc410", O_RDWR); }},
        {"open absolute", [](const std::string& a, int) { return ::open(a.c_str(), O_RDWR); }},
        {"open64", [](const std::string&, int) { return ::open64("./xhc410", O_RDWR); }},
        {"openat AT_FDCWD", [](const std::string&, int) { return ::openat(AT_FDCWD, "xhc410", O_RDWR); }},
        {"openat cwd descriptor", [](const std::string&, int d) { return ::openat(d, "./xhc410", O_RDWR); }},
        {"openat64 absolute", [](const std::string& a, int) { return ::openat64(-1, a.c_str(), O_RDWR); }},
        {"__open_2", [](const std::string&, int) { return __open_2("./xhc410", O_RDWR); }},
        {"__openat_2", [](const std::string&, int d) { return __openat_2(d, "xhc410", O_RDWR); }},
        {"__open64_2", [](const std::string& a, int) { return __open64_2(a.c_str(), O_RDWR); }},
        {"__openat64_2", [](const std::string&, int) { return __openat64_2(AT_FDCWD, "./xhc410", O_RDWR); }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        int node = w.open(absolute, cwdFd);
        ASSERT_GE(node, 0) << std::strerror(errno);
        EXPECT_EQ(FindDevice(node, 0x1C3A, 0x0014, 0).ret, 0);
        EXPECT_EQ(::close(node), 0);
    }

    // Other paths and descriptors pass through to the C library.
    for (const char* other : {"./xhc4100", "xhc41", "sub/xhc410", "/xhc410"}) {
        SCOPED_TRACE(other);
        errno = 0;
        EXPECT_EQ(::open(other, O_RDWR), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_FALSE(testutil::FileExists("xhc410"));
    int subdir = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(subdir, 0);
    EXPECT_EQ(::openat(subdir, "xhc410", O_RDWR), -1); // another directory: passes through
    EXPECT_EQ(errno, ENOENT);
    ::close(subdir);
    ::close(cwdFd);

    // An ioctl on another descriptor is not served by the emulator.
    int devnull = ::open("/dev/null", O_RDWR);
    ASSERT_GE(devnull, 0);
    EXPECT_EQ(FindDevice(devnull, 0x1C3A, 0x0014, 0).ret, -1);
    ::close(devnull);
    EXPECT_EQ(testutil::Select(Trace(), "REQ").size(), 1u); // the last session's one request
}

TEST_F(ConfigTest, OtherFilesAreCreatedWithTheModeGiven)
{
    Configure(Controller("04-00-00"));
    ASSERT_GE(OpenNode(), 0); // the emulator is live meanwhile
    const mode_t saved = umask(022);
    int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    struct Way {
        const char* what;
        int (*open)(const std::string& dir, int dirFd);
    };
    const int create = O_CREAT | O_EXCL | O_WRONLY;
    const Way ways[] = {
        {"open", [](const std::string& d, int) { return ::open((d + "/a").c_str(), create, 0640); }},
        {"open64", [](const std::string& d, int) { return ::open64((d + "/b").c_str(), create, 0604); }},
        {"openat", [](const std::string&, int f) { return ::openat(f, "c", create, 0440); }},
        {"openat64", [](const std::string&, int f) { return ::openat64(f, "d", create, 0404); }},
        {"open O_TMPFILE", [](const std::string& d, int) { return ::open(d.c_str(), O_TMPFILE | O_WRONLY, 0640); }},
        {"openat64 O_TMPFILE", [](const std::string&, int f) { return ::openat64(f, ".", O_TMPFILE | O_RDWR, 0604); }},
    };
    const mode_t modes[] = {0640, 0604, 0440, 0404, 0640, 0604};
    for (size_t i = 0; i < sizeof ways / sizeof ways[0]; ++i) {
        SCOPED_TRACE(ways[i].what);
        int file = ways[i].open(dir.path(), dirFd);
        ASSERT_GE(file, 0) << std::strerror(errno);
        struct stat st;
        ASSERT_EQ(fstat(file, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, modes[i]);
        ::close(file);
    }
    ::close(dirFd);
    umask(saved);
}

TEST_F(ConfigTest, InertWithoutTheVariable)
{
    unsetenv("XHC410_EMU_CONFIG");
    ASSERT_FALSE(testutil::FileExists("xhc410"));
    errno = 0;
    EXPECT_EQ(OpenNode(), -1);
    EXPECT_EQ(openErrno(), ENOENT);
}

} // namespace
} // namespace emutest
