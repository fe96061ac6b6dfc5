// Controller discovery: the list of the controllers found, the search of one
// chip variant, and the walk over both variants that every user of the list
// goes through.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "exit_codes.h"
#include "owners.h"
#include "pci_address.h"
#include "run_guard.h"
#include "target.h"
#include "xhc410w.h"

_XHC_PCIDEV_INFO* g_DevInfo = nullptr;
int g_FindNum = 0;
int g_DevInfoOffset = 0;

namespace {

using DeviceList = HeapPtr<_XHC_PCIDEV_INFO>;

// The counting call and the calls that size the list again because the
// number changed since the call before: at most this many in all.
constexpr int kMaxFindCalls = 17;

// An array of count entries; a null list for none. False when it cannot be had.
bool AllocateList(DeviceList& list, size_t count)
{
    list.reset();
    if (count == 0) return true;
    const size_t bytes = count * sizeof(_XHC_PCIDEV_INFO);
    list.reset(static_cast<_XHC_PCIDEV_INFO*>(std::malloc(bytes)));
    if (!list) {
        Print("Memory allocate error = %d\n", static_cast<int>(bytes));
        return false;
    }
    return true;
}

} // namespace

void FreeDeviceList()
{
    std::free(g_DevInfo);
    g_DevInfo = nullptr;
}

int FindDevice()
{
    // The previous pass's entries stay in front of this pass's.
    const size_t kept = g_DevInfo && g_FindNum > 0 ? static_cast<size_t>(g_FindNum) : 0;
    DeviceList previous;
    if (!AllocateList(previous, kept)) return kExitNoMemory;
    if (kept) std::memcpy(previous.get(), g_DevInfo, kept * sizeof(_XHC_PCIDEV_INFO));

    g_FindNum = 0;
    const uint16_t deviceID = g_findDevFlag == 0 ? kDeviceID4410 : kDeviceID4420;
    DeviceList buffer;
    uint32_t capacity = 0;
    uint32_t count = 0;
    for (int calls = 1;; ++calls) {
        int status = xHcFindDevice(kVendorID, deviceID, buffer.get(), static_cast<int>(capacity),
                                   &count);
        // Sized until two calls agree on the number present; a number that
        // never settles is a failed enumeration.
        if (status == 0 && count != 0 && count != capacity && calls == kMaxFindCalls)
            status = XHC_ERR_UNSETTLED;
        if (status != 0) {
            Print("Device Enumration Error! (%d)\n", status);
            return kExitNoDevice;
        }
        if (count == 0 || count == capacity) break;
        if (int result = CheckInterrupt(false)) return result;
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

int WalkControllers(ControllerVisit visit, void* context)
{
    g_DevInfoOffset = 0;
    int total = 0;
    for (int variant = 0; variant < kVariantCount; ++variant) {
        g_findDevFlag = variant;
        int result = FindDevice();
        if (result != 0) return result;
        total += g_FindNum;
        // The one point between two controllers of any user of the list.
        for (int index = g_DevInfoOffset; index < total; ++index) {
            result = CheckInterrupt(false);
            if (result == 0) result = visit(WalkStep{index, variant, total}, context);
            if (result == kWalkStop) return 0;
            if (result != 0) return result;
        }
        g_DevInfoOffset = total;
    }
    if (total == 0) {
        Print("Device not found!\n");
        return kExitNoDevice;
    }
    return 0;
}

void PrintAddressLine(const char* prefix, uint16_t addr)
{
    Print("%sBus:0x%02X Device:0x%02X Function:0x%02X\n", prefix, PciBus(addr),
          PciDevice(addr), PciFunction(addr));
}

void PrintVariantLine(int variant, unsigned revision)
{
    if (variant == 0) {
        Print("This Device is TZ4410(Revision %d).\n", static_cast<int>(revision));
    } else {
        Print("This Device is TZ4420(Revision %d).\n", static_cast<int>(revision));
    }
}
