#include "real.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>

namespace emu::real {

void* Resolve(const char* name, void** slot)
{
    if (!*slot) *slot = dlsym(RTLD_NEXT, name);
    return *slot;
}

namespace {
void* g_open;
void* g_close;
void* g_clockGettime;
} // namespace

int Open(const char* path, int flags, mode_t mode)
{
    auto fn = Next<int (*)(const char*, int, ...)>("open", &g_open);
    if (!fn) {
        errno = ENOSYS;
        return -1;
    }
    return fn(path, flags, mode);
}

int Close(int fd)
{
    auto fn = Next<int (*)(int)>("close", &g_close);
    if (!fn) {
        errno = ENOSYS;
        return -1;
    }
    return fn(fd);
}

int ClockGettime(clockid_t clock, struct timespec* ts)
{
    auto fn = Next<int (*)(clockid_t, struct timespec*)>("clock_gettime", &g_clockGettime);
    if (!fn) {
        errno = ENOSYS;
        return -1;
    }
    return fn(clock, ts);
}

} // namespace emu::real
