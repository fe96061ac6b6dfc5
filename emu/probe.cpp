#include "probe.h"

#include "real.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

namespace emu {

namespace {

// One byte through the pipe: out of the process's memory at `at`, and back
// into it for a write probe.
bool ProbeByte(const MemoryProbe& probe, uint8_t* at, bool write)
{
    ssize_t n;
    do n = ::write(probe.fds[1], at, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) return false;
    uint8_t spare;
    do n = ::read(probe.fds[0], write ? at : &spare, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1) return true;
    // The byte is still in the pipe.
    while (::read(probe.fds[0], &spare, 1) < 0 && errno == EINTR) {}
    return false;
}

bool Probe(const MemoryProbe& probe, const void* p, size_t n, bool write)
{
    if (n == 0) return true;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    if (start + n < start || probe.fds[0] < 0) return false;
    // Access is granted page by page: one byte of each page tells.
    for (uintptr_t at = start; at - start < n; at = (at / probe.page + 1) * probe.page)
        if (!ProbeByte(probe, reinterpret_cast<uint8_t*>(at), write)) return false;
    return true;
}

} // namespace

bool ProbeOpen(MemoryProbe& probe)
{
    ProbeClose(probe);
    long page = sysconf(_SC_PAGESIZE);
    probe.page = page > 0 ? static_cast<size_t>(page) : 4096;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    probe.fds[0] = real::Private(fds[0]);
    probe.fds[1] = real::Private(fds[1]);
    if (probe.fds[0] >= 0 && probe.fds[1] >= 0) return true;
    int saved = errno;
    ProbeClose(probe);
    errno = saved;
    return false;
}

void ProbeClose(MemoryProbe& probe)
{
    for (int& fd : probe.fds) {
        if (fd >= 0) real::Close(fd);
        fd = -1;
    }
}

bool ProbeReadable(const MemoryProbe& probe, const void* p, size_t n) { return Probe(probe, p, n, false); }

bool ProbeWritable(const MemoryProbe& probe, void* p, size_t n) { return Probe(probe, p, n, true); }

} // namespace emu
