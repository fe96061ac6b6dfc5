// "/write": build the image, check it suits the target, erase, write, and
// report the controller's own verification.
#include <cstdio>

#include "command_line.h"
#include "commands.h"
#include "exit_codes.h"
#include "firmware.h"
#include "polling.h"
#include "run_guard.h"
#include "srom_catalog.h"
#include "target.h"
#include "xhc410w.h"

namespace {

// Writes the image to the open controller at devAddr and reports its own
// verification: 0 when it verified the image, kExitVerifyMismatch when it did
// not. External ROM access is on for the write and off again on every way out.
int ProgramRom(uint16_t devAddr, uint8_t* image, uint32_t size)
{
    xHcSetExtROMAccessEnable(devAddr, 1);
    int result = RunSromOperation(SromOperation::Write, "Write", devAddr, image, size);
    if (result == 0) std::printf("\nWrite complete\n");
    xHcSetExtROMAccessEnable(devAddr, 0); // on every way out
    if (result != 0) return result;

    switch (WaitWriteResultCode(devAddr)) {
    case kWriteVerified:
        std::printf("Verify Serial ROM....  100%%\n");
        std::printf("Verify complete\n");
        return 0;
    case kWriteMismatch:
        std::printf("ERROR::Verify mismatch!\n");
        return kExitVerifyMismatch;
    default: // no verdict in time
        return kExitSromAccess;
    }
}

} // namespace

int EraseAndProgram(uint8_t* image, uint32_t size)
{
    // From the start of the erase (or of the write) until the controller's
    // verdict, signals wait: the serial ROM is never left half written.
    int result = BeginRomChange();
    if (result != 0) return result;
    if (!(g_Command.Flags & OPT_NOERASE)) result = EraseCommand(g_Command.Flags & kEraseStepMask);
    if (result == 0) result = ProgramRom(g_DevAddr, image, size);
    EndRomChange();
    return result;
}

int WriteCommand()
{
    HeapBytes image;
    uint32_t size = 0;
    unsigned fwMajor = 0;

    int result = DeviceOpen(kNoFwRevision);
    if (result == 0) {
        size = SelectedRomSize(); // known once the part is identified
        result = AllocateBuffer(image, size);
    }
    if (result == 0) {
        result = LoadImage(image.get(), SelectedRomInfo(), &fwMajor);
        // Files that give no image: access is switched off before the close too.
        if (result != 0) xHcSetExtROMAccessEnable(g_DevAddr, 0);
    }
    if (result == 0) result = CheckTargetImage(fwMajor);
    if (result == 0) result = EraseAndProgram(image.get(), size);

    // The target closed on every way out; the image is freed by its owner.
    if (g_SelDev != kNoTarget) DeviceClose(g_DevAddr);
    return result;
}
