// The interposition layer for the node: the C library functions that the
// emulator replaces when it is preloaded (the clocks and sleeps are in
// interpose_time.cpp). Calls on the node ("./xhc410", "xhc410" or the
// absolute path of xhc410 in the working directory) go to the emulator; every
// other call goes on to the C library.
#include "interpose.h"

#include "driver.h"
#include "session.h"

#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void* g_open64;
void* g_openat;
void* g_openat64;
void* g_open2;
void* g_open64_2;
void* g_openat2;
void* g_openat64_2;
void* g_ioctl;

constexpr char kNodeName[] = "xhc410";

bool IsRelativeNode(const char* path) { return strcmp(path, "./xhc410") == 0 || strcmp(path, kNodeName) == 0; }

bool IsNodePath(const char* path)
{
    if (!path) return false;
    if (IsRelativeNode(path)) return true;
    if (path[0] != '/') return false;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    size_t n = strlen(cwd);
    if (strncmp(path, cwd, n) != 0) return false;
    const char* rest = path + n;
    if (n > 1) {
        if (*rest != '/') return false;
        ++rest;
    } else {
        ++rest; // cwd is "/"
    }
    return strcmp(rest, kNodeName) == 0;
}

bool IsNodeAt(int dirfd, const char* path)
{
    if (!path) return false;
    if (path[0] == '/' || dirfd == AT_FDCWD) return IsNodePath(path);
    if (!IsRelativeNode(path)) return false;
    struct stat dir, cwd;
    if (fstat(dirfd, &dir) != 0 || stat(".", &cwd) != 0) return false;
    return dir.st_dev == cwd.st_dev && dir.st_ino == cwd.st_ino;
}

// The configuration that makes the emulator live, or null (inert).
const char* ConfigPath()
{
    const char* path = getenv("XHC410_EMU_CONFIG");
    return path && *path ? path : nullptr;
}

bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

int OpenNode(const char* config)
{
    try {
        return emu::SessionOpen(config);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

// A file other than the node was opened: the emulator may act on that open
// (a rename fault), after it and leaving the caller's errno alone.
int Opened(int fd)
{
    if (fd < 0) return fd;
    const int saved = errno;
    try {
        emu::SessionFileOpened(fd);
    } catch (...) {
        // Out of memory for a trace line: the open stands all the same.
    }
    errno = saved;
    return fd;
}

bool IsNodeFd(int fd)
{
    emu::Session* s = emu::SessionCurrent();
    return s && fd >= 0 && fd == s->fd;
}

} // namespace

namespace {

// Reads open's optional mode argument, which follows the flags only when they
// create a file.
#define EMU_READ_MODE(flags, mode)                                                    \
    do {                                                                              \
        if (TakesMode(flags)) {                                                       \
            va_list ap;                                                               \
            va_start(ap, flags);                                                      \
            mode = static_cast<mode_t>(va_arg(ap, int));                              \
            va_end(ap);                                                               \
        }                                                                             \
    } while (0)

int NoSuchFunction()
{
    errno = ENOSYS;
    return -1;
}

// The C library's forms of open: by path or at a directory, taking a mode
// or (the fortified ones) not.
using OpenFn = int (*)(const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using OpenAtFn = int (*)(int, const char*, int, ...);
using OpenAt2Fn = int (*)(int, const char*, int);

// An open by path: of the node, to the emulator; of any other file, to the C
// library's function of that name with the arguments given (more: the mode,
// when it takes one), or to its open when it has none.
template <typename Fn, typename... More>
int OpenByPath(const char* name, void** slot, mode_t mode, const char* path, int flags, More... more)
{
    const char* config = ConfigPath();
    if (config && IsNodePath(path)) return OpenNode(config);
    auto fn = Next<Fn>(name, slot);
    return Opened(fn ? fn(path, flags, more...) : emu::real::Open(path, flags, mode));
}

// An open at a directory: as an open by path, but failing with ENOSYS when
// the C library has no such function.
template <typename Fn, typename... More>
int OpenAt(const char* name, void** slot, int dirfd, const char* path, int flags, More... more)
{
    const char* config = ConfigPath();
    if (config && IsNodeAt(dirfd, path)) return OpenNode(config);
    auto fn = Next<Fn>(name, slot);
    return Opened(fn ? fn(dirfd, path, flags, more...) : NoSuchFunction());
}

} // namespace

EMU_EXPORT int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    EMU_READ_MODE(flags, mode);
    const char* config = ConfigPath();
    if (config && IsNodePath(path)) return OpenNode(config);
    return Opened(emu::real::Open(path, flags, mode));
}

EMU_EXPORT int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    EMU_READ_MODE(flags, mode);
    return OpenByPath<OpenFn>("open64", &g_open64, mode, path, flags, mode);
}

EMU_EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    EMU_READ_MODE(flags, mode);
    return OpenAt<OpenAtFn>("openat", &g_openat, dirfd, path, flags, mode);
}

EMU_EXPORT int openat64(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    EMU_READ_MODE(flags, mode);
    return OpenAt<OpenAtFn>("openat64", &g_openat64, dirfd, path, flags, mode);
}

// The fortified forms that _FORTIFY_SOURCE builds call instead of open.
EMU_EXPORT int __open_2(const char* path, int flags)
{
    return OpenByPath<Open2Fn>("__open_2", &g_open2, 0, path, flags);
}

EMU_EXPORT int __open64_2(const char* path, int flags)
{
    return OpenByPath<Open2Fn>("__open64_2", &g_open64_2, 0, path, flags);
}

EMU_EXPORT int __openat_2(int dirfd, const char* path, int flags)
{
    return OpenAt<OpenAt2Fn>("__openat_2", &g_openat2, dirfd, path, flags);
}

EMU_EXPORT int __openat64_2(int dirfd, const char* path, int flags)
{
    return OpenAt<OpenAt2Fn>("__openat64_2", &g_openat64_2, dirfd, path, flags);
}

EMU_EXPORT int close(int fd)
{
    if (IsNodeFd(fd)) {
        try {
            return emu::SessionClose();
        } catch (...) {
            errno = EIO;
            return -1;
        }
    }
    return emu::real::Close(fd);
}

namespace {

// An ioctl: the node's requests go to the driver model, others on to the C
// library's function of that name.
int Ioctl(int fd, unsigned long request, void* arg, const char* name, void** slot)
{
    if (IsNodeFd(fd)) {
        try {
            return emu::DriverIoctl(*emu::SessionCurrent(), request, arg);
        } catch (...) {
            errno = EIO;
            return -1;
        }
    }
    return CallNext<int (*)(int, unsigned long, ...)>(name, slot, fd, request, arg);
}

} // namespace

EMU_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return Ioctl(fd, request, arg, "ioctl", &g_ioctl);
}

#if defined(__TIMESIZE) && __TIMESIZE == 32
namespace {
void* g_ioctlTime64;
}

// What a 32-bit client built with a 64-bit time_t calls for ioctl.
EMU_EXPORT int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return Ioctl(fd, request, arg, "__ioctl_time64", &g_ioctlTime64);
}
#endif
