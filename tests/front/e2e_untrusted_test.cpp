// End to end: what a production line cannot trust. Firmware files that come
// from elsewhere, drivers whose answers never settle or say more than they
// hold, flash parts slower and larger than ours, and signals that arrive in
// the worst places or were set aside by the caller. Each run must end in the
// truth, and end.
#include <csignal>
#include <string>
#include <vector>

#include "e2e_support.h"

using namespace e2e;

namespace {

const std::string T = TargetLines(4, 0, 0, 0, 3);
const std::vector<std::string> kVerify = {"/srom", "0", "/verify", "K2026.mem", "cfg.ini", "id.eui"};
const std::vector<std::string> kWriteAll = {"/srom", "0", "/writeall", "K2026.mem", "cfg.ini"};

// One controller at 04-00-00 on rom0.bin with the keys and the fault (none
// when empty).
EmuConfig One(const std::vector<std::string>& keys = {}, const std::vector<std::string>& fault = {})
{
    EmuConfig config = VirtualTimeConfig().Controller("04-00-00", "rom0.bin", keys);
    if (!fault.empty()) config.Fault(fault);
    return config;
}

// The same whose reads and writes answer "still running" once before they end,
// so that a signal at the first status poll comes before the last.
EmuConfig OneBusy(const std::vector<std::string>& fault)
{
    return One({}, fault).Emulator("busy_polls = 1");
}

class Untrusted : public ProgramTest {
protected:
    const std::vector<uint8_t> before = testutil::Pattern(0x8000, 7); // no valid slot

    void SetUp() override { WriteBoardInputs(); }
};

TEST_F(Untrusted, FirmwareWithoutItsSignatureIsNeverWritten)
{
    // Its version pointer gives a version that suits the controller, but
    // the program's own listing would not recognise it as firmware.
    std::vector<uint8_t> unsigned_ = Firmware(0x2026);
    unsigned_[0] = 0x00;
    unsigned_[1] = 0x00;
    const std::string refused = "ROM Image file signature error!\n";
    Play({
        Scenario("/write")
            .With("rom0.bin", before)
            .With("K2026.mem", unsigned_)
            .Config(One())
            .Args(kWrite)
            .Gives(-7, T + refused)
            .LeavesUntouched("rom0.bin"),
        Scenario("/writeall")
            .Config(One())
            .Args(kWriteAll)
            .Gives(-7, refused)
            .Leaves("rom0.bin", before)
            .Requests("OPEN_DEVICE", 0),
        Scenario("/verify reads nothing")
            .Config(One())
            .Args(kVerify)
            .Gives(-7, T + refused)
            .Requests("READ_SROM", 0),
    });
}

TEST_F(Untrusted, FirmwareRenamedAfterTheImageWasBuiltIsNotTheOneChecked)
{
    // A TZ4420 and a TZ4410 firmware (major version 3) at K3026.mem. Right
    // after the image build opened it, another account renames a TZ4420
    // firmware (major version 2) over that name: the check must see the
    // firmware that went into the image, which does not suit a TZ4420.
    const std::string T20 = TargetLines(4, 0, 0, 1, 2);
    const std::string mismatch = "This chip revision is 2.\nSROM ImageFile name is mismatch.\n";
    const EmuConfig renamed = VirtualTimeConfig()
                                  .Controller("04-00-00", "rom0.bin", kTz4420Keys)
                                  .Fault(testutil::RenameAtOpen("K3026.mem", 1, "other.mem", "K3026.mem"));
    Play({
        Scenario("/write")
            .With("rom0.bin", before)
            .With("K3026.mem", Firmware(0x3026))
            .With("other.mem", Firmware(0x2026))
            .Config(renamed)
            .Args({"/srom", "0", "/write", "K3026.mem", "cfg.ini"})
            .Gives(-16, T20 + mismatch)
            .LeavesUntouched("rom0.bin")
            .Leaves("K3026.mem", Firmware(0x2026)), // the rename did happen
        Scenario("/writeall")
            .With("K3026.mem", Firmware(0x3026))
            .With("other.mem", Firmware(0x2026))
            .Config(renamed)
            .Args({"/srom", "0", "/writeall", "K3026.mem", "cfg.ini"})
            .Gives(-16, mismatch)
            .LeavesUntouched("rom0.bin"),
    });
}

TEST_F(Untrusted, ACountThatNeverSettlesEndsTheSearch)
{
    // Controller k appears at the k-th enumeration call, so every call counts
    // one more than the call before: the sizing gives up after 17 calls.
    EmuConfig growing = VirtualTimeConfig();
    for (int k = 1; k <= 20; ++k) {
        char address[16];
        std::snprintf(address, sizeof address, "%02X-00-00", k);
        growing.Controller(address, {"present_from = " + std::to_string(k)});
    }
    EmuConfig interrupted = growing;
    interrupted.Fault(testutil::SignalFault("FIND_DEVICE", 3, "SIGTERM"));
    Play({
        Scenario("the listing")
            .Config(growing)
            .Args({})
            .Gives(-6, "Device Enumration Error! (-18)\n")
            .Requests("FIND_DEVICE", 17),
        Scenario("/write, logged without a target")
            .Config(growing)
            .Args(With(kWrite, {"/log"}))
            .Gives(-6, "Device Enumration Error! (-18)\n")
            .Requests("FIND_DEVICE", 17)
            .LeavesText("log.txt", "[--:--:--][Return = -6]" + Program() +
                                       " /srom 0 /write K2026.mem cfg.ini id.eui /log\n"),
        Scenario("a signal between two calls is acted on there")
            .Config(interrupted)
            .Args(kDump)
            .KilledBy(SIGTERM, "Interrupted (signal 15)\n")
            .Requests("FIND_DEVICE", 3),
    });
}

TEST_F(Untrusted, AnEnumerationThatCountsMoreThanItDescribesFails)
{
    // The driver counts two controllers and describes one: no heap byte
    // becomes a controller.
    const EmuConfig counted = One().Fault(testutil::CountFault(0, 2));
    Play({
        Scenario("the listing").Config(counted).Args({}).Gives(-6, "Device Enumration Error! (-11)\n"),
        Scenario("/dump opens nothing")
            .Config(counted)
            .Args(kDump)
            .Gives(-6, "Device Enumration Error! (-11)\n")
            .Requests("OPEN_DEVICE", 0)
            .LeavesNo("out.bin"),
    });
}

TEST_F(Untrusted, ASignalThatInterruptsADriverWaitIsNoFailure)
{
    // The driver's waits are interruptible: a handler without SA_RESTART
    // would make a request fail with EINTR, having done nothing.
    const std::vector<uint8_t> image = BoardImage();
    Play({
        Scenario("inside the change: the erase is served and the write runs to its end")
            .With("rom0.bin", before)
            .Config(One({}, testutil::InterruptingSignal("ERASE_SROM", 1, "SIGINT")))
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image)
            .Requests("ERASE_SROM", 1),
        Scenario("inside the change: a status poll of the write")
            .With("rom0.bin", before)
            .Config(OneBusy(testutil::InterruptingSignal("WRITE_STATUS", 3, "SIGTERM")))
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines({50, 100}))
            .Leaves("rom0.bin", image),
        Scenario("outside it: the read's poll is served, then the run ends by the signal")
            .With("rom0.bin", before)
            .Config(OneBusy(testutil::InterruptingSignal("READ_STATUS", 1, "SIGTERM")))
            .Args(kDump)
            .KilledBy(SIGTERM, T + ProgressLine("Read", {50}) + "\nInterrupted (signal 15)\n")
            .Check([](const TraceLines& trace) {
                EXPECT_TRUE(testutil::StateLines(trace, "interrupted").empty());
            }),
        Scenario("outside it: the identification")
            .With("rom0.bin", before)
            .Config(One({}, testutil::InterruptingSignal("GET_SROM_ID", 1, "SIGHUP")))
            .Args(kDump)
            .KilledBy(SIGHUP, T + "Interrupted (signal 1)\n"),
    });
}

TEST_F(Untrusted, LargerAndSlowerFlashParts)
{
    // The driver counts the erase over the whole part; the line over the image.
    const std::string erased(0x400000, '\xFF');
    Play({
        Scenario("a 128 KiB part's erase shows 100 %, not 400 %")
            .With("rom0.bin", std::vector<uint8_t>(0x20000, 0x12))
            .Config(One({"flash_size = 0x20000"}))
            .Args({"/srom", "0", "/erase"})
            .Gives(0, T + EraseLines())
            .Leaves("rom0.bin", std::vector<uint8_t>(0x20000, 0xFF)),
        Scenario("a 4 MiB part whose chip erase takes 65 s")
            .With("rom0.bin", std::vector<uint8_t>(0x400000, 0x12))
            .Config(One({"flash_size = 0x400000", "chip_erase_ms = 65000"}).Emulator("timing = part"))
            .Args({"/srom", "0", "/erase"})
            .Gives(0, T + EraseLines())
            .Leaves("rom0.bin", std::vector<uint8_t>(erased.begin(), erased.end()))
            .Check([](const TraceLines& trace) {
                const auto polls = testutil::Select(trace, "REQ", "WRITE_STATUS");
                ASSERT_FALSE(polls.empty());
                EXPECT_GE(polls.back().t - trace[First(trace, "ERASE_SROM")].t, 65000000LL);
            }),
    });
}

TEST_F(Untrusted, SignalsInTheIdentificationFallbackAndSignalsSetAside)
{
    // A part that does not identify itself is looked up in its stored
    // configuration: a signal in that walk ends the run by it.
    const std::vector<uint8_t> written = testutil::FlashContents({{0, Firmware(0x2026)}});
    testutil::RunOptions nohup, background;
    nohup.ignored = {SIGHUP};
    background.ignored = {SIGINT, SIGQUIT};
    Play({
        Scenario("SIGTERM in the walk of a part without an ID")
            .With("rom0.bin", written)
            .Config(One({"flash_id = none"}, testutil::SignalFault("READ_STATUS", 2, "SIGTERM")))
            .Args(kDump)
            .KilledBy(SIGTERM, T + "Interrupted (signal 15)\n")
            .LeavesNo("out.bin"),
        Scenario("under nohup, SIGHUP stays ignored: the dump completes")
            .With("rom0.bin", before)
            .Config(OneBusy(testutil::SignalFault("READ_STATUS", 1, "SIGHUP")))
            .Args(kDump)
            .Under(nohup)
            .Gives(0, T + ProgressLine("Read", {50, 100}) + "\nDump complete\n")
            .Leaves("out.bin", before),
        Scenario("in a background job, SIGINT and SIGQUIT stay ignored")
            .With("rom0.bin", before)
            .Config(OneBusy(testutil::SignalFault("READ_STATUS", 1, "SIGINT"))
                        .Fault(testutil::SignalFault("READ_STATUS", 2, "SIGQUIT")))
            .Args(kDump)
            .Under(background)
            .Gives(0, T + ProgressLine("Read", {50, 100}) + "\nDump complete\n"),
        Scenario("an ignored SIGHUP does not stop SIGTERM")
            .With("rom0.bin", before)
            .Config(OneBusy(testutil::SignalFault("READ_STATUS", 1, "SIGTERM")))
            .Args(kDump)
            .Under(nohup)
            .KilledBy(SIGTERM, T + ProgressLine("Read", {50}) + "\nInterrupted (signal 15)\n"),
    });
}

} // namespace
