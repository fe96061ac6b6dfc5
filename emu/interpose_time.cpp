// The interposed sleeps and clock readings. On virtual time a sleep advances
// the emulator's clock at once and the monotonic clocks read that clock;
// otherwise the calls go on to the C library, the monotonic readings shifted
// by the time that past virtual sessions ran ahead of the real clock.
//
// A 32-bit C library has a second set of these for a client built with a
// 64-bit time_t; both sets are served.
#include "interpose.h"

#include "clock.h"

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

// A valid (or real clock's) time in nanoseconds, INT64_MAX when it is later
// than that.
template <typename Ts>
int64_t ToNs(const Ts& ts)
{
    if (ts.tv_sec > (INT64_MAX - ts.tv_nsec) / kNsPerSecond) return INT64_MAX;
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// A reading into a timespec, the latest time its tv_sec can hold when the
// reading is later than that.
template <typename Ts>
void SetNs(Ts& ts, int64_t ns)
{
    using Sec = decltype(ts.tv_sec);
    if (ns / kNsPerSecond > static_cast<int64_t>(std::numeric_limits<Sec>::max())) {
        ts.tv_sec = std::numeric_limits<Sec>::max();
        ts.tv_nsec = kNsPerSecond - 1;
        return;
    }
    ts.tv_sec = static_cast<Sec>(ns / kNsPerSecond);
    ts.tv_nsec = static_cast<decltype(ts.tv_nsec)>(ns % kNsPerSecond);
}

// The C library declares some of these pointers never null, which would let
// the compiler drop the checks; this hides what it knows of one.
template <typename T>
T* Unknown(T* p)
{
    asm("" : "+r"(p));
    return p;
}

// What the kernel answers to a requested duration or time: 0, EFAULT for a
// null pointer, EINVAL for a negative or malformed value.
template <typename Ts>
int Check(const Ts* ts)
{
    if (!Unknown(ts)) return EFAULT;
    if (ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= kNsPerSecond) return EINVAL;
    return 0;
}

template <typename Ts>
int Gettime(clockid_t clock, Ts* ts, int (*next)(clockid_t, Ts*))
{
    ts = Unknown(ts);
    if (!ts) {
        errno = EFAULT;
        return -1;
    }
    int64_t ns;
    if (emu::ClockVirtualRead(clock, ns)) {
        SetNs(*ts, ns);
        return 0;
    }
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    int rc = next(clock, ts);
    int64_t offset = emu::ClockOffsetNs(clock);
    if (rc == 0 && offset != 0) SetNs(*ts, emu::ClockAdd(ToNs(*ts), offset));
    return rc;
}

template <typename Ts>
int Nanosleep(const Ts* req, Ts* rem, int (*next)(const Ts*, Ts*))
{
    if (emu::ClockIsVirtual()) {
        if (int err = Check(req)) {
            errno = err;
            return -1;
        }
        emu::ClockAdvance(static_cast<uint64_t>(ToNs(*req)));
        if (rem) SetNs(*rem, 0);
        return 0;
    }
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(req, rem);
}

// Returns an error number, as clock_nanosleep does.
template <typename Ts>
int ClockNanosleep(clockid_t clock, int flags, const Ts* req, Ts* rem,
                   int (*next)(clockid_t, int, const Ts*, Ts*))
{
    if (int err = Check(req)) return err;
    if (emu::ClockIsVirtual()) {
        if (flags & TIMER_ABSTIME) {
            emu::ClockSleepUntil(clock, ToNs(*req));
        } else {
            emu::ClockAdvance(static_cast<uint64_t>(ToNs(*req)));
            if (rem) SetNs(*rem, 0);
        }
        return 0;
    }
    if (!next) return ENOSYS;
    int64_t offset = emu::ClockOffsetNs(clock);
    if ((flags & TIMER_ABSTIME) && offset != 0) {
        // The caller's time is on the shifted clock; the real one is behind.
        Ts target = *req;
        int64_t ns = ToNs(*req) - offset;
        SetNs(target, ns < 0 ? 0 : ns);
        return next(clock, flags, &target, rem);
    }
    return next(clock, flags, req, rem);
}

void* g_usleep;
void* g_nanosleep;
void* g_clockNanosleep;

} // namespace

EMU_EXPORT int usleep(useconds_t usec)
{
    if (emu::ClockIsVirtual()) {
        emu::ClockAdvance(static_cast<uint64_t>(usec) * 1000);
        return 0;
    }
    return CallNext<int (*)(useconds_t)>("usleep", &g_usleep, usec);
}

EMU_EXPORT int nanosleep(const struct timespec* req, struct timespec* rem)
{
    return Nanosleep(req, rem, Next<int (*)(const struct timespec*, struct timespec*)>("nanosleep", &g_nanosleep));
}

EMU_EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem)
{
    using Fn = int (*)(clockid_t, int, const struct timespec*, struct timespec*);
    return ClockNanosleep(clock, flags, req, rem, Next<Fn>("clock_nanosleep", &g_clockNanosleep));
}

EMU_EXPORT int clock_gettime(clockid_t clock, struct timespec* ts) noexcept
{
    return Gettime(clock, ts, emu::real::ClockGettime);
}

#if defined(__TIMESIZE) && __TIMESIZE == 32
namespace {

// The C library's 64-bit time_t timespec of a 32-bit build: the nanoseconds
// are the half of the second 8 bytes that a 64-bit long would hold them in.
struct Timespec64 {
    int64_t tv_sec;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    int32_t pad;
    int32_t tv_nsec;
#else
    int32_t tv_nsec;
    int32_t pad;
#endif
};
static_assert(sizeof(Timespec64) == 16, "64-bit timespec");

void* g_clockGettime64;
void* g_nanosleep64;
void* g_clockNanosleep64;

} // namespace

EMU_EXPORT int __clock_gettime64(clockid_t clock, Timespec64* ts)
{
    return Gettime(clock, ts, Next<int (*)(clockid_t, Timespec64*)>("__clock_gettime64", &g_clockGettime64));
}

EMU_EXPORT int __nanosleep64(const Timespec64* req, Timespec64* rem)
{
    return Nanosleep(req, rem, Next<int (*)(const Timespec64*, Timespec64*)>("__nanosleep64", &g_nanosleep64));
}

EMU_EXPORT int __clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64* req, Timespec64* rem)
{
    using Fn = int (*)(clockid_t, int, const Timespec64*, Timespec64*);
    return ClockNanosleep(clock, flags, req, rem, Next<Fn>("__clock_nanosleep_time64", &g_clockNanosleep64));
}
#endif
