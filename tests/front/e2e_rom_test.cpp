// End to end: erase, write, verify, dump, write-all and the listing of what
// the flashes hold, compared with images built here from the block layout.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

using namespace e2e;
using testutil::Concat;
using testutil::ConfigBlock;
using testutil::WriteBytes;
using testutil::WriteFile;

namespace {

using testutil::kExampleEui;
const std::string kWrittenImageListing = "     FW Version : 2.0.2.6\n"
                                         "     PCI Subsystem Vendor ID : 0x1234\n"
                                         "     PCI Subsystem ID : 0x5678\n"
                                         "     EUI-64 : 00-11-22-33-44-55-66-77\n\n";

// The heading for a TZ4410 (variant 0) of revision 3 at 04-00-00. Scenarios here that set no
// configuration of their own expect it too, so it has to agree with the default controller of the
// support code.
const std::string T = TargetLines(4, 0, 0, 0, 3);

// Each test describes its runs as Scenario objects and hands them to Play, which takes them in the
// order listed. Files stay in place from one scenario to the next within a test, and several
// scenarios build on what an earlier one wrote, so reordering them can break the expectations.
class Rom : public ProgramTest {
protected:
    // These three files and Image() describe the same contents from two sides: the program reads
    // the files, the tests build the bytes. A change to an ID, the EUI-64 or the firmware version
    // here needs the same change in Image().
    void SetUp() override
    {
        WriteBytes(Path("K2026.mem"), Firmware(0x2026));
        WriteFile(Path("cfg.ini"), kIniComment + IniText(testutil::kExampleSsvid, testutil::kExampleSsid));
        WriteFile(Path("id.eui"), EuiText(kExampleEui));
    }

    // The image the three files give for a controller of that variant.
    static std::vector<uint8_t> Image(int variant, bool withEui = true)
    {
        // Between variants only the port preset changes; revision plays no part, which is why a
        // TZ4410 of revision 2 and one of revision 3 are both compared with Image(0).
        ImageContents contents;
        contents.firmware = Firmware(0x2026);
        contents.withCfg = true;
        contents.ssvid = testutil::kExampleSsvid;
        contents.ssid = testutil::kExampleSsid;
        contents.port = testutil::PortPreset(variant);
        // The EUI-64 bytes are copied below in either case; this flag is what tells an image with
        // them from one without.
        contents.withEui = withEui;
        std::copy(kExampleEui, kExampleEui + 8, contents.eui);
        return ExpectedImage(contents);
    }
};

// The proof goes in two steps: the flash must equal the image built here, and that image must
// begin with the given example block. Together they tie the flash to the example, so an error
// shared by the program and the image builder would still show.
TEST_F(Rom, TestImagesFollowTheGivenExampleBlocks)
{
    // The two example blocks of the layout: IDs only, and IDs with an EUI-64;
    // the firmware follows each. The images built here begin so, and a write
    // with the same files leaves them on the flash.
    const struct {
        const char* what;
        bool withEui;
        const std::vector<uint8_t>& block;
        std::vector<std::string> args;
    } examples[] = {
        {"IDs only", false, testutil::ExampleBlock(), {"/srom", "0", "/write", "K2026.mem", "cfg.ini"}},
        {"with EUI-64", true, testutil::ExampleEuiBlock(), kWrite},
    };
    // Rows are collected first and played after the loop. The checks therefore capture the image
    // and the block by value; a reference to the loop's local image would dangle by the time Play
    // runs them.
    std::vector<Scenario> rows;
    for (const auto& example : examples) {
        const std::vector<uint8_t> image = Image(0, example.withEui);
        rows.push_back(Scenario(example.what)
                           .Args(example.args)
                           .Gives(0, T + EraseLines() + WriteLines())
                           .Leaves("rom0.bin", image)
                           .Check([image, block = example.block](const TraceLines&) {
                               EXPECT_EQ(block, std::vector<uint8_t>(image.begin(), image.begin() + block.size()));
                               // The two bytes directly behind the block are the first of the
                               // firmware. Indexing by the block's size makes a gap or an overlap
                               // between the two parts fail here.
                               EXPECT_EQ(0xAA, image[block.size()]);
                               EXPECT_EQ(0x55, image[block.size() + 1]);
                           }));
    }
    Play(rows);
}

TEST_F(Rom, EraseLeavesTheFlashBlank)
{
    // The flash starts as 0x12 throughout and has to end as 0xFF in all 0x8000 bytes. With three
    // busy polls the erase is not finished at once, yet the output is the plain erase text. The
    // two counts of zero show that an erase on its own neither writes nor enables the external
    // ROM.
    Play({
        Scenario("an erase that the library waits for")
            .With("rom0.bin", std::vector<uint8_t>(0x8000, 0x12))
            .Config(VirtualTimeConfig().Emulator("busy_polls = 3").Controller("04-00-00", "rom0.bin"))
            .Args({"/srom", "0", "/erase"})
            .Gives(0, T + EraseLines())
            .Leaves("rom0.bin", std::vector<uint8_t>(0x8000, 0xFF))
            .Requests("WRITE_SROM", 0)
            .Requests("EXTROM_ENABLE", 0),
    });
}

// Runs the same write on both variants and pins down the complete request sequence, so an extra
// poll, a missing close or a changed order fails even when the flash ends up right.
TEST_F(Rom, WriteEachVariantWithIniAndEui)
{
    const struct {
        const char* what;
        std::vector<std::string> controller;
        int variant;
        unsigned revision;
        // Device IDs in the order the search asks for them. The ID that is present is asked for
        // twice, once to find the controller and once more to learn that there is no second:
        // 0x0014, 0x0014, 0x0015 for a TZ4410, but 0x0014, 0x0015, 0x0015 for a TZ4420.
        std::vector<std::string> finds;
    } variants[] = {
        {"TZ4410", {}, 0, 3, {"0x0014", "0x0014", "0x0015"}},
        {"TZ4420", kTz4420Keys, 1, 2, {"0x0014", "0x0015", "0x0015"}},
    };
    std::vector<Scenario> rows;
    for (const auto& variant : variants) {
        rows.push_back(
            Scenario(variant.what)
                .With("rom0.bin", std::vector<uint8_t>(0x8000, 0x00)) // must be erased first
                .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin", variant.controller))
                .Args(kWrite)
                .Gives(0, TargetLines(4, 0, 0, variant.variant, variant.revision) + EraseLines() + WriteLines())
                .Leaves("rom0.bin", Image(variant.variant))
                .Check([finds = variant.finds](const TraceLines& trace) {
                    // The erase and its status polls come before EXTROM_ENABLE, and the write with
                    // its poll lies between enable and disable. The result code is fetched after
                    // the disable and before the close.
                    EXPECT_EQ((std::vector<std::string>{"FIND_DEVICE", "FIND_DEVICE", "FIND_DEVICE", "OPEN_DEVICE",
                                                        "GET_SROM_ID", "SET_SROM_ID", "ERASE_SROM", "WRITE_STATUS",
                                                        "WRITE_STATUS", "EXTROM_ENABLE", "WRITE_SROM",
                                                        "WRITE_STATUS", "EXTROM_DISABLE", "WRITE_RESULT",
                                                        "CLOSE_DEVICE"}),
                              testutil::RequestNames(trace));
                    const auto found = testutil::Select(trace, "REQ", "FIND_DEVICE");
                    // The comparison above does not stop the check when it fails, so the loop is
                    // bounded by both lengths to keep a short trace from being read past its end.
                    for (size_t i = 0; i < found.size() && i < finds.size(); ++i)
                        EXPECT_EQ(finds[i], found[i].fields.at("device"));
                    const auto writes = testutil::Select(trace, "REQ", "WRITE_SROM");
                    // An ASSERT, because the next line indexes the first write. The whole 32 KiB
                    // image has to go down in a single request.
                    ASSERT_EQ(1u, writes.size());
                    EXPECT_EQ(0x8000, testutil::Num(writes[0].fields, "len"));
                }));
    }
    Play(rows);
}

TEST_F(Rom, WriteWithoutOptionalFilesAndWithSettings)
{
    // With no settings and no EUI-64 in the contents, the expected image has no block in front,
    // and the firmware starts at offset 0.
    ImageContents bare;
    bare.firmware = Firmware(0x2026);
    // A setting that the TZ4420 encodes differently: TRTFCTLU2 of Dx2 = 2.
    const std::string settings =
        kIniComment + IniText(0xABCD, 0x0102, "[TRTFCTLU2Dx2]\n2\n[USB3TXPHYSettingPort2]\n3\n");
    // Builds the image for the settings text above, with the port word left to the caller. The
    // same two settings give 0x00590000 on a TZ4410 and 0x00090000 on a TZ4420, while the phy12
    // word is the same for both. No EUI-64 is included, since the command line names no id.eui.
    const auto withSettings = [](uint32_t port) {
        ImageContents contents;
        contents.firmware = Firmware(0x2026);
        contents.withCfg = true;
        contents.ssvid = 0xABCD;
        contents.ssid = 0x0102;
        contents.phy12 = 0x01000000;
        contents.port = port;
        return ExpectedImage(contents);
    };
    const std::vector<std::string> write = {"/srom", "0", "/write", "K2026.mem", "cfg.ini"};
    // The last scenario supplies no cfg.ini and still expects the IDs 0xABCD and 0x0102: it uses
    // the settings text that the scenario before it left in the directory. Placed earlier, it
    // would read the file from SetUp instead.
    Play({
        Scenario("firmware only: no block at all")
            .Args({"/srom", "0", "/write", "K2026.mem"})
            .Gives(0, T + EraseLines() + WriteLines())
            .Leaves("rom0.bin", ExpectedImage(bare)),
        Scenario("settings on a TZ4410")
            .WithText("cfg.ini", settings)
            .Args(write)
            .Gives(0, T + EraseLines() + WriteLines())
            .Leaves("rom0.bin", withSettings(0x00590000)),
        Scenario("settings on a TZ4420")
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin", kTz4420Keys))
            .Args(write)
            .Gives(0, TargetLines(4, 0, 0, 1, 2) + EraseLines() + WriteLines())
            .Leaves("rom0.bin", withSettings(0x00090000)),
    });
}

// Progress moves with the number of polls. Two busy answers and a final one make three steps,
// shown as 33, 66 and 100, thirds rounded down.
TEST_F(Rom, WriteProgressCountsUp)
{
    Play({
        Scenario("two polls still running, the front end's polls 100 ms apart")
            .Config(VirtualTimeConfig().Emulator("busy_polls = 2").Controller("04-00-00", "rom0.bin"))
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines({33, 66, 100}))
            .Check([](const TraceLines& trace) {
                // The search starts at the write because the erase before it is polled with
                // WRITE_STATUS as well, and those polls would spoil the count of three. First has
                // to be checked for a negative result: used as the unsigned start index, it would
                // become a huge number and the loop would find nothing.
                const int write = First(trace, "WRITE_SROM");
                ASSERT_GE(write, 0);
                std::vector<long long> times;
                for (size_t i = write; i < trace.size(); ++i)
                    if (trace[i].kind == "REQ" && trace[i].name == "WRITE_STATUS") times.push_back(trace[i].t);
                ASSERT_EQ(3u, times.size());
                // Trace times are in microseconds, so 100000 is the 100 ms between polls. Equality
                // can be exact because the run uses the virtual clock.
                EXPECT_EQ(100000, times[1] - times[0]);
                EXPECT_EQ(100000, times[2] - times[1]);
            }),
    });
}

// Covers the file name rule and the version rule together. Lower case k is accepted, while a
// directory in front of the name is refused, even "./". Major version 3 suits a TZ4410 of revision
// 2 but no TZ4420 in the table, and major version 1 is refused on the TZ4410 tried here.
TEST_F(Rom, FirmwareNameAndVersionMustSuitTheController)
{
    WriteBytes(Path("k2026.mem"), Firmware(0x2026));
    WriteBytes(Path("K3010.mem"), Firmware(0x3010));
    WriteBytes(Path("K1000.mem"), Firmware(0x1000));
    ::mkdir(Path("sub").c_str(), 0755);
    // The contents equal those of the K2026.mem that is accepted elsewhere, so the refusal of this
    // path can come only from how the file is named on the command line.
    WriteBytes(Path("sub/K2026.mem"), Firmware(0x2026));
    // The number in the message is the controller's revision, not its variant: a TZ4410 and a
    // TZ4420 of revision 2 give the same text.
    const std::string mismatch2 = "This chip revision is 2.\nSROM ImageFile name is mismatch.\n";
    const struct {
        const char* file;
        std::vector<std::string> controller;
        int variant;
        unsigned revision;
        int code;
        std::string message; // after the target lines; empty: written
    } files[] = {
        {"k2026.mem", {}, 0, 3, 0, ""},
        {"./K2026.mem", {}, 0, 3, -16, "HW Revision error\n"},
        {"sub/K2026.mem", {}, 0, 3, -16, "HW Revision error\n"},
        {"K3010.mem", {"revision = 2"}, 0, 2, 0, ""},
        {"K3010.mem", kTz4420Keys, 1, 2, -16, mismatch2},
        {"K1000.mem", {"revision = 2"}, 0, 2, -16, mismatch2},
        {"K3010.mem", {"device = 0x0015", "revision = 3"}, 1, 3, -16,
         "This chip revision is 3.\nSROM ImageFile name is mismatch.\n"},
    };
    std::vector<Scenario> rows;
    for (const auto& file : files) {
        // The file name alone would not tell the two K3010.mem rows of different variants apart,
        // so the variant is added to the title.
        Scenario row = Scenario(std::string(file.file) + " variant " + std::to_string(file.variant))
                           .With("rom0.bin", std::vector<uint8_t>(0x8000, 0x5A))
                           .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin", file.controller))
                           .Args({"/srom", "0", "/write", file.file, "cfg.ini"})
                           .Gives(file.code, TargetLines(4, 0, 0, file.variant, file.revision) +
                                                 (file.code == 0 ? EraseLines() + WriteLines() : file.message));
        // A refusal has to come before the erase, so the 0x5A filling must survive. Accepted rows
        // are judged here by exit code and output; the written contents are compared in other
        // tests.
        if (file.code != 0) row.LeavesUntouched("rom0.bin");
        rows.push_back(std::move(row));
    }
    Play(rows);
}

// Without an erase, programming can clear bits but not set them. The option works before /write as
// well as after it: the two scenarios place it differently.
TEST_F(Rom, NoEraseWritesOverTheFlashAsItIs)
{
    const std::vector<uint8_t> old(0x8000, 0xF0);
    std::vector<uint8_t> overOld = Image(0);
    // What the flash holds afterwards is the AND of old and new contents. With 0xF0 underneath, an
    // image byte 0xAA ends as 0xA0 and 0x55 as 0x50. Over 0xFF the AND changes nothing, which is
    // why the blank flash of the first scenario ends as the plain image.
    for (size_t i = 0; i < overOld.size(); ++i) overOld[i] &= old[i];
    Play({
        Scenario("over a blank flash the image lands as it is")
            .With("rom0.bin", std::vector<uint8_t>(0x8000, 0xFF))
            .Args({"/srom", "0", "/noerase", "/write", "K2026.mem", "cfg.ini", "id.eui"})
            .Gives(0, T + WriteLines())
            .Leaves("rom0.bin", Image(0))
            .Requests("ERASE_SROM", 0),
        Scenario("over old contents the controller finds a mismatch: a failure")
            .With("rom0.bin", old)
            .Args({"/srom", "0", "/write", "K2026.mem", "cfg.ini", "id.eui", "/noerase"})
            .Gives(-8, T + ProgressLine("Write", {100}) +
                           "\nWrite complete\nERROR::Verify mismatch!\n")
            .Leaves("rom0.bin", overOld)
            .Requests("ERASE_SROM", 0),
    });
}

// After a write the program asks for a result code: 0 means not ready yet, 1 success, 2 a failed
// check. The cases cover a late success, a failure and a code that never comes.
TEST_F(Rom, ControllerResultCodeArrivesLateOrNever)
{
    // Output up to the point where the result code is awaited. "Write complete" is printed before
    // the outcome is known, so it also stands ahead of both error messages.
    const std::string written = T + EraseLines() + ProgressLine("Write", {100}) +
                                "\nWrite complete\n";
    // The fault is attached to WRITE_SROM, the request that starts the write, though its effect
    // shows in the later answers to WRITE_RESULT.
    const auto resultCode = [](int code) {
        return VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Fault(
            {"request = WRITE_SROM", "action = result", "code = " + std::to_string(code)});
    };
    // A delay of 3 gives three answers of 0 and then the 1, hence four requests. The limit is 600
    // requests, after which the exit code is -5, distinct from the -8 of a check that failed.
    Play({
        Scenario("three answers of 0, polled 100 ms apart, then 1")
            .Config(VirtualTimeConfig().Emulator("result_delay = 3").Controller("04-00-00", "rom0.bin"))
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines())
            .Requests("WRITE_RESULT", 4)
            .Check([](const TraceLines& trace) {
                const auto results = testutil::Select(trace, "REQ", "WRITE_RESULT");
                ASSERT_EQ(4u, results.size());
                // Starts at 1 because each answer is compared with the one before it: four polls
                // give three intervals.
                for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(100000, results[i].t - results[i - 1].t);
                EXPECT_EQ(1, testutil::Num(results.back().answer, "code"));
            }),
        Scenario("code 2: the controller's check failed")
            .Config(resultCode(2))
            .Args(kWrite)
            .Gives(-8, written + "ERROR::Verify mismatch!\n"),
        Scenario("code 0 for ever: given up after 600 polls")
            .Config(resultCode(0))
            .Args(kWrite)
            .Gives(-5, written + "Serial ROM write result timed out: no result code after 600 polls\n")
            .Requests("WRITE_RESULT", 600),
    });
}

// Only a window at the start of the flash is read and compared, and its size depends on the flash
// ID. The two altered images sit on either side of the 16 KiB border, so a window wrong by a
// single byte changes an exit code.
TEST_F(Rom, VerifyComparesTheImageWithinItsWindow)
{
    const std::vector<uint8_t> image = Image(0);
    std::vector<uint8_t> late = image;
    late[0x4000] ^= 0x01; // beyond the first 16 KiB
    std::vector<uint8_t> early = image;
    // The last byte of the 16 KiB window; the one changed in the other image, 0x4000, is the first
    // byte outside it.
    early[0x3FFF] ^= 0x80;
    // Both outcomes reach 100 percent first: a mismatch is reported after the read is complete,
    // not at the first differing byte.
    const std::string ok = ProgressLine("Verify", {100}) + "\nVerify complete\n";
    const std::string bad = ProgressLine("Verify", {100}) + "\nERROR::Verify mismatch!\n";
    const struct {
        const char* what;
        std::vector<uint8_t> flash;
        const char* flashId; // 0x700: 16 KiB compared; 0x760: 32 KiB
        const char* eui;
        int code;
        std::string tail;
        long long readLength;
    } cases[] = {
        {"same files", image, "0x00C22010", "id.eui", 0, ok, 0x4000},
        {"another EUI-64", image, "0x00C22010", "other.eui", -8, bad, 0x4000},
        {"difference past 16 KiB, 16 KiB window", late, "0x00C22010", "id.eui", 0, ok, 0x4000},
        {"difference inside 16 KiB", early, "0x00C22010", "id.eui", -8, bad, 0x4000},
        {"difference past 16 KiB, 32 KiB window", late, "0x00202012", "id.eui", -8, bad, 0x8000},
        {"same files, 32 KiB window", image, "0x00202012", "id.eui", 0, ok, 0x8000},
    };
    // Differs from the example EUI-64 in the last byte alone, 0x78 in place of 0x77, so a
    // comparison that leaves out the end of the EUI-64 would miss it.
    const uint8_t other[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x78};
    WriteFile(Path("other.eui"), EuiText(other));
    std::vector<Scenario> rows;
    for (const auto& c : cases) {
        rows.push_back(Scenario(c.what)
                           .With("rom0.bin", c.flash)
                           .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin",
                                                                  {std::string("flash_id = ") + c.flashId}))
                           .Args({"/srom", "0", "/verify", "K2026.mem", "cfg.ini", c.eui})
                           .Gives(c.code, T + c.tail)
                           .LeavesUntouched("rom0.bin") // only read
                           .Check([length = c.readLength](const TraceLines& trace) {
                               // The window must be fetched in one request of exactly the expected
                               // length. This separates a short read from a full read whose tail
                               // is ignored, which the exit code cannot do.
                               const auto reads = testutil::Select(trace, "REQ", "READ_SROM");
                               ASSERT_EQ(1u, reads.size());
                               EXPECT_EQ(length, testutil::Num(reads[0].fields, "len"));
                           }));
    }
    Play(rows);
}

// The flash file stays at 32 KiB while the flash ID changes, so the dump's length follows the ID
// and not the amount of data behind it.
TEST_F(Rom, DumpSizeFollowsTheRomParameter)
{
    std::vector<uint8_t> flash(0x8000);
    // Mixing in the high byte makes neighbouring 256-byte pages differ: offset 0x0000 holds 0x00
    // and offset 0x0100 holds 0x01. A plain counter would repeat on each page and hide a chunk
    // stored at the wrong place.
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i ^ (i >> 8));
    const struct {
        const char* flashId;
        size_t size;
    } sizes[] = {{"0x00C22010", 0x8000}, {"0x00202012", 0x20000}, {"0x00BF0048", 0x10000},
                 {"0x00202010", 0x10000}, {"0x00C22214", 0x8000}};
    std::vector<Scenario> rows;
    for (const auto& size : sizes) {
        // The sizes are multiples of 0x8000, so the loop that follows ends exactly on the size:
        // one copy for 0x8000, two for 0x10000 and four for 0x20000. A size that is no multiple
        // would leave the expected dump too long.
        std::vector<uint8_t> dump; // a read past the end wraps around
        while (dump.size() < size.size) dump.insert(dump.end(), flash.begin(), flash.end());
        // The old out.bin is larger than the largest dump, 0x50000 against 0x20000 bytes. If the
        // program wrote over it without truncating, bytes of 0x77 would remain at the end.
        rows.push_back(Scenario(size.flashId)
                           .With("rom0.bin", flash)
                           .With("out.bin", std::vector<uint8_t>(0x50000, 0x77)) // replaced
                           .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin",
                                                                  {std::string("flash_id = ") + size.flashId}))
                           .Args(kDump)
                           .Gives(0, T + ProgressLine("Read", {100}) + "\nDump complete\n")
                           .Leaves("out.bin", dump));
    }
    // The output file is opened after the flash has been read, so progress reaches 100 before the
    // error, and one READ_DATA request is expected despite the failure.
    rows.push_back(Scenario("a dump file that cannot be created, after reading in full")
                       .Args({"/srom", "0", "/dump", "nodir/out.bin"})
                       .Gives(-12, T + ProgressLine("Read", {100}) +
                                       "\nImage file open error: nodir/out.bin(wb) (-1)\n")
                       .Requests("READ_DATA", 1));
    Play(rows);
}

// The controllers are configured as 06, 04, 05 but have to be handled as 04, 05, 06, so the
// expected order comes from the addresses and not from the configuration. Each gets the image of
// its own variant, and the log line carries the address of the last one, 06:00:00.
TEST_F(Rom, WriteAllOverTwoTz4410AndOneTz4420)
{
    const std::string written = EraseLines() + WriteLines();
    Play({
        Scenario("in bus order, one controller open at a time, the last logged")
            .Config(VirtualTimeConfig()
                        .Controller("06-00-00", "rom2.bin", kTz4420Keys)
                        .Controller("04-00-00", "rom0.bin")
                        .Controller("05-00-00", "rom1.bin", {"revision = 2"}))
            .Args({"/srom", "0", "/writeall", "K2026.mem", "cfg.ini", "id.eui", "/log"})
            .Gives(0, T + written + TargetLines(5, 0, 0, 0, 2) + written + TargetLines(6, 0, 0, 1, 2) + written)
            .Leaves("rom0.bin", Image(0))
            .Leaves("rom1.bin", Image(0))
            .Leaves("rom2.bin", Image(1))
            .LeavesText("log.txt",
                        "[06:00:00][Return = 0]" + Program() + " /srom 0 /writeall K2026.mem cfg.ini id.eui /log\n")
            .Check([](const TraceLines& trace) {
                std::vector<std::string> order;
                // Counts opens minus closes while walking the trace. It must be 0 at each open, so
                // a controller left open is noticed as soon as the next one is opened.
                int open = 0;
                for (const auto& l : trace) {
                    if (l.kind != "REQ") continue;
                    if (l.name == "OPEN_DEVICE") {
                        EXPECT_EQ(0, open) << "two controllers open at once";
                        ++open;
                        order.push_back(l.fields.at("addr"));
                    }
                    if (l.name == "CLOSE_DEVICE") --open;
                }
                // The bus number is the high byte of the address word, so 04-00-00 appears as
                // 0x0400.
                EXPECT_EQ((std::vector<std::string>{"0x0400", "0x0500", "0x0600"}), order);
            }),
    });
}

// The two failures are treated differently. A mismatch is remembered, the remaining controllers
// are still written, and the run ends with -8. Firmware that does not suit a controller ends the
// run at once with -16, before that controller is opened and before its target lines are printed.
TEST_F(Rom, WriteAllGoesOnAfterAMismatchAndStopsAtAnUnsuitedController)
{
    // The fault applies to the second WRITE_SROM call, which is the controller on bus 5. Giving
    // /erase together with /writeall does not erase twice: the erase text is expected once for
    // each controller.
    Play({
        Scenario("a mismatch at the second controller: the third is written all the same")
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin")
                        .Controller("05-00-00", "rom1.bin")
                        .Controller("06-00-00", "rom2.bin")
                        .Fault({"request = WRITE_SROM", "call = 2", "action = result", "code = 2"}))
            .Args({"/srom", "0", "/erase", "/writeall", "K2026.mem", "cfg.ini", "id.eui"})
            .Gives(-8, T + EraseLines() + WriteLines() + TargetLines(5, 0, 0, 0, 3) +
                           EraseLines() + ProgressLine("Write", {100}) +
                           "\nWrite complete\nERROR::Verify mismatch!\n" + TargetLines(6, 0, 0, 0, 3) +
                           EraseLines() + WriteLines())
            .Leaves("rom0.bin", Image(0))
            .Leaves("rom2.bin", Image(0)),
        // The log names the last controller that passed the check.
        Scenario("a major version 3 suits the TZ4410 only: the TZ4420 is left untouched")
            .With("K3010.mem", Firmware(0x3010))
            .With("rom1.bin", std::vector<uint8_t>(0x8000, 0x33))
            .Config(VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Controller("05-00-00", "rom1.bin",
                                                                                     kTz4420Keys))
            .Args({"/srom", "0", "/writeall", "K3010.mem", "cfg.ini", "/log"})
            .Gives(-16, T + EraseLines() + WriteLines() +
                            "This chip revision is 2.\nSROM ImageFile name is mismatch.\n")
            .Leaves("rom1.bin", std::vector<uint8_t>(0x8000, 0x33))
            .Requests("OPEN_DEVICE", 1)
            .LeavesText("log.txt",
                        "[04:00:00][Return = -16]" + Program() + " /srom 0 /writeall K3010.mem cfg.ini /log\n"),
        Scenario("no controller")
            .Config(VirtualTimeConfig())
            .Args({"/srom", "0", "/writeall", "K2026.mem"})
            .Gives(-6, "Device not found!\n"),
    });
}

// Revisions are checked as each controller is reached, not for all beforehand: the controller
// ahead of the unsuited one is already written when the run stops.
TEST_F(Rom, WriteAllChecksEachRevisionAndSkipsAnEmptyPass)
{
    const std::vector<uint8_t> old(0x8000, 0x44);
    const std::vector<std::string> writeAll = {"/srom", "0", "/writeall", "K2026.mem", "cfg.ini", "id.eui"};
    // The first scenario's message ends in a full stop, unlike the similar one for a refused path
    // under /write, and both are compared literally. In the second scenario the search for TZ4410s
    // comes up empty; that must not end the run as "Device not found!" while TZ4420s are still to
    // come.
    Play({
        Scenario("a revision 4 between two TZ4410s: the first is written, the third is not touched")
            .With("rom2.bin", old)
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin")
                        .Controller("05-00-00", "rom1.bin", {"revision = 4"})
                        .Controller("06-00-00", "rom2.bin"))
            .Args(writeAll)
            .Gives(-16, T + EraseLines() + WriteLines() + "HW Revision error.\n")
            .Leaves("rom0.bin", Image(0))
            .Leaves("rom2.bin", old)
            .Requests("OPEN_DEVICE", 1),
        Scenario("only TZ4420s, one of revision 3: both get the TZ4420 image")
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin", kTz4420Keys)
                        .Controller("05-00-00", "rom1.bin", {"device = 0x0015", "revision = 3"}))
            .Args(writeAll)
            .Gives(0, TargetLines(4, 0, 0, 1, 2) + EraseLines() + WriteLines() + TargetLines(5, 0, 0, 1, 3) +
                          EraseLines() + WriteLines())
            .Leaves("rom0.bin", Image(1))
            .Leaves("rom1.bin", Image(1)),
    });
}

// Covers the forms an entry can take, and that listing changes nothing: no erase and no write
// request may appear.
TEST_F(Rom, ListingShowsWhatEachFlashHolds)
{
    ImageContents bare;
    bare.firmware = Firmware(0x2026);
    std::vector<uint8_t> damaged = Image(0);
    // One flipped bit is enough to fail the block's CRC. The listing then gives the firmware
    // version as None too, although the firmware behind the block is unchanged.
    damaged[41] ^= 0x04; // a setting pair's value
    const auto lines = [](unsigned bus, int variant, unsigned revision) {
        return ListingLines(bus, 0, 0, variant, revision);
    };
    // The first scenario writes rom0.bin and the second lists it without supplying that file, so
    // their order matters. Six controllers are configured but five opened: the one of revision 1
    // gets its heading alone and causes the notice at the very end. The image without a block
    // still shows its version, followed by a single line for the absent settings.
    Play({
        Scenario("one controller written by the utility itself")
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines()),
        Scenario("the listing: written, blank, damaged, firmware only, too old, a TZ4420")
            .With("rom1.bin", std::vector<uint8_t>(0x8000, 0xFF))
            .With("rom2.bin", damaged)
            .With("rom3.bin", ExpectedImage(bare))
            .With("rom5.bin", Image(1))
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin")
                        .Controller("05-00-00", "rom1.bin")
                        .Controller("06-00-00", "rom2.bin")
                        .Controller("07-00-00", "rom3.bin")
                        .Controller("08-00-00", "rom4.bin", {"revision = 1"})
                        .Controller("09-00-00", "rom5.bin", kTz4420Keys))
            .Args({"/srom", "0"})
            .Gives(0, lines(4, 0, 3) + kWrittenImageListing + lines(5, 0, 3) + "     FW Version : None\n" +
                          lines(6, 0, 3) +
                          "     VCD CRC Error\n     FW Version : None\n"
                          "     PCI Subsystem Vendor ID : None\n     PCI Subsystem ID : None\n" +
                          lines(7, 0, 3) +
                          "     FW Version : 2.0.2.6\n"
                          "     None:ini file information is not found in ROM image.\n\n" +
                          lines(8, 0, 1) + lines(9, 1, 2) + kWrittenImageListing +
                          "\nThis tool is for TZ4410(Revision 2 & 3) and TZ4420(Revision 2).\n"
                          "Norvane Electronics release appropriate tool for the chip revision.\n")
            .Requests("OPEN_DEVICE", 5) // not the revision 1 controller
            .Requests("WRITE_SROM", 0)
            .Requests("ERASE_SROM", 0),
    });
}

// FF-1F-07 is the address word 0xFFFF: a controller there ahead of another on
// the bus is written, verified, dumped, listed and erased like any other, each
// time closed again, so the one after it can still be opened.
TEST_F(Rom, ControllerAtFF1F07IsUsedAndClosedLikeAnyOther)
{
    // FF-1F-07 is configured first and also listed first below, ahead of 04-00-00: the listing
    // keeps the order of the configuration, whereas write-all goes by address.
    const EmuConfig bus =
        VirtualTimeConfig().Controller("FF-1F-07", "romF.bin").Controller("04-00-00", "rom0.bin");
    // Bus 0xFF is the high byte, device 0x1F shifted left by three gives 0xF8, and function 7
    // fills the low bits, so the address word is 0xFFFF with no bit left clear.
    const std::string target = TargetLines(0xFF, 0x1F, 7, 0, 3);
    const std::vector<std::string> at = {"/srom", "0", "/address", "FF-1F-07"};
    // Shared by the scenarios that address this one controller. The sizes are asserted before the
    // elements are used, and the close must also have succeeded, since a close that was sent but
    // refused would leave the controller open.
    auto openedOnce = [](const TraceLines& trace) {
        auto opens = testutil::Select(trace, "REQ", "OPEN_DEVICE");
        auto closes = testutil::Select(trace, "REQ", "CLOSE_DEVICE");
        ASSERT_EQ(1u, opens.size());
        ASSERT_EQ(1u, closes.size());
        EXPECT_EQ("0xFFFF", opens[0].fields.at("addr"));
        EXPECT_EQ("0xFFFF", closes[0].fields.at("addr"));
        EXPECT_TRUE(closes[0].ok);
    };
    const std::string p = Program();
    // The scenarios form a chain: the first writes romF.bin, the next three read it back, and the
    // erase comes last because it destroys what they need. rom0.bin is supplied once at the start
    // and compared at the end, which shows that no step in between touched the other controller.
    Play({
        Scenario("write")
            .With("romF.bin", std::vector<uint8_t>(0x8000, 0x00))
            .With("rom0.bin", Image(0))
            .Config(bus)
            .Args(With(at, {"/write", "K2026.mem", "cfg.ini", "id.eui"}))
            .Gives(0, target + EraseLines() + WriteLines())
            .Leaves("romF.bin", Image(0))
            .Check(openedOnce),
        Scenario("verify")
            .Config(bus)
            .Args(With(at, {"/verify", "K2026.mem", "cfg.ini", "id.eui"}))
            .Gives(0, target + ProgressLine("Verify", {100}) + "\nVerify complete\n")
            .Check(openedOnce),
        Scenario("dump")
            .Config(bus)
            .Args(With(at, {"/dump", "out.bin"}))
            .Gives(0, target + ProgressLine("Read", {100}) + "\nDump complete\n")
            .Leaves("out.bin", Image(0))
            .Check(openedOnce),
        Scenario("listing: both controllers, each opened and closed")
            .Config(bus)
            .Args({"/srom", "0"})
            .Gives(0, ListingLines(0xFF, 0x1F, 7, 0, 3) + kWrittenImageListing + ListingLines(4, 0, 0, 0, 3) +
                          kWrittenImageListing)
            .Requests("OPEN_DEVICE", 2)
            .Requests("CLOSE_DEVICE", 2),
        Scenario("erase, logged without an address")
            .Config(bus)
            .Args(With(at, {"/erase", "/log"}))
            .Gives(0, target + EraseLines())
            .Leaves("romF.bin", std::vector<uint8_t>(0x8000, 0xFF))
            .Leaves("rom0.bin", Image(0))
            .LeavesText("log.txt", "[--:--:--][Return = 0]" + p + " /srom 0 /address FF-1F-07 /erase /log\n")
            .Check(openedOnce),
    });
}

// Each slot is listed as an entry of its own, and each absent ID gets its own message. This
// differs from a flash with no block at all, where one line reports the missing ini information.
TEST_F(Rom, ListingShowsBothSlotsAndMissingIds)
{
    // Slot 0: a block with the vendor ID only; slot 1 (from 16 KiB, the slot
    // size of this part): a block with EUI-64 pairs only, whose first pair is
    // not taken as an EUI-64 byte.
    const std::vector<uint8_t> slot0 = Concat(ConfigBlock({{0x00, 0x34}, {0x01, 0x12}}), Firmware(0x2026));
    // Eight pairs, 0x04 to 0x0B, without any vendor or subsystem ID. The expected text for this
    // slot has no EUI-64 line either. Firmware(0x3101) makes the slot recognisable as version
    // 3.1.0.1.
    const std::vector<uint8_t> slot1 =
        Concat(ConfigBlock({{0x04, 0xAA}, {0x05, 0x11}, {0x06, 0x22}, {0x07, 0x33}, {0x08, 0x44}, {0x09, 0x55},
                            {0x0A, 0x66}, {0x0B, 0x77}}),
               Firmware(0x3101));
    // The second block starts exactly at 0x4000. At another offset it would not lie at the start
    // of a slot, where the listing is expected to find it.
    const std::vector<uint8_t> flash = testutil::FlashContents({{0, slot0}, {0x4000, slot1}});
    Play({
        Scenario("a vendor ID only, then EUI-64 pairs only")
            .With("rom0.bin", flash)
            .Args({"/srom", "0"})
            .Gives(0, ListingLines(4, 0, 0, 0, 3) +
                          "     FW Version : 2.0.2.6\n"
                          "     PCI Subsystem Vendor ID : 0x1234\n"
                          "     PCI Subsystem ID : None:SSID information is not found in ROM image\n"
                          "\n"
                          "     FW Version : 3.1.0.1\n"
                          "     PCI Subsystem Vendor ID : None:SSVID information is not found in ROM image\n"
                          "     PCI Subsystem ID : None:SSID information is not found in ROM image\n"
                          "\n")
            .Leaves("rom0.bin", flash),
    });
}

} // namespace
