/*
 * Keeps the one session the process can have in a global pointer. An open builds the session step
 * by step and publishes it only once every step has worked; a close ends what still runs, releases
 * the parts and clears the pointer, after which a new open is possible.
 */
#include "session.h"

#include "clock.h"
#include "ops.h"
#include "real.h"
#include "trace.h"

#include <errno.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace emu {

namespace {
Session* g_session = nullptr;
uint64_t g_sessions = 0; // sessions opened so far
}

Session* SessionCurrent() { return g_session; }

int SessionOpen(const char* configPath)
{
    if (g_session) {
        errno = EBUSY;
        return -1;
    }
    std::unique_ptr<Session> owner(new (std::nothrow) Session());
    Session* s = owner.get();
    if (!s) {
        errno = ENOMEM;
        return -1;
    }
    // Until the session is in place, a way out (a failure, an exception)
    // closes what has been opened: backing files hold locks.
    struct Undo {
        Session* s;
        // undo is declared after owner, so this runs while the session still exists.
        ~Undo()
        {
            if (!s) return;
            int saved = errno;
            if (s->fd >= 0) real::Close(s->fd);
            ProbeClose(s->probe);
            TraceClose(s->trace);
            BusUnload(s->bus);
            errno = saved;
        }
    } undo{s};
    // The chain stops at the first step that fails, and fail keeps its errno value, since printing
    // the message may change errno itself.
    int fail = 0;
    std::string err;
    if (!LoadConfig(configPath, s->config)) {
        fail = EIO;
    } else if (!s->config.nodePresent) {
        fail = ENOENT;
    } else if ((fail = BusLoad(s->bus, s->config, err)) != 0) {
        std::fprintf(stderr, "xhc410emu: %s: %s\n", configPath, err.c_str());
    } else if (!TraceOpen(s->trace, s->config.trace)) {
        std::fprintf(stderr, "xhc410emu: %s: cannot open trace file %s: %s\n", configPath,
                     s->config.trace.c_str(), std::strerror(errno));
        fail = EIO;
    } else if (!ProbeOpen(s->probe)) {
        fail = errno;
    } else {
        // Opening /dev/null yields a real descriptor number, which the kernel gives to no other
        // file while it stays open.
        s->fd = real::OpenPrivate("/dev/null", O_RDWR, 0);
        if (s->fd < 0) fail = errno;
    }
    if (fail) {
        errno = fail;
        return -1;
    }
    FaultsReset(s->faults, s->config);
    s->serial = ++g_sessions;
    TraceState(s->trace, "node open");
    // Disarmed before the hand-over: from here the session outlives this call, and SessionClose
    // deletes it.
    undo.s = nullptr;
    g_session = owner.release();
    ClockStart(s->config.virtualTime);
    return s->fd;
}

int SessionClose()
{
    Session* s = g_session;
    if (!s) return 0;
    if (Controller* c = BusOpenController(s->bus)) {
        // An operation whose modelled time is over takes effect first; the close then drops as
        // aborted what is still running.
        OpFinishElapsed(s->config, s->trace, *c);
        OpCloseController(s->trace, *c);
    }
    TraceState(s->trace, "node close");
    TraceClose(s->trace);
    ProbeClose(s->probe);
    BusUnload(s->bus);
    ClockStop();
    int rc = real::Close(s->fd);
    g_session = nullptr;
    delete s;
    return rc;
}

void SessionFileOpened(int fd)
{
    if (Session* s = g_session) FaultsFileOpened(s->faults, s->trace, s->config, fd);
}

} // namespace emu
