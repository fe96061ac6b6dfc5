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
    if (result != 0) return result;

    switch (WaitWriteResultCode(devAddr)) {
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

// Reads the flash of the target back and tells whether it holds what the
// erase and the write would leave there: the image followed by erased bytes
// up to the part's dump size, or with "/noerase" the image alone. 0 after
// the read's progress line and its end ("Serial ROM already holds the image"
// when it does), or an exit code after its message, before anything is
// erased.
int CheckHoldsImage(const uint8_t* image, uint32_t size, bool erase, bool* holds)
{
    const uint32_t length = erase && FlashReadSize() > size ? FlashReadSize() : size;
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
    *holds = at == length;
    if (*holds) {
        Print("\nSerial ROM already holds the image\n");
        ReportAlreadyPresent();
    } else {
        Print("\n");
    }
    return 0;
}

// A dry run in place of the erase and the write: what they would write, and
// what the real run would do.
void DescribeDryRun(const uint8_t* image, uint32_t size, const BuiltImage& built, bool erase, bool holds)
{
    DescribeImage(image, size, built);
    const unsigned long bytes = size;
    if (holds) {
        Print(erase ? "Dry run: would skip the erase and the write\n" : "Dry run: would skip the write\n");
    } else if (erase) {
        Print("Dry run: would erase and write %lu bytes\n", bytes);
    } else {
        Print("Dry run: would write %lu bytes\n", bytes);
    }
}

} // namespace

int EraseAndProgram(uint8_t* image, uint32_t size, const BuiltImage& built)
{
    const uint32_t flags = g_Command.Flags;
    const bool erase = !(flags & OPT_NOERASE);
    bool holds = false;
    if (flags & OPT_SKIPSAME) {
        if (int result = CheckHoldsImage(image, size, erase, &holds)) return result;
    }
    if (flags & OPT_DRYRUN) {
        DescribeDryRun(image, size, built, erase, holds);
        return 0;
    }
    if (holds) return 0;

    // From the start of the erase (or of the write) until the controller's
    // verdict, signals wait: the serial ROM is never left half written.
    int result = BeginRomChange();
    if (result != 0) return result;
    if (erase) result = EraseCommand(flags & kEraseStepMask);
    if (result == 0) result = ProgramRom(g_DevAddr, image, size);
    EndRomChange();
    return result;
}

int WriteCommand()
{
    HeapBytes image;
    uint32_t size = 0;
    BuiltImage built;

    int result = DeviceOpen(kNoFwRevision);
    if (result == 0) {
        size = SelectedRomSize(); // known once the part is identified
        result = AllocateBuffer(image, size);
    }
    if (result == 0) {
        result = LoadImage(image.get(), size, SelectedRomInfo(), &built);
        // Files that give no image: access is switched off before the close too.
        if (result != 0) xHcSetExtROMAccessEnable(g_DevAddr, 0);
    }
    if (result == 0) result = CheckTargetImage(built.fwMajor);
    if (result == 0) result = EraseAndProgram(image.get(), size, built);

    // The target closed on every way out; the image is freed by its owner.
    if (g_SelDev != kNoTarget) DeviceClose(g_DevAddr);
    return result;
}
