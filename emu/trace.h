// The trace: one line per event, "<t> <KIND> ...", with t the emulator clock
// in microseconds, written to a file and flushed at once. Each session has
// its own.
#pragma once

#include <string>

#include "format.h"

namespace emu {

struct Trace {
    int fd = -1;          // the trace file; -1: no trace
    bool holding = false; // a request is being served
    std::string held;     // lines held back until its REQ line
};

// Opens (truncates) the trace file; an empty path means no trace.
bool TraceOpen(Trace& trace, const std::string& path);
void TraceClose(Trace& trace);

// A STATE or VIOLATION line. While a request is being served these are held
// back and written after its REQ line, so that a request reads before its
// effects.
void TraceState(Trace& trace, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void TraceViolation(Trace& trace, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A STATE line written at once, ahead of the REQ line of the request being
// served: for an event that the end of the request may never follow (a
// signal that ends the process).
void TraceStateAtOnce(Trace& trace, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Bracket one request: TraceRequestEnd writes "<t> REQ <text>" and then the
// lines held back since TraceRequestBegin.
void TraceRequestBegin(Trace& trace);
void TraceRequestEnd(Trace& trace, const std::string& text);

} // namespace emu
