// Result log: one appended line per run with the target, the exit code and
// the command line.
#pragma once

#include <cstdint>
#include <cstdio>

extern FILE* g_LogFile;

// 0 when the log is open, -13 after its message.
int OpenLogFile(const char* path);
// Writes the prefix for the address word and the result, then text; 0 or -13.
int LogWrite(const char* text, uint16_t address, int result);
void CloseLogFile();
