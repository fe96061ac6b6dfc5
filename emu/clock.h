// The emulator's clock: microseconds since the node was opened, on the real
// monotonic clock or, with virtual time, on a clock that only sleeps advance.
#pragma once

#include <cstdint>
#include <time.h>

namespace emu {

// Starts the clock at the node's open; with virtual time the monotonic clocks
// freeze at their current readings and move only by sleeps from now on.
void ClockStart(bool virtualTime);
// Ends virtual time (the node was closed).
void ClockStop();

uint64_t ClockNowUs();
bool ClockIsVirtual();

// Virtual time: a sleep of that many nanoseconds, taken at once.
void ClockAdvance(uint64_t ns);
// Virtual time: the reading of one of the monotonic clocks; false when the
// clock is not virtual (then the caller asks the real one).
bool ClockVirtualRead(clockid_t clock, struct timespec* ts);
// Virtual time: sleeps until an absolute time of the given clock.
void ClockSleepUntil(clockid_t clock, const struct timespec& target);

} // namespace emu
