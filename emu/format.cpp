/*
 * Formats into a zero-filled buffer of fixed length and trims it at the first null, so Format
 * returns at most 1023 characters.
 */
#include "format.h"

#include <cstdio>
#include <cstring>

namespace emu {

std::string FormatV(size_t max, const char* fmt, va_list ap)
{
    std::string text(max, '\0');
    std::vsnprintf(&text[0], max, fmt, ap);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string Format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = FormatV(1024, fmt, ap);
    va_end(ap);
    return text;
}

} // namespace emu
