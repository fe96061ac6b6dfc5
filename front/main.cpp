// Entry of the serial ROM utility: parse, then the help or one command
// between opening and closing the controller access library.
#include <cstdio>

#include "command_line.h"
#include "commands.h"
#include "exit_codes.h"
#include "log.h"
#include "run_guard.h"
#include "target.h"
#include "xhc410w.h"

namespace {

// The one command the flags select, by priority.
int RunCommand()
{
    const uint32_t flags = g_Command.Flags;
    if (flags & CMD_WRITE) return WriteCommand();
    // With "/erase" beside it, write-all runs and erases as its own step.
    if (flags & CMD_WRITEALL) return WriteAllCommand();
    if (flags & CMD_ERASE) return EraseCommand(0);
    if (flags & CMD_DUMP) return DumpCommand();
    if (flags & CMD_VERIFY) return VerifyCommand();
    if (flags & CMD_ENUM) return EnumDevice();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    OpenClosedStandardDescriptors();
    InstallSignalHandling();
    RecordCommandLine(argc, argv);
    int result = CheckCommandLine(argc, argv);
    bool logOpen = false;
    if (result == 0 && (g_Command.Flags & CMD_HELP)) {
        Usage(0, 1);
    } else if (result == 0) {
        int status = xHcInitialize();
        if (status != 0) {
            std::printf("xhc410 Library Initialize Error! (%d)\n", status);
            result = kExitGeneral;
        } else {
            if (g_Command.Flags & OPT_LOG) logOpen = OpenLogFile(g_Command.LogFileName) == 0;
            result = RunCommand();
            status = xHcTerminate();
            if (status != 0) {
                std::printf("xhc410w Library Terminate Error! (%d)\n", status);
                if (result == 0) result = kExitGeneral;
            }
        }
    }
    // A run stopped by a signal logs a general failure, then ends by it.
    const bool interrupted = result == kResultInterrupted;
    if (logOpen) {
        // The log's own failure is said after the command's output; the exit
        // code stays the command's.
        const bool written = LogWrite(g_CommandLine, g_DevAddr, interrupted ? kExitGeneral : result) == 0;
        if (CloseLogFile() != 0 || !written) std::printf("Log file write error\n");
    }
    FreeDeviceList();
    if (interrupted) EndBySignal();
    std::fflush(stdout);
    return result;
}
