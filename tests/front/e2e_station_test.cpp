// End to end: the dry run, which runs every step up to the first change and
// then says what it would write and do, under the strict emulator and with a
// trace that shows no change; and /skipsame, which reads the flash back and
// erases and writes only one that does not hold what they would leave.
#include <string>
#include <vector>

#include "e2e_support.h"

using namespace e2e;
using testutil::Concat;

namespace {

// Checks that a dry run predicts what a write or erase would do without changing the flash, and
// that /skipsame leaves out the work only when a read shows it is not needed. The expected images
// are built here from the same contents as the input files, and the expected report carries their
// SHA-256, so a wrong byte shows up even though nothing is written. Rows of one Play share their
// files, so a changed cfg.ini or id.eui stays in force until a later row puts it back.
const std::string T = TargetLines(4, 0, 0, 0, 3);
// Printed when the read shows a difference. It is the first part of kHolds, so the text after it
// is what tells the two outcomes apart.
const std::string kRead = ProgressLine("Read", {100}) + "\n";
const std::string kHolds = ProgressLine("Read", {100}) + "\nSerial ROM already holds the image\n";
// 32768 is 0x8000, the size of the whole image. It is the same for a firmware file alone, because
// the image is always built in full.
const std::string kWouldWrite = "Dry run: would erase and write 32768 bytes\n";
const std::vector<std::string> kWriteAll = {"/srom", "0", "/writeall", "K2026.mem", "cfg.ini", "id.eui"};

// The image of the board's files for a chip variant, with these IDs and EUI-64.
std::vector<uint8_t> BoardImageFor(int variant, uint16_t ssid = kBoardSsid, uint8_t euiLast = kBoardEui[7])
{
    ImageContents contents = BoardContents();
    contents.ssid = ssid;
    contents.port = testutil::PortPreset(variant);
    contents.eui[7] = euiLast;
    return ExpectedImage(contents);
}

// The image of a firmware file alone.
std::vector<uint8_t> FirmwareImage(uint16_t version)
{
    ImageContents contents;
    contents.firmware = Firmware(version);
    return ExpectedImage(contents);
}

// What a dry run says it would write of the board's image for that variant.
std::string DryLines(int variant = 0, uint16_t ssid = kBoardSsid, uint8_t euiLast = kBoardEui[7])
{
    // The text takes well under 400 characters, with 64 for the digest. snprintf would cut a text
    // longer than 511, so enlarge the buffer if the report grows much.
    char text[512];
    // The string from Sha256Of is a temporary that lives until the end of this full expression, so
    // its c_str() stays valid for the call.
    std::snprintf(text, sizeof text,
                  "Dry run: FW Version : 2.0.2.6\n"
                  "Dry run: PCI Subsystem Vendor ID : 0x%04X, PCI Subsystem ID : 0x%04X\n"
                  "Dry run: EUI-64 : 02-00-00-FF-FE-00-00-%02X\n"
                  "Dry run: Settings : 0x00000000 0x00000000 0x%08X 0x05010000\n"
                  "Dry run: FW Update Marker : off\n"
                  "Dry run: Image : 32768 bytes, SHA-256 : %s\n",
                  kBoardSsvid, ssid, euiLast, testutil::PortPreset(variant),
                  Sha256Of(BoardImageFor(variant, ssid, euiLast)).c_str());
    return text;
}

// The emulator refuses, as a violation, a read, write or erase with
// external ROM access off.
EmuConfig Strict(const std::vector<std::string>& keys = {})
{
    return VirtualTimeConfig().Emulator("strict = on").Controller("04-00-00", "rom0.bin", keys);
}

// No erase or write started, nothing of them in the driver's state, and
// external ROM access switched on so many times (for the read of /skipsame).
std::function<void(const TraceLines&)> NoChange(int accessOn)
{
    return [accessOn](const TraceLines& trace) {
        // Looks at the driver's state as well as the requests, so an erase or write that was
        // started is caught even if the program never asks for its result.
        for (const char* state : {"erase start", "write start"})
            EXPECT_TRUE(testutil::StateLines(trace, state).empty()) << state;
        // Access and reads must come in equal numbers: external ROM access is switched on for the
        // read and for nothing else.
        EXPECT_EQ(accessOn, Count(trace, "EXTROM_ENABLE"));
        EXPECT_EQ(accessOn, Count(trace, "READ_SROM"));
        EXPECT_EQ(0, Count(trace, "WRITE_RESULT"));
    };
}

// Gives the tests the board's input files, a second firmware, and the flash contents to start from
// and to arrive at.
class Station : public ProgramTest {
protected:
    // Contents that are not the board's image, so that an unwanted erase or write would show as a
    // change.
    const std::vector<uint8_t> before = testutil::Pattern(0x8000, 5);
    const std::vector<uint8_t> image = BoardImage();

    void SetUp() override
    {
        WriteBoardInputs();
        // Version 0x3026 suits a TZ4410 but is refused for a TZ4420, which the tests use to make a
        // check fail.
        testutil::WriteBytes(Path("K3026.mem"), Firmware(0x3026));
    }
};

// The dry run must fail with the code and text of the check that fails, and otherwise report the
// values it would write. One row then performs the real write from the same files, to show that
// the prediction holds.
TEST_F(Station, ADryRunOfAWriteChecksAllAndChangesNothing)
{
    // The option is added after the files here; other rows give it before the command, and both
    // must work.
    const std::vector<std::string> dry = With(kWrite, {"/dryrun"});
    const std::string typoIni = kIniComment + std::string("[SubSystemVendorID]\n1AB4\n[SubSystemID]\n04l0 ; the ID\n");
    // The row for real keeps the files with the typos and must leave exactly the image the dry run
    // announced. The log row restores cfg.ini and id.eui and empties log.txt. The next row breaks
    // cfg.ini by leaving out the subsystem ID, so the last row has to restore it again.
    Play({
        Scenario("a write")
            .With("rom0.bin", before)
            .Config(Strict())
            .Args(dry)
            .Gives(0, T + DryLines() + kWouldWrite)
            .LeavesUntouched("rom0.bin")
            .Check(NoChange(0)),
        Scenario("without erasing")
            .Config(Strict())
            .Args(With(dry, {"/noerase"}))
            .Gives(0, T + DryLines() + "Dry run: would write 32768 bytes\n")
            .LeavesUntouched("rom0.bin")
            .Check(NoChange(0)),
        Scenario("the firmware alone")
            .Config(Strict())
            .Args({"/srom", "0", "/write", "K2026.mem", "/dryrun"})
            .Gives(0, T + "Dry run: FW Version : 2.0.2.6\n"
                          "Dry run: PCI Subsystem Vendor ID : None, PCI Subsystem ID : None\n"
                          "Dry run: EUI-64 : None\nDry run: Settings : None\nDry run: FW Update Marker : off\n"
                          "Dry run: Image : 32768 bytes, SHA-256 : " +
                          Sha256Of(FirmwareImage(0x2026)) + "\n" + kWouldWrite)
            .LeavesUntouched("rom0.bin"),
        // The readers stay lenient: the dry run names what they read past.
        Scenario("values with typos, named before the board is written")
            .WithText("cfg.ini", typoIni)
            .WithText("id.eui", "02-00-00-FF-FE-00-00-1O\n")
            .Config(Strict())
            .Args(dry)
            .Gives(0, T + DryLines(0, 0x0004, 0x01) +
                          "Warning: cfg.ini line 5: [SubSystemID] value \"04l0\" is read as 0x4\n"
                          "Warning: id.eui line 1: EUI-64 byte 7 \"1O\" is read as 0x01\n" + kWouldWrite)
            .LeavesUntouched("rom0.bin"),
        Scenario("the same files written for real: those values, and no warning")
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines())
            .Leaves("rom0.bin", BoardImageFor(0, 0x0004, 0x01)),
        Scenario("the log line of a dry run shows /dryrun")
            .WithText("cfg.ini", kIniComment + IniText(kBoardSsvid, kBoardSsid))
            .WithText("id.eui", EuiText(kBoardEui))
            .WithText("log.txt", "")
            .Config(Strict())
            .Args(With(dry, {"/log"}))
            .Gives(0, T + DryLines() + kWouldWrite)
            .LeavesText("log.txt", "[04:00:00][Return = 0]" + Program() +
                                       " /srom 0 /write K2026.mem cfg.ini id.eui /dryrun /log\n"),
        // A failing check fails as the write would, before anything is done.
        Scenario("a configuration file that gives no image")
            .WithText("cfg.ini", "[SubSystemVendorID]\n1AB4\n")
            .Config(Strict())
            .Args(dry)
            .Gives(-10, T + "Update SROM Image error (-44)\n")
            .LeavesUntouched("rom0.bin")
            .Check(NoChange(0)),
        Scenario("a firmware that does not suit a TZ4420")
            .WithText("cfg.ini", kIniComment + IniText(kBoardSsvid, kBoardSsid))
            .Config(VirtualTimeConfig().Emulator("strict = on").Controller("04-00-00", "rom0.bin", kTz4420Keys))
            .Args({"/srom", "0", "/write", "K3026.mem", "/dryrun"})
            .Gives(-16, TargetLines(4, 0, 0, 1, 2) + "This chip revision is 2.\nSROM ImageFile name is mismatch.\n")
            .LeavesUntouched("rom0.bin")
            .Check(NoChange(0)),
    });
}

// A dry run of /writeall goes through the controllers in order and builds an image for each
// variant, as the port setting differs between them.
TEST_F(Station, ADryRunOfAWriteAllChecksEachController)
{
    // The TZ4410 comes first, so in the second row its report is already printed when the firmware
    // is refused for the TZ4420.
    const EmuConfig both = VirtualTimeConfig()
                               .Emulator("strict = on")
                               .Controller("04-00-00", "rom0.bin")
                               .Controller("05-00-00", "rom1.bin", kTz4420Keys);
    const std::string T5 = TargetLines(5, 0, 0, 1, 2);
    // When the second controller fails its check, the run ends with -16, and the expected text has
    // no target lines for 05 before the refusal.
    Play({
        Scenario("a TZ4410 and a TZ4420, each with its variant's image")
            .With("rom0.bin", before)
            .With("rom1.bin", before)
            .Config(both)
            .Args(With(kWriteAll, {"/dryrun"}))
            .Gives(0, T + DryLines(0) + kWouldWrite + T5 + DryLines(1) + kWouldWrite)
            .LeavesUntouched("rom0.bin")
            .LeavesUntouched("rom1.bin")
            .Check(NoChange(0)),
        Scenario("a firmware the TZ4420 does not take: the TZ4410 passed, the TZ4420 fails")
            .Config(both)
            .Args({"/srom", "0", "/dryrun", "/writeall", "K3026.mem"})
            .Gives(-16, T + "Dry run: FW Version : 3.0.2.6\n"
                            "Dry run: PCI Subsystem Vendor ID : None, PCI Subsystem ID : None\n"
                            "Dry run: EUI-64 : None\nDry run: Settings : None\nDry run: FW Update Marker : off\n"
                            "Dry run: Image : 32768 bytes, SHA-256 : " +
                            Sha256Of(FirmwareImage(0x3026)) + "\n" + kWouldWrite +
                            "This chip revision is 2.\nSROM ImageFile name is mismatch.\n")
            .LeavesUntouched("rom0.bin")
            .LeavesUntouched("rom1.bin")
            .Check(NoChange(0)),
    });
}

// An erase has no image to report, so one line is enough. The checks before it still apply: an
// unsupported part ends with -17 and an ambiguous target with -6, just as without /dryrun.
TEST_F(Station, ADryRunOfAnEraseChangesNothing)
{
    Play({
        Scenario("an erase")
            .With("rom0.bin", before)
            .Config(Strict())
            .Args({"/srom", "0", "/dryrun", "/erase"})
            .Gives(0, T + "Dry run: would erase\n")
            .LeavesUntouched("rom0.bin")
            .Check(NoChange(0)),
        Scenario("a part the catalogue does not hold")
            .Config(Strict({"flash_id = 0x00123456"}))
            .Args({"/srom", "0", "/erase", "/dryrun"})
            .Gives(-17, T + "Unsupported Serial ROM!\n")
            .LeavesUntouched("rom0.bin")
            .Check(NoChange(0)),
        Scenario("two controllers and no /address")
            .Config(Strict().Controller("05-00-00", "rom1.bin"))
            .Args({"/srom", "0", "/erase", "/dryrun"})
            .Gives(-6, "2 device was found! Please select device by \"/address\" option.\n")
            .LeavesUntouched("rom0.bin")
            .Check(NoChange(0)),
    });
}

// Compares the flash with what the command would leave behind, so how much is read depends on
// whether an erase is part of it.
TEST_F(Station, SkipSameWritesOnlyAFlashThatDoesNotHoldTheImage)
{
    const std::vector<std::string> skip = With(kWrite, {"/skipsame"});
    // Differs from the image in the very last position, which shows that the comparison runs to
    // the end. The row relies on the image not ending in 0x00.
    std::vector<uint8_t> lastByte = image;
    lastByte.back() = 0x00;
    // A 64 KiB part is read whole without /noerase (the erase clears all of
    // it), and as far as the image with it.
    const EmuConfig part64 = VirtualTimeConfig().Controller("04-00-00", "rom0.bin",
                                                            {"flash_id = 0x00202010", "flash_size = 0x10000"});
    // What an erase and a write leave on the 64 KiB part: 0x8000 bytes of image and then 0x8000
    // bytes of 0xFF, the erased state.
    const std::vector<uint8_t> image64 = Concat(image, std::vector<uint8_t>(0x8000, 0xFF));
    std::vector<uint8_t> strayByte = image64;
    // Offset 0x9000 lies past the image, which ends at 0x7FFF. An erase would clear this byte, so
    // the flash counts as different; with /noerase it would stay anyway, so the flash counts as
    // holding the image.
    strayByte[0x9000] = 0x00;
    // Expects a single read of the given length: 0x10000 for the whole 64 KiB part and 0x8000 with
    // /noerase.
    const auto readOf = [](long long length) {
        return [length](const TraceLines& trace) {
            const auto reads = testutil::Select(trace, "REQ", "READ_SROM");
            ASSERT_EQ(1u, reads.size());
            EXPECT_EQ(length, testutil::Num(reads[0].fields, "len"));
        };
    };
    // A failed read ends the run with -5 instead of being taken as a difference, so the old
    // contents survive. With /dryrun the flash is really read, which is why these rows pass 1 to
    // NoChange, and the result of the read is printed before the report.
    Play({
        Scenario("a flash that holds the image: no erase, write or wait for a result")
            .With("rom0.bin", image)
            .Args(skip)
            .Gives(0, T + kHolds)
            .LeavesUntouched("rom0.bin")
            .SwitchesAccess(1, 1)
            .Requests("WRITE_RESULT", 0)
            .Check(readOf(0x8000)),
        Scenario("one that differs in its last byte: written as without the option")
            .With("rom0.bin", lastByte)
            .Args(skip)
            .Gives(0, T + kRead + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image)
            .Requests("ERASE_SROM", 1)
            .Requests("WRITE_SROM", 1),
        Scenario("a read that fails: no erase and no write")
            .With("rom0.bin", before)
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Fault(testutil::Refusal("READ_SROM", 1, 87)))
            .Args(skip)
            .Gives(-5, T + "Serial ROM read error (-15)\n")
            .LeavesUntouched("rom0.bin"),
        Scenario("a stray byte past the image of a 64 KiB part: erased and written")
            .With("rom0.bin", strayByte)
            .Config(part64)
            .Args(skip)
            .Gives(0, T + kRead + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image64)
            .Check(readOf(0x10000)),
        Scenario("with /noerase only the image counts")
            .With("rom0.bin", strayByte)
            .Config(part64)
            .Args(With(skip, {"/noerase"}))
            .Gives(0, T + kHolds)
            .LeavesUntouched("rom0.bin")
            .Check(readOf(0x8000)),
        Scenario("a dry run reads, and says the write would be skipped")
            .With("rom0.bin", image)
            .Config(Strict())
            .Args(With(skip, {"/dryrun"}))
            .Gives(0, T + kHolds + DryLines() + "Dry run: would skip the erase and the write\n")
            .LeavesUntouched("rom0.bin")
            .Check(NoChange(1)),
        Scenario("or that it would erase and write")
            .With("rom0.bin", lastByte)
            .Config(Strict())
            .Args(With(skip, {"/dryrun"}))
            .Gives(0, T + kRead + DryLines() + kWouldWrite)
            .LeavesUntouched("rom0.bin")
            .Check(NoChange(1)),
    });
}

// The decision is made per controller and not once for the run. With the first flash already right
// and the second not, the whole run holds just one erase and one write, and both flashes end up
// with the image.
TEST_F(Station, SkipSameInAWriteAllDecidesForEachController)
{
    Play({
        Scenario("the first holds the image, the second is written")
            .With("rom0.bin", image)
            .With("rom1.bin", before)
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Controller("05-00-00", "rom1.bin"))
            .Args(With(kWriteAll, {"/skipsame"}))
            .Gives(0, T + kHolds + TargetLines(5, 0, 0, 0, 3) + kRead + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image)
            .Leaves("rom1.bin", image)
            .Requests("ERASE_SROM", 1)
            .Requests("WRITE_SROM", 1),
    });
}

} // namespace
