/*
 * Each wrapper looks its function up by name on first use, keeps the pointer in a slot of this
 * file and calls through it afterwards.
 */
#include "real.h"

#include <dlfcn.h>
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
    return CallNext<int (*)(const char*, int, ...)>("open", &g_open, path, flags, mode);
}

int Close(int fd) { return CallNext<int (*)(int)>("close", &g_close, fd); }

int Private(int fd)
{
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    // The low descriptor is closed even if the duplication failed, and the errno of fcntl is put
    // back for the caller.
    Close(fd);
    errno = saved;
    return moved;
}

int OpenPrivate(const char* path, int flags, mode_t mode) { return Private(Open(path, flags | O_CLOEXEC, mode)); }

int ClockGettime(clockid_t clock, struct timespec* ts)
{
    return CallNext<int (*)(clockid_t, struct timespec*)>("clock_gettime", &g_clockGettime, clock, ts);
}

} // namespace emu::real
