// Whether the process can read or write a range of its own memory, found out
// without touching it: one byte of each page of the range goes into a pipe
// (and, for writing, back to where it was), so that the kernel, or qemu-user,
// refuses with EFAULT a page the process cannot reach instead of the process
// faulting on it.
#pragma once

#include <cstddef>

namespace emu {

struct MemoryProbe {
    int fds[2] = {-1, -1}; // the pipe, read end first; empty between probes
    size_t page = 0;
};

// Returns false with errno when the pipe cannot be made.
bool ProbeOpen(MemoryProbe& probe);
void ProbeClose(MemoryProbe& probe);

bool ProbeReadable(const MemoryProbe& probe, const void* p, size_t n);
// Each probed byte is read and written back unchanged.
bool ProbeWritable(const MemoryProbe& probe, void* p, size_t n);

} // namespace emu
