// "/dump": the serial ROM contents into a file.
#include <cstdio>
#include <cstdlib>

#include "lx410FWxx.h"

namespace {

// Dump size by the flash size code of the ROM parameter.
constexpr uint32_t kDumpSize[4] = {0x8000, 0x10000, 0x20000, 0x40000};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Reads size bytes from the start of the flash into buffer with the progress
// line; 0 or kExitSromAccess after its message.
int ReadWholeRom(uint8_t* buffer, uint32_t size)
{
    xHcSetExtROMAccessEnable(g_DevAddr, 1);
    int status = xHcReadSerialROM(g_DevAddr, 0, size, nullptr, nullptr, 1);
    if (status != 0) {
        std::printf("Serial ROM read error (%d)\n", status);
        return kExitSromAccess;
    }
    std::printf("Read Serial ROM....  0%% ");
    std::fflush(stdout);
    uint32_t count = 0;
    switch (PollReadProgress("Read", buffer, size, &count, &status)) {
    case PollEnd::Failed:
        std::printf("\nSerial ROM read error (%d)\n", status);
        return kExitSromAccess;
    case PollEnd::TimedOut:
        std::printf("\nSerial ROM read timed out: no end after %d polls\n", kMaxPollAnswers);
        return kExitSromAccess;
    case PollEnd::Done:
        break;
    }
    if (count != size) { // a short read leaves bytes that were never read
        std::printf("\nSerial ROM read error: %lu of %lu bytes read\n",
                    static_cast<unsigned long>(count), static_cast<unsigned long>(size));
        return kExitSromAccess;
    }
    std::printf("\n");
    return 0;
}

int SaveDump(const uint8_t* buffer, uint32_t size)
{
    File file(std::fopen(g_Command.DumpFileName, "wb"));
    if (!file) {
        std::printf("Image file open error: %s(wb) (%d)\n", g_Command.DumpFileName, -1);
        return kExitFileIo;
    }
    const bool written = std::fwrite(buffer, 1, size, file.get()) == size;
    const bool closed = std::fclose(file.release()) == 0; // a late write error shows here
    if (!written || !closed) {
        std::printf("Image file write error\n");
        return kExitFileIo;
    }
    std::printf("Dump complete\n");
    return 0;
}

} // namespace

int DumpCommand()
{
    HeapBytes buffer;
    uint32_t size = 0;

    int result = DeviceOpen(kNoFwRevision);
    if (result == 0) {
        size = kDumpSize[FlashSizeCode()];
        buffer.reset(static_cast<uint8_t*>(std::malloc(size)));
        if (!buffer) {
            std::printf("Memory allocate error = %ld\n", static_cast<long>(size));
            result = kExitNoMemory;
        }
    }
    if (result == 0) result = ReadWholeRom(buffer.get(), size);
    if (result == 0) result = SaveDump(buffer.get(), size);

    if (g_SelDev >= 0) {
        xHcSetExtROMAccessEnable(g_DevAddr, 0);
        DeviceClose(g_DevAddr);
    }
    return result;
}
