#include "clock.h"

#include "real.h"

namespace emu {

namespace {

// The monotonic clocks that follow virtual time. Plain data only: usable
// before any initialisation.
constexpr clockid_t kVirtualClocks[] = {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE,
                                        CLOCK_BOOTTIME};
constexpr int kClockCount = sizeof kVirtualClocks / sizeof kVirtualClocks[0];

struct ClockState {
    bool started;
    bool isVirtual;
    uint64_t elapsedNs;            // virtual time since the open, at most INT64_MAX
    uint64_t startNs;              // real CLOCK_MONOTONIC at the open
    int64_t baseNs[kClockCount];   // each clock's reading at the open
    int64_t offsetNs[kClockCount]; // outside virtual time: added to the real reading
};
ClockState g_clock;

int64_t RealNs(clockid_t clock)
{
    struct timespec ts {};
    real::ClockGettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int ClockIndex(clockid_t clock)
{
    for (int i = 0; i < kClockCount; ++i)
        if (kVirtualClocks[i] == clock) return i;
    return -1;
}

} // namespace

void ClockStart(bool virtualTime)
{
    g_clock.started = true;
    g_clock.isVirtual = virtualTime;
    g_clock.elapsedNs = 0;
    g_clock.startNs = static_cast<uint64_t>(RealNs(CLOCK_MONOTONIC));
    for (int i = 0; i < kClockCount; ++i)
        g_clock.baseNs[i] = ClockAdd(RealNs(kVirtualClocks[i]), g_clock.offsetNs[i]);
}

void ClockStop()
{
    if (g_clock.started && g_clock.isVirtual) {
        // Where virtual time left each clock: from there on it runs with real
        // time, never below that reading.
        for (int i = 0; i < kClockCount; ++i) {
            int64_t left = ClockAdd(g_clock.baseNs[i], static_cast<int64_t>(g_clock.elapsedNs));
            int64_t ahead = ClockAdd(left, -RealNs(kVirtualClocks[i]));
            if (ahead > g_clock.offsetNs[i]) g_clock.offsetNs[i] = ahead;
        }
    }
    g_clock.started = false;
    g_clock.isVirtual = false;
}

bool ClockIsVirtual() { return g_clock.started && g_clock.isVirtual; }

uint64_t ClockNowUs()
{
    if (!g_clock.started) return 0;
    if (g_clock.isVirtual) return g_clock.elapsedNs / 1000;
    return (static_cast<uint64_t>(RealNs(CLOCK_MONOTONIC)) - g_clock.startNs) / 1000;
}

void ClockAdvance(uint64_t ns)
{
    if (!ClockIsVirtual()) return;
    const uint64_t most = INT64_MAX;
    g_clock.elapsedNs = ns > most - g_clock.elapsedNs ? most : g_clock.elapsedNs + ns;
}

int64_t ClockAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

bool ClockVirtualRead(clockid_t clock, int64_t& ns)
{
    int i = ClockIndex(clock);
    if (!ClockIsVirtual() || i < 0) return false;
    ns = ClockAdd(g_clock.baseNs[i], static_cast<int64_t>(g_clock.elapsedNs));
    return true;
}

int64_t ClockOffsetNs(clockid_t clock)
{
    int i = ClockIndex(clock);
    return i < 0 || ClockIsVirtual() ? 0 : g_clock.offsetNs[i];
}

void ClockSleepUntil(clockid_t clock, int64_t targetNs)
{
    int64_t now;
    if (!ClockVirtualRead(clock, now)) now = RealNs(clock);
    if (targetNs > now) ClockAdvance(static_cast<uint64_t>(targetNs - now));
}

} // namespace emu
