/*
 * Writes trace lines stamped with the emulator clock. Between TraceRequestBegin and
 * TraceRequestEnd, ordinary lines collect in memory, so that the request's own line comes out
 * ahead of the lines it caused. Without an open trace file, lines are dropped.
 */
#include "trace.h"

#include "clock.h"
#include "format.h"
#include "real.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace emu {

namespace {

void WriteAll(const Trace& trace, const std::string& text)
{
    if (trace.fd < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        // A short write continues from where it stopped and an interrupted one is repeated; on
        // another error the rest of the text is given up.
        ssize_t n = ::write(trace.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string Stamp(const char* kind, const std::string& text)
{
    char t[32];
    std::snprintf(t, sizeof t, "%" PRIu64 " ", ClockNowUs());
    return std::string(t) + kind + " " + text + "\n";
}

void Emit(Trace& trace, const char* kind, bool atOnce, const char* fmt, va_list ap)
{
    if (trace.fd < 0) return;
    std::string line = Stamp(kind, FormatV(1024, fmt, ap));
    // A line sent at once overtakes those held earlier in the same request.
    if (trace.holding && !atOnce) trace.held.append(line);
    else WriteAll(trace, line);
}

} // namespace

bool TraceOpen(Trace& trace, const std::string& path)
{
    TraceClose(trace);
    // An empty path means no trace: this succeeds with fd left at -1.
    if (path.empty()) return true;
    trace.fd = real::OpenPrivate(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    return trace.fd >= 0;
}

void TraceClose(Trace& trace)
{
    if (trace.fd >= 0) real::Close(trace.fd);
    trace.fd = -1;
    trace.held.clear();
    trace.holding = false;
}

void TraceState(Trace& trace, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit(trace, "STATE", false, fmt, ap);
    va_end(ap);
}

void TraceViolation(Trace& trace, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit(trace, "VIOLATION", false, fmt, ap);
    va_end(ap);
}

void TraceStateAtOnce(Trace& trace, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit(trace, "STATE", true, fmt, ap);
    va_end(ap);
}

void TraceRequestBegin(Trace& trace)
{
    trace.holding = true;
    trace.held.clear();
}

void TraceRequestEnd(Trace& trace, const std::string& text)
{
    trace.holding = false;
    if (trace.fd < 0) return;
    // The REQ line is stamped here, at the end of the request, so the held lines below it can
    // carry earlier times.
    std::string out = Stamp("REQ", text) + trace.held;
    trace.held.clear();
    WriteAll(trace, out);
}

} // namespace emu
