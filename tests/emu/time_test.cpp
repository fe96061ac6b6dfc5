// Virtual time, and operations that take their modelled time (timing = part).
#include "fixture.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace emutest {
namespace {

using testutil::Select;

int64_t Ns(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class TimeTest : public NodeTest {};

TEST_F(TimeTest, SleepsAdvanceTheVirtualClockAtOnce)
{
    Configure(VirtualTimeConfig().Controller("04-00-00"));
    ASSERT_GE(OpenNode(), 0);
    const int64_t realStart = Ns(CLOCK_REALTIME);
    const clockid_t clocks[] = {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME};
    int64_t start[4];
    for (int i = 0; i < 4; ++i) start[i] = Ns(clocks[i]);

    // The clock stands still between sleeps.
    EXPECT_EQ(Ns(CLOCK_MONOTONIC), start[0]);

    struct Sleep {
        const char* what;
        void (*sleep)();
        int64_t ns;
    };
    const Sleep sleeps[] = {
        {"usleep 100 ms", [] { EXPECT_EQ(usleep(100000), 0); }, 100000000},
        {"nanosleep 1.5 s",
         [] {
             struct timespec d = {1, 500000000}, rem = {9, 9};
             EXPECT_EQ(nanosleep(&d, &rem), 0);
             EXPECT_EQ(rem.tv_sec, 0);
         },
         1500000000},
        {"clock_nanosleep relative 20 ms",
         [] {
             struct timespec d = {0, 20000000};
             EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, 0, &d, nullptr), 0);
         },
         20000000},
        {"clock_nanosleep to an absolute time 3 ms ahead",
         [] {
             struct timespec t;
             clock_gettime(CLOCK_MONOTONIC, &t);
             t.tv_nsec += 3000000;
             if (t.tv_nsec >= 1000000000) t.tv_sec += 1, t.tv_nsec -= 1000000000;
             EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr), 0);
         },
         3000000},
        {"100 polls of 100 ms", [] { for (int i = 0; i < 100; ++i) usleep(100000); }, 10000000000},
    };
    int64_t total = 0;
    for (const Sleep& s : sleeps) {
        SCOPED_TRACE(s.what);
        s.sleep();
        total += s.ns;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(Ns(clocks[i]) - start[i], total) << "clock " << clocks[i];
    }
    // More than 11 s of sleeping took no real time to speak of.
    EXPECT_LT(Ns(CLOCK_REALTIME) - realStart, 5000000000);

    // The trace runs on the same clock.
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    auto opens = Select(Trace(), "REQ", "OPEN_DEVICE");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].t, total / 1000);
}

TEST_F(TimeTest, MonotonicClocksNeverGoBackAcrossSessions)
{
    Configure(VirtualTimeConfig().Controller("04-00-00"));
    const clockid_t clocks[] = {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME};
    int64_t last[4];
    for (int i = 0; i < 4; ++i) last[i] = Ns(clocks[i]);
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        ASSERT_GE(OpenNode(), 0);
        usleep(50000000); // 50 s, virtual
        for (int i = 0; i < 4; ++i) {
            int64_t now = Ns(clocks[i]);
            EXPECT_GE(now - last[i], 50000000000) << "clock " << clocks[i];
            last[i] = now;
        }
        CloseNode(); // back on the real clock, from where virtual time left it
        for (int i = 0; i < 4; ++i) {
            int64_t now = Ns(clocks[i]);
            EXPECT_GE(now, last[i]) << "clock " << clocks[i];
            last[i] = now;
        }
    }
    // An absolute sleep to a time that has passed on that clock returns at once.
    struct timespec past;
    clock_gettime(CLOCK_MONOTONIC, &past);
    past.tv_sec -= 1;
    const int64_t realStart = Ns(CLOCK_REALTIME);
    EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &past, nullptr), 0);
    EXPECT_LT(Ns(CLOCK_REALTIME) - realStart, 5000000000);
}

TEST_F(TimeTest, BadSleepsAndReadingsAreRefusedAsTheKernelDoes)
{
    Configure(VirtualTimeConfig().Controller("04-00-00"));
    ASSERT_GE(OpenNode(), 0);
    const int64_t start = Ns(CLOCK_MONOTONIC);
    struct timespec* volatile none = nullptr;
    struct Case {
        const char* what;
        const struct timespec* req; // null: the null pointer
        int err;
    };
    const struct timespec nsTooBig = {0, 1000000000}, nsNegative = {0, -1}, secNegative = {-1, 0};
    const Case cases[] = {
        {"null", nullptr, EFAULT},
        {"tv_nsec of a whole second", &nsTooBig, EINVAL},
        {"negative tv_nsec", &nsNegative, EINVAL},
        {"negative tv_sec", &secNegative, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const struct timespec* req = c.req ? c.req : none;
        errno = 0;
        EXPECT_EQ(nanosleep(req, nullptr), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, 0, req, nullptr), c.err);
        EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, req, nullptr), c.err);
    }
    // Through a pointer: the declaration promises a non-null argument.
    int (*volatile gettime)(clockid_t, struct timespec*) = clock_gettime;
    errno = 0;
    EXPECT_EQ(gettime(CLOCK_MONOTONIC, none), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(Ns(CLOCK_MONOTONIC), start) << "no refused sleep moved the clock";
}

TEST_F(TimeTest, AHugeSleepLeavesTheClocksAtTheirLargestValue)
{
    Configure(VirtualTimeConfig().Controller("04-00-00"));
    const clockid_t clocks[] = {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME};
    struct Readings {
        struct timespec at[4];
    };
    // What the child saw: before, after five sleeps of 10^10 s (of the
    // largest time_t where that is shorter), after more sleeps (relative and
    // to the latest absolute time), after the close, and in the next session.
    struct Report {
        Readings before, slept, more, closed, next;
        int sleeps[4]; // what each sleep returned
        long long traceUs;
    };
    // In a child process: the clocks of this one stay usable for the tests after.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        Report r = {};
        auto read = [&](Readings& into) {
            for (int i = 0; i < 4; ++i) clock_gettime(clocks[i], &into.at[i]);
        };
        OpenNode();
        read(r.before);
        const time_t most = std::numeric_limits<time_t>::max();
        const struct timespec huge = {most > 10000000000 ? static_cast<time_t>(10000000000) : most, 0};
        const struct timespec latest = {most, 999999999};
        for (int i = 0; i < 5; ++i) r.sleeps[0] |= nanosleep(&huge, nullptr);
        read(r.slept);
        r.sleeps[1] = usleep(1000000);
        r.sleeps[2] = clock_nanosleep(CLOCK_MONOTONIC, 0, &huge, nullptr);
        r.sleeps[3] = clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &latest, nullptr);
        read(r.more);
        AddressRequest(fd(), OPEN_DEVICE, kAddr);
        CloseNode();
        read(r.closed);
        auto opens = Select(Trace(), "REQ", "OPEN_DEVICE");
        r.traceUs = opens.size() == 1 ? opens[0].t : -1;
        OpenNode();
        usleep(1000);
        read(r.next);
        CloseNode();
        _exit(write(report[1], &r, sizeof r) == sizeof r ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    Report r = {};
    ssize_t got = ::read(report[0], &r, sizeof r);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ::close(report[0]);
    ::close(report[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof r));

    // The largest reading a timespec holds: INT64_MAX ns, or the largest time_t.
    const bool wide = sizeof(time_t) == 8;
    const long long largestSec = wide ? INT64_MAX / 1000000000 : std::numeric_limits<time_t>::max();
    const long largestNsec = wide ? INT64_MAX % 1000000000 : 999999999;
    for (int s = 0; s < 4; ++s) EXPECT_EQ(r.sleeps[s], 0) << "sleep " << s;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "clock " << clocks[i]);
        EXPECT_GT(static_cast<long long>(r.before.at[i].tv_sec), 0);
        for (const Readings* after : {&r.slept, &r.more, &r.closed, &r.next}) {
            EXPECT_EQ(static_cast<long long>(after->at[i].tv_sec), largestSec);
            EXPECT_EQ(after->at[i].tv_nsec, largestNsec);
        }
    }
    EXPECT_EQ(r.traceUs, INT64_MAX / 1000) << "the trace's clock stops at its largest value too";
}

TEST_F(TimeTest, AClientBuiltWithSixtyFourBitTimeIsServedAlike)
{
    Configure(VirtualTimeConfig().Controller("04-00-00"));
    // The client inherits the preloaded emulator and its configuration.
    testutil::RunResult run = testutil::Run(XHC_WIDE_CLIENT, {}, dir.path(), {});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "find ret=0 found=1 returned=12\n"
                       "slept ns=2000000000\n"
                       "close ret=0\n");
    EXPECT_EQ(Select(Trace(), "REQ", "FIND_DEVICE").size(), 1u);
}

// timing = part: each operation runs for its modelled time on the virtual
// clock. Polls come every 100 ms.
class TimingTest : public NodeTest {
protected:
    void SetUp() override
    {
        Configure(TracedConfig()
                      .Emulator("virtual_time = on")
                      .Emulator("timing = part")
                      .Emulator("busy_polls = 50")
                      .Controller("04-00-00", {"read_clock_hz = 1000000", "page_program_us = 10000",
                                               "sector_erase_ms = 150", "chip_erase_ms = 1000"}));
        OpenController();
    }
    // Polls every 100 ms until the end; returns the virtual time it took (us)
    // and checks that the counts grow while it runs.
    int64_t PollEvery100ms(bool read, uint32_t total)
    {
        int64_t start = Ns(CLOCK_MONOTONIC);
        uint32_t last = 0;
        for (int i = 0; i < 1000; ++i) {
            Status s = read ? ReadStatus(fd(), kAddr) : WriteStatus(fd(), kAddr);
            EXPECT_EQ(s.reply.ret, 0);
            EXPECT_GE(s.count, last);
            EXPECT_LE(s.count, total);
            last = s.count;
            if ((s.word & 0xFFFF) == 0) {
                EXPECT_EQ(s.word, 0u);
                EXPECT_EQ(s.count, total);
                return (Ns(CLOCK_MONOTONIC) - start) / 1000;
            }
            usleep(100000);
        }
        ADD_FAILURE() << "never ended";
        return -1;
    }
};

TEST_F(TimingTest, OperationsTakeTheirModelledTime)
{
    // Read: 0x8000 bytes * 8 bits at 1 MHz = 262144 us: ends at the third poll after the start.
    SromRecord read = Record(kAddr, 0, 0x8000);
    ASSERT_EQ(Srom(fd(), READ_SROM, read, false).ret, 0);
    EXPECT_EQ(PollEvery100ms(true, 0x8000), 300000);

    // Erase of two sectors: 300 ms; of the whole part: 1 s.
    ASSERT_EQ(EraseRom(fd(), kAddr, 0x2000, 0).start.ret, 0);
    EXPECT_EQ(PollEvery100ms(false, 0x2000), 300000);
    ASSERT_EQ(EraseRom(fd(), kAddr, 0, 0).start.ret, 0);
    EXPECT_EQ(PollEvery100ms(false, 0x8000), 1000000);

    // Write of 0x1000 bytes: 16 pages of 10 ms = 160 ms; the check reads
    // them back in 32768 us, and the result code is 0 until then.
    ASSERT_EQ(WriteRom(fd(), kAddr, 0, Pattern(0x1000), 0).start.ret, 0);
    EXPECT_EQ(PollEvery100ms(false, 0x1000), 200000);
    auto ends = StateLines(Trace(), "write end");
    ASSERT_EQ(ends.size(), 1u);
    uint32_t first = WriteResult(fd(), kAddr);
    usleep(40000);
    EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
    // The write ended at 160 ms; polled at 200 ms the check (to 192.768 ms) is over already.
    EXPECT_EQ(first, 1u);
}

TEST_F(TimingTest, TransfersUnderAMillisecondEndWithTheirStart)
{
    struct Case {
        uint32_t length;
        int64_t us; // until the end is reported
    };
    // At 1 MHz: 4 bytes take 32 us, 0x7C bytes 992 us, 0x7D bytes 1000 us.
    for (const Case& c : {Case{4, 0}, Case{0x7C, 0}, Case{0x7D, 100000}}) {
        SCOPED_TRACE(c.length);
        SromRecord read = Record(kAddr, 0, c.length);
        ASSERT_EQ(Srom(fd(), READ_SROM, read, false).ret, 0);
        EXPECT_EQ(PollEvery100ms(true, c.length), c.us);
    }
}

TEST_F(TimingTest, ResultCodeWaitsForTheReadBack)
{
    ASSERT_EQ(WriteRom(fd(), kAddr, 0, Pattern(0x4000), 0).start.ret, 0);
    // 64 pages of 10 ms: the write ends at 640 ms; reading back 0x4000 bytes takes 131072 us.
    usleep(640000);
    EXPECT_EQ(WriteResult(fd(), kAddr), 0u);
    EXPECT_EQ(WriteStatus(fd(), kAddr).word, 0u);
    usleep(131071);
    EXPECT_EQ(WriteResult(fd(), kAddr), 0u);
    usleep(1);
    EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
}

// A whole-chip erase of a 4 MiB part at its own timing: the client's erase
// names the whole chip by Length 0 (the library's description of a part it
// has only detected has Size 0) or by the size of the part, or more; any
// other Length erases the sectors from 0 that cover it.
TEST_F(TimeTest, AChipEraseRunsForTheChipEraseTimeOfThePart)
{
    Configure(VirtualTimeConfig()
                  .Emulator("timing = part")
                  .Controller("04-00-00", {"flash_size = 0x400000", "chip_erase_ms = 65000", "sector_erase_ms = 50"}));
    OpenController();
    struct Case {
        uint32_t length;
        uint32_t erased; // the count at the end
        int64_t us;      // the time it runs
    };
    const Case cases[] = {
        {0, 0x400000, 65000000},
        {0x400000, 0x400000, 65000000},
        {0x800000, 0x400000, 65000000},
        {0x3FF001, 0x3FF001, 1024 * 50000}, // 1024 sectors, not the chip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length 0x" << std::hex << c.length);
        ASSERT_EQ(EraseRom(fd(), kAddr, c.length, 0).start.ret, 0);
        const struct timespec almost = {static_cast<time_t>((c.us - 1) / 1000000),
                                        static_cast<long>((c.us - 1) % 1000000 * 1000)};
        ASSERT_EQ(nanosleep(&almost, nullptr), 0);
        Status running = WriteStatus(fd(), kAddr);
        EXPECT_EQ(running.word, 1u) << "still running 1 us before the end";
        EXPECT_LT(running.count, c.erased);
        EXPECT_GT(running.count, c.erased - c.erased / 1000);
        usleep(1);
        Status done = WriteStatus(fd(), kAddr);
        EXPECT_EQ(done.word, 0u);
        EXPECT_EQ(done.count, c.erased);
    }
}

} // namespace
} // namespace emutest
