// End to end: what a production line does to a run. Signals (raised by the
// emulator as a request arrives, so that they land exactly and take no real
// time), output into a pipe nobody reads, a file size limit, standard
// descriptors closed by the caller, and arguments that would forge a log line.
#include <csignal>
#include <string>
#include <vector>

#include "e2e_support.h"

using namespace e2e;

namespace {

const std::string T = TargetLines(4, 0, 0, 0, 3);
const std::string kListing = ListingLines(4, 0, 0, 0, 3);

// One controller at 04-00-00 on rom0.bin with the fault (none when empty),
// polls answering "still running" busy times first.
EmuConfig OneWith(const std::vector<std::string>& fault, int busy = 0)
{
    EmuConfig config =
        VirtualTimeConfig().Emulator("busy_polls = " + std::to_string(busy)).Controller("04-00-00", "rom0.bin");
    if (!fault.empty()) config.Fault(fault);
    return config;
}

// After the signal the program asks only for what its clean-up needs: access
// off and the close, besides the request the signal arrived with.
void OnlyCleanUpAfterTheSignal(const TraceLines& trace)
{
    size_t at = 0;
    while (at < trace.size() && !(trace[at].kind == "STATE" && trace[at].text.rfind("fault signal", 0) == 0))
        ++at;
    ASSERT_LT(at, trace.size()) << "no signal raised";
    bool interrupted = true; // the request the signal arrived with
    for (size_t i = at + 1; i < trace.size(); ++i) {
        if (trace[i].kind != "REQ") continue;
        if (interrupted) {
            interrupted = false;
            continue;
        }
        EXPECT_TRUE(trace[i].name == "EXTROM_DISABLE" || trace[i].name == "CLOSE_DEVICE") << trace[i].raw;
    }
}

// After the read's fetch the program asks only for what its clean-up needs.
void OnlyCleanUpAfterTheFetch(const TraceLines& trace)
{
    const int fetch = First(trace, "READ_DATA");
    ASSERT_GE(fetch, 0) << "no fetch";
    for (size_t i = fetch + 1; i < trace.size(); ++i) {
        if (trace[i].kind != "REQ") continue;
        EXPECT_TRUE(trace[i].name == "EXTROM_DISABLE" || trace[i].name == "CLOSE_DEVICE") << trace[i].raw;
    }
}

class Hostile : public ProgramTest {
protected:
    const std::vector<uint8_t> before = testutil::Pattern(0x8000, 9); // no valid slot
    const std::vector<uint8_t> image = BoardImage(), imageNoEui = BoardImage(false);

    void SetUp() override { WriteBoardInputs(); }
};


TEST_F(Hostile, SignalsWhileTheFlashChangesWaitForTheChangeToEnd)
{
    // From the start of the erase (or of the write) to the result code, and
    // for "/erase" until the erase ends, a signal is held: the command runs
    // to its end and finishes with its own messages and exit code.
    const std::string erased(0x8000, '\xFF');
    Play({
        Scenario("SIGINT in the erase the library waits for")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("WRITE_STATUS", 1, "SIGINT")))
            .Args(With(kWrite, {"/log", "held.log"}))
            .Gives(0, T + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image)
            .LeavesText("held.log", LogLine("[04:00:00][Return = 0]", With(kWrite, {"/log", "held.log"}))),
        Scenario("SIGTERM as the write starts")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("WRITE_SROM", 1, "SIGTERM")))
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines())
            .Leaves("rom0.bin", image),
        Scenario("SIGHUP in the write's progress, which still runs")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("WRITE_STATUS", 4, "SIGHUP"), 1))
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines({50, 100}))
            .Requests("WRITE_STATUS", 5)
            .Leaves("rom0.bin", image),
        Scenario("SIGQUIT while the result code is awaited")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("WRITE_RESULT", 1, "SIGQUIT")).Emulator("result_delay = 2"))
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines())
            .Requests("WRITE_RESULT", 3)
            .Leaves("rom0.bin", image),
        Scenario("/noerase: SIGINT as the write starts")
            .With("rom0.bin", std::vector<uint8_t>(erased.begin(), erased.end()))
            .Config(OneWith(testutil::SignalFault("WRITE_SROM", 1, "SIGINT")))
            .Args(With(kWrite, {"/noerase"}))
            .Gives(0, T + WriteLines())
            .Leaves("rom0.bin", image),
        Scenario("/erase: SIGTERM in the erase")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("ERASE_SROM", 1, "SIGTERM")))
            .Args({"/srom", "0", "/erase"})
            .Gives(0, T + EraseLines())
            .Leaves("rom0.bin", std::vector<uint8_t>(erased.begin(), erased.end())),
    });
}

TEST_F(Hostile, SignalsElsewhereStopTheRunWithinOnePoll)
{
    // The run says so on a line of its own, switches access off, closes the
    // controller and the node, logs -1 and ends by the signal.
    const std::vector<uint8_t> walked = testutil::FlashContents({{0, Firmware(0x2026)}});
    Play({
        Scenario("/dump: SIGINT in the read's second poll")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("READ_STATUS", 2, "SIGINT"), 3))
            .Args(With(kDump, {"/log", "dump.log"}))
            .KilledBy(SIGINT, T + ProgressLine("Read", {25, 50}) + "\nInterrupted (signal 2)\n")
            .Requests("READ_STATUS", 2)
            .Requests("EXTROM_DISABLE", 1)
            .LeavesNo("out.bin")
            .Leaves("rom0.bin", before)
            .LeavesText("dump.log", LogLine("[04:00:00][Return = -1]", With(kDump, {"/log", "dump.log"})))
            .Check(OnlyCleanUpAfterTheSignal),
        Scenario("/verify: SIGHUP in the read")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("READ_STATUS", 1, "SIGHUP"), 3))
            .Args({"/srom", "0", "/verify", "K2026.mem", "cfg.ini", "id.eui"})
            .KilledBy(SIGHUP, T + ProgressLine("Verify", {25}) + "\nInterrupted (signal 1)\n")
            .Requests("READ_STATUS", 1)
            .Check(OnlyCleanUpAfterTheSignal),
        Scenario("listing: SIGTERM in the stored configuration walk")
            .With("rom0.bin", walked)
            .Config(OneWith(testutil::SignalFault("READ_SROM", 100, "SIGTERM")))
            .Args({"/srom", "0", "/log", "list.log"})
            .KilledBy(SIGTERM, kListing + "Interrupted (signal 15)\n")
            .Requests("READ_SROM", 100)
            .Requests("GET_SROM_ID", 1) // the identification; the walk's own never comes
            .LeavesText("list.log", LogLine("[--:--:--][Return = -1]", {"/srom", "0", "/log", "list.log"}))
            .Check(OnlyCleanUpAfterTheSignal),
        Scenario("/write: SIGINT before the erase starts nothing")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("SET_SROM_ID", 1, "SIGINT")))
            .Args(kWrite)
            .KilledBy(SIGINT, T + "Interrupted (signal 2)\n")
            .Requests("ERASE_SROM", 0)
            .Requests("WRITE_SROM", 0)
            .Leaves("rom0.bin", before)
            .Check(OnlyCleanUpAfterTheSignal),
        Scenario("write-all: SIGTERM in the first controller's erase, acted on before the second")
            .With("rom0.bin", before)
            .With("rom1.bin", before)
            .Config(VirtualTimeConfig()
                        .Controller("04-00-00", "rom0.bin")
                        .Controller("05-00-00", "rom1.bin")
                        .Fault(testutil::SignalFault("WRITE_STATUS", 1, "SIGTERM")))
            .Args({"/srom", "0", "/writeall", "K2026.mem", "cfg.ini"})
            .KilledBy(SIGTERM, T + EraseLines() + WriteLines() + "Interrupted (signal 15)\n")
            .Requests("OPEN_DEVICE", 1)
            .Leaves("rom0.bin", imageNoEui)
            .Leaves("rom1.bin", before),
        Scenario("write-all: a signal in the last controller's change, then only the clean-up")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("WRITE_STATUS", 3, "SIGINT")))
            .Args({"/srom", "0", "/writeall", "K2026.mem", "cfg.ini"})
            .Gives(0, T + EraseLines() + WriteLines())
            .Leaves("rom0.bin", imageNoEui),
    });
}

TEST_F(Hostile, ASignalAtTheLastPollIsActedOnAtTheNextStep)
{
    // The poll that reports the end of the read brings the signal: the read
    // is done, and the run ends by the signal where the next step would
    // begin, the save of the dump or the compare of the verify.
    Play({
        Scenario("/dump: SIGINT at the poll that ends the read")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("READ_STATUS", 1, "SIGINT")))
            .Args(With(kDump, {"/log", "dump.log"}))
            .KilledBy(SIGINT, T + ProgressLine("Read", {100}) + "\nInterrupted (signal 2)\n")
            .Requests("READ_DATA", 1)
            .LeavesNo("out.bin")
            .LeavesText("dump.log", LogLine("[04:00:00][Return = -1]", With(kDump, {"/log", "dump.log"})))
            .Check(OnlyCleanUpAfterTheFetch),
        Scenario("/verify: SIGTERM at the poll that ends the read, before the compare")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("READ_STATUS", 1, "SIGTERM")))
            .Args({"/srom", "0", "/verify", "K2026.mem", "cfg.ini", "id.eui"})
            .KilledBy(SIGTERM, T + ProgressLine("Verify", {100}) + "\nInterrupted (signal 15)\n")
            .Check(OnlyCleanUpAfterTheFetch),
        // Inside the change the signal is held to its end: only the clean-up
        // is left then, and the write ends as it always does.
        Scenario("/write: SIGHUP at the last poll of the result code")
            .With("rom0.bin", before)
            .Config(OneWith(testutil::SignalFault("WRITE_RESULT", 2, "SIGHUP")).Emulator("result_delay = 1"))
            .Args(kWrite)
            .Gives(0, T + EraseLines() + WriteLines())
            .Requests("WRITE_RESULT", 2)
            .Leaves("rom0.bin", image),
    });
}

TEST_F(Hostile, OutputThatCannotBeWrittenAndClosedDescriptors)
{
    const std::vector<uint8_t> flash = testutil::Pattern(0x8000, 3);
    testutil::RunOptions pipeClosed, sizeLimit, noStdout, noStandard;
    pipeClosed.outputPipeClosed = true;
    sizeLimit.fileSizeLimit = 16 * 1024;
    noStdout.closed = {1};
    noStandard.closed = {0, 1, 2};
    Play({
        // SIGPIPE would end the run at its first line, the flash erased.
        Scenario("/write into a pipe that nobody reads: no failure of the command")
            .With("rom0.bin", before)
            .Config(OneWith({}))
            .Args(kWrite)
            .Under(pipeClosed)
            .Gives(0, "")
            .Leaves("rom0.bin", image),
        // SIGXFSZ would end the run with a 16 KiB file and no message.
        Scenario("/dump past the file size limit")
            .With("rom0.bin", flash)
            .Config(OneWith({}))
            .Args(kDump)
            .Under(sizeLimit)
            .Gives(-12, T + ProgressLine("Read", {100}) + "\nImage file write error\n"),
        // With 1 closed the log file would take it, and the progress lines with it.
        Scenario("/dump with standard output closed")
            .With("rom0.bin", flash)
            .Config(OneWith({}))
            .Args(With(kDump, {"/log", "closed.log"}))
            .Under(noStdout)
            .Gives(0, "")
            .Leaves("out.bin", flash)
            .LeavesText("closed.log", LogLine("[04:00:00][Return = 0]", With(kDump, {"/log", "closed.log"}))),
        Scenario("/write with standard input, output and error closed")
            .With("rom0.bin", before)
            .Config(OneWith({}))
            .Args(With(kWrite, {"/log", "none.log"}))
            .Under(noStandard)
            .Gives(0, "")
            .Leaves("rom0.bin", image)
            .LeavesText("none.log", LogLine("[04:00:00][Return = 0]", With(kWrite, {"/log", "none.log"}))),
    });
}

TEST_F(Hostile, AnArgumentCannotForgeALogLine)
{
    const std::string name = "out\n[04:00:00][Return = 0]forged\r.bin";
    Play({
        Scenario("a dump file name with a newline and a carriage return")
            .With("rom0.bin", before)
            .Config(OneWith({}))
            .Args({"/srom", "0", "/dump", name, "/log", "forged.log"})
            .Gives(0, T + ProgressLine("Read", {100}) + "\nDump complete\n")
            .Leaves(name, before)
            .LeavesText("forged.log", LogLine("[04:00:00][Return = 0]", {"/srom", "0", "/dump",
                                                                         "out?[04:00:00][Return = 0]forged?.bin",
                                                                         "/log", "forged.log"})),
    });
}

} // namespace
