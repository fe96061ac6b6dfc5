// Faults from the configuration: refusals, status words, short reads,
// operations that never end, result codes, signals and the node's absence.
#include "fixture.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emutest {
namespace {

using testutil::Num;
using testutil::ReadBytes;
using testutil::Select;

using testutil::FaultKeys;
using Keys = std::vector<std::string>;

class FaultTest : public NodeTest {
protected:
    // Two controllers and the faults (each its key lines); the node opened.
    void Start(const std::vector<Keys>& faults, const Keys& emulatorKeys = {})
    {
        testutil::WriteBytes(FlashPath(), Pattern(0x8000));
        EmuConfig config = TracedConfig().Controller("04-00-00").Controller("05-00-00");
        for (const auto& key : emulatorKeys) config.Emulator(key);
        for (const auto& fault : faults) config.Fault(fault);
        Configure(config);
        ASSERT_GE(OpenNode(), 0);
    }
};

// Runs one request of the given kind on an open controller 04-00-00, the way
// a client would (with what it needs set up before), and returns its reply.
Reply Issue(int fd, uint32_t number)
{
    SromRecord r = Record(kAddr, 0, 4);
    switch (number) {
    case FIND_DEVICE: return FindDevice(fd, 0x1C3A, 0x0014, 0);
    case OPEN_DEVICE:
    case CLOSE_DEVICE:
    case RESET_DEVICE: return AddressRequest(fd, number, kAddr);
    case READ_STATUS: return ReadStatus(fd, kAddr).reply;
    case WRITE_STATUS: return WriteStatus(fd, kAddr).reply;
    case READ_DATA: {
        Srom(fd, READ_SROM, r, false); // a finished read to fetch
        ReadStatus(fd, kAddr);
        std::vector<uint8_t> data;
        return ReadData(fd, kAddr, 4, data);
    }
    case WRITE_SROM: return WriteSrom(fd, kAddr, 0, std::vector<uint8_t>(4, 0xFF));
    case GET_SROM_ID:
    case WRITE_RESULT: return Srom(fd, number, r, true);
    default: return Srom(fd, number, r, false);
    }
}

TEST_F(FaultTest, RefusesTheNthCallWithTheConfiguredError)
{
    struct Case {
        const char* request;
        uint32_t number;
        uint32_t call;
        const char* error;
        int ret;
        int err; // errno when ret is -1
    };
    const Case cases[] = {
        {"FIND_DEVICE", FIND_DEVICE, 2, "1117", 1117, 0},
        {"GET_SROM_ID", GET_SROM_ID, 1, "1169", 1169, 0},
        {"READ_SROM", READ_SROM, 3, "87", 87, 0},
        {"READ_STATUS", READ_STATUS, 2, "6", 6, 0},
        {"READ_DATA", READ_DATA, 1, "122", 122, 0},
        {"WRITE_SROM", WRITE_SROM, 2, "170", 170, 0},
        {"ERASE_SROM", ERASE_SROM, 1, "1450", 1450, 0},
        {"WRITE_STATUS", WRITE_STATUS, 3, "22", 22, 0},
        {"SET_SROM_ID", SET_SROM_ID, 1, "21", 21, 0},
        {"EXTROM_ENABLE", EXTROM_ENABLE, 2, "1", 1, 0},
        {"EXTROM_DISABLE", EXTROM_DISABLE, 1, "12345", 12345, 0},  // any number
        {"WRITE_RESULT", WRITE_RESULT, 2, "0", -1, EIO},             // 0: ioctl fails with EIO
        {"RESET_DEVICE", RESET_DEVICE, 1, "-5", -1, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Start({FaultKeys(c.request, c.call, "refuse", {std::string("error = ") + c.error})});
        ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
        for (uint32_t n = 1; n <= 4; ++n) {
            Reply r = Issue(fd(), c.number);
            if (n == c.call) {
                EXPECT_EQ(r.ret, c.ret) << "call " << n;
                EXPECT_EQ(r.err, c.err) << "call " << n;
            } else {
                EXPECT_EQ(r.ret, 0) << "call " << n;
            }
        }
        auto trace = Trace();
        auto fired = StateLines(trace, "fault");
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0].text, std::string("fault refuse ") + c.request + " call=" + std::to_string(c.call));
        auto calls = Select(trace, "REQ", c.request);
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_FALSE(calls[c.call - 1].ok);
        EXPECT_EQ(calls[c.call - 1].err, c.ret);
        CloseNode();
    }
}

TEST_F(FaultTest, ARefusedRequestHasNoEffect)
{
    Start({testutil::Refusal("OPEN_DEVICE", 1, 1117),
           {"request = ERASE_SROM", "action = refuse", "error = 1117"},
           testutil::Refusal("FIND_DEVICE", 1, 1)});
    EXPECT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 1117);
    EXPECT_EQ(ReadStatus(fd(), kAddr).reply.ret, 6); // nothing was opened
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    EXPECT_EQ(EraseRom(fd(), kAddr, 0).start.ret, 1117);
    EXPECT_EQ(ReadBytes(FlashPath()), Pattern(0x8000));
    EXPECT_TRUE(StateLines(Trace(), "erase").empty());
}

// A call that breaks the protocol is answered as a violation and is not one
// of the calls a fault counts: the first call that keeps to it is refused.
TEST_F(FaultTest, CallsThatBreakTheProtocolAreNotCounted)
{
    Start({testutil::Refusal("READ_SROM", 1, 1117)});
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    SromRecord tooLong = Record(kAddr, 0, 0x40001);
    EXPECT_EQ(Srom(fd(), READ_SROM, tooLong, false).ret, 87);
    SromRecord notOpen = Record(0x0500, 0, 4);
    EXPECT_EQ(Srom(fd(), READ_SROM, notOpen, false).ret, 6);
    SromRecord fits = Record(kAddr, 0, 4);
    EXPECT_EQ(Srom(fd(), READ_SROM, fits, false).ret, 1117);
    auto trace = Trace();
    EXPECT_EQ(Select(trace, "VIOLATION").size(), 2u);
    EXPECT_EQ(StateLines(trace, "fault").at(0).text, "fault refuse READ_SROM call=1");
    EXPECT_TRUE(StateLines(trace, "read start").empty());
}

TEST_F(FaultTest, CallsCountPerController)
{
    Start({{"request = OPEN_DEVICE", "controller = 05-00-00", "call = 2", "action = refuse", "error = 1450"}});
    const struct {
        uint32_t address;
        int ret;
    } steps[] = {{0x0400, 0}, {0x0400, 0}, {0x0500, 0}, {0x0400, 0}, {0x0500, 1450}, {0x0500, 0}};
    for (const auto& s : steps) {
        EXPECT_EQ(AddressRequest(fd(), OPEN_DEVICE, s.address).ret, s.ret);
        if (s.ret == 0) {
            ASSERT_EQ(AddressRequest(fd(), CLOSE_DEVICE, s.address).ret, 0);
        }
    }
    EXPECT_EQ(StateLines(Trace(), "fault").at(0).text, "fault refuse OPEN_DEVICE call=2");
}

TEST_F(FaultTest, FailingStatusWordEndsTheOperation)
{
    struct Case {
        const char* request;
        const char* start; // the operation
        const char* end;   // its end in the trace
    };
    for (const Case& c : {Case{"READ_STATUS", "read", "read end 0x0400 bytes=0 failed"},
                          Case{"WRITE_STATUS", "write", "write end 0x0400 result=2 failed"},
                          Case{"WRITE_STATUS", "erase", "erase end 0x0400 failed"}}) {
        SCOPED_TRACE(c.start);
        Start({FaultKeys(c.request, 1, "status", {"word = 0xFFF60000"})}, {"busy_polls = 2"});
        ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
        std::vector<Status> polls;
        if (std::string(c.start) == "read") {
            polls = ReadRom(fd(), kAddr, 0, 64).polls;
            std::vector<uint8_t> data;
            EXPECT_EQ(ReadData(fd(), kAddr, 64, data).ret, 21); // nothing to deliver
        } else if (std::string(c.start) == "write") {
            polls = WriteRom(fd(), kAddr, 0, std::vector<uint8_t>(64, 0)).polls;
        } else {
            polls = EraseRom(fd(), kAddr, 0).polls;
        }
        ASSERT_EQ(polls.size(), 1u);
        EXPECT_EQ(polls[0].word, 0xFFF60000u);
        // The operation has ended: later answers repeat the failure.
        Status again = std::string(c.start) == "read" ? ReadStatus(fd(), kAddr) : WriteStatus(fd(), kAddr);
        EXPECT_EQ(again.word, 0xFFF60000u);
        EXPECT_EQ(ReadBytes(FlashPath()), Pattern(0x8000)); // the flash is unchanged
        EXPECT_EQ(StateLines(Trace(), std::string(c.start) + " end").at(0).text, c.end);
        CloseNode();
    }
}

TEST_F(FaultTest, StatusWordStillRunningLeavesTheOperationGoing)
{
    Start({FaultKeys("READ_STATUS", 1, "status", {"word = 0xFFF60001"})});
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    ReadOutcome r = ReadRom(fd(), kAddr, 0, 16);
    ASSERT_EQ(r.polls.size(), 2u);
    EXPECT_EQ(r.polls[0].word, 0xFFF60001u);
    EXPECT_EQ(r.polls[1].word, 0u);
    EXPECT_EQ(r.data, std::vector<uint8_t>(Pattern(16)));
}

TEST_F(FaultTest, ShortReadDeliversFewerBytes)
{
    Start({FaultKeys("READ_SROM", 2, "short", {"bytes = 16"})});
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    EXPECT_EQ(ReadRom(fd(), kAddr, 0, 64).data.size(), 64u);
    ReadOutcome r = ReadRom(fd(), kAddr, 0x200, 64);
    ASSERT_EQ(r.polls.back().word, 0u);
    EXPECT_EQ(r.polls.back().count, 48u);
    EXPECT_EQ(r.fetch.returned, 48u);
    const std::vector<uint8_t> rom = Pattern(0x8000);
    std::vector<uint8_t> expected(rom.begin() + 0x200, rom.begin() + 0x230);
    EXPECT_EQ(r.data, expected);
    // Asked for more than there is, it still delivers only those bytes.
    std::vector<uint8_t> data;
    Reply more = ReadData(fd(), kAddr, 64, data);
    EXPECT_EQ(more.ret, 0);
    EXPECT_EQ(more.returned, 48u);
}

TEST_F(FaultTest, HungOperationsNeverEnd)
{
    for (const char* request : {"READ_SROM", "WRITE_SROM", "ERASE_SROM"}) {
        SCOPED_TRACE(request);
        Start({{std::string("request = ") + request, "action = hang"}});
        ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
        std::string r = request;
        std::vector<Status> polls = r == "READ_SROM"    ? ReadRom(fd(), kAddr, 0, 0x100, 200).polls
                                    : r == "WRITE_SROM" ? WriteRom(fd(), kAddr, 0, Pattern(0x100), 200).polls
                                                        : EraseRom(fd(), kAddr, 0x1000, 200).polls;
        ASSERT_EQ(polls.size(), 200u);
        for (const Status& s : polls) {
            EXPECT_EQ(s.word, 1u);
            EXPECT_LT(s.count, r == "ERASE_SROM" ? 0x1000u : 0x100u);
        }
        if (r == "WRITE_SROM") {
            EXPECT_EQ(WriteResult(fd(), kAddr), 0u);
        }
        // Closing the controller drops the operation.
        ASSERT_EQ(AddressRequest(fd(), CLOSE_DEVICE, kAddr).ret, 0);
        auto ends = Trace();
        bool aborted = false;
        for (const auto& l : Select(ends, "STATE"))
            aborted = aborted || l.text.find("aborted") != std::string::npos;
        EXPECT_TRUE(aborted);
        EXPECT_EQ(ReadBytes(FlashPath()), Pattern(0x8000));
        CloseNode();
    }
}

TEST_F(FaultTest, ResultCodeReplacesTheVerdict)
{
    struct Case {
        const char* code;
        uint32_t answered;
    };
    for (const Case& c : {Case{"2", 2}, Case{"0", 0}, Case{"7", 7}}) {
        SCOPED_TRACE(c.code);
        Start({FaultKeys("WRITE_SROM", 1, "result", {std::string("code = ") + c.code})});
        ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
        ASSERT_EQ(EraseRom(fd(), kAddr, 0).polls.back().word, 0u);
        ASSERT_EQ(WriteRom(fd(), kAddr, 0, Pattern(32)).polls.back().word, 0u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(WriteResult(fd(), kAddr), c.answered);
        // The next write gets its real verdict again.
        ASSERT_EQ(WriteRom(fd(), kAddr, 0, Pattern(32)).polls.back().word, 0u);
        EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
        CloseNode();
    }
}

// Two controllers of one variant are on the bus; a count fault makes the driver
// answer another count, with no more entries than there are controllers,
// than it counts or than the client has room for. Past them the buffer is
// left as it was.
TEST_F(FaultTest, ACountFaultAnswersItsCountWithTheEntriesThereAre)
{
    struct Case {
        uint32_t found, max;
        uint32_t entries;
    };
    const Case cases[] = {
        {5, 4, 2}, // more than there are: the two present
        {5, 1, 1}, // and no more than there is room for
        {1, 4, 1}, // fewer: that many
        {0, 4, 0},
        {3, 0, 0}, // a count without room
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "found " << c.found << " max " << c.max);
        Start({testutil::CountFault(1, static_cast<int>(c.found))});
        const uint32_t outSize = 12 + 12 * c.max;
        std::vector<uint8_t> buffer(outSize + 12, 0xA5); // 12 bytes past OutSize
        const FindHeader header = {0x1C3A, 0x0014, c.max, 0};
        std::memcpy(buffer.data(), &header, sizeof header);
        Reply r = Call(fd(), Code(FIND_DEVICE), buffer.data(), 12, buffer.data(), outSize);
        ASSERT_EQ(r.ret, 0);
        EXPECT_EQ(r.returned, 12 + 12 * c.entries);
        FindHeader answer;
        std::memcpy(&answer, buffer.data(), sizeof answer);
        EXPECT_EQ(answer.FoundCount, c.found);
        for (uint32_t i = 0; i < c.entries; ++i) {
            FindEntry e;
            std::memcpy(&e, &buffer[12 + 12 * i], sizeof e);
            EXPECT_EQ(e.DevAddr, i == 0 ? 0x0400u : 0x0500u) << "entry " << i;
        }
        for (size_t i = 12 + 12 * c.entries; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
        auto trace = Trace();
        EXPECT_EQ(StateLines(trace, "fault").at(0).text, "fault count FIND_DEVICE call=1");
        auto finds = Select(trace, "REQ", "FIND_DEVICE");
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(Num(finds[0].answer, "found"), c.found);
        EXPECT_EQ(Num(finds[0].answer, "entries"), c.entries);
        CloseNode();
    }
}

// A count per call: a count that never settles, and the calls without a
// fault answer the controllers there are.
TEST_F(FaultTest, CountFaultsGiveEachCallItsCount)
{
    Start({testutil::CountFault(1, 3), testutil::CountFault(2, 4), testutil::CountFault(4, 1)});
    const uint32_t expected[] = {3, 4, 2, 1, 2};
    const size_t entries[] = {2, 2, 2, 1, 2};
    for (size_t n = 0; n < 5; ++n) {
        Found found;
        ASSERT_EQ(FindDevice(fd(), 0x1C3A, 0x0014, 8, &found).ret, 0);
        EXPECT_EQ(found.found, expected[n]) << "call " << n + 1;
        EXPECT_EQ(found.entries.size(), entries[n]) << "call " << n + 1;
    }
    std::vector<std::string> fired;
    for (const auto& l : StateLines(Trace(), "fault")) fired.push_back(l.text);
    EXPECT_EQ(fired, (std::vector<std::string>{"fault count FIND_DEVICE call=1", "fault count FIND_DEVICE call=2",
                                               "fault count FIND_DEVICE call=4"}));
}

// What the signal handler saw of the process while it ran.
struct Caught {
    int signal = 0;
    int times = 0;
    std::vector<std::string> trace; // the trace's lines at that moment
};
Caught g_caught;
std::string g_tracePath;
void (*g_inHandler)() = nullptr; // what the handler does besides

void Catch(int signal)
{
    g_caught.signal = signal;
    ++g_caught.times;
    g_caught.trace.clear();
    for (const auto& l : testutil::ReadTrace(g_tracePath)) g_caught.trace.push_back(l.raw);
    if (g_inHandler) g_inHandler();
}

// Installs Catch for one signal while it lives, and restores what was there.
class Handler {
public:
    explicit Handler(int signal, const std::string& tracePath) : signal_(signal)
    {
        g_caught = Caught();
        g_tracePath = tracePath;
        struct sigaction action = {};
        action.sa_handler = Catch;
        sigaction(signal, &action, &saved_);
    }
    ~Handler()
    {
        sigaction(signal_, &saved_, nullptr);
        g_inHandler = nullptr;
    }

private:
    int signal_;
    struct sigaction saved_ = {};
};

// The text after the stamp of a raw trace line.
std::string Untimed(const std::string& raw) { return raw.substr(raw.find(' ') + 1); }

TEST_F(FaultTest, SignalArrivesBeforeTheAnswerOfItsCall)
{
    struct Case {
        std::string signal; // as configured
        int number;
        const char* request;
        uint32_t code; // the request's number
        uint32_t call;
    };
    const Case cases[] = {
        {"SIGUSR1", SIGUSR1, "WRITE_STATUS", WRITE_STATUS, 2},
        {std::to_string(SIGUSR2), SIGUSR2, "GET_SROM_ID", GET_SROM_ID, 1},
        {"SIGINT", SIGINT, "FIND_DEVICE", FIND_DEVICE, 3},
        {"SIGTERM", SIGTERM, "RESET_DEVICE", RESET_DEVICE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Handler handler(c.number, dir / "trace.log");
        Start({testutil::SignalFault(c.request, c.call, c.signal)});
        ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
        for (uint32_t n = 1; n <= 3; ++n) {
            EXPECT_EQ(Issue(fd(), c.code).ret, 0) << "call " << n << ": answered as ever";
            EXPECT_EQ(g_caught.times, n < c.call ? 0 : 1) << "call " << n;
        }
        EXPECT_EQ(g_caught.signal, c.number);
        // The handler ran before the request was answered: its REQ line was
        // not there yet, the fault's line was.
        const std::string fired = std::string("STATE fault signal ") + c.request + " call=" + std::to_string(c.call) +
                                  " signal=" + std::to_string(c.number);
        ASSERT_FALSE(g_caught.trace.empty());
        EXPECT_EQ(Untimed(g_caught.trace.back()), fired);
        int before = 0;
        for (const std::string& raw : g_caught.trace)
            before += Untimed(raw).rfind(std::string("REQ ") + c.request + " ", 0) == 0;
        EXPECT_EQ(before, static_cast<int>(c.call) - 1);
        // And in the whole trace the fault's line comes just before that REQ line.
        auto trace = Trace();
        size_t at = 0;
        while (at < trace.size() && Untimed(trace[at].raw) != fired) ++at;
        ASSERT_LT(at + 1, trace.size());
        EXPECT_EQ(trace[at + 1].kind, "REQ");
        EXPECT_EQ(trace[at + 1].name, c.request);
        EXPECT_TRUE(trace[at + 1].ok);
        CloseNode();
    }
}

TEST_F(FaultTest, ABlockedSignalWaitsAndTheRequestGoesOn)
{
    Handler handler(SIGUSR1, dir / "trace.log");
    sigset_t usr1, saved;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &saved), 0);
    // With a refusal on the same call: the signal still comes, the request is refused.
    Start({testutil::SignalFault("ERASE_SROM", 0, "SIGUSR1"), testutil::Refusal("ERASE_SROM", 1, 87)});
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    EXPECT_EQ(EraseRom(fd(), kAddr, 0).start.ret, 87);
    WriteOutcome second = EraseRom(fd(), kAddr, 0);
    EXPECT_EQ(second.start.ret, 0);
    ASSERT_FALSE(second.polls.empty());
    EXPECT_EQ(second.polls.back().word, 0u);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, SIGUSR1));
    EXPECT_EQ(g_caught.times, 0);
    EXPECT_EQ(StateLines(Trace(), "fault").size(), 3u); // two signals, one refusal
    ASSERT_EQ(sigprocmask(SIG_SETMASK, &saved, nullptr), 0); // the pending signal arrives now
    EXPECT_EQ(g_caught.times, 1);
}

TEST_F(FaultTest, AHandlerThatUsesTheNodeIsServed)
{
    static int node = -1;
    struct Case {
        const char* what;
        void (*handler)();
        int ret; // of the request the signal came with
        int err;
    };
    const Case cases[] = {
        {"the handler closes the controller",
         [] { EXPECT_EQ(AddressRequest(node, CLOSE_DEVICE, kAddr).ret, 0); }, 6, 0},
        {"the handler closes the node", [] { EXPECT_EQ(::close(node), 0); }, -1, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handler handler(SIGUSR1, dir / "trace.log");
        g_inHandler = c.handler;
        Start({testutil::SignalFault("READ_STATUS", 0, "SIGUSR1")});
        node = fd();
        ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
        Status s = ReadStatus(fd(), kAddr);
        EXPECT_EQ(s.reply.ret, c.ret);
        EXPECT_EQ(s.reply.err, c.err);
        EXPECT_EQ(g_caught.times, 1);
        if (c.err == EBADF) {
            ForgetNode();
            EXPECT_GE(OpenNode(), 0) << "the node can be opened again";
            continue;
        }
        // The handler's request is traced first, then the one it interrupted.
        std::vector<std::string> names = testutil::RequestNames(Trace());
        EXPECT_EQ(names, (std::vector<std::string>{"OPEN_DEVICE", "CLOSE_DEVICE", "READ_STATUS"}));
        EXPECT_EQ(Select(Trace(), "VIOLATION").size(), 1u) << "READ_STATUS names a controller no longer open";
        CloseNode();
    }
}

TEST_F(FaultTest, AHandlerThatSwitchesAccessOffMeetsTheStrictCheck)
{
    static int node = -1;
    Handler handler(SIGUSR1, dir / "trace.log");
    g_inHandler = [] {
        SromRecord r = Record(kAddr);
        EXPECT_EQ(Srom(node, EXTROM_DISABLE, r, false).ret, 0);
    };
    Start({testutil::SignalFault("ERASE_SROM", 0, "SIGUSR1")}, {"strict = on"});
    node = fd();
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    SromRecord r = Record(kAddr);
    ASSERT_EQ(Srom(fd(), EXTROM_ENABLE, r, false).ret, 0);
    EXPECT_EQ(EraseRom(fd(), kAddr, 0).start.ret, 87);
    EXPECT_EQ(g_caught.times, 1);
    EXPECT_EQ(ReadBytes(FlashPath()), Pattern(0x8000));
    auto violations = Select(Trace(), "VIOLATION");
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].text, "ERASE_SROM while external ROM access is off on controller 0x0400");
}

// How the process takes a signal: caught (without or with SA_RESTART, by a
// plain or an SA_SIGINFO handler), ignored or left at its default.
enum class Takes { Catch, CatchRestart, CatchInfo, Ignore, Default };

int g_infoCaught = 0;
void CatchInfo(int, siginfo_t*, void*) { ++g_infoCaught; }

// Sets how the process takes one signal, and whether the thread blocks it,
// while it lives; a signal left pending is discarded at the end.
class Disposition {
public:
    Disposition(int signal, Takes takes, bool blocked) : signal_(signal)
    {
        g_caught = Caught();
        g_infoCaught = 0;
        struct sigaction action = {};
        action.sa_handler = takes == Takes::Ignore ? SIG_IGN : takes == Takes::Default ? SIG_DFL : Catch;
        if (takes == Takes::CatchRestart) action.sa_flags = SA_RESTART;
        if (takes == Takes::CatchInfo) {
            action.sa_sigaction = CatchInfo;
            action.sa_flags = SA_SIGINFO;
        }
        sigaction(signal, &action, &saved_);
        sigset_t set;
        sigemptyset(&set);
        if (blocked) sigaddset(&set, signal);
        sigprocmask(SIG_BLOCK, &set, &mask_);
    }
    ~Disposition()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(signal_, &ignore, nullptr);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
        sigaction(signal_, &saved_, nullptr);
    }
    // The times a handler ran.
    int Runs() const { return g_caught.times + g_infoCaught; }

private:
    int signal_;
    struct sigaction saved_ = {};
    sigset_t mask_;
};

// With interrupt = on the request is a driver's interruptible wait: a signal
// that a handler without SA_RESTART takes makes it fail with EINTR before it
// has done anything; any other signal leaves it served as ever.
TEST_F(FaultTest, AnInterruptingSignalFailsTheRequestOnlyWhenAHandlerWithoutRestartTakesIt)
{
    struct Case {
        const char* what;
        int signal;
        Takes takes;
        bool blocked;
        bool interrupted;
        int caught; // handler runs
    };
    const Case cases[] = {
        {"a handler without SA_RESTART", SIGUSR1, Takes::Catch, false, true, 1},
        {"an SA_SIGINFO handler without SA_RESTART", SIGUSR2, Takes::CatchInfo, false, true, 1},
        {"a handler with SA_RESTART", SIGUSR1, Takes::CatchRestart, false, false, 1},
        {"a blocked signal", SIGUSR1, Takes::Catch, true, false, 0},
        {"an ignored signal", SIGUSR1, Takes::Ignore, false, false, 0},
        {"a signal whose default is to be ignored", SIGWINCH, Takes::Default, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disposition disposition(c.signal, c.takes, c.blocked);
        Start({testutil::InterruptingSignal("ERASE_SROM", 1, std::to_string(c.signal))});
        ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
        WriteOutcome erase = EraseRom(fd(), kAddr, 0);
        EXPECT_EQ(disposition.Runs(), c.caught);
        auto trace = Trace();
        EXPECT_EQ(StateLines(trace, "fault").at(0).text,
                  "fault signal ERASE_SROM call=1 signal=" + std::to_string(c.signal));
        if (c.interrupted) {
            EXPECT_EQ(erase.start.ret, -1);
            EXPECT_EQ(erase.start.err, EINTR);
            EXPECT_EQ(erase.start.returned, 0xDEADBEEFu) << "BytesReturned untouched";
            EXPECT_EQ(ReadBytes(FlashPath()), Pattern(0x8000));
            EXPECT_TRUE(StateLines(trace, "erase").empty());
            // The REQ line answers -1 and is followed by the interruption.
            size_t at = 0;
            while (at < trace.size() && trace[at].name != "ERASE_SROM") ++at;
            ASSERT_LT(at + 1, trace.size());
            EXPECT_EQ(trace[at].err, -1);
            EXPECT_EQ(trace[at + 1].text, "interrupted ERASE_SROM signal=" + std::to_string(c.signal));
            EXPECT_EQ(WriteStatus(fd(), kAddr).word, 0u) << "no operation was started";
        } else {
            EXPECT_EQ(erase.start.ret, 0);
            ASSERT_FALSE(erase.polls.empty());
            EXPECT_EQ(erase.polls.back().word, 0u);
            EXPECT_EQ(ReadBytes(FlashPath()), std::vector<uint8_t>(0x8000, 0xFF));
            EXPECT_TRUE(StateLines(trace, "interrupted").empty());
        }
        CloseNode();
    }
}

// An interrupted call counts for the faults and none of them takes effect, a
// refusal of the same call included; sent again, the request is the next call.
TEST_F(FaultTest, AnInterruptedCallCountsAndTheRequestSentAgainIsTheNext)
{
    Disposition disposition(SIGUSR1, Takes::Catch, false);
    Start({testutil::InterruptingSignal("ERASE_SROM", 1, "SIGUSR1"), testutil::Refusal("ERASE_SROM", 1, 87),
           testutil::Refusal("ERASE_SROM", 2, 170)});
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    SromRecord erase = Record(kAddr);
    Reply first = Srom(fd(), ERASE_SROM, erase, false);
    EXPECT_EQ(first.ret, -1);
    EXPECT_EQ(first.err, EINTR);
    EXPECT_EQ(Srom(fd(), ERASE_SROM, erase, false).ret, 170);
    EXPECT_EQ(Srom(fd(), ERASE_SROM, erase, false).ret, 0);
    EXPECT_EQ(disposition.Runs(), 1);
    std::vector<std::string> fired;
    for (const auto& l : StateLines(Trace(), "fault")) fired.push_back(l.text);
    EXPECT_EQ(fired, (std::vector<std::string>{"fault signal ERASE_SROM call=1 signal=" + std::to_string(SIGUSR1),
                                               "fault refuse ERASE_SROM call=2"}));
}

TEST_F(FaultTest, AbsentNodeFailsToOpen)
{
    Configure(TracedConfig().Emulator("node = absent").Controller("04-00-00"));
    EXPECT_EQ(OpenNode(), -1);
    EXPECT_EQ(openErrno(), ENOENT);
    EXPECT_FALSE(testutil::FileExists(dir / "trace.log"));
}

} // namespace
} // namespace emutest
