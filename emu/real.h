// The C library's own versions of the functions the emulator interposes,
// resolved lazily with dlsym(RTLD_NEXT, ...). Code inside the emulator calls
// these, never the interposed names.
#pragma once

#include <errno.h>
#include <sys/types.h>
#include <time.h>

namespace emu::real {

// The next definition of a symbol after the emulator, cached in *slot. Only
// plain pointers are involved, so it is safe before any static initialisation.
void* Resolve(const char* name, void** slot);

template <typename F>
F Next(const char* name, void** slot)
{
    return reinterpret_cast<F>(Resolve(name, slot));
}

// Calls the next definition of a function; fails with ENOSYS when there is none.
template <typename F, typename... Args>
int CallNext(const char* name, void** slot, Args... args)
{
    F fn = Next<F>(name, slot);
    if (!fn) {
        errno = ENOSYS;
        return -1;
    }
    return fn(args...);
}

int Open(const char* path, int flags, mode_t mode);
int Close(int fd);

// The emulator's own descriptors (the node, backing files, the trace) are
// close-on-exec and never one of the standard descriptors 0 to 2, so that a
// program that fills a closed standard descriptor never finds one of ours
// there. Private takes a close-on-exec descriptor and moves it above 2 when
// it is not; both return the descriptor, or -1 with errno.
int Private(int fd);
int OpenPrivate(const char* path, int flags, mode_t mode);
int ClockGettime(clockid_t clock, struct timespec* ts);

} // namespace emu::real
