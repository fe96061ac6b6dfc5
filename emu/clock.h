// The emulator's clock: microseconds since the node was opened, on the real
// monotonic clock or, with virtual time, on a clock that only sleeps advance.
//
// With virtual time the monotonic clocks freeze at the node's open and move
// only by sleeps; after the close they run on with real time from where
// virtual time left them, so that they never go back.
//
// Readings saturate: a clock that would pass the largest value it can hold
// stays at that value.
#pragma once

#include <cstdint>
#include <time.h>

namespace emu {

void ClockStart(bool virtualTime);
// The node was closed: virtual time ends.
void ClockStop();

uint64_t ClockNowUs();
bool ClockIsVirtual();

// Virtual time: a sleep of that many nanoseconds, taken at once.
void ClockAdvance(uint64_t ns);
// a + b, or the nearest of INT64_MIN and INT64_MAX when that does not fit.
int64_t ClockAdd(int64_t a, int64_t b);
// Virtual time: the reading of one of the monotonic clocks in nanoseconds;
// false when that clock is not virtual now.
bool ClockVirtualRead(clockid_t clock, int64_t& ns);
// Outside virtual time: what to add to the real reading of a clock (the time
// past virtual sessions ran ahead of it).
int64_t ClockOffsetNs(clockid_t clock);
// Virtual time: sleeps until an absolute time of the given clock.
void ClockSleepUntil(clockid_t clock, int64_t targetNs);

} // namespace emu
