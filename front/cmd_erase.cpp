// "/erase": the whole serial ROM of one controller, as a command or as the
// erase step of the write commands.
#include <cstdio>

#include "lx410FWxx.h"

namespace {

// Erases the flash of the controller at g_DevAddr with its progress line.
int EraseWithProgress()
{
    const uint32_t size = SelectedRomSize();
    int status = xHcEraseSerialROM(g_DevAddr, 0); // returns when the erase has ended
    if (status != 0) {
        std::printf("Serial ROM erase error (%d)\n", status);
        return kExitSromAccess;
    }
    std::printf("Erase Serial ROM....  0%% ");
    std::fflush(stdout);
    switch (PollWriteProgress("Erase", size, &status)) {
    case PollEnd::Failed:
        std::printf("\nSerial ROM erase error (%d)\n", status);
        return kExitSromAccess;
    case PollEnd::TimedOut:
        std::printf("\nSerial ROM erase timed out: no end after %d polls\n", kMaxPollAnswers);
        return kExitSromAccess;
    case PollEnd::Done:
        break;
    }
    std::printf("\rErase Serial ROM....  100%%\n");
    std::printf("Erase complete\n");
    return 0;
}

} // namespace

int EraseCommand(unsigned long callerFlags)
{
    // Write-all has its controller open already; otherwise select the target
    // (inside the write command this finds it selected and does nothing).
    int result = (g_Command.Flags & CMD_WRITEALL) ? 0 : DeviceOpen(kNoFwRevision);
    if (result == 0) result = EraseWithProgress();
    if (callerFlags == 0 && g_SelDev >= 0) DeviceClose(g_DevAddr);
    return result;
}
