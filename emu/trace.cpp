#include "trace.h"

#include "clock.h"
#include "real.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace emu {

namespace {

int g_traceFd = -1;
bool g_holding = false;
std::string* g_held = nullptr; // lines held back during a request

void WriteAll(const std::string& text)
{
    if (g_traceFd < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(g_traceFd, text.data() + done, text.size() - done);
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

void Emit(const char* kind, const char* fmt, va_list ap)
{
    if (g_traceFd < 0) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::string line = Stamp(kind, text);
    if (g_holding && g_held) g_held->append(line);
    else WriteAll(line);
}

} // namespace

std::string Format(const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

bool TraceOpen(const std::string& path)
{
    TraceClose();
    if (path.empty()) return true;
    g_traceFd = real::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0644);
    if (g_traceFd < 0) return false;
    g_held = new (std::nothrow) std::string();
    return true;
}

void TraceClose()
{
    if (g_traceFd >= 0) real::Close(g_traceFd);
    g_traceFd = -1;
    delete g_held;
    g_held = nullptr;
    g_holding = false;
}

void TraceState(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit("STATE", fmt, ap);
    va_end(ap);
}

void TraceViolation(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit("VIOLATION", fmt, ap);
    va_end(ap);
}

void TraceRequestBegin()
{
    g_holding = true;
    if (g_held) g_held->clear();
}

void TraceRequestEnd(const std::string& text)
{
    g_holding = false;
    if (g_traceFd < 0) return;
    std::string out = Stamp("REQ", text);
    if (g_held) {
        out += *g_held;
        g_held->clear();
    }
    WriteAll(out);
}

} // namespace emu
