// End to end: what a production station asks of a run besides its text and
// exit code. A dry run that describes the image and changes nothing, no erase
// and write of a flash that already holds the image, and the report: one JSON
// document, checked against the installed schema, that leaves the text a
// person reads and the driver requests as they are.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "json_check.h"

using namespace e2e;
using jsoncheck::Json;
using testutil::Concat;

namespace {

const std::string T = TargetLines(4, 0, 0, 0, 3);

// What a dry run shows of the image of the board's files, for a TZ4410.
std::string ImageLines(uint16_t ssid = kBoardSsid, const std::string& eui = "02-00-00-FF-FE-00-00-01",
                       const std::string& chip = "TZ4410", const std::string& port = "0x00550000")
{
    char ids[96];
    std::snprintf(ids, sizeof ids, "     PCI Subsystem Vendor ID : 0x%04X\n     PCI Subsystem ID : 0x%04X\n",
                  kBoardSsvid, ssid);
    return "Image for " + chip + ": 32768 bytes\n     FW Version : 2.0.2.6\n" + ids + "     EUI-64 : " + eui +
           "\n     Settings : 0x00000000 0x00000000 " + port + " 0x05010000\n     FW Update Marker : off\n";
}

const std::string kWouldWrite = "Dry run: the serial ROM would be erased and written\n";
const std::string kRead = ProgressLine("Read", {100});
const std::string kHolds = kRead + "\nSerial ROM already holds the image: erase and write skipped\n";
std::string Differs(const std::string& at) { return kRead + "\nSerial ROM differs from the image at byte " + at + "\n"; }

// The board's image for the variant: the IDs and the EUI-64 of its files.
std::vector<uint8_t> BoardImageFor(int variant, uint16_t ssid = kBoardSsid, uint8_t euiLast = kBoardEui[7])
{
    ImageContents contents;
    contents.firmware = Firmware(0x2026);
    contents.withCfg = true;
    contents.ssvid = kBoardSsvid;
    contents.ssid = ssid;
    contents.port = testutil::PortPreset(variant);
    contents.withEui = true;
    std::copy(kBoardEui, kBoardEui + 8, contents.eui);
    contents.eui[7] = euiLast;
    return ExpectedImage(contents);
}

class Station : public ProgramTest {
protected:
    const std::vector<uint8_t> before = testutil::Pattern(0x8000, 5);
    const std::vector<uint8_t> image = BoardImage();

    void SetUp() override
    {
        WriteBoardInputs();
        std::string error;
        schema = jsoncheck::Parse(testutil::ReadText(XHC_SOURCE_DIR "/schema/lx410fwxx-report.schema.json"), &error);
        ASSERT_EQ("", error) << "the schema";
    }

    // A check of the report the run left as name: a JSON document that keeps
    // to the schema, and then whatever more says of it.
    std::function<void(const TraceLines&)> ReportIs(std::function<void(const Json&)> more,
                                                    const std::string& name = "r.json")
    {
        return [this, more, name](const TraceLines&) {
            ASSERT_TRUE(testutil::FileExists(Path(name))) << "no report";
            std::string error;
            const Json report = jsoncheck::Parse(testutil::ReadText(Path(name)), &error);
            ASSERT_EQ("", error);
            for (const std::string& broken : jsoncheck::Validate(schema, report)) ADD_FAILURE() << broken;
            more(report);
        };
    }

    Json schema;
};

TEST_F(Station, DryRunDescribesTheImageAndChangesNothing)
{
    const std::string typoIni = kIniComment + std::string("[SubSystemVendorID]\n1AB4\n[SubSystemID]\n04l0 ; the ID\n");
    const std::string typoEui = "02-00-00-FF-FE-00-00-1O\n";
    const std::string typoWarnings = "Warning: cfg.ini line 5: [SubSystemID] value \"04l0\" is read as 0x4\n"
                                     "Warning: id.eui line 1: EUI-64 byte 7 \"1O\" is read as 0x01\n";
    const std::vector<std::string> dryWrite = With(kWrite, {"/dryrun"});
    Play({
        Scenario("a write").With("rom0.bin", before).Args(dryWrite).Gives(0, T + ImageLines() + kWouldWrite)
            .LeavesUntouched("rom0.bin").Requests("EXTROM_ENABLE", 0).Requests("READ_SROM", 0),
        Scenario("a write without erasing")
            .Args(With(dryWrite, {"/noerase"}))
            .Gives(0, T + ImageLines() + "Dry run: the serial ROM would be written\n")
            .LeavesUntouched("rom0.bin"),
        Scenario("the firmware alone")
            .Args({"/srom", "0", "/write", "K2026.mem", "/dryrun"})
            .Gives(0, T + "Image for TZ4410: 32768 bytes\n     FW Version : 2.0.2.6\n"
                          "     None:ini file information is not in the image.\n" + kWouldWrite)
            .LeavesUntouched("rom0.bin"),
        Scenario("an erase")
            .Args({"/srom", "0", "/dryrun", "/erase"})
            .Gives(0, T + "Dry run: the serial ROM would be erased\n")
            .LeavesUntouched("rom0.bin"),
        // The readers stay lenient: the dry run names what they read past.
        Scenario("values with typos, named before the board is written")
            .WithText("cfg.ini", typoIni)
            .WithText("id.eui", typoEui)
            .Args(dryWrite)
            .Gives(0, T + ImageLines(0x0004, "02-00-00-FF-FE-00-00-01") + typoWarnings + kWouldWrite)
            .LeavesUntouched("rom0.bin"),
        Scenario("the same files written for real: the same values, no warning")
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines())
            .Leaves("rom0.bin", BoardImageFor(0, 0x0004, 0x01)),
        Scenario("a configuration file that gives no image fails as the write would")
            .WithText("cfg.ini", "[SubSystemVendorID]\n1AB4\n")
            .Args(dryWrite)
            .Gives(-10, T + "Update SROM Image error (-44)\n")
            .LeavesUntouched("rom0.bin"),
    });
}

TEST_F(Station, DryRunOfAWriteAllDescribesEachVariantsImage)
{
    WriteBoardInputs();
    Play({
        Scenario("a TZ4410 and a TZ4420")
            .With("rom0.bin", before)
            .With("rom1.bin", before)
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Controller("05-00-00", "rom1.bin", kTz4420Keys))
            .Args({"/srom", "0", "/dryrun", "/writeall", "K2026.mem", "cfg.ini", "id.eui"})
            .Gives(0, ImageLines() + T + kWouldWrite +
                          ImageLines(kBoardSsid, "02-00-00-FF-FE-00-00-01", "TZ4420", "0x00030000") +
                          TargetLines(5, 0, 0, 1, 2) + kWouldWrite)
            .LeavesUntouched("rom0.bin")
            .LeavesUntouched("rom1.bin"),
    });
}

TEST_F(Station, SkipSameWritesOnlyAFlashThatDoesNotHoldTheImage)
{
    const std::vector<std::string> skip = With(kWrite, {"/skipsame"});
    // A 64 KiB part is read whole: what lies past the image counts too.
    const EmuConfig part64 = VirtualTimeConfig().Controller("04-00-00", "rom0.bin",
                                                            {"flash_id = 0x00202010", "flash_size = 0x10000"});
    const std::vector<uint8_t> image64 = Concat(image, std::vector<uint8_t>(0x8000, 0xFF));
    std::vector<uint8_t> strayByte = image64;
    strayByte[0x9000] = 0x00;
    Play({
        Scenario("a blank flash is written").Args(skip)
            .Gives(0, T + Differs("0x0") + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image),
        Scenario("written again: nothing is erased or written")
            .Args(skip)
            .Gives(0, T + kHolds)
            .LeavesUntouched("rom0.bin")
            .SwitchesAccess(1, 1),
        Scenario("/noerase too: nothing is written")
            .Args(With(skip, {"/noerase"}))
            .Gives(0, T + kHolds)
            .LeavesUntouched("rom0.bin"),
        Scenario("another EUI-64: written")
            .WithText("id.eui", "02-00-00-FF-FE-00-00-02\n")
            .Args(skip)
            .Gives(0, T + Differs("0x19") + EraseLines() + WriteLines())
            .Leaves("rom0.bin", BoardImageFor(0, kBoardSsid, 0x02)),
        Scenario("a dry run reads, and says what it would do")
            .WithText("id.eui", EuiText(kBoardEui))
            .Args(With(skip, {"/dryrun"}))
            .Gives(0, T + ImageLines() + Differs("0x19") + kWouldWrite)
            .LeavesUntouched("rom0.bin"),
        Scenario("a byte past the image in a 64 KiB part: erased and written")
            .With("rom0.bin", strayByte)
            .Config(part64)
            .Args(skip)
            .Gives(0, T + Differs("0x9000") + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image64),
        Scenario("the whole 64 KiB as a write leaves it")
            .Config(part64)
            .Args(skip)
            .Gives(0, T + kHolds)
            .LeavesUntouched("rom0.bin")
            .Check([](const TraceLines& trace) {
                const auto reads = testutil::Select(trace, "REQ", "READ_SROM");
                ASSERT_EQ(1u, reads.size());
                EXPECT_EQ(0x10000, testutil::Num(reads[0].fields, "len"));
            }),
        Scenario("a read that fails: no erase and no write")
            .With("rom0.bin", before)
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Fault(testutil::Refusal("READ_SROM", 1, 87)))
            .Args(skip)
            .Gives(-5, T + "Serial ROM read error (-15)\n")
            .LeavesUntouched("rom0.bin"),
    });
}

TEST_F(Station, SkipSameInAWriteAllDecidesForEachController)
{
    Play({
        Scenario("the first holds the image, the second is written")
            .With("rom0.bin", image)
            .With("rom1.bin", before)
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Controller("05-00-00", "rom1.bin"))
            .Args({"/srom", "0", "/skipsame", "/writeall", "K2026.mem", "cfg.ini", "id.eui"})
            .Gives(0, T + kHolds + TargetLines(5, 0, 0, 0, 3) + Differs("0x0") + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image)
            .Leaves("rom1.bin", image)
            .Requests("ERASE_SROM", 1)
            .Requests("WRITE_SROM", 1),
    });
}

TEST_F(Station, ReportLeavesTheTextAndTheRequestsAlone)
{
    auto plain = std::make_shared<std::vector<std::string>>();
    const std::vector<std::string> reported = With(kWrite, {"/report", "r.json"});
    Play({
        Scenario("a write").With("rom0.bin", before).Args(kWrite).Gives(0, T + EraseLines() + WriteLines())
            .Check([plain](const TraceLines& trace) { *plain = testutil::RequestNames(trace); }),
        Scenario("the same write with its report")
            .With("rom0.bin", before)
            .Args(reported)
            .Gives(0, T + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image)
            .Check([plain](const TraceLines& trace) { EXPECT_EQ(*plain, testutil::RequestNames(trace)); })
            .Check(ReportIs([&](const Json& r) {
                EXPECT_EQ("write", r["command"].text);
                EXPECT_EQ(8u, r["arguments"].items.size());
                EXPECT_EQ("K2026.mem", r["arguments"][3].text);
                EXPECT_EQ(0, r["exit_code"].integer);
                EXPECT_TRUE(r["signal"].IsNull());
                ASSERT_EQ(1u, r["images"].items.size());
                const Json& img = r["images"][0];
                EXPECT_EQ("TZ4410", img["chip"].text);
                EXPECT_EQ(0x8000, img["bytes"].integer);
                EXPECT_EQ("2.0.2.6", img["firmware"]["version"].text);
                EXPECT_EQ(0x400, img["firmware"]["bytes"].integer);
                EXPECT_EQ(60, img["configuration_block_bytes"].integer);
                EXPECT_EQ(kBoardSsvid, img["configuration"]["subsystem_vendor_id"].integer);
                EXPECT_EQ(kBoardSsid, img["configuration"]["subsystem_id"].integer);
                EXPECT_EQ(0x00550000, img["configuration"]["port_setting"].integer);
                EXPECT_EQ("02-00-00-FF-FE-00-00-01", img["eui64"]["value"].text);
                EXPECT_EQ(0, img["lenient_value_count"].integer);
                ASSERT_EQ(1u, r["controllers"].items.size());
                const Json& c = r["controllers"][0];
                EXPECT_EQ("04-00-00", c["address"].text);
                EXPECT_EQ(3, c["revision"].integer);
                EXPECT_EQ(0x00C22010, c["flash"]["product_id"].integer);
                EXPECT_EQ(2, c["flash"]["type"].integer);
                EXPECT_EQ("25Lxx/6 series(Macronix)", c["flash"]["name"].text);
                EXPECT_EQ("done", c["erase"].text);
                EXPECT_EQ("done", c["write"].text);
                EXPECT_EQ("verified", c["write_check"].text);
                EXPECT_TRUE(c["read_back"].IsNull());
                EXPECT_TRUE(c["verify"].IsNull());
                // The schema holds the report to its members and values.
                Json unknown = r, missing = r, wrong = r;
                unknown.members.push_back({"extra", Json()});
                missing.members.erase(missing.members.begin());
                wrong.members.back().second.kind = Json::String; // "signal"
                for (const Json* broken : {&unknown, &missing, &wrong})
                    EXPECT_FALSE(jsoncheck::Validate(schema, *broken).empty());
            })),
        Scenario("the log line of a run with a report is the one without")
            .Args(With(reported, {"/log"}))
            .Gives(0, T + EraseLines() + WriteLines())
            .LeavesText("log.txt", "[04:00:00][Return = 0]" + Program() + " " + "/srom 0 /write K2026.mem cfg.ini id.eui /report r.json /log\n"),
    });
}

TEST_F(Station, ReportRecordsWhatEachCommandFoundAndDid)
{
    const EmuConfig two = VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Controller("05-00-00", "rom1.bin", kTz4420Keys);
    Play({
        Scenario("a dry run with typos, skip-same on a differing flash")
            .With("rom0.bin", before)
            .WithText("cfg.ini", "[SubSystemVendorID]\n1AB4\n\n[SubSystemID]\n0042x\n")
            .Args(With(kWrite, {"/skipsame", "/dryrun", "/report", "r.json"}))
            .Gives(0, T + ImageLines() + "Warning: cfg.ini line 5: [SubSystemID] value \"0042x\" is read as 0x42\n" +
                          Differs("0x0") + kWouldWrite)
            .LeavesUntouched("rom0.bin")
            .Check(ReportIs([](const Json& r) {
                EXPECT_TRUE(r["options"]["dry_run"].boolean);
                EXPECT_TRUE(r["options"]["skip_same"].boolean);
                const Json& loose = r["images"][0]["lenient_values"];
                ASSERT_EQ(1u, loose.items.size());
                EXPECT_EQ("cfg.ini", loose[0]["file"].text);
                EXPECT_EQ(5, loose[0]["line"].integer);
                EXPECT_EQ("[SubSystemID]", loose[0]["section"].text);
                EXPECT_EQ("0042x", loose[0]["text"].text);
                EXPECT_EQ(0x42, loose[0]["value"].integer);
                const Json& c = r["controllers"][0];
                EXPECT_FALSE(c["read_back"]["holds_image"].boolean);
                EXPECT_EQ(0, c["read_back"]["first_difference"].integer);
                EXPECT_EQ("dry_run", c["erase"].text);
                EXPECT_EQ("dry_run", c["write"].text);
                EXPECT_TRUE(c["write_check"].IsNull());
            })),
        Scenario("a write the controller finds a mismatch in")
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Fault(
                {"request = WRITE_SROM", "call = 1", "action = result", "code = 2"}))
            .Args(With(kWrite, {"/noerase", "/report", "r.json"}))
            .GivesEnds(-8, T, "ERROR::Verify mismatch!\n")
            .Check(ReportIs([](const Json& r) {
                const Json& c = r["controllers"][0];
                EXPECT_EQ("skipped", c["erase"].text);
                EXPECT_EQ("done", c["write"].text);
                EXPECT_EQ("mismatch", c["write_check"].text);
                EXPECT_EQ(-8, r["exit_code"].integer);
                EXPECT_EQ("the flash differs from the image: /verify found a difference, or the controller's "
                          "own check after a write failed",
                          r["exit_meaning"].text);
            })),
        Scenario("a verify that finds a difference")
            .With("rom0.bin", image)
            .WithText("id.eui", "02-00-00-FF-FE-00-00-02\n")
            .Args({"/srom", "0", "/verify", "K2026.mem", "cfg.ini", "id.eui", "/report", "r.json"})
            .GivesEnds(-8, T, "ERROR::Verify mismatch!\n")
            .Check(ReportIs([](const Json& r) {
                EXPECT_EQ("verify", r["command"].text);
                EXPECT_EQ("differs", r["controllers"][0]["verify"].text);
                EXPECT_TRUE(r["controllers"][0]["erase"].IsNull());
            })),
        Scenario("a dump")
            .WithText("id.eui", EuiText(kBoardEui))
            .Args(With(kDump, {"/report", "r.json"}))
            .GivesEnds(0, T, "Dump complete\n")
            .Leaves("out.bin", image)
            .Check(ReportIs([](const Json& r) {
                EXPECT_EQ("out.bin", r["files"]["dump"].text);
                EXPECT_EQ(0x8000, r["controllers"][0]["dump_bytes"].integer);
                EXPECT_EQ(0u, r["images"].items.size());
            })),
        Scenario("the listing of what each flash holds")
            .With("rom1.bin", std::vector<uint8_t>(0x8000, 0xFF))
            .Config(two)
            .Args({"/srom", "0", "/report", "r.json"})
            .GivesEnds(0, ListingLines(4, 0, 0, 0, 3), "     FW Version : None\n")
            .Check(ReportIs([](const Json& r) {
                EXPECT_EQ("list", r["command"].text);
                ASSERT_EQ(2u, r["controllers"].items.size());
                const Json& slots = r["controllers"][0]["stored"]["slots"];
                ASSERT_EQ(1u, slots.items.size());
                EXPECT_EQ("2.0.2.6", slots[0]["firmware_version"].text);
                EXPECT_EQ(kBoardSsvid, slots[0]["subsystem_vendor_id"].integer);
                EXPECT_EQ(kBoardSsid, slots[0]["subsystem_id"].integer);
                EXPECT_EQ("02-00-00-FF-FE-00-00-01", slots[0]["eui64"].text);
                const Json& second = r["controllers"][1];
                EXPECT_EQ("05-00-00", second["address"].text);
                EXPECT_EQ("TZ4420", second["chip"].text);
                EXPECT_EQ(0u, second["stored"]["slots"].items.size());
                EXPECT_FALSE(second["stored"]["damaged_block"].boolean);
            })),
        Scenario("no controller")
            .Config(VirtualTimeConfig())
            .Args(With(kWrite, {"/report", "r.json"}))
            .Gives(-6, "Device not found!\n")
            .Check(ReportIs([](const Json& r) {
                EXPECT_EQ(-6, r["exit_code"].integer);
                EXPECT_EQ(0u, r["controllers"].items.size());
            })),
        Scenario("no driver node")
            .Config(VirtualTimeConfig().Emulator("node = absent"))
            .Args({"/report", "r.json"})
            .Gives(-1, "xhc410 Library Initialize Error! (-32)\n")
            .Check(ReportIs([](const Json& r) { EXPECT_EQ(-1, r["exit_code"].integer); })),
        Scenario("a run ended by a signal")
            .Config(VirtualTimeConfig().Emulator("busy_polls = 2").Controller("04-00-00", "rom0.bin")
                        .Fault(testutil::SignalFault("READ_STATUS", 1, "SIGTERM")))
            .Args(With(kDump, {"/report", "r.json"}))
            .KilledBy(SIGTERM, T + ProgressLine("Read", {33}) + "\nInterrupted (signal 15)\n")
            .Check(ReportIs([](const Json& r) {
                EXPECT_EQ(-1, r["exit_code"].integer);
                EXPECT_EQ(15, r["signal"].integer);
                EXPECT_TRUE(r["controllers"][0]["dump_bytes"].IsNull());
            })),
        Scenario("arguments that are no text")
            .Args({"/srom", "0", "/dump", "o\x01\xff\"\\.bin", "/report", "r.json"})
            .GivesEnds(0, T, "Dump complete\n")
            .Check(ReportIs([](const Json& r) {
                EXPECT_EQ("o\x01\xEF\xBF\xBD\"\\.bin", r["arguments"][3].text);
                EXPECT_EQ(r["arguments"][3].text, r["files"]["dump"].text);
            })),
    });
}

TEST_F(Station, AReportThatCannotBeWrittenIsAFailure)
{
    const std::string kOpenError = "Report file open error: ";
    Play({
        Scenario("in a directory that does not exist: the log carries its code")
            .Args(With(kWrite, {"/report", "nodir/r.json", "/log"}))
            .Gives(-18, T + EraseLines() + WriteLines() + kOpenError + "nodir/r.json(wb) (-1)\n")
            .LeavesText("log.txt", "[04:00:00][Return = -18]" + Program() +
                                       " /srom 0 /write K2026.mem cfg.ini id.eui /report nodir/r.json /log\n"),
        Scenario("a failed command keeps its own code")
            .WithText("id.eui", "02-00-00-FF-FE-00-00-02\n")
            .Args({"/srom", "0", "/verify", "K2026.mem", "cfg.ini", "id.eui", "/report", "nodir/r.json"})
            .GivesEnds(-8, T, "ERROR::Verify mismatch!\n" + kOpenError + "nodir/r.json(wb) (-1)\n"),
        Scenario("never in place of an input file")
            .With("rom0.bin", BoardImage())
            .WithText("id.eui", EuiText(kBoardEui))
            .Args({"/srom", "0", "/verify", "K2026.mem", "cfg.ini", "id.eui", "/report", "./K2026.mem"})
            .GivesEnds(-18, T, kOpenError + "./K2026.mem(wb) (-1)\n")
            .Leaves("K2026.mem", Firmware(0x2026)),
        Scenario("never in place of the log")
            .Args({"/srom", "0", "/erase", "/log", "run.txt", "/report", "run.txt"})
            .Gives(-18, T + EraseLines() + kOpenError + "run.txt(wb) (-1)\n")
            .LeavesText("run.txt", "[04:00:00][Return = -18]" + Program() + " /srom 0 /erase /log run.txt /report run.txt\n"),
        Scenario("never in place of the dump")
            .Args(With(kDump, {"/report", "out.bin"}))
            .GivesEnds(-18, T, "Dump complete\n" + kOpenError + "out.bin(wb) (-1)\n")
            .Leaves("out.bin", std::vector<uint8_t>(0x8000, 0xFF)),
    });
}

} // namespace
