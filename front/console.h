// Standard output: every line the program prints goes through Print, which
// can keep the last line printed for the report.
#pragma once

#include <cstddef>

// printf to standard output. While lines are kept, also keeps the last line
// printed.
int Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// From now on (keep) or no longer, the last line printed is kept.
void KeepPrintedLines(bool keep);
// The last line printed since ForgetPrintedLines that holds more than blanks,
// without its newline; of a line rewritten with carriage returns (a progress
// line), its last form. Empty when there is none. A line is kept to its
// first kMaxKeptLine bytes.
constexpr size_t kMaxKeptLine = 1023;
const char* LastPrintedLine();
void ForgetPrintedLines();
