// One session of the emulated node: from a successful open of the node to its
// close. It holds the configuration read at the open, the bus, the fault
// counters, the trace and the probe of the client's memory.
#pragma once

#include "bus.h"
#include "config.h"
#include "faults.h"
#include "probe.h"
#include "trace.h"

#include <cstdint>

namespace emu {

struct Session {
    EmuConfig config;
    Bus bus;
    FaultState faults;
    Trace trace;
    MemoryProbe probe;
    int fd = -1;         // the descriptor handed out for the node
    uint64_t serial = 0; // tells this session from those before and after it
};

// The open session, or null.
Session* SessionCurrent();

// Opens the node with the configuration named by XHC410_EMU_CONFIG: returns the
// node's descriptor, or -1 with errno (EIO for a bad configuration or an
// unusable backing file, ENOENT for an absent node, EBUSY when the node is
// already open or a flash is in use by another process's session).
int SessionOpen(const char* configPath);

// Closes the node: an open controller is closed, the trace ends.
int SessionClose();

// The process opened a file other than the node, fd its new descriptor:
// while the node is open, the renames at the opens of a file count it.
void SessionFileOpened(int fd);

} // namespace emu
