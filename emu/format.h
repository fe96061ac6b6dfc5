// printf into a string: the fields of trace lines and the texts of messages.
#pragma once

#include <string>

namespace emu {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace emu
