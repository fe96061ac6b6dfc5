#include "power_cut.h"

#include <signal.h>
#include <unistd.h>

namespace emu {

void PowerCut(Session& s, const std::string& line)
{
    // Each change is in its backing file already; the sync puts it on the
    // disk before the process is gone. A file that cannot be synced (a
    // device) holds what it was given all the same.
    for (const Controller& c : s.bus.controllers)
        if (c.flash.fd >= 0) ::fsync(c.flash.fd);
    TraceStateAtOnce(s.trace, "%s", line.c_str());
    if (s.trace.fd >= 0) ::fsync(s.trace.fd);
    ::kill(::getpid(), SIGKILL);
    // SIGKILL is never blocked, caught or ignored: the process ends above.
    ::_exit(128 + SIGKILL);
}

} // namespace emu
