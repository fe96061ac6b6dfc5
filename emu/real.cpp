#include "real.h"

#include <dlfcn.h>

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
    return CallNext<int (*)(const char*, int, ...)>("open", &g_open, path, flags, mode);
}

int Close(int fd) { return CallNext<int (*)(int)>("close", &g_close, fd); }

int ClockGettime(clockid_t clock, struct timespec* ts)
{
    return CallNext<int (*)(clockid_t, struct timespec*)>("clock_gettime", &g_clockGettime, clock, ts);
}

} // namespace emu::real
