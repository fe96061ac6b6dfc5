// Standard output, and the last line printed on it.
#include "console.h"

#include <cstdarg>
#include <cstdio>

namespace {

struct KeptLines {
    bool keep = false;
    char line[kMaxKeptLine + 1] = {}; // the line being printed, since its last carriage return
    size_t length = 0;
    char last[kMaxKeptLine + 1] = {}; // the last whole line that holds more than blanks
};

KeptLines g_Kept;

bool Blank(const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (text[i] != ' ' && text[i] != '\t') return false;
    return true;
}

void Keep(const char* text, size_t n)
{
    KeptLines& k = g_Kept;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\n') {
            if (!Blank(k.line, k.length)) {
                for (size_t j = 0; j < k.length; ++j) k.last[j] = k.line[j];
                k.last[k.length] = '\0';
            }
            k.length = 0;
        } else if (c == '\r') {
            k.length = 0;
        } else if (k.length < kMaxKeptLine) {
            k.line[k.length++] = c;
        }
    }
}

} // namespace

int Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int printed = std::vprintf(format, args);
    va_end(args);
    if (g_Kept.keep) {
        // The text once more, for the line: a text longer than the buffer
        // (no message is) is kept to its start.
        char text[2048];
        const int n = std::vsnprintf(text, sizeof text, format, again);
        if (n > 0) Keep(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
    }
    va_end(again);
    return printed;
}

void KeepPrintedLines(bool keep) { g_Kept.keep = keep; }

const char* LastPrintedLine() { return g_Kept.last; }

void ForgetPrintedLines() { g_Kept.last[0] = '\0'; }
