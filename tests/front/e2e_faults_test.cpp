// End to end: a driver that refuses a request, reports a failure, never ends
// an operation or delivers short; and input files that cannot be used. Each
// case checks the message, the exit code and the clean-up.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

using namespace e2e;
using testutil::WriteBytes;
using testutil::WriteFile;

namespace {

// The file arguments follow the order firmware, configuration, EUI-64. Tests compare whole
// argument vectors, so a verify is told from a dump by its words, not by a flag.
const std::vector<std::string> kVerify = {"/srom", "0", "/verify", "K2026.mem", "cfg.ini", "id.eui"};
const std::vector<std::string> kWriteAll = {"/srom", "0", "/writeall", "K2026.mem", "cfg.ini"};

// The lines for the opened controller, which a run prints before it first opens the device. The
// leading 4 goes with address 04-00-00; the listing test passes 5 for 05-00-00. A row whose output
// lacks T failed during enumeration.
const std::string T = TargetLines(4, 0, 0, 0, 3);

// The driver refuses the call-th call of request (0: every call) with error 87.
std::vector<std::string> Refuse(const std::string& request, int call = 0)
{
    // Error 87 reaches the user as a library code: -11 when the refused request is FIND_DEVICE,
    // -15 for the other requests the tables refuse and report. The number 87 itself is not printed
    // in these rows.
    return testutil::Refusal(request, call, 87);
}

// One run with at most one injected fault. The rows are plain data; Rows() turns them into
// scenarios and adds the checks they have in common.
struct FaultRow {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> fault; // empty: none
    int code;
    std::string out;
    // Must be true as soon as an erase or write is requested, even one the driver refuses, because
    // false makes Rows() demand that rom0.bin stays byte for byte the same.
    bool touchesFlash; // an erase or a write is requested
};

// How often every run of a table asks for external ROM access on and off.
struct AccessRequests {
    // Exact counts over a whole run, not minimums: {0, 1} means access is switched off once
    // although it was never switched on.
    int on, off;
};

// Shared ground for the fault tables: the input files are written once per test, while the flash
// contents and the emulator configuration are set again for each row of Rows().
class Faults : public ProgramTest {
protected:
    // 32768 bytes, the full size of the part. The filler differs from the erased value 0xFF, so an
    // unwanted erase shows up in the untouched check, and a listing finds no firmware version in
    // it.
    const std::vector<uint8_t> before = std::vector<uint8_t>(0x8000, 0x5A); // no valid slot

    void SetUp() override { WriteBoardInputs(); }

    // The rows as runs, each over rom0.bin as before holds it: the flash
    // untouched where a row asks for no erase or write, a dump's file there
    // only when the dump succeeds, and access switched so often when given.
    std::vector<Scenario> Rows(const std::vector<FaultRow>& rows, const AccessRequests* access = nullptr) const
    {
        std::vector<Scenario> scenarios;
        for (const auto& row : rows) {
            // Built anew for each row, so that a fault does not carry over into the next run.
            EmuConfig conf = VirtualTimeConfig().Controller("04-00-00", "rom0.bin");
            if (!row.fault.empty()) conf.Fault(row.fault);
            // The flash is put back to the filler each time, since an earlier row may have erased
            // or written it.
            Scenario s =
                Scenario(row.what).With("rom0.bin", before).Config(conf).Args(row.args).Gives(row.code, row.out);
            // A null pointer means the table makes no claim about access switching, which is
            // different from claiming zero requests.
            if (access) s.SwitchesAccess(access->on, access->off);
            if (!row.touchesFlash) s.LeavesUntouched("rom0.bin");
            // The arguments are compared by value, so a row gets the out.bin check only if it uses
            // exactly kDump.
            if (row.args == kDump) {
                // The outcome is copied into the lambda because the check runs later, in Play(),
                // when the loop's row is gone and a table passed as a temporary may be gone too.
                // The fixture pointer stays valid, as Play() runs inside the test.
                s.Check([this, dumped = row.code == 0](const TraceLines&) {
                    EXPECT_EQ(dumped, testutil::FileExists(Path("out.bin"))) << "out.bin";
                });
            }
            scenarios.push_back(std::move(s));
        }
        return scenarios;
    }
};

TEST_F(Faults, RefusedRequestsOfAWrite)
{
    // E and W are the output of a completed erase and a completed write. In the rows they show how
    // far a run came: T + E before an error means the erase had ended and the write had not.
    const std::string E = EraseLines();
    const std::string W = WriteLines();
    // The call numbers depend on the order of status requests in a write: WRITE_STATUS call 1 is
    // the library's own wait for the erase, call 2 the erase progress poll, call 3 the first write
    // progress poll. An added or dropped poll shifts these rows onto another phase. Exit codes
    // differ by phase too: a refused write start gives -1, a refused write poll -5.
    Play(Rows({
        {"enumeration", kWrite, Refuse("FIND_DEVICE"), -6, "Device Enumration Error! (-11)\n", false},
        {"enumeration, second call", kWrite, Refuse("FIND_DEVICE", 2), -6,
         "Device Enumration Error! (-11)\n", false},
        {"open", kWrite, Refuse("OPEN_DEVICE"), -1, T + "Can't open device! (-15)\n", false},
        {"identification", kWrite, Refuse("GET_SROM_ID"), -1,
         T + "Can't get Serial ROM Information (-15)\n", false},
        {"ROM parameter", kWrite, Refuse("SET_SROM_ID"), -1,
         T + "Can't set Serial ROM Information!\nCan't get Serial ROM Information (-15)\n", false},
        {"erase start", kWrite, Refuse("ERASE_SROM"), -5, T + "Serial ROM erase error (-15)\n", true},
        {"erase wait in the library", kWrite, Refuse("WRITE_STATUS", 1), -5,
         T + "Serial ROM erase error (-15)\n", true},
        {"erase progress poll", kWrite, Refuse("WRITE_STATUS", 2), -5,
         T + "Erase Serial ROM....  0% \nSerial ROM erase error (-15)\n", true},
        {"access on, not looked at", kWrite, Refuse("EXTROM_ENABLE"), 0, T + E + W, true},
        {"write start", kWrite, Refuse("WRITE_SROM"), -1, T + E + "Serial ROM write error (-15)\n",
         true},
        {"write progress poll", kWrite, Refuse("WRITE_STATUS", 3), -5,
         T + E + "Write Serial ROM....  0% \nSerial ROM write error (-15)\n", true},
        {"write status word fails", kWrite,
         {"request = WRITE_STATUS", "call = 3", "action = status", "word = 0x00020000"}, -5,
         T + E + "Write Serial ROM....  0% \nSerial ROM write error (-1)\n", true},
        {"access off, not looked at", kWrite, Refuse("EXTROM_DISABLE"), 0, T + E + W, true},
        {"one refused result code counts as none yet", kWrite, Refuse("WRITE_RESULT", 1), 0, T + E + W,
         true},
        {"close, not reported", kWrite, Refuse("CLOSE_DEVICE"), 0, T + E + W, true},
    }));
}

TEST_F(Faults, RefusedRequestsOfReads)
{
    // The 0% line is printed before the first status poll, so it appears when a poll or a data
    // fetch fails. A refused READ_SROM fails earlier and shows no progress line.
    const std::string readFailed = "Read Serial ROM....  0% \nSerial ROM read error (-15)\n";
    const std::string verifyFailed = "Verify Serial ROM....  0% \nSerial ROM read error (-15)\n";
    // Each read is switched on once and off once, before the close.
    const AccessRequests onceEach = {1, 1};
    // The counts of one on and one off hold even for a refused READ_SROM: access is already on
    // when the read is started, so the failing path still has to switch it off.
    Play(Rows({
        {"dump read start", kDump, Refuse("READ_SROM"), -5, T + "Serial ROM read error (-15)\n", false},
        {"dump status poll", kDump, Refuse("READ_STATUS"), -5, T + readFailed, false},
        {"dump data fetch", kDump, Refuse("READ_DATA"), -5, T + readFailed, false},
        {"dump read of an unidentified part", kDump,
         {"request = READ_STATUS", "action = status", "word = 0xFFF60000"}, -5,
         T + "Read Serial ROM....  0% \nSerial ROM read error (-55)\n", false},
        {"verify read start", kVerify, Refuse("READ_SROM"), -5, T + "Serial ROM read error (-15)\n",
         false},
        {"verify status poll", kVerify, Refuse("READ_STATUS"), -5, T + verifyFailed, false},
        {"verify data fetch", kVerify, Refuse("READ_DATA"), -5, T + verifyFailed, false},
    }, &onceEach));
}

TEST_F(Faults, RefusedRequestsOfWriteAllAndListing)
{
    const std::string E = EraseLines();
    const std::string L = ListingLines(4, 0, 0, 0, 3);
    // The listing prints the controller before it asks for the next one, so refusing FIND_DEVICE
    // call 3 still leaves the first controller's lines and version in the output. In a write,
    // refusing call 2 stops the run before T.
    std::vector<Scenario> rows = Rows({
        {"write-all open", kWriteAll, Refuse("OPEN_DEVICE"), -1, T + "Can't open device! (-15)\n", false},
        {"write-all identification", kWriteAll, Refuse("GET_SROM_ID"), -1,
         T + "Can't get Serial ROM Information (-15)\n", false},
        {"write-all erase", kWriteAll, Refuse("ERASE_SROM"), -5, T + "Serial ROM erase error (-15)\n",
         true},
        {"write-all write start", kWriteAll, Refuse("WRITE_SROM"), -1,
         T + E + "Serial ROM write error (-15)\n", true},
        {"write-all write poll", kWriteAll, Refuse("WRITE_STATUS", 3), -5,
         T + E + "Write Serial ROM....  0% \nSerial ROM write error (-15)\n", true},
        {"listing enumeration", {"/srom", "0"}, Refuse("FIND_DEVICE", 3), -6,
         L + "     FW Version : None\nDevice Enumration Error! (-11)\n", false},
        {"listing identification", {"/srom", "0"}, Refuse("GET_SROM_ID"), -1,
         L + "Can't get Serial ROM Information (-15)\n", false},
        {"listing read of the stored images", {"/srom", "0"}, Refuse("READ_SROM"), -1,
         L + "Can't get device information! (-15)\n", false},
    });
    // Added by hand because Rows() configures a single controller. The fault is tied to 04-00-00
    // alone, so 05-00-00 is still listed in full, yet the exit code stays -1 from the first one.
    // Error 35 on opening comes out as -13, where 87 gives -15.
    rows.push_back(Scenario("a controller that cannot be opened does not stop the listing")
                       .With("rom0.bin", before)
                       .Config(VirtualTimeConfig()
                                   .Controller("04-00-00", "rom0.bin")
                                   .Controller("05-00-00", "rom1.bin")
                                   .Fault({"request = OPEN_DEVICE", "controller = 04-00-00", "action = refuse",
                                           "error = 35"}))
                       .Args({"/srom", "0"})
                       .Gives(-1, L + "Can't open device! (-13)\n" + ListingLines(5, 0, 0, 0, 3) +
                                      "     FW Version : None\n"));
    Play(rows);
}

TEST_F(Faults, InputFilesThatCannotBeUsed)
{
    WriteFile(Path("bad.ini"), "[SubSystemVendorID]\n1234\n"); // no SSID
    WriteFile(Path("bad.eui"), "00-11-22\n");
    WriteBytes(Path("K2short.mem"), {0xAA, 0x55, 0x00, 0x00, 0x10});
    // 0x8000 bytes of firmware already fill the 32768-byte part on their own.
    WriteBytes(Path("K2big.mem"), Firmware(0x2026, 0x8000)); // no room for the block
    // Names that are not regular files: a device behind a symbolic link, a
    // FIFO nobody writes to (opening it must not wait), a directory.
    ASSERT_EQ(0, ::symlink("/dev/urandom", Path("K2rand.mem").c_str()));
    ASSERT_EQ(0, ::mkfifo(Path("fifo.ini").c_str(), 0600));
    ASSERT_EQ(0, ::mkdir(Path("dir.eui").c_str(), 0700));
    // Sparse files of 2 and 4 GiB and a little: too big on a 32-bit build as on
    // a 64-bit one, however the size is held.
    static_assert(sizeof(off_t) == 8, "tests built with 64-bit file offsets");
    // Each size is 1024 bytes past a limit. Held in a signed 32-bit number, 0x80000400 turns
    // negative; cut to 32 bits, 0x100000400 becomes 0x400, or 1024, and would pass for a small
    // file. Either slip would let the file through the size check.
    const std::pair<const char*, off_t> huge[] = {{"K2over2g.mem", 0x80000400LL},
                                                  {"K2over4g.mem", 0x100000400LL}};
    // The real firmware is written first, so that the size is the only thing wrong with the file.
    // truncate() then extends it with a hole that reads as zeros, without storing gigabytes.
    for (const auto& file : huge) {
        WriteBytes(Path(file.first), Firmware(0x2026));
        ASSERT_EQ(0, ::truncate(Path(file.first).c_str(), file.second)) << file.first;
    }
    const auto write = [](const std::vector<std::string>& files) { return With({"/srom", "0", "/write"}, files); };
    // A failed build or version read switches access off before the close,
    // never on.
    const AccessRequests offOnly = {0, 1};
    // A name that is not a regular file gives the same code as a missing one: -41 for firmware,
    // -43 for the configuration, -45 for the EUI-64, each with exit code -7. Unusable contents
    // have their own codes, such as -10 and -11. All rows end before an erase, so the flash must
    // be unchanged.
    Play(Rows({
        {"firmware missing", write({"K9.mem"}), {}, -7, T + "Update SROM Image error (-41)\n", false},
        {"configuration missing", write({"K2026.mem", "none.ini"}), {}, -7,
         T + "Update SROM Image error (-43)\n", false},
        {"configuration incomplete", write({"K2026.mem", "bad.ini"}), {}, -10,
         T + "Update SROM Image error (-44)\n", false},
        {"EUI-64 missing", write({"K2026.mem", "cfg.ini", "none.eui"}), {}, -7,
         T + "Update SROM Image error (-45)\n", false},
        {"EUI-64 malformed", write({"K2026.mem", "cfg.ini", "bad.eui"}), {}, -11,
         T + "Update SROM Image error (-46)\n", false},
        {"image too big", write({"K2big.mem", "cfg.ini"}), {}, -2, T + "Update SROM Image error (-16)\n",
         false},
        {"firmware over 2 GiB", write({"K2over2g.mem", "cfg.ini"}), {}, -2,
         T + "Update SROM Image error (-16)\n", false},
        {"firmware over 4 GiB", write({"K2over4g.mem"}), {}, -2, T + "Update SROM Image error (-16)\n", false},
        {"firmware too short for its version", write({"K2short.mem"}), {}, -7,
         T + "ROM Image file is too short for its version pointer!\n", false},
        {"firmware names a device", write({"K2rand.mem"}), {}, -7, T + "Update SROM Image error (-41)\n",
         false},
        {"configuration names a FIFO", write({"K2026.mem", "fifo.ini"}), {}, -7,
         T + "Update SROM Image error (-43)\n", false},
        {"EUI-64 names a directory", write({"K2026.mem", "cfg.ini", "dir.eui"}), {}, -7,
         T + "Update SROM Image error (-45)\n", false},
    }, &offOnly));
}

TEST_F(Faults, OperationsThatNeverEndAreGivenUp)
{
    // Takes the request that starts the operation, not the one that polls it: the start is
    // accepted and the polls then never see an end.
    const auto hang = [](const std::string& request) {
        return VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Fault({"request = " + request, "action = hang"});
    };
    const std::string readGivenUp = "\nSerial ROM read timed out: no end after 600 polls\n";
    // The progress output between the first 0% and the timeout is not spelled out, hence GivesEnds
    // with a beginning and an end. The erase prints no progress, as the library gives up first;
    // 6000 polls in 10 minutes is one each 100 ms.
    Play({
        Scenario("a write: 600 polls, no result code, access off before the close")
            .Config(hang("WRITE_SROM"))
            .Args(kWrite)
            .GivesEnds(-5, T + EraseLines() + "Write Serial ROM....  0% \r",
                       "\nSerial ROM write timed out: no end after 600 polls\n")
            .Requests("WRITE_RESULT", 0)
            .Check([](const TraceLines& trace) {
                // Counting starts at the write request because the erase before it also polls with
                // WRITE_STATUS, and those polls would push a count over the whole run past 600.
                const int write = First(trace, "WRITE_SROM");
                // Stops here if no write was requested: a negative index would turn into a huge
                // size_t in the loop below and the count would be a misleading 0.
                ASSERT_GE(write, 0);
                int polls = 0;
                for (size_t i = write; i < trace.size(); ++i)
                    polls += trace[i].kind == "REQ" && trace[i].name == "WRITE_STATUS";
                EXPECT_EQ(600, polls);
            })
            .Check(ExpectAccessOffBeforeClose),
        Scenario("the read of a dump")
            .Config(hang("READ_SROM"))
            .Args(kDump)
            .GivesEnds(-5, T + "Read Serial ROM....  0% \r", readGivenUp)
            .Requests("READ_STATUS", 600)
            .LeavesNo("out.bin"),
        Scenario("the read of a verify")
            .Config(hang("READ_SROM"))
            .Args(kVerify)
            .GivesEnds(-5, T + "Verify Serial ROM....  0% \r", readGivenUp),
        Scenario("an erase, which the library waits for and gives up on itself after 10 minutes")
            .Config(hang("ERASE_SROM"))
            .Args({"/srom", "0", "/erase"})
            .Gives(-5, T + "Serial ROM erase timed out: no end after 6000 polls\n")
            .Requests("WRITE_STATUS", 6000),
    });
}

TEST_F(Faults, ShortReadsAreFailures)
{
    std::vector<uint8_t> flash(0x8000);
    // Since 13 is odd, any 256 neighbouring bytes are all different; byte 20 holds 260 mod 256 =
    // 4.
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 13);
    // The 16 is the number of bytes held back, not the number delivered: 32768 - 16 = 32752 for
    // the dump and 16384 - 16 = 16368 for the verify.
    const EmuConfig shortReads = VirtualTimeConfig().Controller("04-00-00", "rom0.bin").Fault(
        {"request = READ_SROM", "action = short", "bytes = 16"});
    // Progress stops at 99 because the percentage is rounded down: 32752 of 32768 is 99.95%, 16368
    // of 16384 is 99.90%. The verify must report the short read and not a mismatch, although this
    // flash does not hold the image.
    Play({
        Scenario("a dump")
            .With("rom0.bin", flash)
            .Config(shortReads)
            .Args(kDump)
            .Gives(-5, T + ProgressLine("Read", {99}) + "\nSerial ROM read error: 32752 of 32768 bytes read\n")
            .LeavesNo("out.bin"),
        Scenario("a verify")
            .Config(shortReads)
            .Args(kVerify)
            .Gives(-5, T + ProgressLine("Verify", {99}) + "\nSerial ROM read error: 16368 of 16384 bytes read\n"),
    });
}

TEST_F(Faults, ALinkAtTheDumpNameIsReplacedNotWrittenThrough)
{
    // A link to a device that fails every write: the dump takes the name and
    // the device is never written.
    ASSERT_EQ(0, ::symlink("/dev/full", Path("full.bin").c_str()));
    // Patterned contents, so that the file at the dump's name can be matched against the flash
    // byte for byte.
    const std::vector<uint8_t> flash = testutil::Pattern(0x8000, 11);
    Play({
        Scenario("a link to /dev/full")
            .With("rom0.bin", flash)
            .Args({"/srom", "0", "/dump", "full.bin"})
            .Gives(0, T + ProgressLine("Read", {100}) + "\nDump complete\n")
            .Leaves("full.bin", flash)
            .Check([this](const TraceLines&) {
                // lstat() looks at the name itself. stat() would follow a link left in place and
                // describe its target, so it could not tell a replaced link from one that was
                // written through.
                struct stat st;
                ASSERT_EQ(0, ::lstat(Path("full.bin").c_str(), &st));
                EXPECT_TRUE(S_ISREG(st.st_mode));
            }),
    });
}

} // namespace
