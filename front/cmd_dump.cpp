// "/dump": the serial ROM contents into a file.
#include <sys/stat.h>

#include <cstdio>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "log.h"
#include "output_files.h"
#include "polling.h"
#include "report.h"
#include "run_guard.h"
#include "srom_catalog.h"
#include "target.h"
#include "xhc410w.h"

namespace {

// Reads size bytes from the start of the flash of the controller at devAddr
// into buffer, with the progress line; external ROM access stays on for the
// clean-up to switch off. 0, or an exit code after its message.
int ReadWholeRom(uint16_t devAddr, uint8_t* buffer, uint32_t size)
{
    xHcSetExtROMAccessEnable(devAddr, 1);
    int result = RunSromOperation(SromOperation::Read, "Read", devAddr, buffer, size);
    if (result != 0) return result;
    Print("\n");
    return 0;
}

// The dump replaces its name only when it was written whole (output_files.h),
// and never the log or the report this run appends to, however the name
// spells it.
int SaveDump(const uint8_t* buffer, uint32_t size)
{
    // A signal that came as the read ended is acted on before the save begins.
    if (int result = CheckInterrupt(false)) return result;
    const char* name = g_Command.DumpFileName;
    struct stat st;
    const bool appended = ::stat(name, &st) == 0 && (IsOpenLog(st) || IsOpenReport(st));
    const WholeFile saved = appended ? WholeFile::OpenFailed : WriteWholeFile(name, buffer, size);
    if (saved == WholeFile::OpenFailed) {
        Print("Image file open error: %s(wb) (%d)\n", name, -1);
        return kExitFileIo;
    }
    if (saved == WholeFile::Interrupted) return StopForSignal(false); // a FIFO nobody reads
    if (saved == WholeFile::WriteFailed) {
        Print("Image file write error\n");
        return kExitFileIo;
    }
    Print("Dump complete\n");
    return 0;
}

} // namespace

int DumpCommand()
{
    HeapBytes buffer;
    uint32_t size = 0;

    int result = DeviceOpen(kNoFwRevision);
    if (result == 0) {
        size = FlashReadSize();
        result = AllocateBuffer(buffer, size);
    }
    if (result == 0) result = ReadWholeRom(g_DevAddr, buffer.get(), size);
    if (result == 0) result = SaveDump(buffer.get(), size);

    // Clean-up on every way out: access off and the target closed.
    if (g_SelDev != kNoTarget) {
        xHcSetExtROMAccessEnable(g_DevAddr, 0);
        DeviceClose(g_DevAddr);
    }
    return result;
}
