// The choice of the target among the controllers of both chip variants, its
// revision gate, and its open and close.
#include <cstdio>

#include "console.h"
#include "pci_address.h"
#include "target.h"
#include "command_line.h"
#include "exit_codes.h"
#include "report.h"
#include "srom_catalog.h"
#include "xhc410w.h"

int g_SelDev = kNoTarget;
uint16_t g_DevAddr = kNoAddress;

namespace {

struct Selection {
    bool byAddress;          // "/address" names the target
    int index = kNoTarget;   // the chosen entry of g_DevInfo
    int variant = 0;         // its chip variant
    int total = 0;           // controllers found when it was chosen
};

// Without "/address" the one controller of both variants together is the
// target; with it, the first whose address it names.
int ChooseTarget(const WalkStep& step, void* context)
{
    Selection& selection = *static_cast<Selection*>(context);
    if (selection.byAddress) {
        if (g_DevInfo[step.index].DevAddr != g_Command.DevAddr) return 0;
    } else if (step.total != 1) {
        Print("%d device was found! Please select device by \"/address\" option.\n",
              step.total);
        return kExitNoDevice;
    }
    selection.index = step.index;
    selection.variant = step.variant;
    selection.total = step.total;
    // Without "/address" the other variant must be searched too: it must hold none.
    return selection.byAddress ? kWalkStop : 0;
}

// The target's chip revision must be one this tool supports.
int CheckRevision(const _XHC_PCIDEV_INFO& target, unsigned char fwRevision)
{
    const unsigned r = target.RevisionID;
    if (IsUnknownRevision(r)) {
        Print("Device not found!\n");
        return kExitNoDevice;
    }
    if (!IsSupportedRevision(r)) {
        PrintAddressLine("[Target Device]  ", target.DevAddr);
        Print("This chip revision is %d.\n", static_cast<int>(r));
        Print("This tool is for TZ4410(Revision %d & %d) and TZ4420(Revision %d).\n",
              kTz4410Revisions[0], kTz4410Revisions[1], kTz4420Revision);
        Print("Norvane Electronics release appropriate tool for this chip revision.\n");
        return kExitRevision;
    }
    if (fwRevision <= 15 && fwRevision != r) {
        Print("This firmware revision is %x.\n", static_cast<unsigned>(fwRevision));
        Print("This chip revision is %x.\n", r);
        Print("Revision is mismatch.\n");
        return kExitRevision;
    }
    return 0;
}

} // namespace

int DeviceOpen(unsigned char fwRevision)
{
    if (g_SelDev != kNoTarget && g_SelDev < g_FindNum) {
        if ((g_Command.Flags & OPT_ADDRESS) && g_DevInfo[g_SelDev].DevAddr != g_Command.DevAddr)
            return kExitGeneral;
        return 0;
    }

    g_SelDev = kNoTarget;
    Selection selection{(g_Command.Flags & OPT_ADDRESS) != 0};
    int result = WalkControllers(ChooseTarget, &selection);
    if (result == 0 && selection.index == kNoTarget) { // only "/address" can find none to choose
        Print("Specified device by \"/address\" option isn't TZ4410 or TZ4420!\n");
        result = kExitNoDevice;
    }
    if (result == 0) {
        g_findDevFlag = selection.variant;
        const _XHC_PCIDEV_INFO& target = g_DevInfo[selection.index];
        // Noted before its revision gate, so that the report names a target
        // refused there; one of a later revision is none of ours.
        if (!IsUnknownRevision(target.RevisionID))
            ReportController(target.DevAddr, g_findDevFlag, target.RevisionID);
        result = CheckRevision(target, fwRevision);
    }
    if (result == 0) result = OpenTarget(selection.index, g_Command.SRomType == 0 ? nullptr : SelectedRomInfo());
    if (result != 0) return result;
    result = GetSromInfo(g_DevAddr, false);
    if (result != 0) {
        DeviceClose(g_DevAddr);
        return result;
    }
    g_FindNum = selection.total;
    return 0;
}

int OpenTarget(int index, _XHC_SROM_INFO* record)
{
    const _XHC_PCIDEV_INFO& target = g_DevInfo[index];
    PrintAddressLine("[Target Device]", target.DevAddr);
    PrintVariantLine(g_findDevFlag, target.RevisionID);
    g_DevAddr = target.DevAddr; // before the open, so that the log names the target
    g_SelDev = kNoTarget;
    const int result = OpenController(g_DevAddr, record, target.RevisionID);
    if (result == 0) g_SelDev = index;
    return result;
}

int OpenController(uint16_t addr, _XHC_SROM_INFO* record, unsigned revision)
{
    int status = xHcOpenDevice(addr, kSromMode, record, revision);
    if (status == 0) return 0;
    Print("Can't open device! (%d)\n", status);
    return kExitGeneral;
}

int DeviceClose(unsigned short devAddr)
{
    int status = xHcCloseDevice(devAddr);
    g_SelDev = kNoTarget;
    return status == 0 ? kExitSuccess : kExitGeneral;
}
