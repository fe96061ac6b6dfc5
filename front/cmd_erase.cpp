// "/erase": the whole serial ROM of one controller, as a command or as the
// erase step of the write commands.
#include <cstdio>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "polling.h"
#include "run_guard.h"
#include "srom_catalog.h"
#include "target.h"

namespace {

// Erases the flash of the open controller at devAddr with its progress line.
int EraseWithProgress(uint16_t devAddr)
{
    int result = RunSromOperation(SromOperation::Erase, "Erase", devAddr, nullptr, SelectedRomSize());
    if (result != 0) return result;
    Print("\rErase Serial ROM....  100%%\n");
    Print("Erase complete\n");
    return 0;
}

} // namespace

int EraseCommand(unsigned long callerFlags)
{
    // Write-all has its controller open already; otherwise select the target
    // (inside the write command this finds it selected and does nothing).
    int result = (g_Command.Flags & CMD_WRITEALL) ? 0 : DeviceOpen(kNoFwRevision);
    // As the command, signals wait until the erase has ended; as a step, the
    // write commands hold them already.
    const bool standAlone = callerFlags == 0;
    if (result == 0 && standAlone && (g_Command.Flags & OPT_DRYRUN)) {
        Print("Dry run: would erase\n");
    } else {
        if (result == 0 && standAlone) result = BeginRomChange();
        if (result == 0) {
            result = EraseWithProgress(g_DevAddr);
            if (standAlone) EndRomChange();
        }
    }
    if (standAlone && g_SelDev != kNoTarget) DeviceClose(g_DevAddr);
    return result;
}
