// "/writeall": the same files to the serial ROM of every supported controller,
// all TZ4410s first, then all TZ4420s.
#include <cstdio>

#include "lx410FWxx.h"

namespace {

struct WriteAllState {
    HeapBytes image;
    uint32_t size = 0;
    unsigned fwMajor = 0;
    bool mismatch = false; // a controller reported a verify mismatch
};

// Steps of one controller, entry index of g_DevInfo, found in pass.
int WriteOneController(WriteAllState& state, int index, int pass)
{
    const uint16_t addr = g_DevInfo[index].DevAddr;
    const unsigned revision = g_DevInfo[index].RevisionID;
    int result = CheckImageCompatibility(revision, pass, state.fwMajor, g_Command.ImgFileName);
    if (result != 0) return result;

    std::printf("[Target Device]Bus:0x%02X Device:0x%02X Function:0x%02X\n", PciBus(addr),
                PciDevice(addr), PciFunction(addr));
    PrintVariantLine(pass, revision);
    g_DevAddr = addr;
    int status = xHcOpenDevice(addr, 2, nullptr, revision);
    if (status != 0) {
        std::printf("Can't open device! (%d)\n", status);
        return kExitGeneral;
    }
    g_SelDev = index;

    result = GetSromInfo(addr, false);
    if (result == 0 && !(g_Command.Flags & OPT_NOERASE))
        result = EraseCommand(g_Command.Flags & kEraseStepMask);
    if (result != 0) return result;

    result = ProgramRom(addr, state.image.get(), state.size);
    if (result == kExitVerifyMismatch) { // the controller's own mismatch: go on with the next one
        state.mismatch = true;
        result = 0;
    }
    if (result != 0) return result;
    xHcCloseDevice(addr);
    g_SelDev = kNoTarget;
    return 0;
}

// One pass: the controllers of one chip variant. done is set when the
// command ends with this pass.
int WritePass(WriteAllState& state, int pass, int* total, bool* done)
{
    g_findDevFlag = pass;
    int result = FindDevice();
    if (result != 0) return result;
    if (g_FindNum == 0) {
        if (pass == 0) return 0;
        *done = true;
        if (*total == 0) {
            std::printf("Device not found!\n");
            return kExitNoDevice;
        }
        return 0;
    }
    *total += g_FindNum;

    _XHC_SROM_INFO* record = SelectedRomInfo();
    if (g_Command.SRomType == 0) {
        state.size = 0x8000;
        record->Size = 0x8000; // identification comes only after the image here
    } else {
        state.size = SelectedRomSize();
    }
    result = AllocateBuffer(state.image, state.size);
    if (result == 0) result = LoadImage(state.image.get(), record, &state.fwMajor);
    if (result != 0) return result;

    for (int i = g_DevInfoOffset; i < *total; ++i) {
        result = WriteOneController(state, i, pass);
        if (result != 0) return result;
    }
    g_DevInfoOffset = *total;
    return 0;
}

} // namespace

int WriteAllCommand()
{
    WriteAllState state;
    int total = 0;
    int result = 0;
    bool done = false;
    g_DevInfoOffset = 0;
    for (int pass = 0; pass < 2 && result == 0 && !done; ++pass)
        result = WritePass(state, pass, &total, &done);
    if (result == 0 && state.mismatch) result = kExitVerifyMismatch;

    // Clean-up: the controller a failure left open is closed.
    if (g_SelDev != kNoTarget) {
        xHcCloseDevice(g_DevAddr);
        g_SelDev = kNoTarget;
    }
    return result;
}
