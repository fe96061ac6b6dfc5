// End to end: the command line, the help, the device node, target selection,
// serial ROM identification and the result log.
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "expected_help.h"

using namespace e2e;
using testutil::ReadText;

namespace {

class Select : public ProgramTest {
protected:
    void SetUp() override
    {
        // One TZ4410 by default; tests that need others configure their own.
        Configure(VirtualTimeConfig().Controller("04-00-00", "rom0.bin"));
    }
};

TEST_F(Select, ParseErrorsOpenNoNodeAndWriteNoLog)
{
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
    } rows[] = {
        {{"/srom", "0", "/write", "fw.bin", "/log"}, -9, "An extension is Invalid : \"fw.bin\"\n"},
        {{"/log", "/srom", "0", "/write", "K.mem", "c.txt"}, -10, "An extension is Invalid : \"c.txt\"\n"},
        {{"/srom", "0", "/write", "K.mem", "c.ini", "e.eu"}, -11, "An extension is Invalid : \"e.eu\"\n"},
        {{"/log", "/erase"}, -4, "Please specify \"/srom\" option.\n"},
        {{"/srom", "0", "/dump", "/tmp/rom.bin"}, -4, "Parameter error = \"/tmp/rom.bin\"\n"},
        {{"/address", "4-0-0", "/log"}, -4, "Command action not found!\n"},
        {{"/srom", "20", "/log"}, -4, "Unknown Serial ROM Type = \"20\"\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.out);
        auto run = Run(row.args);
        EXPECT_EQ(Exit(row.code), run.exitCode);
        EXPECT_EQ(row.out, run.out);
        EXPECT_EQ("", run.err);
        EXPECT_FALSE(testutil::FileExists(Path("trace.log"))) << "the device node was opened";
        EXPECT_FALSE(testutil::FileExists(Path("log.txt")));
    }
}

TEST_F(Select, HelpIsPrintedWithoutTheNode)
{
    const EmuConfig noNode = VirtualTimeConfig().Emulator("node = absent");
    Play({
        Scenario("the help alone")
            .Config(noNode)
            .Args({"/?"})
            .Gives(0, expected_help::Full(Program()))
            .LeavesNo("trace.log"),
        Scenario("the help after a command")
            .Config(noNode)
            .Args({"/srom", "0", "/write", "K2.mem", "/?"})
            .Gives(0, expected_help::Full(Program()))
            .LeavesNo("trace.log"),
    });
}

TEST_F(Select, PlainListingEndsWithTheShortHelp)
{
    auto run = Run({});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("Bus:0x04 Device:0x00 Function:0x00\nThis Device is TZ4410(Revision 3).\n\n" +
                  expected_help::Short(Program()),
              run.out);
    EXPECT_EQ("", run.err);
    auto trace = Trace();
    EXPECT_EQ(0, Count(trace, "OPEN_DEVICE"));
    EXPECT_EQ(3, Count(trace, "FIND_DEVICE")); // count and fetch, then the empty TZ4420 count
}

TEST_F(Select, PlainListingOfOldAndNewRevisions)
{
    Play({
        Scenario("revision 1 without /srom: listed, no note")
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin", {"revision = 1"})
                        .Controller("05-00-00", "rom1.bin", kTz4420Keys))
            .Args({})
            .Gives(0, "Bus:0x04 Device:0x00 Function:0x00\nThis Device is TZ4410(Revision 1).\n"
                      "Bus:0x05 Device:0x00 Function:0x00\nThis Device is TZ4420(Revision 2).\n\n" +
                          expected_help::Short(Program()))
            .Requests("OPEN_DEVICE", 0),
        Scenario("a revision above 3 ends the listing where it is met")
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin")
                        .Controller("05-00-00", "rom1.bin", {"revision = 4"})
                        .Controller("06-00-00", "rom2.bin", kTz4420Keys))
            .Args({"/srom", "0"})
            .Gives(-6, "Bus:0x04 Device:0x00 Function:0x00\nThis Device is TZ4410(Revision 3).\n"
                       "     FW Version : None\n"
                       "Device not found!\n")
            .Requests("OPEN_DEVICE", 1),
        Scenario("no controller")
            .Config(VirtualTimeConfig())
            .Args({})
            .Gives(-6, "Device not found!\n"),
    });
}

TEST_F(Select, SearchIsSizedAgainUntilTwoCallsAgree)
{
    // 05 appears from the second call on, 06 is gone after the second call.
    Configure(VirtualTimeConfig()
                  .Controller("04-00-00", "rom0.bin")
                  .Controller("05-00-00", "rom1.bin", {"present_from = 2"})
                  .Controller("06-00-00", "rom2.bin", {"present_until = 2"}));
    auto run = Run({});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("Bus:0x04 Device:0x00 Function:0x00\nThis Device is TZ4410(Revision 3).\n"
              "Bus:0x05 Device:0x00 Function:0x00\nThis Device is TZ4410(Revision 3).\n\n" +
                  expected_help::Short(Program()),
              run.out);
    std::vector<long long> capacities;
    for (const auto& find : testutil::Select(Trace(), "REQ", "FIND_DEVICE"))
        capacities.push_back(testutil::Num(find.fields, "max"));
    // Count 2, fetch finds 3, fetch finds 2, fetch agrees; then the TZ4420 count.
    EXPECT_EQ((std::vector<long long>{0, 2, 3, 2, 0}), capacities);
}

TEST_F(Select, MissingNodeFailsToInitialise)
{
    Configure(VirtualTimeConfig().Emulator("node = absent").Controller("04-00-00", "rom0.bin"));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"/srom", "0", "/erase", "/log"}, {"/srom", "0", "/dump", "x.bin"}}) {
        auto run = Run(args);
        EXPECT_EQ(Exit(-1), run.exitCode);
        EXPECT_EQ("xhc410 Library Initialize Error! (-32)\n", run.out);
        EXPECT_EQ("", run.err);
    }
    EXPECT_FALSE(testutil::FileExists(Path("log.txt")));
    EXPECT_FALSE(testutil::FileExists(Path("x.bin")));
}

struct SelectionRow {
    const char* what;
    std::vector<std::string> controllers; // "address device revision"
    std::vector<std::string> extraArgs;   // before /erase
    int code;
    std::string out;
    bool erased;
    int findRequests; // FIND_DEVICE requests made
};

TEST_F(Select, TargetSelectionRules)
{
    const std::string twoFound = "2 device was found! Please select device by \"/address\" option.\n";
    const std::string notOurs = "Specified device by \"/address\" option isn't TZ4410 or TZ4420!\n";
    const SelectionRow rows[] = {
        {"no controller", {}, {}, -6, "Device not found!\n", false, 2},
        {"one TZ4410 and one TZ4420", {"04-00-00 0x0014 3", "05-00-00 0x0015 2"}, {}, -6, twoFound,
         false, 4},
        {"three TZ4410s, the TZ4420s not searched",
         {"04-00-00 0x0014 3", "05-00-00 0x0014 3", "06-00-00 0x0014 2", "07-00-00 0x0015 2"},
         {},
         -6,
         "3 device was found! Please select device by \"/address\" option.\n",
         false,
         2},
        {"a single TZ4420", {"05-00-00 0x0015 2"}, {}, 0, TargetLines(5, 0, 0, 1, 2) + EraseLines(),
         true, 3},
        {"address hits the TZ4410, no TZ4420 pass",
         {"04-00-00 0x0014 3", "05-00-00 0x0015 2"},
         {"/address", "04-00-00"},
         0,
         TargetLines(4, 0, 0, 0, 3) + EraseLines(),
         true,
         2},
        {"address hits the TZ4420",
         {"04-00-00 0x0014 3", "05-01-02 0x0015 2"},
         {"/address", "5-1-2"},
         0,
         TargetLines(5, 1, 2, 1, 2) + EraseLines(),
         true,
         4},
        {"address misses", {"04-00-00 0x0014 3", "05-00-00 0x0015 2"}, {"/address", "06-00-00"}, -6,
         notOurs, false, 4},
        {"address misses, no TZ4420 present", {"04-00-00 0x0014 3"}, {"/address", "06-00-00"}, -6,
         notOurs, false, 3},
        {"revision 1",
         {"04-00-00 0x0014 1"},
         {},
         -16,
         "[Target Device]  Bus:0x04 Device:0x00 Function:0x00\nThis chip revision is 1.\n"
         "This tool is for TZ4410(Revision 2 & 3) and TZ4420(Revision 2).\n"
         "Norvane Electronics release appropriate tool for this chip revision.\n",
         false,
         3},
        {"revision 0 TZ4420",
         {"1f-1f-07 0x0015 0"},
         {},
         -16,
         "[Target Device]  Bus:0x1F Device:0x1F Function:0x07\nThis chip revision is 0.\n"
         "This tool is for TZ4410(Revision 2 & 3) and TZ4420(Revision 2).\n"
         "Norvane Electronics release appropriate tool for this chip revision.\n",
         false,
         3},
        {"revision 4", {"04-00-00 0x0014 4"}, {}, -6, "Device not found!\n", false, 3},
        {"a TZ4420 of revision 3 passes", {"04-00-00 0x0015 3"}, {}, 0,
         TargetLines(4, 0, 0, 1, 3) + EraseLines(), true, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EmuConfig conf = VirtualTimeConfig();
        int n = 0;
        for (const auto& c : row.controllers) {
            char addr[16], device[16];
            unsigned revision = 0;
            std::sscanf(c.c_str(), "%15s %15s %u", addr, device, &revision);
            conf.Controller(addr, "rom" + std::to_string(n++) + ".bin",
                            {std::string("device = ") + device, "revision = " + std::to_string(revision)});
        }
        Configure(conf);
        auto run = Run(With(With({"/srom", "0"}, row.extraArgs), {"/erase"}));
        EXPECT_EQ(Exit(row.code), run.exitCode);
        EXPECT_EQ(row.out, run.out);
        EXPECT_EQ("", run.err);
        auto trace = Trace();
        EXPECT_EQ(row.erased ? 1 : 0, Count(trace, "ERASE_SROM"));
        EXPECT_EQ(row.erased ? 1 : 0, Count(trace, "OPEN_DEVICE"));
        EXPECT_EQ(row.findRequests, Count(trace, "FIND_DEVICE"));
        ExpectCleanEnd(trace);
    }
}

struct CatalogueRow {
    const char* flashId;
    const char* srom;
    int code;
    uint32_t param; // ROM parameter handed over; 0 when none
};

TEST_F(Select, PartIdentificationUnderTheTypeNumber)
{
    const CatalogueRow rows[] = {
        {"0x00C22017", "0", 0, 0x700},    {"0x00C22017", "2", 0, 0x700},
        {"0x00C22214", "2", -17, 0},      {"0x00C22214", "4", 0, 0x500},
        {"0x001F6500", "1", 0, 0x700},    {"0x001F6501", "0", -17, 0},
        {"0x00202011", "5", 0, 0x750},    {"0x00202011", "6", -17, 0},
        {"0x00202012", "0x6", 0, 0x760},  {"0x00BF0048", "0", 0, 0x10791},
        {"0x00BF2577", "0", 0, 0x10792},  {"0x00BF2577", "8", 0, 0x10792},
        {"0x00C22010", "9", -17, 0},      {"0x00C22010", "19", -17, 0},
        {"0x00C22010", "255", -17, 0},    {"none", "0", -17, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.flashId) + " /srom " + row.srom);
        Configure(VirtualTimeConfig().Controller("04-00-00", "rom0.bin", {std::string("flash_id = ") + row.flashId}));
        auto run = Run({"/srom", row.srom, "/erase"});
        EXPECT_EQ(Exit(row.code), run.exitCode);
        const std::string target = TargetLines(4, 0, 0, 0, 3);
        EXPECT_EQ(target + (row.code == 0 ? EraseLines() : "Unsupported Serial ROM!\n"), run.out);
        auto trace = Trace();
        auto sets = testutil::Select(trace, "REQ", "SET_SROM_ID");
        if (row.param) {
            ASSERT_EQ(1u, sets.size());
            EXPECT_EQ(row.param, testutil::Num(sets[0].fields, "param"));
        } else {
            EXPECT_TRUE(sets.empty());
            EXPECT_EQ(0, Count(trace, "ERASE_SROM"));
        }
        EXPECT_EQ(1, Count(trace, "OPEN_DEVICE"));
        ExpectCleanEnd(trace);
    }
}

TEST_F(Select, SromQueryNamesEachPart)
{
    Configure(VirtualTimeConfig()
                  .Controller("04-00-00", "rom0.bin", {"flash_id = 0x00BF0049"})
                  .Controller("05-00-00", "rom1.bin", {"flash_id = 0x00C22014"})
                  .Controller("06-00-00", "rom2.bin", {"flash_id = 0x00123456"})
                  .Controller("07-00-00", "rom3.bin", {"device = 0x0015", "revision = 2",
                                                       "flash_id = 0x00BF25A1"}));
    auto run = Run({"/srom", "?"});
    EXPECT_EQ(Exit(-1), run.exitCode); // the third part is not in the catalogue
    EXPECT_EQ("Bus:0x04 Device:0x00 Function:0x00\nThis Device is TZ4410(Revision 3).\n"
              " SST25VFxxx/A series(SST), Product ID = 0x00BF0049\n"
              "Bus:0x05 Device:0x00 Function:0x00\nThis Device is TZ4410(Revision 3).\n"
              " 25Lxx/6 series(Macronix), Product ID = 0x00C22014\n"
              "Bus:0x06 Device:0x00 Function:0x00\nThis Device is TZ4410(Revision 3).\n"
              "Unsupported Serial ROM!\n"
              "Bus:0x07 Device:0x00 Function:0x00\nThis Device is TZ4420(Revision 2).\n"
              " SST25VFxxxB series(SST),  Product ID = 0x00BF25A1\n",
              run.out);
    EXPECT_EQ("", run.err);
    auto trace = Trace();
    EXPECT_EQ(4, Count(trace, "OPEN_DEVICE"));
    EXPECT_EQ(0, Count(trace, "READ_SROM")); // the flash contents are not read
    ExpectCleanEnd(trace);
}

TEST_F(Select, ResultLogForms)
{
    const EmuConfig two = VirtualTimeConfig()
                              .Controller("04-00-00", "rom0.bin")
                              .Controller("05-00-00", "rom1.bin", {"flash_id = 0x00123456"});
    const std::string p = Program();
    const std::string twoFound = "2 device was found! Please select device by \"/address\" option.\n";
    // A selected target that fails identification, then a listing, then a
    // run without a target; all appended to one log, in order.
    Play({
        Scenario("a selected target that fails identification")
            .Config(two)
            .Args({"/srom", "0", "/address", "05-00-00", "/erase", "/log"})
            .Gives(-17, TargetLines(5, 0, 0, 0, 3) + "Unsupported Serial ROM!\n"),
        Scenario("a listing")
            .Config(two)
            .Args({"/log"})
            .Gives(0, "Bus:0x04 Device:0x00 Function:0x00\nThis Device is TZ4410(Revision 3).\n"
                      "Bus:0x05 Device:0x00 Function:0x00\nThis Device is TZ4410(Revision 3).\n\n" +
                          expected_help::Short(p)),
        Scenario("a run without a target")
            .Config(two)
            .Args({"/srom", "0", "/erase", "/log"})
            .Gives(-6, twoFound)
            .LeavesText("log.txt", "[05:00:00][Return = -17]" + p + " /srom 0 /address 05-00-00 /erase /log\n"
                                   "[--:--:--][Return = 0]" + p + " /log\n"
                                   "[--:--:--][Return = -6]" + p + " /srom 0 /erase /log\n"),
        Scenario("a log of another name")
            .Args({"/log", "run.txt", "/srom", "0", "/erase"})
            .Gives(0, TargetLines(4, 0, 0, 0, 3) + EraseLines())
            .LeavesText("run.txt", "[04:00:00][Return = 0]" + p + " /log run.txt /srom 0 /erase\n"),
        Scenario("a log that cannot be opened: the command still runs")
            .Args({"/srom", "0", "/erase", "/log", "nodir/log.txt"})
            .Gives(0, "Log file open error: nodir/log.txt(a+) (-1)\n" + TargetLines(4, 0, 0, 0, 3) + EraseLines())
            .LeavesNo("nodir"),
    });
}

} // namespace
