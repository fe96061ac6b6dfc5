// "/write": build the image, check it suits the target, erase, write, and
// report the controller's own verification.
#include <cstdio>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "firmware.h"
#include "polling.h"
#include "report.h"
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
    if (result == 0) Print("\nWrite complete\n");
    xHcSetExtROMAccessEnable(devAddr, 0); // on every way out
    ReportStepOutcome(ReportStep::Write, result == 0 ? StepOutcome::Done : StepOutcome::Failed);
    if (result != 0) return result;

    const uint32_t code = WaitWriteResultCode(devAddr);
    ReportWriteCheck(code);
    switch (code) {
    case kWriteVerified:
        Print("Verify Serial ROM....  100%%\n");
        Print("Verify complete\n");
        return 0;
    case kWriteMismatch:
        Print("ERROR::Verify mismatch!\n");
        return kExitVerifyMismatch;
    default: // no verdict in time
        return kExitSromAccess;
    }
}

// Reads the flash of the target back and tells whether it holds what an
// erase and a write of the image would leave there: the image, and erased
// bytes up to the end of what is read of the part. 0 after its lines, or an
// exit code after its message.
int CheckHoldsImage(const uint8_t* image, uint32_t size, bool* same)
{
    const uint32_t length = FlashReadSize() > size ? FlashReadSize() : size;
    HeapBytes flash;
    int result = AllocateBuffer(flash, length);
    if (result == 0) {
        xHcSetExtROMAccessEnable(g_DevAddr, 1);
        result = RunSromOperation(SromOperation::Read, "Read", g_DevAddr, flash.get(), length);
        xHcSetExtROMAccessEnable(g_DevAddr, 0);
    }
    if (result != 0) return result;
    uint32_t at = 0;
    while (at < length && flash.get()[at] == (at < size ? image[at] : 0xFF)) ++at;
    *same = at == length;
    ReportReadBack(*same, at);
    if (*same) {
        Print("\nSerial ROM already holds the image: erase and write skipped\n");
    } else {
        Print("\nSerial ROM differs from the image at byte 0x%lX\n", static_cast<unsigned long>(at));
    }
    return 0;
}

} // namespace

int EraseAndProgram(uint8_t* image, uint32_t size)
{
    const bool erase = !(g_Command.Flags & OPT_NOERASE);
    if (g_Command.Flags & OPT_SKIPSAME) {
        bool same = false;
        if (int result = CheckHoldsImage(image, size, &same)) return result;
        if (same) {
            ReportStepOutcome(ReportStep::Erase, StepOutcome::Skipped);
            ReportStepOutcome(ReportStep::Write, StepOutcome::Skipped);
            return 0;
        }
    }
    if (g_Command.Flags & OPT_DRYRUN) {
        Print(erase ? "Dry run: the serial ROM would be erased and written\n"
                          : "Dry run: the serial ROM would be written\n");
        ReportStepOutcome(ReportStep::Erase, erase ? StepOutcome::DryRun : StepOutcome::Skipped);
        ReportStepOutcome(ReportStep::Write, StepOutcome::DryRun);
        return 0;
    }
    if (!erase) ReportStepOutcome(ReportStep::Erase, StepOutcome::Skipped);

    // From the start of the erase (or of the write) until the controller's
    // verdict, signals wait: the serial ROM is never left half written.
    int result = BeginRomChange();
    if (result != 0) return result;
    if (erase) result = EraseCommand(g_Command.Flags & kEraseStepMask);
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
        result = LoadImage(image.get(), size, SelectedRomInfo(), &fwMajor);
        // Files that give no image: access is switched off before the close too.
        if (result != 0) xHcSetExtROMAccessEnable(g_DevAddr, 0);
    }
    if (result == 0) result = CheckTargetImage(fwMajor);
    if (result == 0) result = EraseAndProgram(image.get(), size);

    // The target closed on every way out; the image is freed by its owner.
    if (g_SelDev != kNoTarget) DeviceClose(g_DevAddr);
    return result;
}
