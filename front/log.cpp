// Result log.
#include "log.h"

#include "console.h"
#include "output_files.h"

// Keeps one append stream in g_LogFile, which opening sets, writing and the identity test need,
// and closing clears.
FILE* g_LogFile = nullptr;

int OpenLogFile(const char* path)
{
    // A second open fails and leaves the first stream in place.
    if (g_LogFile) {
        Print("Other log file already opened!\n");
        return kLogFailed;
    }
    g_LogFile = OpenAppendOutput(path);
    if (!g_LogFile) {
        Print("Log file open error: %s(a+) (%d)\n", path, -1);
        return kLogFailed;
    }
    return 0;
}

int LogWrite(const char* text, uint16_t address, int result)
{
    if (!g_LogFile) return kLogFailed;
    int written;
    if (address == kNoAddress) {
        written = std::fprintf(g_LogFile, "[--:--:--][Return = %d]", result);
    } else {
        // The word 0x0208 prints as [02:01:00].
        written = std::fprintf(g_LogFile, "[%02X:%02X:%02X][Return = %d]", PciBus(address),
                               PciDevice(address), PciFunction(address), result);
    }
    // fputs adds no newline, so text must end in its own.
    if (written < 0 || std::fputs(text, g_LogFile) < 0) return kLogFailed;
    return 0;
}

int CloseLogFile()
{
    if (!g_LogFile) return 0;
    const int closed = std::fclose(g_LogFile); // a late write error shows here
    // Cleared even when fclose fails, since the stream is gone either way.
    g_LogFile = nullptr;
    return closed == 0 ? 0 : kLogFailed;
}

bool IsOpenLog(const struct stat& st)
{
    struct stat log;
    // Device and inode decide, so another name for the log still matches.
    return g_LogFile && ::fstat(::fileno(g_LogFile), &log) == 0 && SameFile(log, st);
}
