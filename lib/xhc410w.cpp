// Library entry points: opening the driver's device node, enumeration and
// opening of the one controller, and the guarded serial ROM operations.
#include "xhc410w.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "channel.h"
#include "device_state.h"
#include "fileio.h"
#include "owners.h"
#include "sromio.h"
#include "stored_config.h"

bool g_bSROMInfo = false;
volatile sig_atomic_t g_StopWaiting = 0;

namespace xhclib {
uint16_t g_DevAddr = kNoDevice;
uint16_t g_OpMode = 0xFFFF;
_XHC_SROM_INFO g_SROMInfo = {0, 0, 0};
} // namespace xhclib

using xhclib::g_DevAddr;
using xhclib::g_OpMode;
using xhclib::g_SROMInfo;
using xhclib::kNoDevice;

namespace {

constexpr const char* kDriverNode = "./xhc410";

constexpr uint32_t kFindHeaderSize = sizeof(_XHC_FINDDEV_BUFFER);
constexpr uint32_t kFindEntrySize = sizeof(_XHC_FINDDEV_ENTRY);

// The description an open without one installs.
constexpr _XHC_SROM_INFO kDefaultSromInfo = {0x8000, 0x80, 0xE0};

// Sends a request that carries the controller's address word and no answer.
bool SendAddressRequest(uint32_t code, uint16_t devAddr)
{
    uint32_t word = devAddr;
    uint32_t returned = 0;
    return CallDeviceIOControl(g_hDriver, code, &word, sizeof word, nullptr, 0, &returned, nullptr);
}

// The address guard of every entry point: the address must be the recorded
// one. FF-1F-07 is a valid controller address as well as the word that records
// "none open", so a controller there passes the guard and is closed again like
// any other; with none open, requests naming it go to the driver, which refuses
// a controller it has not opened.
bool IsOpenDevice(uint16_t devAddr) { return devAddr == g_DevAddr; }

// Address then mode guard; 0 when both hold.
int CheckOpenInSromMode(uint16_t devAddr)
{
    if (!IsOpenDevice(devAddr)) return XHC_ERR_NOT_OPEN_DEVICE;
    if (g_OpMode != kSromMode) return XHC_ERR_MODE;
    return XHC_SUCCESS;
}


} // namespace

void xHcStopWaiting() { g_StopWaiting = 1; }
void xHcResumeWaiting() { g_StopWaiting = 0; }

// ---------------------------------------------------------------------------
// The device node
// ---------------------------------------------------------------------------

int xHcInitialize()
{
    g_hDriver = ::open(kDriverNode, O_RDWR);
    g_bSROMInfo = false;
    return g_hDriver == -1 ? XHC_ERR_NODE_OPEN : XHC_SUCCESS;
}

int xHcTerminate()
{
    if (g_hDriver != -1) ::close(g_hDriver);
    g_hDriver = -1;
    g_bSROMInfo = false;
    return XHC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Enumeration and opening
// ---------------------------------------------------------------------------

int xHcFindDevice(uint16_t vendorID, uint16_t deviceID, _XHC_PCIDEV_INFO* list, int capacity,
                  uint32_t* found)
{
    if (g_hDriver == -1) return XHC_ERR_NODE_NOT_OPEN;
    if (capacity < 0 || (capacity > 0 && !list)) return XHC_ERR_INVALID_PARAM;

    uint64_t size = kFindHeaderSize + uint64_t(kFindEntrySize) * static_cast<uint64_t>(capacity);
    if (size > UINT32_MAX || size > SIZE_MAX) return XHC_ERR_NO_MEMORY;
    // Zero-filled: no byte of the request is left as the heap had it.
    HeapBytes buffer(static_cast<uint8_t*>(std::calloc(1, size)));
    if (!buffer) return XHC_ERR_NO_MEMORY;

    // Host-order records, as the driver of this machine reads and writes them.
    auto* header = reinterpret_cast<_XHC_FINDDEV_BUFFER*>(buffer.get());
    header->VendorID = vendorID ? vendorID : kVendorID;
    header->DeviceID = deviceID ? deviceID : kDeviceID4410;
    header->MaxCount = static_cast<uint32_t>(capacity);
    header->FoundCount = 0;

    uint32_t returned = 0;
    if (!CallDeviceIOControl(g_hDriver, IOCTL_XHC_FIND_DEVICE, header, kFindHeaderSize, header,
                             static_cast<uint32_t>(size), &returned, nullptr))
        return XHC_ERR_ENUMERATION;

    const uint32_t foundCount = header->FoundCount;
    const uint32_t n = foundCount < static_cast<uint32_t>(capacity) ? foundCount
                                                                     : static_cast<uint32_t>(capacity);
    // Only entries the driver wrote are used: an answer that counts more
    // entries than its BytesReturned holds is no answer.
    if (returned < kFindHeaderSize || (returned - kFindHeaderSize) / kFindEntrySize < n)
        return XHC_ERR_ENUMERATION;
    const auto* entries = reinterpret_cast<const _XHC_FINDDEV_ENTRY*>(buffer.get() + kFindHeaderSize);
    for (uint32_t i = 0; i < n; ++i) {
        list[i].DevAddr = static_cast<uint16_t>(entries[i].DevAddr);
        list[i].VendorID = entries[i].VendorID;
        list[i].DeviceID = entries[i].DeviceID;
        list[i].RevisionID = entries[i].RevisionID;
    }
    if (found) *found = foundCount;
    return XHC_SUCCESS;
}

int xHcOpenDevice(uint16_t devAddr, uint32_t mode, _XHC_SROM_INFO* info, uint32_t)
{
    int status;
    bool bit1 = (mode & 0x1) != 0, bit2 = (mode & 0x2) != 0;
    if (g_hDriver == -1) {
        status = XHC_ERR_NODE_NOT_OPEN;
    } else if (g_DevAddr != kNoDevice) {
        status = XHC_ERR_ALREADY_OPEN;
    } else if (bit1 == bit2) {
        status = XHC_ERR_INVALID_PARAM;
    } else if (!SendAddressRequest(IOCTL_XHC_OPEN_DEVICE, devAddr)) {
        status = ConvertStatus(static_cast<unsigned long>(g_lastError));
    } else {
        g_DevAddr = devAddr;
        g_OpMode = static_cast<uint16_t>(mode);
        if (info) {
            g_SROMInfo = *info;
            g_bSROMInfo = true;
        } else {
            g_SROMInfo = kDefaultSromInfo;
        }
        return XHC_SUCCESS;
    }
    // A failing open closes the controller it names if that one is open, and
    // always invalidates the current description.
    if (g_DevAddr != kNoDevice) xHcCloseDevice(devAddr);
    g_bSROMInfo = false;
    return status;
}

int xHcCloseDevice(uint16_t devAddr)
{
    if (g_hDriver == -1) return XHC_ERR_NODE_NOT_OPEN;
    if (!IsOpenDevice(devAddr)) return XHC_ERR_NOT_OPEN_DEVICE;
    SendAddressRequest(IOCTL_XHC_CLOSE_DEVICE, devAddr); // a refused close is not reported
    g_DevAddr = kNoDevice;
    g_bSROMInfo = false;
    return XHC_SUCCESS;
}

int xHcResetDevice(uint16_t devAddr)
{
    if (!IsOpenDevice(devAddr)) return XHC_ERR_NOT_OPEN_DEVICE;
    if (g_OpMode != kSromMode) return XHC_ERR_MODE;
    if (!SendAddressRequest(IOCTL_XHC_RESET_DEVICE, devAddr)) return XHC_ERR_RESET;
    g_OpMode = 1;
    return XHC_SUCCESS;
}

// ---------------------------------------------------------------------------
// Serial ROM work
// ---------------------------------------------------------------------------

int xHcDetectSerialROM(uint16_t devAddr, _XHC_SROM_INFO* info)
{
    int status = CheckOpenInSromMode(devAddr);
    if (status != 0) return status;
    if (!info) return XHC_ERR_INVALID_PARAM;
    status = GetSROMIdentify(devAddr, info, true);
    if (status == XHC_ERR_SROM) {
        // The part did not identify itself: the stored configuration may still
        // tell why (a damaged block), otherwise there is no usable description.
        _XHC_DEVICE_INFO stored;
        std::memset(&stored, 0, sizeof stored);
        int readStatus = GetDeviceInfo(devAddr, &stored);
        if (readStatus != 0) return readStatus;
    }
    if (status == 0) {
        g_SROMInfo = *info;
        g_bSROMInfo = true;
    }
    return status;
}

int xHcSetSerialROMInfo(uint16_t devAddr, _XHC_SROM_INFO* info)
{
    int status = CheckOpenInSromMode(devAddr);
    if (status != 0) return status;
    if (!info) return XHC_ERR_INVALID_PARAM;
    status = SetSROMIdentify(devAddr, info);
    g_bSROMInfo = true;
    return status;
}

int xHcGetDeviceInfo(uint16_t devAddr, _XHC_DEVICE_INFO* info)
{
    int status = CheckOpenInSromMode(devAddr);
    if (status != 0) return status;
    if (!info) return XHC_ERR_INVALID_PARAM;
    return GetDeviceInfo(devAddr, info);
}

int xHcReadSerialROM(uint16_t devAddr, uint32_t offset, uint32_t length, uint8_t* data,
                     uint32_t* count, int startOnly)
{
    if (!IsOpenDevice(devAddr)) return XHC_ERR_NOT_OPEN_DEVICE;
    if (startOnly) return ReadSROM(devAddr, offset, length, nullptr, nullptr, &g_SROMInfo);
    if (!data) return XHC_ERR_INVALID_PARAM;
    return ReadSROM(devAddr, offset, length, data, count, &g_SROMInfo);
}

int xHcGetReadData(uint16_t devAddr, uint32_t length, uint8_t* data, uint32_t* count)
{
    int status = CheckOpenInSromMode(devAddr);
    if (status != 0) return status;
    if (!data) return XHC_ERR_INVALID_PARAM;
    return GetReadData(devAddr, length, data, count);
}

int xHcWriteSerialROM(uint16_t devAddr, uint32_t length, uint8_t* data, int noWait)
{
    int status = CheckOpenInSromMode(devAddr);
    if (status != 0) return status;
    if (noWait != 0 && noWait != 1) return XHC_ERR_INVALID_PARAM;
    if (length == 0) return XHC_ERR_INVALID_PARAM;
    if (!g_bSROMInfo) return XHC_ERR_SROM;
    return WriteSROM(devAddr, 0, length, data, nullptr, noWait == 0);
}

int xHcEraseSerialROM(uint16_t devAddr, int noWait)
{
    int status = CheckOpenInSromMode(devAddr);
    if (status != 0) return status;
    if (noWait != 0 && noWait != 1) return XHC_ERR_INVALID_PARAM;
    if (!g_bSROMInfo) return XHC_ERR_SROM;
    return EraseSROM(devAddr, nullptr, noWait == 0);
}

int xHcGetWriteStatus(uint16_t devAddr, uint32_t* count)
{
    int status = CheckOpenInSromMode(devAddr);
    if (status != 0) return status;
    return GetWriteStatus(devAddr, count);
}

int xHcSetExtROMAccessEnable(uint16_t devAddr, uint16_t enable)
{
    int status = CheckOpenInSromMode(devAddr);
    if (status != 0) return status;
    return SetExtROMAccessEnable(devAddr, enable);
}

int xHcGetROMWriteResultCode(uint16_t devAddr, uint32_t* code)
{
    int status = CheckOpenInSromMode(devAddr);
    if (status != 0) return status;
    return GetROMWriteResultCode(devAddr, code);
}

int xHcUpdateROMImageFromFile(const char* fwFile, const char* cfgFile, const char* euiFile,
                              _XHC_SROM_INFO* info, uint8_t* image, _XHC_FW_FILE_INFO* fw,
                              _XHC_IMAGE_INFO* described)
{
    if (!fwFile || !image) return XHC_ERR_INVALID_PARAM;
    return UpdateSROMImageFromFile(fwFile, cfgFile, euiFile, info, image, fw, described);
}
