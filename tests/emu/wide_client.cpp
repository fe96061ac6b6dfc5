// A client of the node built with 64-bit file offsets and time_t. On a 32-bit
// system the C library's headers send its calls to their 64-bit forms (open64,
// __ioctl_time64, __clock_gettime64, __nanosleep64, ...), which the emulator
// must serve as it serves the plain ones. It prints what each step gave, for
// the test that runs it under the emulator. Its answer buffer is left
// uninitialised, as a client's often is, so that memcheck sees the
// emulator's probe of it (the memcheck test, emu/xhc410emu.supp).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client.h"

static_assert(sizeof(off_t) == 8 && sizeof(time_t) == 8, "built with 64-bit offsets and time");

using emutest::FindHeader;
using emutest::Packet;

static long long Ns(const struct timespec& ts) { return ts.tv_sec * 1000000000LL + ts.tv_nsec; }

int main()
{
    int fd = open("./xhc410", O_RDWR);
    if (fd < 0) {
        std::printf("open errno=%d\n", errno);
        return 1;
    }
    // FIND_DEVICE, counting: vendor 0x1C3A, device 0x0014, MaxCount 0.
    const FindHeader header = {0x1C3A, 0x0014, 0, 0};
    FindHeader answer;
    Packet p = {const_cast<FindHeader*>(&header), 12, &answer, 12, 0};
    int ret = ioctl(fd, emutest::Code(emutest::FIND_DEVICE), &p);
    std::printf("find ret=%d found=%u returned=%u\n", ret, ret == 0 ? answer.FoundCount : 0, p.BytesReturned);

    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    usleep(100000);
    const struct timespec second = {1, 0}, fraction = {0, 400000000};
    nanosleep(&second, nullptr);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &fraction, nullptr);
    struct timespec at = start;
    at.tv_sec += 2;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &end);
    std::printf("slept ns=%lld\n", Ns(end) - Ns(start));
    std::printf("close ret=%d\n", close(fd));
    return 0;
}
