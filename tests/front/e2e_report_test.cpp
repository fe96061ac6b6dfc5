// End to end: the report of /report, one JSON line for each controller a run
// works on, appended as each is done, and one line with no controller for a
// run whose end no controller's line gives; every line checked against the
// installed schema. A run with a report prints, logs and asks the driver what
// it does without one.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "expected_help.h"
#include "report_lines.h"

using namespace e2e;
using jsoncheck::Json;

namespace {

// The first three numbers are the address and the last two the variant and the revision: 4, 0, 0,
// 0, 3 stands for 04-00-00, a TZ4410 of revision 3, where the TZ4420 below is given as 1, 2.
const std::string T = TargetLines(4, 0, 0, 0, 3);
const std::string kReport = "r.jsonl";
// The program's output has a newline before this message, which ends the progress line; the
// report's message field holds the same text without either newline.
const std::string kVerifyMismatch = "\nERROR::Verify mismatch!\n";
const std::vector<std::string> kVerify = {"/srom", "0", "/verify", "K2026.mem", "cfg.ini", "id.eui"};
// No /address is given, since this command takes the controllers one after another; a plain /write
// with two controllers present ends with -6 instead.
const std::vector<std::string> kWriteAll = {"/srom", "0", "/writeall", "K2026.mem", "cfg.ini", "id.eui"};

// Order and repeats are kept, so comparing the result with a run's arguments also finds one that
// was moved, dropped or doubled.
std::vector<std::string> Strings(const Json& array)
{
    std::vector<std::string> texts;
    for (const Json& item : array.items) texts.push_back(item.text);
    return texts;
}

// The result of a line: its exit code, the code's name and the message.
void ExpectResult(const Json& line, int code, const std::string& name, const std::string& message)
{
    // The report gives the program's own signed code, such as -8 for a mismatch, not the 0 to 255
    // that a process status would hold.
    EXPECT_EQ(code, line["result"]["exit_code"].integer);
    EXPECT_EQ(name, line["result"]["name"].text);
    EXPECT_EQ(message, line["result"]["message"].text);
    // A line of a run ended by a signal carries the signal's number here, so the rows that use
    // signals and expect that number check the fields one by one instead of calling this helper.
    EXPECT_TRUE(line["result"]["signal"].IsNull());
}

void ExpectController(const Json& line, const std::string& address, const std::string& variant, int revision)
{
    EXPECT_EQ(address, line["controller"]["address"].text);
    EXPECT_EQ(variant, line["controller"]["variant"].text);
    EXPECT_EQ(revision, line["controller"]["revision"].integer);
}

// The phases that ran have a time, the others none.
void ExpectPhases(const Json& line, bool erase, bool write, bool resultWait, bool read)
{
    const Json& ms = line["milliseconds"];
    // Both sides are bool, so a phase that has a time when it should have none fails just as a
    // missing time does.
    EXPECT_EQ(erase, !ms["erase"].IsNull());
    EXPECT_EQ(write, !ms["write"].IsNull());
    EXPECT_EQ(resultWait, !ms["result_wait"].IsNull());
    EXPECT_EQ(read, !ms["read"].IsNull());
    // The total must be a number even when no phase ran, as for a dry run or a line with no
    // controller.
    EXPECT_EQ(Json::Integer, ms["total"].kind);
}

// Rows of a Play run in order in one directory, and a later row may use the flash or the input
// files an earlier one left. Reported empties the report before its run, so the counts given to
// Lines are those of a single run. A row about appending, or about no report being made, must
// therefore start from a plain Scenario.
class Report : public ProgramTest {
protected:
    // A full part of 0x8000 bytes that differs from the image, so finding the image afterwards
    // shows that the write took place.
    const std::vector<uint8_t> before = testutil::Pattern(0x8000, 5);
    const std::vector<uint8_t> image = BoardImage();

    void SetUp() override { WriteBoardInputs(); }

    // A row whose run appends to an empty report.
    Scenario Reported(const std::string& what, const std::vector<std::string>& args) const
    {
        // The two arguments go after the row's own, which leaves the positions of the command's
        // arguments as the row gives them.
        return Scenario(what).WithText(kReport, "").Args(With(args, {"/report", kReport}));
    }

    // The report holds count lines, each keeping to the schema; then more.
    std::function<void(const TraceLines&)> Lines(size_t count, std::function<void(const std::vector<Json>&)> more)
    {
        // The check is called later, while the row is played, so the count and the inner check are
        // captured by value; the fixture behind this outlives the whole test.
        return [this, count, more](const TraceLines&) {
            const std::vector<Json> lines = ReportLines(Path(kReport));
            // A failed ASSERT leaves just this lambda, before the inner check can index a line
            // that is not there. For that the lambda has to return void.
            ASSERT_EQ(count, lines.size());
            more(lines);
        };
    }
};

TEST_F(Report, AWriteGivesItsLineAndChangesNothingElse)
{
    // The first row's check fills this list and the second row's compares with it, so the two rows
    // must stay in this order. Both start from the same flash contents, so that the report is what
    // differs between the runs.
    auto plain = std::make_shared<std::vector<std::string>>();
    const std::vector<std::string> reported = With(kWrite, {"/report", kReport, "/log"});
    Play({
        Scenario("the write without a report")
            .With("rom0.bin", before)
            .Args(With(kWrite, {"/log"}))
            .Gives(0, T + EraseLines() + WriteLines())
            .Check([plain](const TraceLines& trace) { *plain = testutil::RequestNames(trace); }),
        Scenario("with one: the same text, requests and log line")
            .With("rom0.bin", before)
            .WithText("log.txt", "")
            .Args(reported)
            .Gives(0, T + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image)
            .LeavesText("log.txt", "[04:00:00][Return = 0]" + Program() + " /srom 0 /write K2026.mem cfg.ini "
                                                                          "id.eui /report r.jsonl /log\n")
            .Check([plain](const TraceLines& trace) { EXPECT_EQ(*plain, testutil::RequestNames(trace)); })
            .Check(Lines(1, [&](const std::vector<Json>& lines) {
                // The values below come from the input files, the board's configuration or the
                // image the test builds itself, so the line is compared with something other than
                // the program's own output.
                const Json& r = lines[0];
                EXPECT_TRUE(IsRecentUtcTime(r["time"].text)) << r["time"].text;
                EXPECT_EQ("lx410FWxx", r["program"].text);
                EXPECT_EQ(XHC_PROJECT_VERSION, r["version"].text);
                EXPECT_EQ("write", r["command"].text);
                EXPECT_EQ(reported, Strings(r["arguments"]));
                EXPECT_FALSE(r["dry_run"].boolean);
                ExpectController(r, "04-00-00", "TZ4410", 3);
                // JSON has no hexadecimal numbers, so the file holds 12722192 for this value.
                EXPECT_EQ(0x00C22010, r["flash"]["product_id"].integer);
                EXPECT_EQ("25Lxx/6 series(Macronix)", r["flash"]["name"].text);
                EXPECT_EQ(0x8000, r["flash"]["size"].integer);
                const Json& img = r["image"];
                EXPECT_EQ(0x8000, img["size"].integer);
                // The hash is of the whole 32768-byte image, with its configuration block and the
                // space after the firmware, not of the 0x400 bytes of firmware alone.
                EXPECT_EQ(Sha256Of(image), img["sha256"].text);
                // The firmware was made with 0x2026, and its four hexadecimal digits are shown one
                // by one: 2.0.2.6.
                EXPECT_EQ("2.0.2.6", img["firmware_version"].text);
                EXPECT_EQ(0x400, img["firmware_size"].integer);
                EXPECT_EQ(kBoardSsvid, img["subsystem_vendor_id"].integer);
                EXPECT_EQ(kBoardSsid, img["subsystem_id"].integer);
                EXPECT_EQ("02-00-00-FF-FE-00-00-01", img["eui64"].text);
                EXPECT_EQ(0, img["settings"]["phy_setting_12"].integer);
                EXPECT_EQ(0, img["settings"]["phy_setting_34"].integer);
                // The configuration file's values leave the port setting to a preset that depends
                // on the variant: 0 for the TZ4410 here, 1 for the TZ4420 in the /writeall test.
                EXPECT_EQ(testutil::PortPreset(0), img["settings"]["port_setting"].integer);
                EXPECT_EQ(testutil::kChipPreset, img["settings"]["chip_setting"].integer);
                EXPECT_FALSE(img["update_marker"].boolean);
                EXPECT_EQ(0u, img["lenient_values"].items.size());
                EXPECT_FALSE(r["skipped"].boolean);
                // Slots describe what a listing found in the flash, so they are null for a write,
                // whose image is described under "image".
                EXPECT_TRUE(r["slots"].IsNull());
                ExpectResult(r, 0, "success", "Verify complete");
                // A write's "Verify complete" comes from waiting for the verdict, which is timed
                // as result_wait; no read phase runs, so read stays null.
                ExpectPhases(r, true, true, true, false);
            })),
    });
}

TEST_F(Report, PhasesAreTimedByTheMonotonicClock)
{
    // The parts' own timing on the virtual clock: an erase of the whole part
    // takes 1 s, 128 pages 256 ms, the verify's read of 16 KiB at 2 MHz 66 ms,
    // and each poll 100 ms more at most.
    const EmuConfig timed = VirtualTimeConfig().Emulator("timing = part").Emulator("result_delay = 3")
                                .Controller("04-00-00", "rom0.bin");
    // Both limits are allowed values. The lower one is the time the emulated part itself takes,
    // the upper one leaves room for the polling on top of it.
    auto within = [](const Json& ms, long long low, long long high) {
        EXPECT_GE(ms.integer, low);
        EXPECT_LE(ms.integer, high);
    };
    Play({
        Reported("a write", kWrite)
            .With("rom0.bin", before)
            .Config(timed)
            .GivesEnds(0, T, "Verify complete\n")
            .Check(Lines(1, [&](const std::vector<Json>& lines) {
                const Json& ms = lines[0]["milliseconds"];
                within(ms["erase"], 1000, 1300);
                // 128 pages of 256 bytes make the 32768 bytes of the image, so 256 ms is 2 ms a
                // page.
                within(ms["write"], 256, 400);
                // With a poll each 100 ms, three answers without a result make at least 300 ms.
                within(ms["result_wait"], 300, 400); // three answers of no result yet
                EXPECT_TRUE(ms["read"].IsNull());
                // The total also covers the time between the phases, so it may exceed their sum
                // but not fall below it; with the lower limits above it is at least 1000 + 256 +
                // 300 = 1556 ms.
                EXPECT_GE(ms["total"].integer, ms["erase"].integer + ms["write"].integer + ms["result_wait"].integer);
            })),
        Reported("a verify", kVerify)
            .Config(timed)
            .GivesEnds(0, T, "\nVerify complete\n")
            .Check(Lines(1, [&](const std::vector<Json>& lines) {
                // This row sets no flash of its own and verifies what the write before it left.
                // 16384 bytes are 131072 bits, which take 65.5 ms at 2 MHz, hence the lower limit
                // of 66.
                within(lines[0]["milliseconds"]["read"], 66, 200);
                ExpectPhases(lines[0], false, false, false, true);
            })),
    });
}

TEST_F(Report, EachCommandGivesItsLine)
{
    const EmuConfig two = VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Controller("05-00-00", "rom1.bin",
                                                                                             kTz4420Keys);
    // Erased flash reads as 0xFF, so a listing must report the slots of this one as empty rather
    // than as holding something unknown.
    const std::vector<uint8_t> erased(0x8000, 0xFF);
    // The order of the rows matters. The first puts the image in the flash and a different EUI-64
    // in id.eui; the dump after it reads that flash and puts the board's id.eui back, which the
    // dry run and the skipped write need to build the same image again.
    Play({
        Reported("a verify that finds a difference", kVerify)
            .With("rom0.bin", image)
            .WithText("id.eui", "02-00-00-FF-FE-00-00-02\n")
            .GivesEnds(-8, T, kVerifyMismatch)
            .Check(Lines(1, [&](const std::vector<Json>& lines) {
                const Json& r = lines[0];
                EXPECT_EQ("verify", r["command"].text);
                // The image of a verify is the one built from the input files, so this is the
                // EUI-64 ending in 02 that was asked for, not the one ending in 01 that the flash
                // holds.
                EXPECT_EQ("02-00-00-FF-FE-00-00-02", r["image"]["eui64"].text);
                ExpectResult(r, -8, "verify-mismatch", "ERROR::Verify mismatch!");
                ExpectPhases(r, false, false, false, true);
            })),
        Reported("a dump", kDump)
            .WithText("id.eui", EuiText(kBoardEui))
            .GivesEnds(0, T, "Dump complete\n")
            .Leaves("out.bin", image)
            .Check(Lines(1, [](const std::vector<Json>& lines) {
                const Json& r = lines[0];
                EXPECT_EQ("dump", r["command"].text);
                EXPECT_EQ(0x00C22010, r["flash"]["product_id"].integer);
                // A dump builds no image from input files, so there is none to describe, though
                // the flash part it read is named.
                EXPECT_TRUE(r["image"].IsNull());
                ExpectResult(r, 0, "success", "Dump complete");
                ExpectPhases(r, false, false, false, true);
            })),
        Reported("an erase", {"/srom", "0", "/erase"})
            .Gives(0, T + EraseLines())
            .Check(Lines(1, [](const std::vector<Json>& lines) {
                EXPECT_EQ("erase", lines[0]["command"].text);
                EXPECT_TRUE(lines[0]["image"].IsNull());
                ExpectResult(lines[0], 0, "success", "Erase complete");
                ExpectPhases(lines[0], true, false, false, false);
            })),
        Reported("the listing of two controllers", {})
            .Config(two)
            .Gives(0, ListingLines(4, 0, 0, 0, 3) + ListingLines(5, 0, 0, 1, 2) + "\n" +
                          expected_help::Short(Program()))
            .Check(Lines(2, [](const std::vector<Json>& lines) {
                ExpectController(lines[0], "04-00-00", "TZ4410", 3);
                ExpectController(lines[1], "05-00-00", "TZ4420", 2);
                for (const Json& r : lines) {
                    EXPECT_EQ("list", r["command"].text);
                    // Without /srom the listing does not look at the flash, so neither the part
                    // nor its slots are known.
                    EXPECT_TRUE(r["flash"].IsNull());
                    EXPECT_TRUE(r["slots"].IsNull());
                }
                // The message is the last line printed for this controller. The short help that
                // the run prints after the listing belongs to no controller and must not replace
                // it.
                ExpectResult(lines[1], 0, "success", "This Device is TZ4420(Revision 2).");
            })),
        Reported("the listing of what their flashes hold", {"/srom", "0"})
            .With("rom0.bin", image)
            .With("rom1.bin", erased)
            .Config(two)
            .GivesEnds(0, ListingLines(4, 0, 0, 0, 3), "     FW Version : None\n")
            .Check(Lines(2, [](const std::vector<Json>& lines) {
                // The image takes the first slot and leaves the second empty, so one flash covers
                // both states.
                const Json& slots = lines[0]["slots"];
                EXPECT_EQ("image", slots[0]["state"].text);
                EXPECT_EQ("2.0.2.6", slots[0]["firmware_version"].text);
                EXPECT_TRUE(slots[0]["configuration"].boolean);
                EXPECT_EQ(kBoardSsvid, slots[0]["subsystem_vendor_id"].integer);
                EXPECT_EQ(kBoardSsid, slots[0]["subsystem_id"].integer);
                EXPECT_EQ("02-00-00-FF-FE-00-00-01", slots[0]["eui64"].text);
                EXPECT_EQ("empty", slots[1]["state"].text);
                EXPECT_TRUE(slots[1]["firmware_version"].IsNull());
                EXPECT_EQ("25Lxx/6 series(Macronix)", lines[0]["flash"]["name"].text);
                // The leading spaces are part of the message: the printed line is recorded as it
                // stands, without its newline.
                ExpectResult(lines[0], 0, "success", "     EUI-64 : 02-00-00-FF-FE-00-00-01");
                ExpectPhases(lines[0], false, false, false, true);
                for (const Json& slot : lines[1]["slots"].items) EXPECT_EQ("empty", slot["state"].text);
                ExpectResult(lines[1], 0, "success", "     FW Version : None");
            })),
        Reported("the listing of the parts", {"/srom", "?"})
            .Config(two)
            .GivesEnds(0, ListingLines(4, 0, 0, 0, 3), " 25Lxx/6 series(Macronix), Product ID = 0x00C22010\n")
            .Check(Lines(2, [](const std::vector<Json>& lines) {
                EXPECT_EQ(0x00C22010, lines[1]["flash"]["product_id"].integer);
                EXPECT_TRUE(lines[1]["slots"].IsNull());
            })),
        Reported("a dry run", With(kWrite, {"/dryrun"}))
            .GivesEnds(0, T, "Dry run: would erase and write 32768 bytes\n")
            .LeavesUntouched("rom0.bin")
            .Check(Lines(1, [&](const std::vector<Json>& lines) {
                EXPECT_TRUE(lines[0]["dry_run"].boolean);
                EXPECT_FALSE(lines[0]["skipped"].boolean);
                // A dry run still builds the image, so its hash is the one a real write would
                // give, while no phase has a time because the flash is not touched.
                EXPECT_EQ(Sha256Of(image), lines[0]["image"]["sha256"].text);
                ExpectResult(lines[0], 0, "success", "Dry run: would erase and write 32768 bytes");
                ExpectPhases(lines[0], false, false, false, false);
            })),
        Reported("a write skipped", With(kWrite, {"/skipsame"}))
            .With("rom0.bin", image)
            .GivesEnds(0, T, "Serial ROM already holds the image\n")
            .LeavesUntouched("rom0.bin")
            .Check(Lines(1, [](const std::vector<Json>& lines) {
                EXPECT_TRUE(lines[0]["skipped"].boolean);
                ExpectResult(lines[0], 0, "success", "Serial ROM already holds the image");
                // Finding out that the flash already holds the image takes a read, so that phase
                // has a time even though nothing was erased or written.
                ExpectPhases(lines[0], false, false, false, true);
            })),
    });
}

TEST_F(Report, AWriteAllGivesALineForEachControllerAsItIsDone)
{
    // The third controller is of another variant on purpose: its image gets other presets, and a
    // firmware may suit the first two and not this one.
    const EmuConfig three = VirtualTimeConfig()
                                .Controller("04-00-00", "rom0.bin")
                                .Controller("05-00-00", "rom1.bin")
                                .Controller("06-00-00", "rom2.bin", kTz4420Keys);
    const std::string W = EraseLines() + WriteLines();
    const std::string T5 = TargetLines(5, 0, 0, 0, 3), T6 = TargetLines(6, 0, 0, 1, 2);
    const auto addresses = [](const std::vector<Json>& lines) {
        std::vector<std::string> seen;
        for (const Json& r : lines) seen.push_back(r["controller"]["address"].text);
        return seen;
    };
    // Made with 0x3026, this firmware reports itself as 3.0.2.6. The two TZ4410 controllers take
    // it, the TZ4420 of revision 2 refuses it.
    testutil::WriteBytes(Path("K3026.mem"), Firmware(0x3026));
    // The rows show what stops a /writeall. After a mismatch it goes on to the next controller and
    // still ends with -8; after a refused write it ends at once, and the controllers not reached
    // get no line.
    Play({
        Reported("the second finds a mismatch, the third is written", kWriteAll)
            .Config(EmuConfig(three).Fault({"request = WRITE_SROM", "call = 2", "action = result", "code = 2"}))
            .Gives(-8, T + W + T5 + EraseLines() + ProgressLine("Write", {100}) +
                           "\nWrite complete\nERROR::Verify mismatch!\n" + T6 + W)
            .Check(Lines(3, [&](const std::vector<Json>& lines) {
                EXPECT_EQ((std::vector<std::string>{"04-00-00", "05-00-00", "06-00-00"}), addresses(lines));
                ExpectResult(lines[0], 0, "success", "Verify complete");
                ExpectResult(lines[1], -8, "verify-mismatch", "ERROR::Verify mismatch!");
                ExpectResult(lines[2], 0, "success", "Verify complete");
                EXPECT_EQ("TZ4420", lines[2]["controller"]["variant"].text);
                EXPECT_EQ(testutil::PortPreset(1), lines[2]["image"]["settings"]["port_setting"].integer);
                // The same three input files give different images for the two variants, so each
                // line must carry the hash of its own controller's image and not one worked out
                // once for the run.
                EXPECT_NE(lines[0]["image"]["sha256"].text, lines[2]["image"]["sha256"].text);
            })),
        Reported("the second cannot be written: the third is not", kWriteAll)
            .Config(EmuConfig(three).Fault(testutil::Refusal("WRITE_SROM", 2, 87)))
            .Gives(-1, T + W + T5 + EraseLines() + "Serial ROM write error (-15)\n")
            .Check(Lines(2, [&](const std::vector<Json>& lines) {
                EXPECT_EQ((std::vector<std::string>{"04-00-00", "05-00-00"}), addresses(lines));
                // Two numbers are at work here: exit_code holds the program's general -1, while
                // the -15 is part of the message text.
                ExpectResult(lines[1], -1, "general", "Serial ROM write error (-15)");
            })),
        Reported("a firmware that does not suit the TZ4420", {"/srom", "0", "/writeall", "K3026.mem"})
            .Config(three)
            .Gives(-16, T + W + T5 + W + "This chip revision is 2.\nSROM ImageFile name is mismatch.\n")
            .Check(Lines(3, [&](const std::vector<Json>& lines) {
                ExpectController(lines[2], "06-00-00", "TZ4420", 2);
                // The image had already been built when the revision was found not to suit, so the
                // line describes it although no phase ran.
                EXPECT_EQ("3.0.2.6", lines[2]["image"]["firmware_version"].text);
                ExpectResult(lines[2], -16, "revision", "SROM ImageFile name is mismatch.");
                ExpectPhases(lines[2], false, false, false, false);
            })),
    });

    // A line is written as its controller is done: the power cut at the
    // second controller's erase leaves the first one's.
    testutil::WriteBytes(Path(kReport), {});
    // Each controller is erased once, so the second ERASE_SROM of the run is the second
    // controller's.
    Configure(EmuConfig(three).Fault(testutil::PowerCut("ERASE_SROM", 2)));
    const testutil::RunResult cut = Run(With(kWriteAll, {"/report", kReport}));
    // SIGKILL cannot be caught, so the program had no chance to write anything on its way out;
    // whatever the report holds was there before the cut.
    EXPECT_EQ(SIGKILL, cut.termSignal);
    const std::vector<Json> lines = ReportLines(Path(kReport));
    ASSERT_EQ(1u, lines.size());
    ExpectController(lines[0], "04-00-00", "TZ4410", 3);
    ExpectResult(lines[0], 0, "success", "Verify complete");
}

TEST_F(Report, ARunThatEndsOutsideAControllerGivesALineWithNone)
{
    // The returned check runs after this call has ended, so it keeps copies of its arguments. It
    // looks at the last line, which serves both the runs with a single line and the one where a
    // listed controller's line comes first.
    const auto none = [](int code, const std::string& name, const std::string& message) {
        return [=](const std::vector<Json>& lines) {
            const Json& r = lines.back();
            EXPECT_TRUE(r["controller"].IsNull());
            EXPECT_TRUE(r["flash"].IsNull());
            EXPECT_TRUE(r["image"].IsNull());
            ExpectResult(r, code, name, message);
            ExpectPhases(r, false, false, false, false);
        };
    };
    const EmuConfig two = VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Controller("05-00-00", "rom1.bin");
    Play({
        Reported("no controller", kWrite).Config(VirtualTimeConfig()).Gives(-6, "Device not found!\n")
            .Check(Lines(1, none(-6, "no-device", "Device not found!"))),
        Reported("no controller to list", {}).Config(VirtualTimeConfig()).Gives(-6, "Device not found!\n")
            .Check(Lines(1, none(-6, "no-device", "Device not found!"))),
        Reported("two controllers and no /address", kWrite)
            .Config(two)
            .Gives(-6, "2 device was found! Please select device by \"/address\" option.\n")
            .Check(Lines(1, none(-6, "no-device",
                                 "2 device was found! Please select device by \"/address\" option."))),
        Reported("a revision above 3 ends the listing after a controller listed", {"/srom", "0"})
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Controller("05-00-00", "rom1.bin",
                                                                                      {"revision = 4"}))
            .GivesEnds(-6, ListingLines(4, 0, 0, 0, 3), "Device not found!\n")
            .Check(Lines(2, [&](const std::vector<Json>& lines) {
                // The first controller keeps its own success even though the run as a whole ends
                // with -6; that code goes to the line without a controller.
                ExpectResult(lines[0], 0, "success", "     FW Version : None");
                none(-6, "no-device", "Device not found!")(lines);
            })),
        // A controller that fails in the listing carries the listing's code.
        Reported("a controller of the listing that cannot be opened", {"/srom", "0"})
            .Config(EmuConfig(two).Fault({"request = OPEN_DEVICE", "controller = 04-00-00", "action = refuse",
                                          "error = 35"}))
            .GivesEnds(-1, ListingLines(4, 0, 0, 0, 3) + "Can't open device! (-13)\n", "     FW Version : None\n")
            .Check(Lines(2, [](const std::vector<Json>& lines) {
                // The listing goes on after a controller it cannot open: this line has the
                // failure, the next controller's line has its success, and the run still ends with
                // -1.
                ExpectResult(lines[0], -1, "general", "Can't open device! (-13)");
                EXPECT_TRUE(lines[0]["flash"].IsNull());
                ExpectResult(lines[1], 0, "success", "     FW Version : None");
            })),
        Reported("a target of revision 1: the controller is named", {"/srom", "0", "/erase"})
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin", {"revision = 1"}))
            .GivesEnds(-16, "[Target Device]  Bus:0x04", "for this chip revision.\n")
            .Check(Lines(1, [](const std::vector<Json>& lines) {
                // The revision is refused after the target has been chosen and printed, so the
                // line names the controller instead of leaving it null.
                ExpectController(lines[0], "04-00-00", "TZ4410", 1);
                ExpectResult(lines[0], -16, "revision",
                             "Norvane Electronics release appropriate tool for this chip revision.");
            })),
        Reported("a run ended by a signal between two controllers", kWriteAll)
            .Config(EmuConfig(two).Fault(testutil::SignalFault("CLOSE_DEVICE", 1, "SIGTERM")))
            .KilledBy(SIGTERM, T + EraseLines() + WriteLines() + "Interrupted (signal 15)\n")
            .Check(Lines(2, [](const std::vector<Json>& lines) {
                ExpectResult(lines[0], 0, "success", "Verify complete");
                // The signal arrives at the first controller's close, when that controller's
                // result is already settled, so the signal goes to a line of its own. exit_code is
                // -1 there although the process is killed by SIGTERM and returns no code.
                const Json& r = lines[1];
                EXPECT_TRUE(r["controller"].IsNull());
                EXPECT_EQ(-1, r["result"]["exit_code"].integer);
                EXPECT_EQ("general", r["result"]["name"].text);
                EXPECT_EQ("Interrupted (signal 15)", r["result"]["message"].text);
                EXPECT_EQ(SIGTERM, r["result"]["signal"].integer);
            })),
        Reported("a dump ended by a signal in its read", kDump)
            .Config(VirtualTimeConfig().Emulator("busy_polls = 2").Controller("04-00-00", "rom0.bin")
                        .Fault(testutil::SignalFault("READ_STATUS", 1, "SIGINT")))
            .KilledBy(SIGINT, T + ProgressLine("Read", {33}) + "\nInterrupted (signal 2)\n")
            .Check(Lines(1, [](const std::vector<Json>& lines) {
                // Here the signal falls within the work on a controller, so that controller's own
                // line carries it and no second line follows.
                ExpectController(lines[0], "04-00-00", "TZ4410", 3);
                EXPECT_EQ(SIGINT, lines[0]["result"]["signal"].integer);
                EXPECT_EQ("Interrupted (signal 2)", lines[0]["result"]["message"].text);
            })),
    });
}

TEST_F(Report, RunsThatEndBeforeTheLibraryWriteNoLine)
{
    // These rows use Scenario and not Reported, which would create the report beforehand and make
    // it impossible to see that the run itself made none.
    Play({
        Scenario("a parse error")
            .Args({"/srom", "0", "/dump", "out.bin", "/skipsame", "/report", kReport})
            .Gives(-4, "Parameter error = \"/skipsame\"\n")
            .LeavesNo(kReport),
        Scenario("/report given twice")
            .Args({"/report", kReport, "/srom", "0", "/report", "b.jsonl"})
            .Gives(-4, "Parameter error = \"/report\"\n")
            .LeavesNo(kReport)
            .LeavesNo("b.jsonl"),
        Scenario("the help").Args({"/?", "/report", kReport}).Gives(0, expected_help::Full(Program())).LeavesNo(kReport),
        Scenario("no driver node")
            .Config(VirtualTimeConfig().Emulator("node = absent"))
            .Args({"/srom", "0", "/erase", "/report", kReport})
            .Gives(-1, "xhc410 Library Initialize Error! (-32)\n")
            .LeavesNo(kReport),
    });
}

TEST_F(Report, ArgumentsAreWrittenWholeAndAsValidUtf8)
{
    // A dump name with a quote, a backslash, control bytes, a byte that begins
    // nothing and a sequence cut short; and a command line longer than the
    // log's 519 characters.
    const std::string odd = std::string("o\"\\\x01\x1b[0m\xff\xe2\x82") + ".bin";
    // 250 characters keep each name below the usual limit of 255 bytes for a file name. Joined by
    // spaces, "/srom 0 /dump", the first name, "/log" and the second already make 520 characters,
    // so the /report that follows lies beyond the log's 519.
    const std::string long1(250, 'a'), long2(250, 'b');
    const std::vector<std::string> oddArgs = {"/srom", "0", "/dump", odd};
    const std::vector<std::string> longArgs = {"/srom", "0", "/dump", long1, "/log", long2};
    Play({
        Reported("odd bytes", oddArgs)
            .GivesEnds(0, T, "Dump complete\n")
            .Check(Lines(1, [&](const std::vector<Json>& lines) {
                // The byte 0xFF becomes one replacement character, and the cut sequence 0xE2 0x82
                // becomes one for its two bytes together, hence two EF BF BD in the parsed text.
                EXPECT_EQ("o\"\\\x01\x1b[0m\xEF\xBF\xBD\xEF\xBF\xBD.bin", lines[0]["arguments"][3].text);
                const std::string raw = testutil::ReadText(Path(kReport));
                EXPECT_NE(std::string::npos, raw.find(R"("o\"\\\u0001\u001b[0m\ufffd\ufffd.bin")")) << raw;
            })),
        Reported("a long command line", longArgs)
            .GivesEnds(0, T, "Dump complete\n")
            .Check(Lines(1, [&](const std::vector<Json>& lines) {
                EXPECT_EQ(With(longArgs, {"/report", kReport}), Strings(lines[0]["arguments"]));
                // The log's line is cut where the record's arguments are not.
                const std::string log = testutil::ReadText(Path(long2));
                // The report's arguments come after the two long names, so their absence shows
                // that the log line really was cut.
                EXPECT_EQ(std::string::npos, log.find("/report")) << log;
            })),
    });
}

TEST_F(Report, LinesAreAppendedAndNeverTruncated)
{
    // This line is not a record of the program, so the check below searches the file's text
    // instead of using ReportLines, which holds lines to the schema.
    const std::string earlier = "{\"earlier\":\"line\"}\n";
    Play({
        Scenario("a first run")
            .WithText(kReport, earlier)
            .Args({"/srom", "0", "/erase", "/report", kReport})
            .Gives(0, T + EraseLines()),
        Scenario("a second one")
            .Args({"/srom", "0", "/report", kReport})
            .GivesEnds(0, ListingLines(4, 0, 0, 0, 3), "     FW Version : None\n")
            .Check([this, earlier](const TraceLines&) {
                const std::string text = testutil::ReadText(Path(kReport));
                // Searching backwards from position 0 can match at the very start alone, so this
                // is a test for a prefix.
                ASSERT_EQ(0u, text.rfind(earlier, 0)) << text;
                const size_t erase = text.find("\"command\":\"erase\"");
                const size_t list = text.find("\"command\":\"list\"");
                EXPECT_NE(std::string::npos, erase);
                EXPECT_LT(erase, list);
                // The earlier line and one from each of the two runs, each ended by a newline of
                // its own.
                EXPECT_EQ(3, std::count(text.begin(), text.end(), '\n'));
            }),
        Scenario("a new file")
            .Args({"/srom", "0", "/erase", "/report", "new.jsonl"})
            .Gives(0, T + EraseLines())
            .Check([this](const TraceLines&) { EXPECT_EQ(1u, ReportLines(Path("new.jsonl")).size()); }),
    });
}

TEST_F(Report, ConcurrentRunsAppendWholeLines)
{
    // Four runs, each on a board of its own in a directory of its own, write
    // three controllers each and append to one report in the directory above.
    // Their long arguments (ten log names, the last of which counts) make
    // each line kilobytes long.
    constexpr int kRuns = 4;
    // The runs start in their own directories, so the same relative path leads all of them to the
    // one report above.
    std::vector<std::string> args = With(kWriteAll, {"/report", "../" + kReport});
    // Ten names of 250 characters add 2500 bytes to the arguments. Unlike /report, which is
    // refused when given twice, /log may be repeated.
    for (char c = 'a'; c < 'a' + 10; ++c) args = With(args, {"/log", std::string(250, c)});
    // The directories are all prepared before a thread starts: a failed ASSERT returns from the
    // test, and destroying a thread not yet joined would end the whole test program.
    for (int r = 0; r < kRuns; ++r) {
        const std::string run = Path("run" + std::to_string(r));
        ASSERT_EQ(0, ::mkdir(run.c_str(), 0700));
        testutil::WriteBytes(run + "/K2026.mem", Firmware(0x2026));
        testutil::WriteFile(run + "/cfg.ini", IniText(kBoardSsvid, kBoardSsid));
        testutil::WriteFile(run + "/id.eui", EuiText(kBoardEui));
        EmuConfig board = VirtualTimeConfig();
        for (int c = 0; c < 3; ++c) {
            char address[16];
            // The high hexadecimal digit tells the run and the low one the controller: run 0 has
            // 10, 11 and 12, run 3 has 40, 41 and 42. The check below finds a line's run from
            // this.
            std::snprintf(address, sizeof address, "%02X-00-00", 0x10 * (r + 1) + c);
            board.Controller(address, "rom" + std::to_string(c) + ".bin");
        }
        testutil::WriteFile(run + "/emu.conf", board.Text());
    }
    // The vector has its full size before the threads start and each thread writes its own
    // element, so no lock is needed; adding elements from the threads would break that.
    std::vector<testutil::RunResult> results(kRuns);
    std::vector<std::thread> threads;
    for (int r = 0; r < kRuns; ++r) {
        // The loop changes r while the threads run, so each takes a copy. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, r] {
            const std::string run = Path("run" + std::to_string(r));
            // The emulator and its configuration are passed in the child's own environment, so
            // runs at the same time do not share a board.
            results[r] = testutil::Run(Program(), args, run,
                                       {"LD_PRELOAD=" + std::string(XHC_EMULATOR), "XHC410_EMU_CONFIG=" + run + "/emu.conf"});
        });
    }
    for (std::thread& t : threads) t.join();
    for (int r = 0; r < kRuns; ++r) {
        SCOPED_TRACE("run " + std::to_string(r));
        EXPECT_EQ(0, results[r].exitCode) << results[r].out;
        EXPECT_EQ("", results[r].err);
        ExpectCleanEnd(testutil::ReadTrace(Path("run" + std::to_string(r)) + "/trace.log"));
    }
    const std::vector<Json> lines = ReportLines(Path(kReport));
    ASSERT_EQ(3u * kRuns, lines.size());
    // Each run's controllers in their order, whatever the runs' interleaving.
    std::vector<std::vector<std::string>> byRun(kRuns);
    for (const Json& r : lines) {
        EXPECT_EQ(args, Strings(r["arguments"]));
        ExpectResult(r, 0, "success", "Verify complete");
        const std::string& address = r["controller"]["address"].text;
        // For "11-00-00", 0x11 / 0x10 is 1, less 1 gives run 0. An address such as 04 would give
        // -1, which the next check stops before it is used as an index.
        const int run = std::stoi(address.substr(0, 2), nullptr, 16) / 0x10 - 1;
        ASSERT_TRUE(run >= 0 && run < kRuns) << address;
        byRun[run].push_back(address);
    }
    for (int r = 0; r < kRuns; ++r) {
        char first[8];
        std::snprintf(first, sizeof first, "%02X", 0x10 * (r + 1));
        ASSERT_EQ(3u, byRun[r].size());
        EXPECT_EQ(std::string(first) + "-00-00", byRun[r][0]);
        // The addresses have equal length and upper-case digits, so their order as text is their
        // order as numbers. With three of them and the first one known, this shows that the run's
        // lines kept the order of its controllers.
        EXPECT_TRUE(std::is_sorted(byRun[r].begin(), byRun[r].end()));
    }
}

} // namespace
