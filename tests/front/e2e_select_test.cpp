// End to end: the command line, the help, the device node, target selection,
// serial ROM identification and the result log.
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "expected_help.h"

using namespace e2e;

namespace {

// Runs the whole program against emulated controllers, from tables of scenarios that state the
// arguments, the exit code, the printed text and how many requests of a kind reach the driver.
// Play runs the rows of one test in order over the same files, which is how several runs come to
// append to one log. A row without a Config uses the fixture's own TZ4410 at 04-00-00.
// ListingLines and TargetLines build the expected text from bus, device, function, chip variant (0
// for a TZ4410, 1 for a TZ4420) and revision.
const std::string kListed04 = ListingLines(4, 0, 0, 0, 3);

// One TZ4410 unless a row configures others.
using Select = ProgramTest;

// These command lines are refused from the arguments alone, before any search for a controller.
// The rows that carry /log show that such a refusal is not logged either.
TEST_F(Select, ParseErrorsOpenNoNodeAndWriteNoLog)
{
    // The codes -9, -10 and -11 tell which file after /write has the wrong extension: the first,
    // the second or the third. The other refusals share -4. Type 20 is refused here, while 19 and
    // 255 get past the parser and end later with -17, as PartIdentificationUnderTheTypeNumber
    // shows.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string out;
    } errors[] = {
        {{"/srom", "0", "/write", "fw.bin", "/log"}, -9, "An extension is Invalid : \"fw.bin\"\n"},
        {{"/log", "/srom", "0", "/write", "K.mem", "c.txt"}, -10, "An extension is Invalid : \"c.txt\"\n"},
        {{"/srom", "0", "/write", "K.mem", "c.ini", "e.eu"}, -11, "An extension is Invalid : \"e.eu\"\n"},
        {{"/log", "/erase"}, -4, "Please specify \"/srom\" option.\n"},
        {{"/srom", "0", "/dump", "/tmp/rom.bin"}, -4, "Parameter error = \"/tmp/rom.bin\"\n"},
        {{"/address", "4-0-0", "/log"}, -4, "Command action not found!\n"},
        {{"/srom", "20", "/log"}, -4, "Unknown Serial ROM Type = \"20\"\n"},
    };
    std::vector<Scenario> rows;
    for (const auto& error : errors) {
        // The expected text also serves as the row's name, so it has to differ from row to row for
        // a failure to be traceable.
        rows.push_back(Scenario(error.out)
                           .Args(error.args)
                           .Gives(error.code, error.out)
                           .LeavesNo("trace.log") // the device node was never opened
                           .LeavesNo("log.txt"));
    }
    Play(rows);
}

// Checks that /? takes precedence even at the end of a complete write command, and that the run
// then counts as a success with exit code 0.
TEST_F(Select, HelpIsPrintedWithoutTheNode)
{
    // With the node absent, a run that needs the driver ends with -1, so a help path that began to
    // use the node would change both the code and the text.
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

// The listing is built from what the searches return, so no controller has to be opened for it.
TEST_F(Select, PlainListingEndsWithTheShortHelp)
{
    Play({
        Scenario("one TZ4410, no controller opened")
            .Args({})
            .Gives(0, kListed04 + "\n" + expected_help::Short(Program()))
            .Requests("OPEN_DEVICE", 0)
            .Requests("FIND_DEVICE", 3), // count and fetch, then the empty TZ4420 count
    });
}

// Covers the revisions at both ends: 1 is still listed by a run without /srom, whereas 4 is not
// accepted as a device at all.
TEST_F(Select, PlainListingOfOldAndNewRevisions)
{
    // In the second row /srom makes the program open 04 and print its FW Version line. 05 has
    // revision 4 and ends the listing before it is opened, so 06 is not reached although it is a
    // valid TZ4420. That gives one OPEN_DEVICE, the lines of 04 and the code -6.
    Play({
        Scenario("revision 1 without /srom: listed, no note")
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin", {"revision = 1"})
                        .Controller("05-00-00", "rom1.bin", kTz4420Keys))
            .Args({})
            .Gives(0, ListingLines(4, 0, 0, 0, 1) + ListingLines(5, 0, 0, 1, 2) + "\n" +
                          expected_help::Short(Program()))
            .Requests("OPEN_DEVICE", 0),
        Scenario("a revision above 3 ends the listing where it is met")
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin")
                        .Controller("05-00-00", "rom1.bin", {"revision = 4"})
                        .Controller("06-00-00", "rom2.bin", kTz4420Keys))
            .Args({"/srom", "0"})
            .Gives(-6, kListed04 + "     FW Version : None\nDevice not found!\n")
            .Requests("OPEN_DEVICE", 1),
        Scenario("no controller")
            .Config(VirtualTimeConfig())
            .Args({})
            .Gives(-6, "Device not found!\n"),
    });
}

// Controllers may come and go between the call that counts them and the call that fetches them, so
// the search repeats with the last number found until a fetch returns just that many.
TEST_F(Select, SearchIsSizedAgainUntilTwoCallsAgree)
{
    // The keys count FIND_DEVICE calls: call 1 sees 04 and 06, call 2 sees all three, and from
    // call 3 on 04 and 05 remain. The listing must therefore show 05 and not 06.
    Play({
        Scenario("05 appears from the second call on, 06 is gone after the second call")
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin")
                        .Controller("05-00-00", "rom1.bin", {"present_from = 2"})
                        .Controller("06-00-00", "rom2.bin", {"present_until = 2"}))
            .Args({})
            .Gives(0, kListed04 + ListingLines(5, 0, 0, 0, 3) + "\n" + expected_help::Short(Program()))
            .Check([](const TraceLines& trace) {
                // The "max" field is the room offered for results, with 0 for a pure count. The
                // sequence as a whole proves that each retry is sized by the result before it.
                std::vector<long long> capacities;
                for (const auto& find : testutil::Select(trace, "REQ", "FIND_DEVICE"))
                    capacities.push_back(testutil::Num(find.fields, "max"));
                // Count 2, fetch finds 3, fetch finds 2, fetch agrees; then the TZ4420 count.
                EXPECT_EQ((std::vector<long long>{0, 2, 3, 2, 0}), capacities);
            }),
    });
}

// Covers a listing, an erase and a dump, so the failure is shown to come before the log or the
// dump file is created, even where /log is given.
TEST_F(Select, MissingNodeFailsToInitialise)
{
    // A controller is configured all the same, so the error can only stem from the node and not
    // from an empty search.
    const EmuConfig noNode = VirtualTimeConfig().Emulator("node = absent").Controller("04-00-00", "rom0.bin");
    std::vector<Scenario> rows;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"/srom", "0", "/erase", "/log"}, {"/srom", "0", "/dump", "x.bin"}}) {
        // The name is put together from the arguments; for the row without arguments it stays
        // "arguments:".
        std::string what = "arguments:";
        for (const auto& arg : args) what += " " + arg;
        rows.push_back(Scenario(what)
                           .Config(noNode)
                           .Args(args)
                           .Gives(-1, "xhc410 Library Initialize Error! (-32)\n")
                           .LeavesNo("log.txt")
                           .LeavesNo("x.bin"));
    }
    Play(rows);
}

// One case of target selection: the controllers present, the options added to an erase, and what
// must come of it. The erase makes a successful selection visible in the trace.
struct SelectionRow {
    const char* what;
    // Three fields parted by blanks, for example "05-01-02 0x0015 2". The device is 0x0014 for a
    // TZ4410 and 0x0015 for a TZ4420.
    std::vector<std::string> controllers; // "address device revision"
    std::vector<std::string> extraArgs;   // before /erase
    int code;
    std::string out;
    // Sets the expected number of both OPEN_DEVICE and ERASE_SROM to 1 or 0, so a row that fails
    // selection must not even open a controller.
    bool erased;
    // A chip type costs one request when none is present (the count) and two otherwise (count and
    // fetch). A single TZ4420 thus takes 1 + 2 = 3, and one controller of each type takes 2 + 2 =
    // 4.
    int findRequests; // FIND_DEVICE requests made
};

// Selection looks for TZ4410s first and goes on to TZ4420s only while the outcome is still open.
// More than one candidate without /address is an error, and the revision is judged once a single
// target is left.
TEST_F(Select, TargetSelectionRules)
{
    const std::string twoFound = "2 device was found! Please select device by \"/address\" option.\n";
    // Expected when /address matches none of the controllers found, whether or not a TZ4420 is
    // among them.
    const std::string notOurs = "Specified device by \"/address\" option isn't TZ4410 or TZ4420!\n";
    // Follows the target lines for revisions 0 and 1 and goes with -16. Revision 4 gets no such
    // note: it ends as "Device not found!" with -6.
    const std::string unsuited = "This tool is for TZ4410(Revision 2 & 3) and TZ4420(Revision 2).\n"
                                 "Norvane Electronics release appropriate tool for this chip revision.\n";
    // The request counts show where the search stops. Three TZ4410s already make the choice
    // ambiguous, and an /address that matches a TZ4410 settles it, so both rows end after 2
    // requests. The address "5-1-2" must match 05-01-02, so leading zeros are optional.
    const SelectionRow selections[] = {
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
         "[Target Device]  Bus:0x04 Device:0x00 Function:0x00\nThis chip revision is 1.\n" + unsuited,
         false,
         3},
        {"revision 0 TZ4420",
         {"1f-1f-07 0x0015 0"},
         {},
         -16,
         "[Target Device]  Bus:0x1F Device:0x1F Function:0x07\nThis chip revision is 0.\n" + unsuited,
         false,
         3},
        {"revision 4", {"04-00-00 0x0014 4"}, {}, -6, "Device not found!\n", false, 3},
        {"a TZ4420 of revision 3 passes", {"04-00-00 0x0015 3"}, {}, 0,
         TargetLines(4, 0, 0, 1, 3) + EraseLines(), true, 3},
    };
    std::vector<Scenario> rows;
    for (const auto& selection : selections) {
        EmuConfig conf = VirtualTimeConfig();
        int n = 0;
        for (const auto& c : selection.controllers) {
            // Each buffer holds 15 characters and the terminator, which matches the %15s widths
            // below; change both together.
            char addr[16], device[16];
            unsigned revision = 0;
            std::sscanf(c.c_str(), "%15s %15s %u", addr, device, &revision);
            // The ROM files are numbered in the order of the controllers, so each controller has a
            // flash of its own.
            conf.Controller(addr, "rom" + std::to_string(n++) + ".bin",
                            {std::string("device = ") + device, "revision = " + std::to_string(revision)});
        }
        rows.push_back(Scenario(selection.what)
                           .Config(conf)
                           .Args(With(With({"/srom", "0"}, selection.extraArgs), {"/erase"}))
                           .Gives(selection.code, selection.out)
                           .Requests("ERASE_SROM", selection.erased ? 1 : 0)
                           .Requests("OPEN_DEVICE", selection.erased ? 1 : 0)
                           .Requests("FIND_DEVICE", selection.findRequests));
    }
    Play(rows);
}

// One pairing of a flash ID with a /srom type number, and whether the program must accept it.
struct CatalogueRow {
    const char* flashId;
    const char* srom;
    int code;
    // Zero stands for a refused part, so the check then expects that no SET_SROM_ID was sent.
    uint32_t param; // ROM parameter handed over; 0 when none
};

// A part is accepted only if its ID is known and the type number given allows it. In these rows an
// ID that passes under two type numbers hands over the same parameter under both.
TEST_F(Select, PartIdentificationUnderTheTypeNumber)
{
    // The ID 0x00202011 passes under 5 and is refused under 6, and 0x00BF2577 passes under 0 as
    // well as 8 with 0x10792 both times. The "0x6" row shows that the type number may be written
    // in hexadecimal.
    const CatalogueRow parts[] = {
        {"0x00C22017", "0", 0, 0x700},    {"0x00C22017", "2", 0, 0x700},
        {"0x00C22214", "2", -17, 0},      {"0x00C22214", "4", 0, 0x500},
        {"0x001F6500", "1", 0, 0x700},    {"0x001F6501", "0", -17, 0},
        {"0x00202011", "5", 0, 0x750},    {"0x00202011", "6", -17, 0},
        {"0x00202012", "0x6", 0, 0x760},  {"0x00BF0048", "0", 0, 0x10791},
        {"0x00BF2577", "0", 0, 0x10792},  {"0x00BF2577", "8", 0, 0x10792},
        {"0x00C22010", "9", -17, 0},      {"0x00C22010", "19", -17, 0},
        {"0x00C22010", "255", -17, 0},    {"none", "0", -17, 0},
    };
    std::vector<Scenario> rows;
    for (const auto& part : parts) {
        const std::string flashId = std::string("flash_id = ") + part.flashId;
        // The controller is opened once in refused rows too, because the part can be identified
        // only through an open device.
        Scenario row =
            Scenario(std::string(part.flashId) + " /srom " + part.srom)
                .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin", {flashId}))
                .Args({"/srom", part.srom, "/erase"})
                .Gives(part.code, TargetLines(4, 0, 0, 0, 3) +
                                      (part.code == 0 ? EraseLines() : "Unsupported Serial ROM!\n"))
                .Requests("OPEN_DEVICE", 1)
                .Check([param = part.param](const TraceLines& trace) {
                    // The parameter is captured by value, since this check runs inside Play, after
                    // the loop over the parts has ended.
                    const auto sets = testutil::Select(trace, "REQ", "SET_SROM_ID");
                    if (param) {
                        // An ASSERT rather than an EXPECT, so that sets[0] is not read when no
                        // request was sent.
                        ASSERT_EQ(1u, sets.size());
                        EXPECT_EQ(param, testutil::Num(sets[0].fields, "param"));
                    } else {
                        EXPECT_TRUE(sets.empty());
                    }
                });
        // A refused part must stop the run before the erase. For accepted parts EraseLines in the
        // expected text covers it.
        if (!part.param) row.Requests("ERASE_SROM", 0);
        rows.push_back(std::move(row));
    }
    Play(rows);
}

// The query goes on after a part it cannot name: 06 is refused, 07 is still listed and named, and
// the run ends with -1. Each of the four controllers is opened once.
TEST_F(Select, SromQueryNamesEachPart)
{
    Play({
        // The third part is not in the catalogue.
        Scenario("three TZ4410s and a TZ4420, each part named or refused")
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin", {"flash_id = 0x00BF0049"})
                        .Controller("05-00-00", "rom1.bin", {"flash_id = 0x00C22014"})
                        .Controller("06-00-00", "rom2.bin", {"flash_id = 0x00123456"})
                        .Controller("07-00-00", "rom3.bin",
                                    {"device = 0x0015", "revision = 2", "flash_id = 0x00BF25A1"}))
            .Args({"/srom", "?"})
            .Gives(-1, kListed04 + " SST25VFxxx/A series(SST), Product ID = 0x00BF0049\n" +
                           ListingLines(5, 0, 0, 0, 3) + " 25Lxx/6 series(Macronix), Product ID = 0x00C22014\n" +
                           ListingLines(6, 0, 0, 0, 3) + "Unsupported Serial ROM!\n" + ListingLines(7, 0, 0, 1, 2) +
                           " SST25VFxxxB series(SST),  Product ID = 0x00BF25A1\n")
            .Requests("OPEN_DEVICE", 4)
            .Requests("READ_SROM", 0), // the flash contents are not read
    });
}

// A log line holds the address of the target, the exit code and the command line as typed. Dashes
// replace the address when no target was selected.
TEST_F(Select, ResultLogForms)
{
    // The second controller has a flash ID that is not supported, so a run can select a target and
    // still fail with -17. Its log line then carries 05:00:00 and not dashes.
    const EmuConfig two = VirtualTimeConfig()
                              .Controller("04-00-00", "rom0.bin")
                              .Controller("05-00-00", "rom1.bin", {"flash_id = 0x00123456"});
    const std::string p = Program();
    // With two controllers and no /address the run ends with -6 before a target exists, which
    // gives the third log line its dashes.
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
            .Gives(0, kListed04 + ListingLines(5, 0, 0, 0, 3) + "\n" + expected_help::Short(p)),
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
