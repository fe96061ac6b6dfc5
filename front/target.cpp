// Controller discovery over both chip variants and the choice of the target.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lx410FWxx.h"

_XHC_PCIDEV_INFO* g_DevInfo = nullptr;
int g_FindNum = 0;
int g_DevInfoOffset = 0;
int g_SelDev = kNoTarget;
uint16_t g_DevAddr = kNoAddress;

namespace {

using DeviceList = std::unique_ptr<_XHC_PCIDEV_INFO, FreeDeleter>;

// An array of count entries; a null list for none. False when it cannot be had.
bool AllocateList(DeviceList& list, size_t count)
{
    list.reset();
    if (count == 0) return true;
    const size_t bytes = count * sizeof(_XHC_PCIDEV_INFO);
    list.reset(static_cast<_XHC_PCIDEV_INFO*>(std::malloc(bytes)));
    if (!list) {
        std::printf("Memory allocate error = %d\n", static_cast<int>(bytes));
        return false;
    }
    return true;
}

void PrintTargetLine(const char* format, uint16_t addr)
{
    std::printf(format, PciBus(addr), PciDevice(addr), PciFunction(addr));
}

} // namespace

void PrintVariantLine(int variant, unsigned revision)
{
    if (variant == 0) {
        std::printf("This Device is TZ4410(Revision %d).\n", static_cast<int>(revision));
    } else {
        std::printf("This Device is TZ4420(Revision %d).\n", static_cast<int>(revision));
    }
}

void FreeDeviceList()
{
    std::free(g_DevInfo);
    g_DevInfo = nullptr;
}

int FindDevice()
{
    // The previous pass's entries stay in front of this pass's.
    const size_t kept = g_DevInfo ? static_cast<size_t>(g_FindNum) : 0;
    DeviceList previous;
    if (!AllocateList(previous, kept)) return kExitNoMemory;
    if (kept) std::memcpy(previous.get(), g_DevInfo, kept * sizeof(_XHC_PCIDEV_INFO));

    g_FindNum = 0;
    const uint16_t deviceID = g_findDevFlag == 0 ? kDeviceID4410 : kDeviceID4420;
    DeviceList buffer;
    uint32_t capacity = 0;
    uint32_t count = 0;
    for (;;) {
        int status = xHcFindDevice(kVendorID, deviceID, buffer.get(), static_cast<int>(capacity),
                                   &count);
        if (status != 0) {
            std::printf("Device Enumration Error! (%d)\n", status);
            return kExitNoDevice;
        }
        // Sized until two calls agree on the number present.
        if (count == 0 || count == capacity) break;
        if (!AllocateList(buffer, count)) return kExitNoMemory;
        capacity = count;
    }

    DeviceList list;
    if (!AllocateList(list, kept + count)) return kExitNoMemory;
    if (kept) std::memcpy(list.get(), previous.get(), kept * sizeof(_XHC_PCIDEV_INFO));
    if (count) std::memcpy(list.get() + kept, buffer.get(), count * sizeof(_XHC_PCIDEV_INFO));
    FreeDeviceList();
    g_DevInfo = list.release();
    g_FindNum = static_cast<int>(count);
    return 0;
}

namespace {

// Both-variant search under the "/address" rule; 0 with g_SelDev set and
// g_findDevFlag the target's variant, or an exit code after its message.
int SelectTarget(int* total)
{
    const bool byAddress = (g_Command.Flags & OPT_ADDRESS) != 0;
    g_DevInfoOffset = 0;
    *total = 0;
    for (int pass = 0; pass < 2; ++pass) {
        g_findDevFlag = pass;
        int result = FindDevice();
        if (result != 0) return result;
        if (g_FindNum == 0) {
            if (pass == 0) continue;
            if (*total == 0) {
                std::printf("Device not found!\n");
                return kExitNoDevice;
            }
            if (byAddress) {
                std::printf("Specified device by \"/address\" option isn't TZ4410 or TZ4420!\n");
                return kExitNoDevice;
            }
            g_findDevFlag = 0; // the target came from the TZ4410 pass
            return 0;
        }
        *total += g_FindNum;
        if (!byAddress) {
            if (*total != 1) {
                std::printf("%d device was found! Please select device by \"/address\" option.\n",
                            *total);
                return kExitNoDevice;
            }
            g_SelDev = 0;
            g_DevInfoOffset += 1;
            continue;
        }
        for (int i = g_DevInfoOffset; i < *total; ++i) {
            if (g_DevInfo[i].DevAddr == g_Command.DevAddr) {
                g_SelDev = i;
                return 0;
            }
        }
        if (pass == 1) {
            std::printf("Specified device by \"/address\" option isn't TZ4410 or TZ4420!\n");
            return kExitNoDevice;
        }
        g_DevInfoOffset = *total;
    }
    return 0;
}

// The target's chip revision must be one this tool supports.
int CheckRevision(const _XHC_PCIDEV_INFO& target, unsigned char fwRevision)
{
    const unsigned r = target.RevisionID;
    if (r > 3) {
        std::printf("Device not found!\n");
        return kExitNoDevice;
    }
    if (r < 2) {
        PrintTargetLine("[Target Device]  Bus:0x%02X Device:0x%02X Function:0x%02X\n",
                        target.DevAddr);
        std::printf("This chip revision is %d.\n", static_cast<int>(r));
        std::printf("This tool is for TZ4410(Revision %d & %d) and TZ4420(Revision %d).\n", 2, 3, 2);
        std::printf("Norvane Electronics release appropriate tool for this chip revision.\n");
        return kExitRevision;
    }
    if (fwRevision <= 15 && fwRevision != r) {
        std::printf("This firmware revision is %x.\n", static_cast<unsigned>(fwRevision));
        std::printf("This chip revision is %x.\n", r);
        std::printf("Revision is mismatch.\n");
        return kExitRevision;
    }
    return 0;
}

} // namespace

int DeviceOpen(unsigned char fwRevision)
{
    if (g_SelDev >= 0 && g_SelDev < g_FindNum) {
        if ((g_Command.Flags & OPT_ADDRESS) && g_DevInfo[g_SelDev].DevAddr != g_Command.DevAddr)
            return kExitGeneral;
        return 0;
    }

    g_SelDev = kNoTarget;
    int total = 0;
    int result = SelectTarget(&total);
    if (result == 0) result = CheckRevision(g_DevInfo[g_SelDev], fwRevision);
    if (result != 0) {
        g_SelDev = kNoTarget;
        return result;
    }

    const _XHC_PCIDEV_INFO& target = g_DevInfo[g_SelDev];
    PrintTargetLine("[Target Device]Bus:0x%02X Device:0x%02X Function:0x%02X\n", target.DevAddr);
    PrintVariantLine(g_findDevFlag, target.RevisionID);
    g_DevAddr = target.DevAddr; // before the open, so that the log names the target

    _XHC_SROM_INFO* record = g_Command.SRomType == 0 ? nullptr : SelectedRomInfo();
    int status = xHcOpenDevice(g_DevAddr, 2, record, target.RevisionID);
    if (status != 0) {
        std::printf("Can't open device! (%d)\n", status);
        g_SelDev = kNoTarget;
        return kExitGeneral;
    }
    result = GetSromInfo(g_DevAddr, false);
    if (result != 0) {
        DeviceClose(g_DevAddr);
        return result;
    }
    g_FindNum = total;
    return 0;
}

int DeviceClose(unsigned short devAddr)
{
    int status = xHcCloseDevice(devAddr);
    g_SelDev = kNoTarget;
    return status == 0 ? kExitSuccess : kExitGeneral;
}
