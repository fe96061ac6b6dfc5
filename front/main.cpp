// Entry of the serial ROM utility: parse, then the help or one command
// between opening and closing the controller access library.
#include <cstdio>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "log.h"
#include "report.h"
#include "run_guard.h"
#include "target.h"
#include "xhc410w.h"

namespace {

int StandAloneErase() { return EraseCommand(0); }

struct CommandRow {
    uint32_t bit;
    int (*run)();
    const char* name; // as the report names it
};

// The commands by priority: the first whose bit is set runs. With "/erase"
// beside it, write-all runs and erases as its own step.
constexpr CommandRow kCommands[] = {
    {CMD_WRITE, WriteCommand, "write"},     {CMD_WRITEALL, WriteAllCommand, "writeall"},
    {CMD_ERASE, StandAloneErase, "erase"},  {CMD_DUMP, DumpCommand, "dump"},
    {CMD_VERIFY, VerifyCommand, "verify"},  {CMD_ENUM, EnumDevice, "list"},
};

// The one command the flags select; null for none.
const CommandRow* SelectedCommand()
{
    for (const CommandRow& row : kCommands)
        if (g_Command.Flags & row.bit) return &row;
    return nullptr;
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
        const CommandRow* command = SelectedCommand();
        int status = xHcInitialize();
        if (status != 0) {
            Print("xhc410 Library Initialize Error! (%d)\n", status);
            result = kExitGeneral;
        } else {
            if (g_Command.Flags & OPT_LOG) logOpen = OpenLogFile(g_Command.LogFileName) == 0;
            if (g_Command.Flags & OPT_REPORT) OpenReport(argc, argv, command ? command->name : "");
            result = command ? command->run() : 0;
            status = xHcTerminate();
            if (status != 0) {
                Print("xhc410w Library Terminate Error! (%d)\n", status);
                if (result == 0) result = kExitGeneral;
            }
            // The report's last line, before the log's.
            result = ReportRunEnd(result);
        }
    }
    // A run stopped by a signal logs a general failure, then ends by it.
    const bool interrupted = result == kResultInterrupted;
    if (logOpen) {
        // The log's own failure is said after the command's output; the exit
        // code stays the command's.
        const bool written = LogWrite(g_CommandLine, g_DevAddr, interrupted ? kExitGeneral : result) == 0;
        if (CloseLogFile() != 0 || !written) Print("Log file write error\n");
    }
    FreeDeviceList();
    if (interrupted) EndBySignal();
    std::fflush(stdout);
    return result;
}
