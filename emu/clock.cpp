#include "clock.h"

#include "real.h"

namespace emu {

namespace {

// The monotonic clocks that follow virtual time, each with its reading at the
// node's open. Plain data only: usable before any initialisation.
constexpr clockid_t kVirtualClocks[] = {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE,
                                        CLOCK_BOOTTIME};
constexpr int kClockCount = sizeof kVirtualClocks / sizeof kVirtualClocks[0];

struct ClockState {
    bool started;
    bool isVirtual;
    uint64_t elapsedNs;          // virtual time since the open
    uint64_t startNs;            // real CLOCK_MONOTONIC at the open
    uint64_t baseNs[kClockCount];
};
ClockState g_clock;

uint64_t ToNs(const struct timespec& ts)
{
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t RealNs(clockid_t clock)
{
    struct timespec ts {};
    real::ClockGettime(clock, &ts);
    return ToNs(ts);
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
    g_clock.startNs = RealNs(CLOCK_MONOTONIC);
    for (int i = 0; i < kClockCount; ++i) g_clock.baseNs[i] = RealNs(kVirtualClocks[i]);
}

void ClockStop()
{
    g_clock.started = false;
    g_clock.isVirtual = false;
}

bool ClockIsVirtual() { return g_clock.started && g_clock.isVirtual; }

uint64_t ClockNowUs()
{
    if (!g_clock.started) return 0;
    if (g_clock.isVirtual) return g_clock.elapsedNs / 1000;
    return (RealNs(CLOCK_MONOTONIC) - g_clock.startNs) / 1000;
}

void ClockAdvance(uint64_t ns)
{
    if (ClockIsVirtual()) g_clock.elapsedNs += ns;
}

bool ClockVirtualRead(clockid_t clock, struct timespec* ts)
{
    int i = ClockIndex(clock);
    if (!ClockIsVirtual() || i < 0) return false;
    uint64_t ns = g_clock.baseNs[i] + g_clock.elapsedNs;
    ts->tv_sec = static_cast<time_t>(ns / 1000000000ull);
    ts->tv_nsec = static_cast<long>(ns % 1000000000ull);
    return true;
}

void ClockSleepUntil(clockid_t clock, const struct timespec& target)
{
    struct timespec now {};
    if (!ClockVirtualRead(clock, &now)) real::ClockGettime(clock, &now);
    uint64_t t = ToNs(target), n = ToNs(now);
    if (t > n) ClockAdvance(t - n);
}

} // namespace emu
