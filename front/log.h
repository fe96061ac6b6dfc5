// Result log: one appended line per run with the target, the exit code and
// the command line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pci_address.h"

extern FILE* g_LogFile;

// What the log operations return on failure; never an exit code.
constexpr int kLogFailed = -13;

// 0 when the log is open, kLogFailed after its message.
int OpenLogFile(const char* path);
// Writes the prefix for the address word and the result, then text; 0 or kLogFailed.
int LogWrite(const char* text, uint16_t address, int result);
void CloseLogFile();
