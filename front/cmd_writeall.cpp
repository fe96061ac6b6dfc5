// "/writeall": the same files to the serial ROM of every supported controller,
// all TZ4410s first, then all TZ4420s.
#include <cstdio>

#include "command_line.h"
#include "commands.h"
#include "exit_codes.h"
#include "firmware.h"
#include "polling.h"
#include "report.h"
#include "srom_catalog.h"
#include "target.h"
#include "xhc410w.h"

namespace {

struct WriteAllState {
    HeapBytes image;
    uint32_t size = 0;
    int imageVariant = -1; // the chip variant the image was built for; -1 none yet
    BuiltImage built;
    bool mismatch = false; // a controller reported a verify mismatch
};

// The image for the variant of the controllers that follow: its contents
// depend on the variant (g_findDevFlag), so each variant gets its own.
int PrepareImage(WriteAllState& state)
{
    _XHC_SROM_INFO* record = SelectedRomInfo();
    if (g_Command.SRomType == 0) {
        state.size = 0x8000;
        record->Size = 0x8000; // identification comes only after the image here
    } else {
        state.size = SelectedRomSize();
    }
    int result = AllocateBuffer(state.image, state.size);
    if (result == 0) result = LoadImage(state.image.get(), state.size, record, &state.built);
    if (result == 0) state.imageVariant = g_findDevFlag;
    return result;
}

// The write steps on one controller, which it opens and, unless a step
// fails, closes again; its line of the report.
int WriteController(const WalkStep& step, void* context)
{
    WriteAllState& state = *static_cast<WriteAllState*>(context);
    const _XHC_PCIDEV_INFO& entry = g_DevInfo[step.index];
    // Noted first, so that the report names the controller whose image or
    // checks failed.
    ReportController(entry.DevAddr, step.variant, entry.RevisionID);
    int result = step.variant != state.imageVariant ? PrepareImage(state) : 0;
    if (result == 0)
        result = CheckImageCompatibility(entry.RevisionID, step.variant, state.built.fwMajor, g_Command.ImgFileName);
    if (result == 0) result = OpenTarget(step.index, nullptr);
    if (result == 0) result = GetSromInfo(g_DevAddr, false);
    if (result == 0) result = EraseAndProgram(state.image.get(), state.size, state.built);
    ReportControllerDone(result);
    if (result == kExitVerifyMismatch) { // the controller's own mismatch: go on with the next one
        state.mismatch = true;
        result = 0;
    }
    if (result != 0) return result;
    DeviceClose(g_DevAddr);
    return 0;
}

} // namespace

int WriteAllCommand()
{
    WriteAllState state;
    int result = WalkControllers(WriteController, &state);
    if (result == 0 && state.mismatch) result = kExitVerifyMismatch;

    // Clean-up: the controller a failure left open is closed.
    if (g_SelDev != kNoTarget) DeviceClose(g_DevAddr);
    return result;
}
