// The configuration file and the node: which paths are the node, what an
// inert emulator does, and how a bad configuration is reported.
#include "fixture.h"
#include "fortified_open.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace emutest {
namespace {

using namespace std::string_literals;

// Drives the emulator through its configuration file and the open family of calls, and checks what
// comes back: a usable node, an errno or a message. Most tests write a configuration into the
// fixture's directory or point XHC410_EMU_CONFIG at a file, then open the node, since the
// configuration is read at that moment. Refused() serves the rejecting cases: it expects the open
// to fail with EIO and hands back the text, which is compared with the path, line number and
// reason. Tests that loop over accepted configurations close the node before the next round,
// because a second open while one is live gives EBUSY. The last tests check that paths other than
// the node still reach the C library.
class ConfigTest : public NodeTest {
protected:
    // Opens the node on a configuration that must be refused; returns what
    // the emulator said.
    std::string Refused() { return RefusedOpen(EIO); }
};

TEST_F(ConfigTest, MalformedConfigurationNamesFileAndLine)
{
    // The text is a std::string because some cases hold a NUL byte, at which a C string would end.
    // The line counts from the top of the whole file, head included.
    struct Case {
        std::string text; // after kHead (lines 1 to 3)
        int line;
        const char* says;
    };
    const std::string kHead = "[emulator]\ntrace = trace.log\n\n";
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
        {"strict = yes\n", 4, "invalid value \"yes\" for key \"strict\""},
        {"[controller]\naddress = 100-00-00\nflash_file = a.bin\n", 5, "invalid value \"100-00-00\""},
        {"[controller]\naddress = 04-20-00\nflash_file = a.bin\n", 5, "invalid value"},
        {"[controller]\naddress = 04-00\nflash_file = a.bin\n", 5, "invalid value"},
        {"[controller]\naddress = 04-+1-00\nflash_file = a.bin\n", 5, "invalid value \"04-+1-00\""},
        {"[controller]\naddress = 04- 1-00\nflash_file = a.bin\n", 5, "invalid value"},
        {"[controller]\naddress = 0x4-00-00\nflash_file = a.bin\n", 5, "invalid value"},
        {"[controller]\naddress = 04-00-00-00\nflash_file = a.bin\n", 5, "invalid value"},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\nflash_size = 0x5000\n", 7, "invalid value"},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\nflash_size = 2048\n", 7, "invalid value"},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\nflash_size = 0x800000\n", 7, "invalid value"},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\nrevision = 0x100\n", 7, "invalid value"},
        {"[controller]\naddress = 04-00-00\nflash_file = a.bin\nread_clock_hz = 0\n", 7, "invalid value"},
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
        {"[fault]\nrequest = READ_SROM\naction = signal\n", 4, "action \"signal\" needs key \"signal\""},
        {"[fault]\nrequest = READ_SROM\naction = signal\nsignal = 0\n", 7, "invalid value \"0\" for key \"signal\""},
        {"[fault]\nrequest = READ_SROM\naction = signal\nsignal = 65\n", 7, "invalid value"},
        {"[fault]\nrequest = READ_SROM\naction = signal\nsignal = SIGNONE\n", 7, "invalid value"},
        {"[fault]\nrequest = READ_SROM\naction = signal\nsignal = int\n", 7, "invalid value"},
        {"[fault]\nrequest = READ_SROM\naction = signal\nsignal = SIGINT\ninterrupt = yes\n", 8,
         "invalid value \"yes\" for key \"interrupt\""},
        // A key of one action in a section of another.
        {"[fault]\nrequest = READ_SROM\naction = hang\ninterrupt = on\n", 7,
         "key \"interrupt\" does not apply to action \"hang\""},
        {"[fault]\nrequest = WRITE_STATUS\nword = 5\naction = refuse\nerror = 1\n", 6,
         "key \"word\" does not apply to action \"refuse\""},
        {"[fault]\nrequest = FIND_DEVICE\naction = refuse\nerror = 1\nfound = 2\n", 8,
         "key \"found\" does not apply to action \"refuse\""},
        {"[fault]\nopened = f.mem\naction = refuse\nerror = 1\n", 5, "key \"opened\" does not apply to action"},
        // count: FIND_DEVICE only, with the count answered.
        {"[fault]\nrequest = READ_SROM\naction = count\nfound = 2\n", 4, "action \"count\" does not apply to request"},
        {"[fault]\nrequest = FIND_DEVICE\naction = count\n", 4, "action \"count\" needs key \"found\""},
        {"[fault]\nrequest = FIND_DEVICE\naction = count\nfound = -1\n", 7, "invalid value \"-1\" for key \"found\""},
        // rename: both paths, and a request or an open of a file, not both.
        {"[fault]\nrequest = READ_SROM\naction = rename\nfrom = a\n", 4, "action \"rename\" needs key \"to\""},
        {"[fault]\nrequest = READ_SROM\naction = rename\nto = a\n", 4, "action \"rename\" needs key \"from\""},
        {"[fault]\naction = rename\nfrom = a\nto = b\n", 4, "[fault] needs key \"request\""},
        {"[fault]\nrequest = READ_SROM\naction = rename\nfrom =\nto = b\n", 7, "invalid value \"\" for key \"from\""},
        {"[fault]\nrequest = READ_SROM\nopened = f.mem\naction = rename\nfrom = a\nto = b\n", 6,
         "at a request or at an open of a file, not both"},
        {"[fault]\nopened = f.mem\ncall = 2\ncontroller = 04-00-00\naction = rename\nfrom = a\nto = b\n", 7,
         "a rename at an open of a file names no controller"},
        {"[fault]\nrequest = FIND_DEVICE\ncontroller = 04-00-00\naction = rename\nfrom = a\nto = b\n", 4,
         "names no controller"},
        // power_cut: inside an erase or write only, at an offset that is a number.
        {"[fault]\nrequest = READ_SROM\naction = power_cut\noffset = 4\n", 7,
         "key \"offset\" does not apply to request READ_SROM"},
        {"[fault]\nrequest = ERASE_SROM\naction = refuse\nerror = 1\noffset = 4\n", 8,
         "key \"offset\" does not apply to action \"refuse\""},
        {"[fault]\nrequest = WRITE_SROM\naction = power_cut\noffset = -1\n", 7, "invalid value \"-1\" for key \"offset\""},
        // Bytes that are not text, anywhere in a line, comments too.
        {"busy_polls = 1\0\n"s, 4, "NUL byte at column 15"},
        {"busy_polls = 1 # \0\n"s, 4, "NUL byte at column 18"},
        {"\x1b[controller]\n", 4, "control byte 0x1B at column 1"},
        {"busy_polls = 1\r2\n", 4, "control byte 0x0D at column 15"},
        {"\rbusy_polls = 1\n", 4, "control byte 0x0D at column 1"},
        {"busy_polls = 1\x7f\n", 4, "control byte 0x7F at column 15"},
        {"busy_polls = 1\n\n\n\x01\n", 7, "control byte 0x01 at column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConfigureText(kHead + c.text);
        std::string text = Refused();
        std::string where = "xhc410emu: " + (dir / "emu.conf") + ":" + std::to_string(c.line) + ": ";
        // With a start position of 0, rfind can match at the beginning and nowhere else, which
        // makes this a test for a prefix.
        EXPECT_EQ(text.rfind(where, 0), 0u) << text;
        // The table holds just the telling part of each message, so a substring is enough here;
        // the exact wording is compared in full by other tests.
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // One newline means that reading stops at the first problem instead of listing further
        // ones after it.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << "one message: " << text;
    }
}

// A number is decimal digits or 0x and hexadecimal digits, with a sign only
// where the key takes one (error), and nothing else inside it.
TEST_F(ConfigTest, NumbersAreTheDigitsOfOneBaseWithNothingInside)
{
    struct Bad {
        const char* key;
        std::string value;
    };
    // The limits are those of 32 bits: 4294967296 and 0x100000000 are both 2^32, one more than an
    // unsigned value holds, and the two long error values lie one outside the signed range. The
    // 23-digit number would overflow 64 bits as well, so a parser that wraps around is caught too.
    // Blanks and second signs after 0x are listed because strtoul-like functions accept them when
    // handed the rest of the string.
    const Bad bad[] = {
        {"busy_polls", "0x +2"}, {"busy_polls", "0x\t2"}, {"busy_polls", "0x 2"},   {"busy_polls", "1 2"},
        {"busy_polls", "+5"},    {"busy_polls", "-5"},    {"busy_polls", "--5"},    {"busy_polls", "0x"},
        {"busy_polls", "0X"},    {"busy_polls", "0x-2"},  {"busy_polls", "0x+2"},   {"busy_polls", "5x"},
        {"busy_polls", "0x1g"},  {"busy_polls", "1e3"},   {"busy_polls", "0b101"},  {"busy_polls", ""},
        {"busy_polls", "4294967296"}, {"busy_polls", "0x100000000"}, {"busy_polls", "99999999999999999999999"},
        {"error", "- 5"},        {"error", "-0x 5"},      {"error", "--5"},         {"error", "-+5"},
        {"error", "+5"},         {"error", "-"},          {"error", "-0x"},         {"error", "5-"},
        {"error", "2147483648"}, {"error", "-2147483649"},
    };
    for (const Bad& r : bad) {
        SCOPED_TRACE(std::string(r.key) + " = " + r.value);
        // The key is on line 2 either way.
        const bool fault = std::string(r.key) == "error";
        // The fault section is complete apart from the value, and error comes before request and
        // action, so the value is the one thing that can be refused and its line is the same in
        // both forms.
        ConfigureText(fault ? "[fault]\nerror = " + r.value + "\nrequest = READ_SROM\naction = refuse\n"
                            : "[emulator]\nbusy_polls = " + r.value + "\n");
        // The whole message is compared, with the value quoted as it was written; an empty value
        // therefore shows as a pair of quotes.
        EXPECT_EQ(Refused(), "xhc410emu: " + ConfigPath() + ":2: invalid value \"" + r.value + "\" for key \"" +
                                 r.key + "\"\n");
    }

    struct Accepted {
        const char* busyPolls;
        size_t polls; // busy answers and the last
    };
    // A leading zero does not mean octal: 010 is ten, giving ten busy answers and the final one,
    // 11 polls, where octal would give 9. With 00 the first poll is already the last.
    for (const Accepted& a : {Accepted{"010", 11}, Accepted{"0x0A", 11}, Accepted{"0XA", 11}, Accepted{"0xa", 11},
                              Accepted{"00", 1}}) {
        SCOPED_TRACE(a.busyPolls);
        Configure(TracedConfig().Emulator(std::string("busy_polls = ") + a.busyPolls).Controller("04-00-00"));
        OpenController();
        EXPECT_EQ(ReadRom(fd(), kAddr, 0, 4).polls.size(), a.polls);
        // The next round's configuration takes effect at an open, and that open would fail while
        // this node is still held.
        CloseNode();
    }
    struct Error {
        const char* error;
        int ret;
    };
    // 087 is no octal number and must still read as 87, as must 0x57 (5 * 16 + 7). Zero and
    // negative errors cannot be positive driver codes, so the request then returns -1. The two
    // ends of the signed 32-bit range are accepted, each one step inside the values refused above.
    for (const Error& e : {Error{"087", 87}, Error{"0x57", 87}, Error{"-0x57", -1}, Error{"-0", -1},
                           Error{"2147483647", 2147483647}, Error{"-2147483648", -1}}) {
        SCOPED_TRACE(e.error);
        // The fault refuses the first OPEN_DEVICE, so the number configured comes straight back as
        // that request's result.
        Configure(TracedConfig().Controller("04-00-00").Fault(
            testutil::FaultKeys("OPEN_DEVICE", 1, "refuse", {std::string("error = ") + e.error})));
        ASSERT_GE(OpenNode(), 0) << "errno " << openErrno();
        EXPECT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, e.ret);
        CloseNode();
    }
}

TEST_F(ConfigTest, MissingConfigurationFileIsReported)
{
    // Sets the variable by hand, since the fixture's helpers would write the file that has to be
    // absent here.
    setenv("XHC410_EMU_CONFIG", (dir / "nothing.conf").c_str(), 1);
    EXPECT_NE(Refused().find(dir / "nothing.conf"), std::string::npos);
}

TEST_F(ConfigTest, OnlyARegularFileOfAtMostOneMebibyteIsAConfiguration)
{
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "adir").c_str(), 0755), 0);
    // The heading with its newline is 11 bytes and the comment is 1048576, so the file is 11 bytes
    // over one mebibyte. Its text is well formed, which leaves the size as the reason for the
    // refusal.
    testutil::WriteFile(dir / "big.conf", "[emulator]\n" + std::string(1 << 20, '#'));
    // A FIFO without a writer would hold up a blocking open for ever: an
    // alarm ends that wait with EINTR, so that the case fails instead.
    struct sigaction wake = {}, saved = {};
    // The handler does nothing, but it has to exist: by default SIGALRM ends the process. The
    // flags stay zero because SA_RESTART would resume the blocked open and defeat the alarm.
    wake.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGALRM, &wake, &saved), 0);
    struct Case {
        std::string path;
        const char* says;
    };
    // These messages carry no line number, as the file is turned down before any line is read.
    // /dev/zero has no end, so its type has to be noticed rather than its size. "File too large"
    // is the C library's text for EFBIG.
    const Case cases[] = {
        {dir / "fifo", "the configuration is not a regular file"},
        {dir / "adir", "the configuration is not a regular file"},
        {"/dev/zero", "the configuration is not a regular file"},
        {dir / "big.conf", "cannot read the configuration: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        setenv("XHC410_EMU_CONFIG", c.path.c_str(), 1);
        alarm(10);
        std::string text = Refused();
        // Cancels the alarm so that it cannot go off in a later case or after the old handler is
        // back.
        alarm(0);
        EXPECT_EQ(text, "xhc410emu: " + c.path + ": " + c.says + "\n");
    }
    sigaction(SIGALRM, &saved, nullptr);
}

// Files are told apart by what they are and not by how they are spelt, and the check has to come
// before any is opened for writing: a trace or flash placed on the configuration would destroy it.
TEST_F(ConfigTest, TheConfigurationTraceAndBackingFilesAreDistinctFiles)
{
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    testutil::WriteBytes(dir / "rom.bin", Pattern(0x8000));
    // A relative link target is resolved from the directory of the link, so this one leads to the
    // rom.bin beside it.
    ASSERT_EQ(symlink("rom.bin", (dir / "link.bin").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.bin", (dir / "dangling.bin").c_str()), 0); // to a file yet to be created
    const std::string emulator = "[emulator]\ntrace = trace.log\n";
    const std::string first = "[controller]\naddress = 04-00-00\nflash_file = rom.bin\n";
    struct Case {
        const char* what;
        std::string text; // the whole configuration
        int line;         // 0: accepted
        std::string says;
    };
    // The error is placed at the later of the two clashing keys, and the parentheses give the line
    // of the earlier one. Paths are printed joined to the directory but otherwise as written, so
    // "sub/../emu.conf" is not shortened. A hard link shares no name with the configuration, so
    // comparing resolved paths would miss it; files that do not exist yet have no inode, so there
    // the resolved location has to decide.
    const Case cases[] = {
        {"trace on the configuration", "[emulator]\ntrace = emu.conf\n", 2,
         "trace file " + (dir / "emu.conf") + " is the configuration file itself"},
        {"trace on the configuration, spelt otherwise", "[emulator]\ntrace = sub/../emu.conf\n", 2,
         "trace file " + (dir / "sub/../emu.conf") + " is the configuration file itself"},
        {"flash on a hard link of the configuration",
         emulator + "[controller]\naddress = 04-00-00\nflash_file = hard.conf\n", 5,
         "flash file " + (dir / "hard.conf") + " is the configuration file itself"},
        {"flash on the trace, both yet to be created",
         emulator + "[controller]\naddress = 04-00-00\nflash_file = ./trace.log\n", 5,
         "flash file " + (dir / "./trace.log") + " is also the trace file (line 2)"},
        {"trace after the controllers, on a flash", first + "[emulator]\ntrace = link.bin\n", 5,
         "trace file " + (dir / "link.bin") + " is also the flash of controller 04-00-00 (line 3)"},
        {"two flashes through a symbolic link",
         emulator + first + "[controller]\naddress = 05-00-00\nflash_file = link.bin\n", 8,
         "flash file " + (dir / "link.bin") + " is also the flash of controller 04-00-00 (line 5)"},
        {"two flashes yet to be created, one through a dangling link",
         emulator + "[controller]\naddress = 04-00-00\nflash_file = dangling.bin\n"
                    "[controller]\naddress = 05-00-00\nflash_file = sub/./new.bin\n",
         8, "flash file " + (dir / "sub/./new.bin") + " is also the flash of controller 04-00-00 (line 5)"},
        {"distinct files of one name in two directories",
         emulator + "[controller]\naddress = 04-00-00\nflash_file = new.bin\n"
                    "[controller]\naddress = 05-00-00\nflash_file = sub/new.bin\n",
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigureText(c.text);
        ::unlink((dir / "hard.conf").c_str());
        // link() fails if the name exists, hence the removal before it. The link is renewed in
        // each round, after the configuration was written, so that it names the file now in place.
        ASSERT_EQ(link((dir / "emu.conf").c_str(), (dir / "hard.conf").c_str()), 0);
        // The accepted case stands last in the table: opening the node may create the trace and
        // flash files that the refused cases expect to be absent.
        if (c.line == 0) {
            EXPECT_GE(OpenNode(), 0) << "errno " << openErrno();
            CloseNode();
            continue;
        }
        std::string text = Refused();
        // Both the path in front and the paths inside the message are compared in full, so a
        // change of wording has to be made in the table too.
        EXPECT_EQ(text, "xhc410emu: " + (dir / "emu.conf") + ":" + std::to_string(c.line) + ": " + c.says + "\n");
        // Nothing was opened, so nothing was overwritten or created.
        EXPECT_EQ(testutil::ReadText(dir / "emu.conf"), c.text);
        EXPECT_EQ(testutil::ReadBytes(dir / "rom.bin"), Pattern(0x8000));
        EXPECT_FALSE(testutil::FileExists(dir / "trace.log"));
        EXPECT_FALSE(testutil::FileExists(dir / "sub/new.bin"));
    }
}

TEST_F(ConfigTest, CommentsBlanksAndPathsRelativeToTheConfiguration)
{
    // A carriage return directly before the newline is taken as part of the line end, whereas one
    // elsewhere in a line is refused as a control byte. Comments may follow a heading or a value.
    ConfigureText("# the bench\n"
                  "\n"
                  "[emulator]   # timing keys\n"
                  "  trace = logs.txt  \n"
                  "busy_polls = 0x2\r\n"
                  "[controller]\n"
                  "\taddress =\t0a-1f-7   # lower case, short parts, tabs\n"
                  "flash_file = rom.bin\n"
                  "flash_size = 0x1000\n");
    ASSERT_GE(OpenNode(), 0);
    // The address word is the bus in the high byte, then five bits of device and three of
    // function: 0a-1f-7 gives 0x0A00 + (0x1F << 3) + 7 = 0x0AFF.
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, 0x0AFF).ret, 0);
    // rom.bin did not exist before, so its size shows that it was created beside the configuration
    // with the flash_size given.
    EXPECT_EQ(testutil::ReadBytes(dir / "rom.bin").size(), 0x1000u);
    EXPECT_EQ(ReadRom(fd(), 0x0AFF, 0, 4).polls.size(), 3u); // two busy answers, then done
    EXPECT_FALSE(testutil::ReadTrace(dir / "logs.txt").empty());
}

TEST_F(ConfigTest, ConfigurationIsReadAfreshAtEachOpen)
{
    Configure(TracedConfig().Controller("04-00-00"));
    ASSERT_GE(OpenNode(), 0);
    Found found;
    ASSERT_EQ(FindDevice(fd(), 0x1C3A, 0x0014, 4, &found).ret, 0);
    EXPECT_EQ(found.found, 1u);
    // While the node is open a second open is refused.
    EXPECT_EQ(::open("./xhc410", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    // Ends the session on the old configuration. The one written next has no influence on a node
    // that is already open.
    CloseNode();

    Configure(TracedConfig().Controller("04-00-00").Controller("05-00-00"));
    ASSERT_GE(OpenNode(), 0);
    ASSERT_EQ(FindDevice(fd(), 0x1C3A, 0x0014, 4, &found).ret, 0);
    EXPECT_EQ(found.found, 2u);
}

TEST_F(ConfigTest, EveryWayOfOpeningTheNode)
{
    Configure(TracedConfig().Controller("04-00-00"));
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The node belongs to the working directory of the process, not to the fixture's directory, so
    // the absolute path is built from getcwd().
    const std::string absolute = std::string(cwd) + "/xhc410";
    int cwdFd = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(cwdFd, 0);

    struct Way {
        const char* what;
        // Lambdas without captures convert to this plain function pointer; what they need is
        // handed in as arguments, and each uses the one that suits its call.
        int (*open)(const std::string& absolute, int cwdFd);
    };
    // An absolute path makes openat ignore its descriptor, so -1 must do. The names ending in _2
    // are the C library's fortified entry points, which programs built with _FORTIFY_SOURCE can
    // call in place of open; they take no mode, and an emulator that missed them would be bypassed
    // by such programs.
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
        // A descriptor alone could be that of an ordinary file; an answered request shows that the
        // emulator is behind it.
        EXPECT_EQ(FindDevice(node, 0x1C3A, 0x0014, 0).ret, 0);
        // Uses the plain close because these descriptors did not come from OpenNode(). Without it
        // the next way would fail with EBUSY.
        EXPECT_EQ(::close(node), 0);
    }

    // Other paths and descriptors pass through to the C library.
    for (const char* other : {"./xhc4100", "xhc41", "sub/xhc410", "/xhc410"}) {
        SCOPED_TRACE(other);
        errno = 0;
        EXPECT_EQ(::open(other, O_RDWR), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    // No real file of that name exists, so the opens above cannot have succeeded through the C
    // library.
    EXPECT_FALSE(testutil::FileExists("xhc410"));
    int subdir = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(subdir, 0);
    // The same relative name was the node when given with the descriptor of the working directory,
    // so the descriptor has to be taken into account and not the string alone.
    EXPECT_EQ(::openat(subdir, "xhc410", O_RDWR), -1); // another directory: passes through
    EXPECT_EQ(errno, ENOENT);
    ::close(subdir);
    ::close(cwdFd);

    // An ioctl on another descriptor is not served by the emulator.
    int devnull = ::open("/dev/null", O_RDWR);
    ASSERT_GE(devnull, 0);
    EXPECT_EQ(FindDevice(devnull, 0x1C3A, 0x0014, 0).ret, -1);
    ::close(devnull);
    // Eleven sessions made one request each, yet one is left: opening the node starts the trace
    // afresh. The request on /dev/null has left no line either.
    EXPECT_EQ(testutil::Select(Trace(), "REQ").size(), 1u); // the last session's one request
}

// The mode is an optional argument of open, which a wrapper has to fetch and pass on when the
// flags create a file. If it were dropped, new files would get arbitrary permissions.
TEST_F(ConfigTest, OtherFilesAreCreatedWithTheModeGiven)
{
    Configure(TracedConfig().Controller("04-00-00"));
    ASSERT_GE(OpenNode(), 0); // the emulator is live meanwhile
    // The umask applies to the whole process, so it is fixed here and put back at the end. 022
    // clears write permission for group and others, which none of the modes below has: 0640 & ~022
    // is still 0640.
    const mode_t saved = umask(022);
    int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    struct Way {
        const char* what;
        int (*open)(const std::string& dir, int dirFd);
    };
    // O_EXCL guarantees that the call makes the file; the mode has no effect on one that exists.
    const int create = O_CREAT | O_EXCL | O_WRONLY;
    // O_TMPFILE creates an unnamed file in the directory given and needs a mode although O_CREAT
    // is not set, so a test for O_CREAT alone would lose it.
    const Way ways[] = {
        {"open", [](const std::string& d, int) { return ::open((d + "/a").c_str(), create, 0640); }},
        {"open64", [](const std::string& d, int) { return ::open64((d + "/b").c_str(), create, 0604); }},
        {"openat", [](const std::string&, int f) { return ::openat(f, "c", create, 0440); }},
        {"openat64", [](const std::string&, int f) { return ::openat64(f, "d", create, 0404); }},
        {"open O_TMPFILE", [](const std::string& d, int) { return ::open(d.c_str(), O_TMPFILE | O_WRONLY, 0640); }},
        {"openat64 O_TMPFILE", [](const std::string&, int f) { return ::openat64(f, ".", O_TMPFILE | O_RDWR, 0604); }},
    };
    // Runs parallel to the table above by index; a way added there needs its mode here at the same
    // place.
    const mode_t modes[] = {0640, 0604, 0440, 0404, 0640, 0604};
    for (size_t i = 0; i < sizeof ways / sizeof ways[0]; ++i) {
        SCOPED_TRACE(ways[i].what);
        int file = ways[i].open(dir.path(), dirFd);
        ASSERT_GE(file, 0) << std::strerror(errno);
        struct stat st;
        ASSERT_EQ(fstat(file, &st), 0);
        // The mask strips the file type, which st_mode holds as well, and keeps the permission and
        // set-ID bits.
        EXPECT_EQ(st.st_mode & 07777, modes[i]);
        ::close(file);
    }
    ::close(dirFd);
    umask(saved);
}

// Without a configuration the open goes to the C library, which finds no such file. ENOENT tells
// this apart from the EIO of a configuration that was refused.
TEST_F(ConfigTest, InertWithoutTheVariable)
{
    unsetenv("XHC410_EMU_CONFIG");
    // A real file of this name would let the open succeed and make the result meaningless, so its
    // absence is checked first.
    ASSERT_FALSE(testutil::FileExists("xhc410"));
    errno = 0;
    EXPECT_EQ(OpenNode(), -1);
    EXPECT_EQ(openErrno(), ENOENT);
}

} // namespace
} // namespace emutest
