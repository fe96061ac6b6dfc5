// printf into a string: the fields of trace lines and the texts of messages.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace emu {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same from a va_list, cut to at most max - 1 characters.
std::string FormatV(size_t max, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));

} // namespace emu
