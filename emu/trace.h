// The trace: one line per event, "<t> <KIND> ...", with t the emulator clock
// in microseconds, written to a file and flushed at once.
#pragma once

#include <string>

namespace emu {

// Opens (truncates) the trace file; an empty path means no trace.
bool TraceOpen(const std::string& path);
void TraceClose();

// A STATE or VIOLATION line. While a request is being served these are held
// back and written after its REQ line, so that a request reads before its
// effects.
void TraceState(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void TraceViolation(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Bracket one request: TraceRequestEnd writes "<t> REQ <text>" and then the
// lines held back since TraceRequestBegin.
void TraceRequestBegin();
void TraceRequestEnd(const std::string& text);

// printf into a string (for the fields of trace lines).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace emu
