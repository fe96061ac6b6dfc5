// "/verify": compare the serial ROM with the image the same files give.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lx410FWxx.h"

int SRomVerify(unsigned char* image, unsigned long size)
{
    const uint32_t length = static_cast<uint32_t>(size);
    HeapBytes readBack(static_cast<uint8_t*>(std::malloc(length)));
    int result = 0;
    if (!readBack) {
        std::printf("Memory allocate error = %ld\n", static_cast<long>(size));
        result = kExitNoMemory;
    }
    if (result == 0) {
        xHcSetExtROMAccessEnable(g_DevAddr, 1);
        int status = xHcReadSerialROM(g_DevAddr, 0, length, nullptr, nullptr, 1);
        if (status != 0) {
            std::printf("Serial ROM read error (%d)\n", status);
            result = kExitSromAccess;
        }
    }
    if (result == 0) {
        std::printf("Verify Serial ROM....  0%% ");
        std::fflush(stdout);
        uint32_t count = 0;
        int status = 0;
        switch (PollReadProgress("Verify", readBack.get(), length, &count, &status)) {
        case PollEnd::Failed:
            std::printf("\nSerial ROM read error (%d)\n", status);
            result = kExitSromAccess;
            break;
        case PollEnd::TimedOut:
            std::printf("\nSerial ROM read timed out: no end after %d polls\n", kMaxPollAnswers);
            result = kExitSromAccess;
            break;
        case PollEnd::Done:
            if (count != length) { // never compare bytes that were not read
                std::printf("\nSerial ROM read error: %lu of %lu bytes read\n",
                            static_cast<unsigned long>(count), static_cast<unsigned long>(length));
                result = kExitSromAccess;
            }
            break;
        }
    }
    if (result == 0) {
        if (std::memcmp(image, readBack.get(), length) != 0) {
            std::printf("\nERROR::Verify mismatch!\n");
            result = kExitVerifyMismatch;
        } else {
            std::printf("\nVerify complete\n");
        }
    }
    xHcSetExtROMAccessEnable(g_DevAddr, 0); // on every way out
    return result;
}

int VerifyCommand()
{
    HeapBytes image;
    int lastStatus = 0;
    unsigned char version[2] = {0, 0};

    int result = DeviceOpen(kNoFwRevision);
    if (result == 0) result = BuildRomImage(image, SelectedRomSize(), SelectedRomInfo(), &lastStatus);
    if (result == 0) result = GetFwVersion(g_Command.ImgFileName, version);
    if (result == 0) {
        result = CheckImageCompatibility(g_DevInfo[g_SelDev].RevisionID, g_findDevFlag,
                                         version[1] >> 4, g_Command.ImgFileName);
    }
    if (result == 0) {
        const unsigned long compareSize = FlashSizeCode() == 0 ? 0x4000 : 0x8000;
        result = SRomVerify(image.get(), compareSize);
    }
    if (g_SelDev >= 0) DeviceClose(g_DevAddr);
    return result;
}
