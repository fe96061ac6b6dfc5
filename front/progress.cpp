// Polling of the long serial ROM operations with their progress line.
#include <unistd.h>

#include <cstdio>

#include "lx410FWxx.h"

namespace {

void PrintProgress(const char* verb, uint32_t count, uint32_t size)
{
    // A size of 0 shows 0% instead of dividing by zero. The product stays in 32 bits, so count
    // must not exceed 42,949,672; 0x4000 of 0x8000 gives 50.
    const uint32_t percent = size ? static_cast<uint32_t>(count * 100u) / size : 0;
    std::printf("\r%s Serial ROM....  %3ld%% ", verb, static_cast<long>(percent));
    std::fflush(stdout);
}

} // namespace

PollEnd PollWriteProgress(const char* verb, uint32_t size, int* status)
{
    for (int busy = 0;;) {
        usleep(kPollIntervalUs);
        uint32_t count = 0;
        *status = xHcGetWriteStatus(g_DevAddr, &count);
        if (*status < 0) return PollEnd::Failed;
        PrintProgress(verb, count, size);
        if (*status != 1) return PollEnd::Done;
        // Just the answers of 1 are counted; a failed or finished status has returned above, so
        // the loop ends after at most kMaxPollAnswers polls.
        if (++busy >= kMaxPollAnswers) return PollEnd::TimedOut;
    }
}

PollEnd PollReadProgress(const char* verb, uint8_t* buffer, uint32_t size, uint32_t* count,
                         int* status)
{
    for (int busy = 0;;) {
        usleep(kPollIntervalUs);
        *count = 0;
        *status = xHcGetReadData(g_DevAddr, size, buffer, count);
        // A failure returns before the line is redrawn, with *count as this last call left it.
        if (*status < 0) return PollEnd::Failed;
        PrintProgress(verb, *count, size);
        if (*status != 1) return PollEnd::Done;
        if (++busy >= kMaxPollAnswers) return PollEnd::TimedOut;
    }
}
