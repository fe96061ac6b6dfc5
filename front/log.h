// Result log: one appended line per run with the target, the exit code and
// the command line.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "pci_address.h"

extern FILE* g_LogFile;

// What the log operations return on failure; never an exit code.
constexpr int kLogFailed = -13;

// 0 when the log is open, kLogFailed after its message. The log is opened as
// an append-only output (output_files.h): in a directory that other accounts
// can write, not through a link planted at its name.
int OpenLogFile(const char* path);
// Writes the prefix for the address word and the result, then text; 0 or kLogFailed.
int LogWrite(const char* text, uint16_t address, int result);
// 0, or kLogFailed when what was written could not be flushed; 0 with no log open.
int CloseLogFile();
// The file st describes is the log this run has open.
bool IsOpenLog(const struct stat& st);
