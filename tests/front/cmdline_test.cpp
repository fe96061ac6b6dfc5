// The command-line rules: arguments -> return code, message and record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "lx410FWxx.h"

namespace {

// Runs argument lists through CheckCommandLine and compares the return code, the printed text and
// the record left in the global g_Command. Parse builds the argument array and captures the
// output, and the table test walks kRows with it. Since each parse overwrites g_Command, the
// checks on a record have to come before the next Parse. The remaining tests cover the recorded
// file names, the comparison STRICMP makes, and the program name and command line that
// RecordCommandLine keeps in g_AppName and g_CommandLine.
struct ParseRow {
    std::vector<std::string> args; // after the program name
    // 0 means accepted. -9, -10 and -11 mean a wrong extension on the first, second and third file
    // of "/write"; the other refusals in the table give -4, whether for a bad word, a missing
    // action or a name that is too long.
    int result;
    std::string out;
    uint32_t flags = 0;           // exact Flags when result is 0
    // The default stands for a command line without "/srom", which differs from "/srom 0", where 0
    // is recorded as a type.
    uint32_t sromType = kSRomTypeNone;
    // Packed as bus, device and function in 8, 5 and 3 bits: 1f-1f-7 is 0x1F00 + 0xF8 + 7 =
    // 0x1FFF. In a refused row, kNoAddress means the address is not compared.
    uint16_t devAddr = kNoAddress;
};

int Parse(const std::vector<std::string>& args, std::string* out)
{
    // Copies the arguments because argv wants writable characters. The list must be complete
    // before the pointers are taken, since a later insert could move the strings and leave argv
    // dangling.
    std::vector<std::string> all = {"./util"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(&a[0]);
    // Ends the array as main's argv ends; the count passed below comes from the strings and leaves
    // this entry out, so "/log" alone gives 2.
    argv.push_back(nullptr);
    // Set from inside the lambda, because CaptureStdout returns the printed text and drops the
    // call's own result.
    int result = 0;
    *out = CaptureStdout([&] { result = CheckCommandLine(static_cast<int>(all.size()), argv.data()); });
    return result;
}

std::string PE(const std::string& arg) { return "Parameter error = \"" + arg + "\"\n"; }
std::string Ext(const std::string& arg) { return "An extension is Invalid : \"" + arg + "\"\n"; }

// One character past the longest name the table accepts: 255 letters and ".mem" make 259 and pass,
// while 260 is refused before its extension is looked at.
const std::string kLong(260, 'a');

// Order matters in these rows, because a conflict is reported against the word where it shows:
// "/write" then "/verify" names "/verify", but "/noerase" before "/verify" still names "/noerase".
// Some options wait for a later action, so "/skipsame" after "/erase" is refused alone yet
// accepted once "/write" follows. Type numbers take C prefixes, so 0x13 and 023 both mean 19.
// Without an action, "/srom", "/log" and "/report" leave CMD_ENUM, whereas "/address", "/noerase",
// "/dryrun" and "/skipsame" need a command.
const ParseRow kRows[] = {
    {{}, 0, "", CMD_ENUM},
    {{"/log"}, 0, "", CMD_ENUM | OPT_LOG},
    {{"/srom", "?"}, 0, "", CMD_ENUM | OPT_SROM, kSRomTypeQuery},
    {{"/srom", "?", "/erase"}, -4, PE("/srom ?")},
    {{"/write", "fw.mem"}, -4, "Please specify \"/srom\" option.\n"},
    {{"/srom", "0", "/write"}, -4, PE("/write")},
    {{"/srom", "0", "/write", "fw.bin"}, -9, Ext("fw.bin")},
    {{"/srom", "0", "/write", "fw.MEM", "cfg.txt"}, -10, Ext("cfg.txt")},
    {{"/srom", "0", "/write", "fw.mem", "cfg.ini", "x.eu"}, -11, Ext("x.eu")},
    {{"/srom", "0", "/write", "fw.mem", "cfg.ini", "x.eui", "extra"}, -4, PE("extra")},
    {{"/srom", "0", "/write", "fw.mem", "/verify", "fw.mem"}, -4, PE("/verify")},
    {{"/srom", "0", "/erase", "/write", "fw.mem"}, 0, "", CMD_ERASE | CMD_WRITE | OPT_SROM, 0},
    {{"/srom", "0", "/dump", "/tmp/rom.bin"}, -4, PE("/tmp/rom.bin")},
    {{"/address", "4-0-0"}, -4, "Command action not found!\n"},
    {{"/srom", "0", "/address", "04-00-00", "/erase"}, 0, "", CMD_ERASE | OPT_ADDRESS | OPT_SROM, 0,
     0x0400},
    {{"/srom", "0", "/address", "1f-1f-7", "/erase"}, 0, "", CMD_ERASE | OPT_ADDRESS | OPT_SROM, 0,
     0x1FFF},
    {{"/srom", "0", "/address", "0x4-0-0", "/erase"}, 0, "", CMD_ERASE | OPT_ADDRESS | OPT_SROM, 0,
     0x0400},
    {{"/srom", "0", "/address", "--4-0-0", "/erase"}, 0, "", CMD_ERASE | OPT_ADDRESS | OPT_SROM, 0,
     0x0400},
    {{"/address", "100-0-0"}, -4, PE("100-0-0")},
    {{"/address", "1-20-0"}, -4, PE("1-20-0")},
    {{"/address", "1-2-8"}, -4, PE("1-2-8")},
    {{"/address", "1-2"}, -4, PE("1-2")},
    {{"/address", "1-2-3-4"}, -4, PE("1-2-3-4")},
    {{"/address", "004-00-00"}, -4, PE("004-00-00")},
    {{"/address", "1-2-"}, -4, PE("1-2-")},
    {{"/address", "1-2-3x"}, -4, PE("1-2-3x")},
    {{"/address", "1-0-0", "2-0-0"}, -4, PE("2-0-0")},
    {{"/noerase", "/srom", "0", "/verify", "fw.mem"}, -4, PE("/noerase")},
    {{"/srom", "0", "/verify", "fw.mem", "/noerase"}, -4, PE("/noerase")},
    {{"/srom", "0", "/noerase", "/write", "fw.mem"}, 0, "", CMD_WRITE | OPT_NOERASE | OPT_SROM, 0},
    {{"/srom", "20"}, -4, "Unknown Serial ROM Type = \"20\"\n"},
    {{"/srom", "-1"}, -4, "Unknown Serial ROM Type = \"-1\"\n"},
    {{"/srom", "0x13"}, 0, "", CMD_ENUM | OPT_SROM, 19},
    {{"/srom", "023"}, 0, "", CMD_ENUM | OPT_SROM, 19}, // octal
    {{"/srom", "255"}, 0, "", CMD_ENUM | OPT_SROM, kSRomTypeFor255},
    {{"/srom", "abc"}, -4, PE("abc")},
    {{"/srom", "5x"}, -4, PE("5x")},
    {{"/srom", ""}, -4, PE("")},
    {{"/srom", "1", "2"}, -4, PE("2")},
    {{"/srom", "3", "/srom", "7"}, 0, "", CMD_ENUM | OPT_SROM, 7}, // the last one wins
    {{"/srom"}, -4, PE("/srom")},
    {{"/?", "/srom", "0"}, 0, "", CMD_HELP | OPT_SROM, 0},
    {{"/srom", "0", "/?", "/erase"}, -4, PE("/?")},
    {{"/srom", "0", "/write", "fw.mem", "/?"}, 0, "", CMD_WRITE | OPT_SROM | CMD_HELP, 0},
    {{"/?", "/?"}, 0, "", CMD_HELP},
    {{"/writeall", "fw.mem", "/address", "1-0-0"}, -4, PE("/address")},
    {{"/address", "1-0-0", "/srom", "0", "/writeall", "fw.mem"}, -4, PE("/address"), 0, 0, 0x0100},
    {{"/WRITE", "k.mem", "/Srom", "1"}, 0, "", CMD_WRITE | OPT_SROM, 1},
    {{"/srom", "0", "/write", "a.mem", "/writeall", "b.mem"}, -4, PE("/writeall")},
    {{"/srom", "0", "/erase", "/erase"}, -4, PE("/erase")},
    {{"/srom", "0", "/erase", "/noerase"}, -4, PE("/noerase")},
    {{"/srom", "0", "/dump", "a.bin", "b.bin"}, -4, PE("b.bin")},
    {{"/srom", "0", "/dump", "a.bin", "/erase"}, -4, PE("/erase")},
    {{"/srom", "0", "/erase", "x"}, -4, PE("x")},
    {{"stray"}, -4, PE("stray")},
    {{"/bogus"}, -4, PE("/bogus")},
    {{"/srom", "0", "/write", "fw.mem", "/dump", "x"}, -4, PE("/dump")},
    {{"/srom", "0", "/write", ".mem"}, 0, "", CMD_WRITE | OPT_SROM, 0},
    {{"/srom", "0", "/write", "mem"}, -9, Ext("mem")},
    {{"/srom", "0", "/dump", kLong}, -4, "Parameter too long = \"" + kLong + "\"\n"},
    {{"/srom", "0", "/write", kLong}, -4, "Parameter too long = \"" + kLong + "\"\n"},
    {{"/log", kLong}, -4, "Parameter too long = \"" + kLong + "\"\n"},
    {{"/srom", "0", "/write", std::string(255, 'k') + ".mem"}, 0, "", CMD_WRITE | OPT_SROM, 0},
    {{"/noerase"}, -4, "Command action not found!\n"},
    {{"/noerase", "/srom", "0", "/erase", "/writeall", "fw.mem"}, 0, "",
     CMD_WRITEALL | CMD_ERASE | OPT_NOERASE | OPT_SROM, 0},
    // The station's options: a report of any run, a dry run and skip-same of
    // the commands that change the serial ROM.
    {{"/report", "r.json"}, 0, "", CMD_ENUM | OPT_REPORT},
    {{"/report"}, -4, PE("/report")},
    {{"/report", "a.json", "b.json"}, -4, PE("b.json")},
    {{"/report", "/log"}, -4, PE("/log")},
    {{"/report", "a.json", "/report", "b.json"}, -4, PE("/report")}, // given once
    {{"/report", "a.json", "/srom", "0", "/erase", "/REPORT", "b.json"}, -4, PE("/REPORT")},
    {{"/srom", "0", "/report", "/tmp/r.json", "/erase"}, -4, PE("/tmp/r.json")},
    {{"/log", "/report", "r.json", "/srom", "0", "/erase"}, 0, "", CMD_ERASE | OPT_LOG | OPT_SROM | OPT_REPORT, 0},
    {{"/report", kLong}, -4, "Parameter too long = \"" + kLong + "\"\n"},
    {{"/srom", "0", "/dump", "d.bin", "/report", "r.json"}, 0, "", CMD_DUMP | OPT_SROM | OPT_REPORT, 0},
    {{"/srom", "0", "/dryrun", "/write", "fw.mem"}, 0, "", CMD_WRITE | OPT_SROM | OPT_DRYRUN, 0},
    {{"/srom", "0", "/erase", "/DryRun"}, 0, "", CMD_ERASE | OPT_SROM | OPT_DRYRUN, 0},
    {{"/srom", "0", "/writeall", "fw.mem", "/dryrun", "/skipsame", "/noerase"}, 0, "",
     CMD_WRITEALL | OPT_SROM | OPT_DRYRUN | OPT_SKIPSAME | OPT_NOERASE, 0},
    {{"/dryrun"}, -4, "Command action not found!\n"},
    {{"/skipsame", "/srom", "0"}, -4, "Command action not found!\n"},
    {{"/srom", "0", "/verify", "fw.mem", "/dryrun"}, -4, PE("/dryrun")},
    {{"/srom", "0", "/dump", "d.bin", "/skipsame"}, -4, PE("/skipsame")},
    {{"/dryrun", "/srom", "0", "/dump", "d.bin"}, -4, PE("/dryrun")},
    {{"/srom", "0", "/erase", "/skipsame"}, -4, PE("/skipsame")},
    {{"/srom", "0", "/dryrun", "/?"}, -4, PE("/dryrun")},
    {{"/srom", "0", "/dryrun"}, -4, "Command action not found!\n"},
    {{"/srom", "0", "/skipsame", "/erase"}, -4, PE("/skipsame")},
    {{"/srom", "0", "/skipsame", "/verify", "fw.mem"}, -4, PE("/skipsame")},
    {{"/srom", "0", "/erase", "/dryrun", "/skipsame", "/write", "fw.mem"}, 0, "",
     CMD_ERASE | CMD_WRITE | OPT_SROM | OPT_DRYRUN | OPT_SKIPSAME, 0},
};

TEST(CommandLine, EachRowGivesItsResultMessageAndRecord)
{
    for (const auto& row : kRows) {
        std::string joined;
        for (const auto& a : row.args) joined += a + " ";
        SCOPED_TRACE("arguments: " + joined);
        std::string out;
        // Fills both out and g_Command, so it has to run before the comparisons below.
        EXPECT_EQ(row.result, Parse(row.args, &out));
        EXPECT_EQ(row.out, out);
        if (row.result == 0) {
            EXPECT_EQ(row.flags, g_Command.Flags);
            EXPECT_EQ(row.sromType, g_Command.SRomType);
            EXPECT_EQ(row.devAddr, g_Command.DevAddr);
        } else if (row.devAddr != kNoAddress) {
            // An address read before the refusal stays in the record: "/address 1-0-0" followed by
            // "/writeall" fails, yet DevAddr is 0x0100. The zero flags and type in that row are
            // only fillers to reach this field.
            EXPECT_EQ(row.devAddr, g_Command.DevAddr);
        }
    }
}

TEST(CommandLine, FileNamesAndLogName)
{
    std::string out;
    // The extensions match in either case, but the names must be kept as typed, since a
    // case-sensitive file system would not find a changed one.
    ASSERT_EQ(0, Parse({"/srom", "0", "/write", "K1.mem", "c.INI", "e.Eui"}, &out));
    EXPECT_STREQ("K1.mem", g_Command.ImgFileName);
    EXPECT_STREQ("c.INI", g_Command.CfgFileName);
    EXPECT_STREQ("e.Eui", g_Command.EuiFileName);
    EXPECT_STREQ("", g_Command.LogFileName);

    ASSERT_EQ(0, Parse({"/srom", "0", "/verify", "K1.mem"}, &out));
    EXPECT_STREQ("K1.mem", g_Command.ImgFileName);
    EXPECT_STREQ("", g_Command.CfgFileName); // reset by each parse
    EXPECT_STREQ("", g_Command.EuiFileName);

    ASSERT_EQ(0, Parse({"/srom", "0", "/dump", "out.bin"}, &out));
    EXPECT_STREQ("out.bin", g_Command.DumpFileName);

    ASSERT_EQ(0, Parse({"/log"}, &out));
    // With no name after it, "/log" still records one, so an empty LogFileName means the option
    // was not given.
    EXPECT_STREQ("log.txt", g_Command.LogFileName);
    ASSERT_EQ(0, Parse({"/log", "run.txt"}, &out));
    EXPECT_STREQ("run.txt", g_Command.LogFileName);
    // A later "/log" starts again from the default name.
    ASSERT_EQ(0, Parse({"/log", "run.txt", "/log"}, &out));
    EXPECT_STREQ("log.txt", g_Command.LogFileName);
    EXPECT_EQ(-4, Parse({"/log", "a.txt", "b.txt"}, &out));
    EXPECT_EQ(PE("b.txt"), out);

    ASSERT_EQ(0, Parse({"/srom", "0", "/report", "a.json", "/erase"}, &out));
    EXPECT_STREQ("a.json", g_Command.ReportFileName);
    // An empty command line is accepted too, and it must clear the report name left by the parse
    // before it.
    ASSERT_EQ(0, Parse({}, &out));
    EXPECT_STREQ("", g_Command.ReportFileName);
}

TEST(CommandLine, StricmpComparesWholeStringsIgnoringCase)
{
    EXPECT_EQ(0, STRICMP("/WriteAll", "/writeall"));
    EXPECT_EQ(0, STRICMP("", ""));
    // A shared beginning must not count as equal in either direction, or "/write" and "/writeall"
    // would be taken for each other.
    EXPECT_NE(0, STRICMP("/write", "/writeall"));
    EXPECT_NE(0, STRICMP("/writeall", "/write"));
    // Shows that both sides are folded before ordering: as raw ASCII, 'a' (0x61) would come after
    // 'B' (0x42).
    EXPECT_LT(STRICMP("a", "B"), 0);
    EXPECT_GT(STRICMP("c", "B"), 0);
}

TEST(CommandLine, RecordedCommandLineIsBounded)
{
    std::vector<std::string> args = {"./util", "/srom", "0", "/erase"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    // This array has no null entry at its end, so RecordCommandLine has to stop by the count.
    RecordCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_STREQ("./util", g_AppName);
    EXPECT_STREQ("./util /srom 0 /erase\n", g_CommandLine);

    std::string longName(300, 'p');
    std::string longArg(400, 'x');
    args = {longName, longArg, longArg};
    // The assignment above replaced the strings, so the old pointers are stale and the array must
    // be built again.
    argv.clear();
    for (auto& a : args) argv.push_back(&a[0]);
    RecordCommandLine(static_cast<int>(argv.size()), argv.data());
    // The program name is cut to 255 characters here, while the command line below keeps all 300.
    EXPECT_EQ(std::string(255, 'p'), g_AppName);
    std::string line = g_CommandLine;
    // 518 characters of text and the newline. The name and a space take 301, which leaves 217 for
    // the first long argument; its other 183 characters and the whole second argument are dropped,
    // but the newline is still written.
    ASSERT_EQ(519u, line.size());
    EXPECT_EQ('\n', line.back());
    EXPECT_EQ(longName + " " + std::string(519 - 302, 'x'), line.substr(0, 518));

    // A count of 0 must not touch the null array. It also replaces the earlier record, leaving an
    // empty name and a line that is just its newline.
    RecordCommandLine(0, nullptr);
    EXPECT_STREQ("", g_AppName);
    EXPECT_STREQ("\n", g_CommandLine);
}

TEST(CommandLine, RecordedCommandLineIsOneLineWhateverTheArguments)
{
    // A newline would forge a second log line; every control character and
    // DEL becomes '?', other bytes (UTF-8 among them) stay.
    std::vector<std::string> args = {"./util", "/dump", "a\nb\r\tc\x7f\x01", "d\xc3\xa9"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    RecordCommandLine(static_cast<int>(argv.size()), argv.data());
    // Replacement is byte for byte, so the length stays: the third argument has 8 bytes before and
    // after, and the pair \r\t becomes two marks, not one.
    EXPECT_STREQ("./util /dump a?b??c?? d\xc3\xa9\n", g_CommandLine);
    EXPECT_STREQ("./util", g_AppName);
}

} // namespace
