// "/write": build the image, check it suits the target, erase, write, and
// report the controller's own verification.
#include <unistd.h>

#include <cstdio>

#include "lx410FWxx.h"

namespace {

// Waits for the controller's verdict on the finished write: 1 or 2, or 0
// when it gave none in time.
uint32_t WaitWriteResultCode()
{
    for (int waits = 0;;) {
        uint32_t code = 0; // a refused request counts as no result yet
        xHcGetROMWriteResultCode(g_DevAddr, &code);
        if (code == 1 || code == 2) return code;
        if (++waits >= kMaxPollAnswers) return 0;
        usleep(kPollIntervalUs);
    }
}

} // namespace

int ProgramRom(uint8_t* image, uint32_t size, int* lastStatus)
{
    xHcSetExtROMAccessEnable(g_DevAddr, 1);
    int status = xHcWriteSerialROM(g_DevAddr, size, image, 1);
    *lastStatus = status;
    if (status != 0) {
        std::printf("Serial ROM write error (%d)\n", status);
        return ConvertStatus(status);
    }
    std::printf("Write Serial ROM....  0%% ");
    std::fflush(stdout);
    PollEnd end = PollWriteProgress("Write", size, &status);
    *lastStatus = status;
    if (end == PollEnd::Failed) {
        std::printf("\nSerial ROM write error (%d)\n", status);
        return kExitSromAccess;
    }
    if (end == PollEnd::TimedOut) {
        std::printf("\nSerial ROM write timed out: no end after %d polls\n", kMaxPollAnswers);
        return kExitSromAccess;
    }
    std::printf("\nWrite complete\n");
    xHcSetExtROMAccessEnable(g_DevAddr, 0);

    switch (WaitWriteResultCode()) {
    case 1:
        std::printf("Verify Serial ROM....  100%%\n");
        std::printf("Verify complete\n");
        return 0;
    case 2:
        std::printf("ERROR::Verify mismatch!\n");
        return kExitVerifyMismatch;
    default:
        std::printf("Serial ROM write result timed out: no result code after %d polls\n",
                    kMaxPollAnswers);
        return kExitSromAccess;
    }
}

int WriteCommand()
{
    HeapBytes image;
    uint32_t size = 0;
    int lastStatus = 0;
    unsigned char version[2] = {0, 0};

    int result = DeviceOpen(kNoFwRevision);
    if (result == 0) {
        size = SelectedRomSize(); // known once the part is identified
        result = BuildRomImage(image, size, SelectedRomInfo(), &lastStatus);
    }
    if (result == 0) {
        lastStatus = GetFwVersion(g_Command.ImgFileName, version);
        result = lastStatus;
    }
    if (result == 0) {
        result = CheckImageCompatibility(g_DevInfo[g_SelDev].RevisionID, g_findDevFlag,
                                         version[1] >> 4, g_Command.ImgFileName);
    }
    if (result == 0 && !(g_Command.Flags & OPT_NOERASE))
        result = EraseCommand(g_Command.Flags & kEraseStepMask);
    if (result == 0) result = ProgramRom(image.get(), size, &lastStatus);

    // Clean-up on every way out: access off after a failed library step,
    // the target closed, the image freed by its owner.
    if (lastStatus != 0 && result != 0) xHcSetExtROMAccessEnable(g_DevAddr, 0);
    if (g_SelDev >= 0) DeviceClose(g_DevAddr);
    return result;
}
