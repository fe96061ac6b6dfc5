// The listing when no command is given: every supported controller, and with
// "/srom" its flash part or what its image slots hold.
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "firmware.h"
#include "report.h"
#include "run_guard.h"
#include "srom_catalog.h"
#include "target.h"
#include "xhc410w.h"

namespace {

// Image slot size by the flash size code of the ROM parameter.
constexpr uint32_t kSlotSize[4] = {0x4000, 0x8000, 0x10000, 0x20000};

struct ListingState {
    int errors = 0;           // controllers whose open, identification or read failed
    bool unsupported = false; // a revision 0 or 1 met with "/srom"
};

void PrintSlots(const _XHC_DEVICE_INFO& info)
{
    for (int s = 0; s < 2; ++s) {
        if (!SlotHoldsFirmware(info, s)) {
            if (s == 0) Print("     FW Version : None\n");
            return;
        }
        char text[kFormattedTextSize];
        const uint8_t* fw = info.FwVersion[s];
        FormatFwVersion(fw[3], fw[2], text);
        Print("     FW Version : %s\n", text);
        if (!info.CfgExist[s]) {
            Print("     None:ini file information is not found in ROM image.\n");
        } else {
            if (info.SSVIDExist[s]) {
                Print("     PCI Subsystem Vendor ID : 0x%04X\n",
                      static_cast<unsigned>(info.SubSystemVendorID[s]));
            } else {
                Print("     PCI Subsystem Vendor ID : None:SSVID information is not found "
                      "in ROM image\n");
            }
            if (info.SSIDExist[s]) {
                Print("     PCI Subsystem ID : 0x%04X\n",
                      static_cast<unsigned>(info.SubSystemID[s]));
            } else {
                Print("     PCI Subsystem ID : None:SSID information is not found in ROM "
                      "image\n");
            }
            if (info.Eui64Exist[s]) {
                FormatEui64(info.Eui64[s], text);
                Print("     EUI-64 : %s\n", text);
            }
        }
        Print("\n");
    }
}

// A configuration block read back that fails its check. The library returns
// -51; -52 and -53 are taken the same way and have no name there.
bool IsDamagedBlock(int status)
{
    return status == XHC_ERR_CFG_BLOCK || status == -52 || status == -53;
}

// Reads and prints what the open controller's flash holds; 0, or
// kResultInterrupted when a signal stopped the read.
int ListStoredImages(uint16_t addr, ListingState& state)
{
    _XHC_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.RomSize = kSlotSize[FlashSizeCode()];
    xHcSetExtROMAccessEnable(addr, 1);
    const int64_t start = PhaseStart();
    int status = xHcGetDeviceInfo(addr, &info);
    PhaseEnd(ReportPhase::Read, start);
    xHcSetExtROMAccessEnable(addr, 0);
    if (status == XHC_ERR_INTERRUPTED) return StopForSignal(false);
    if (IsDamagedBlock(status)) {
        ReportSlots(true, info);
        Print("     VCD CRC Error\n");
        Print("     FW Version : None\n");
        Print("     PCI Subsystem Vendor ID : None\n");
        Print("     PCI Subsystem ID : None\n");
    } else if (status != 0) {
        Print("Can't get device information! (%d)\n", status);
        ++state.errors;
    } else {
        ReportSlots(false, info);
        PrintSlots(info);
    }
    return 0;
}

// One controller's lines, and with "/srom" what its flash holds. 0 or an
// exit code that ends the listing; failures are counted in state.
int ListOne(uint16_t addr, int variant, unsigned revision, ListingState& state)
{
    PrintAddressLine("", addr);
    PrintVariantLine(variant, revision);
    if (g_Command.SRomType == kSRomTypeNone) return 0;
    if (!IsSupportedRevision(revision)) {
        state.unsupported = true;
        return 0;
    }
    if (OpenController(addr, SelectedRomInfo(), revision) != 0) {
        ++state.errors;
        return 0;
    }
    int result = 0;
    if (g_Command.SRomType == kSRomTypeQuery) {
        if (GetSromInfo(addr, true) != 0) ++state.errors;
    } else if (GetSromInfo(addr, false) != 0) {
        ++state.errors;
    } else {
        result = ListStoredImages(addr, state);
    }
    DeviceClose(addr);
    return result;
}

// A controller of the walk, and its line of the report: 0 when it was listed
// whole, else the code its failure gives the listing.
int ListController(const WalkStep& step, void* context)
{
    ListingState& state = *static_cast<ListingState*>(context);
    const uint16_t addr = g_DevInfo[step.index].DevAddr;
    const unsigned revision = g_DevInfo[step.index].RevisionID;
    if (IsUnknownRevision(revision)) {
        Print("Device not found!\n");
        return kExitNoDevice;
    }
    ReportController(addr, step.variant, revision);
    const int errors = state.errors;
    const int result = ListOne(addr, step.variant, revision, state);
    // A failure counted here is the listing's -1 at its end.
    ReportControllerDone(result == 0 && state.errors != errors ? kExitGeneral : result);
    return result;
}

} // namespace

int EnumDevice()
{
    ListingState state;
    int result = WalkControllers(ListController, &state);
    if (result != 0) return result;

    if (state.unsupported) {
        Print("\nThis tool is for TZ4410(Revision %d & %d) and TZ4420(Revision %d).\n",
              kTz4410Revisions[0], kTz4410Revisions[1], kTz4420Revision);
        Print("Norvane Electronics release appropriate tool for the chip revision.\n");
    }
    if (g_Command.SRomType == kSRomTypeNone) {
        Print("\n");
        Usage(0, 0);
    }
    return state.errors != 0 ? kExitGeneral : kExitSuccess;
}
