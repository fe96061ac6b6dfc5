// "/verify": compare the serial ROM with the image the same files give.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "firmware.h"
#include "polling.h"
#include "run_guard.h"
#include "srom_catalog.h"
#include "target.h"
#include "xhc410w.h"

// Reads the flash of the already open controller into a second buffer and compares it byte for
// byte with image, which must hold at least size bytes. Returns 0 on a match, kExitVerifyMismatch
// on a difference, or the code of the step that failed.
int SRomVerify(unsigned char* image, unsigned long size)
{
    const uint32_t length = static_cast<uint32_t>(size);
    HeapBytes readBack;
    int result = AllocateBuffer(readBack, length);
    if (result == 0) {
        xHcSetExtROMAccessEnable(g_DevAddr, 1);
        result = RunSromOperation(SromOperation::Read, "Verify", g_DevAddr, readBack.get(), length);
    }
    // A signal that came as the read ended is acted on before the compare.
    if (result == 0) result = CheckInterrupt(true);
    // Reached only after a whole read with no signal pending, so a partly filled buffer is never
    // reported as a mismatch.
    if (result == 0) {
        if (std::memcmp(image, readBack.get(), length) != 0) {
            Print("\nERROR::Verify mismatch!\n");
            result = kExitVerifyMismatch;
        } else {
            Print("\nVerify complete\n");
        }
    }
    xHcSetExtROMAccessEnable(g_DevAddr, 0); // on every way out
    return result;
}

int VerifyCommand()
{
    HeapBytes image;
    uint32_t size = 0;
    BuiltImage built;

    // The open comes first because the ROM size, and so the buffer, depends on the identified
    // part.
    int result = DeviceOpen(kNoFwRevision);
    if (result == 0) {
        size = SelectedRomSize();
        result = AllocateBuffer(image, size);
    }
    if (result == 0) result = LoadImage(image.get(), size, SelectedRomInfo(), &built);
    if (result == 0) result = CheckTargetImage(built.fwMajor);
    if (result == 0) {
        // Size code 0 compares 0x4000 (16384) bytes, every other code 0x8000 (32768), whatever
        // size was allocated for the image.
        const unsigned long compareSize = FlashSizeCode() == 0 ? 0x4000 : 0x8000;
        result = SRomVerify(image.get(), compareSize);
    }
    // Tested on g_SelDev rather than result, so a target left selected by a failed step is closed
    // too.
    if (g_SelDev != kNoTarget) DeviceClose(g_DevAddr);
    return result;
}
