// One session of the emulated node: from a successful open of the node to its
// close. It holds the configuration read at the open, the bus, the fault
// counters and the trace.
#pragma once

#include "bus.h"
#include "config.h"
#include "faults.h"
#include "trace.h"

namespace emu {

struct Session {
    EmuConfig config;
    Bus bus;
    FaultState faults;
    Trace trace;
    int fd = -1; // the descriptor handed out for the node
};

// The open session, or null.
Session* SessionCurrent();

// Opens the node with the configuration named by XHC410_EMU_CONFIG: returns the
// node's descriptor, or -1 with errno (EIO for a bad configuration or an
// unusable backing file, ENOENT for an absent node, EBUSY when the node is
// already open or a flash is in use by another process's session).
int SessionOpen(const char* configPath, int flags);

// Closes the node: an open controller is closed, the trace ends.
int SessionClose();

} // namespace emu
