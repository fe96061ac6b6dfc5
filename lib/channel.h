// The driver channel: the one door to the kernel driver. Its request codes,
// the envelope and the enumeration records, the request primitive through
// which every request passes, and the translation of driver error numbers.
// Private to the library; the front end sees only xhc410w.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xhc410w.h"

// Driver records travel in the host's byte order: plain fields of these
// packed structs, never assembled byte by byte.
#pragma pack(push, 1)

// Enumeration request and answer, one buffer: this header, then MaxCount
// entries (12 + 12 * MaxCount bytes).
struct _XHC_FINDDEV_BUFFER {
    uint16_t VendorID;
    uint16_t DeviceID;
    uint32_t MaxCount;
    uint32_t FoundCount; // may exceed MaxCount
};

// One controller in the enumeration answer.
struct _XHC_FINDDEV_ENTRY {
    uint32_t DevAddr; // address word in the low 16 bits
    uint16_t VendorID;
    uint16_t DeviceID;
    uint8_t RevisionID;
    uint8_t Fill[3];
};

// Envelope of every driver request: the third argument of ioctl.
struct _XHC_IOCTL_PACKET {
    void* InBuffer;
    uint32_t InSize;
    void* OutBuffer;
    uint32_t OutSize;
    uint32_t BytesReturned;
};

#pragma pack(pop)

static_assert(sizeof(_XHC_FINDDEV_BUFFER) == 12, "_XHC_FINDDEV_BUFFER header is 12 bytes");
static_assert(offsetof(_XHC_FINDDEV_BUFFER, MaxCount) == 4, "_XHC_FINDDEV_BUFFER layout");
static_assert(offsetof(_XHC_FINDDEV_BUFFER, FoundCount) == 8, "_XHC_FINDDEV_BUFFER layout");
static_assert(sizeof(_XHC_FINDDEV_ENTRY) == 12, "_XHC_FINDDEV_ENTRY is 12 bytes");
static_assert(offsetof(_XHC_FINDDEV_ENTRY, VendorID) == 4, "_XHC_FINDDEV_ENTRY layout");
static_assert(offsetof(_XHC_FINDDEV_ENTRY, DeviceID) == 6, "_XHC_FINDDEV_ENTRY layout");
static_assert(offsetof(_XHC_FINDDEV_ENTRY, RevisionID) == 8, "_XHC_FINDDEV_ENTRY layout");

// The packet keeps its field order with native pointers and no gaps:
// 20 bytes on a 32-bit build, 28 bytes on a 64-bit build.
static_assert(offsetof(_XHC_IOCTL_PACKET, InBuffer) == 0, "_XHC_IOCTL_PACKET layout");
static_assert(offsetof(_XHC_IOCTL_PACKET, InSize) == sizeof(void*), "_XHC_IOCTL_PACKET layout");
static_assert(offsetof(_XHC_IOCTL_PACKET, OutBuffer) == sizeof(void*) + 4, "_XHC_IOCTL_PACKET layout");
static_assert(offsetof(_XHC_IOCTL_PACKET, OutSize) == 2 * sizeof(void*) + 4, "_XHC_IOCTL_PACKET layout");
static_assert(offsetof(_XHC_IOCTL_PACKET, BytesReturned) == 2 * sizeof(void*) + 8,
              "_XHC_IOCTL_PACKET layout");
static_assert(sizeof(_XHC_IOCTL_PACKET) == 2 * sizeof(void*) + 12, "_XHC_IOCTL_PACKET size");
static_assert(sizeof(void*) != 4 || sizeof(_XHC_IOCTL_PACKET) == 20, "32-bit packet is 20 bytes");
static_assert(sizeof(void*) != 8 || sizeof(_XHC_IOCTL_PACKET) == 28, "64-bit packet is 28 bytes");

// ---------------------------------------------------------------------------
// Request codes: Linux ioctl encoding with both direction bits, the packet
// size in the size field, type 0xD0 and the request number.
// ---------------------------------------------------------------------------
constexpr uint32_t XhcIoctlCode(uint32_t number)
{
    return 0xC0000000u | (static_cast<uint32_t>(sizeof(_XHC_IOCTL_PACKET)) << 16) | (0xD0u << 8) |
           number;
}

constexpr uint32_t IOCTL_XHC_FIND_DEVICE = XhcIoctlCode(0x10);
constexpr uint32_t IOCTL_XHC_OPEN_DEVICE = XhcIoctlCode(0x11);
constexpr uint32_t IOCTL_XHC_CLOSE_DEVICE = XhcIoctlCode(0x12);
constexpr uint32_t IOCTL_XHC_RESET_DEVICE = XhcIoctlCode(0x13);
constexpr uint32_t IOCTL_XHC_READ_SROM = XhcIoctlCode(0x20);
constexpr uint32_t IOCTL_XHC_READ_STATUS = XhcIoctlCode(0x21);
constexpr uint32_t IOCTL_XHC_READ_DATA = XhcIoctlCode(0x22);
constexpr uint32_t IOCTL_XHC_WRITE_SROM = XhcIoctlCode(0x23);
constexpr uint32_t IOCTL_XHC_ERASE_SROM = XhcIoctlCode(0x24);
constexpr uint32_t IOCTL_XHC_WRITE_STATUS = XhcIoctlCode(0x25);
constexpr uint32_t IOCTL_XHC_GET_SROM_ID = XhcIoctlCode(0x32);
constexpr uint32_t IOCTL_XHC_SET_SROM_ID = XhcIoctlCode(0x33);
constexpr uint32_t IOCTL_XHC_EXTROM_ENABLE = XhcIoctlCode(0x34);
constexpr uint32_t IOCTL_XHC_EXTROM_DISABLE = XhcIoctlCode(0x35);
constexpr uint32_t IOCTL_XHC_WRITE_RESULT = XhcIoctlCode(0x36);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(IOCTL_XHC_FIND_DEVICE == 0xC014D010u, "32-bit request code");
static_assert(IOCTL_XHC_OPEN_DEVICE == 0xC014D011u, "32-bit request code");
static_assert(IOCTL_XHC_CLOSE_DEVICE == 0xC014D012u, "32-bit request code");
static_assert(IOCTL_XHC_RESET_DEVICE == 0xC014D013u, "32-bit request code");
static_assert(IOCTL_XHC_READ_SROM == 0xC014D020u, "32-bit request code");
static_assert(IOCTL_XHC_READ_STATUS == 0xC014D021u, "32-bit request code");
static_assert(IOCTL_XHC_READ_DATA == 0xC014D022u, "32-bit request code");
static_assert(IOCTL_XHC_WRITE_SROM == 0xC014D023u, "32-bit request code");
static_assert(IOCTL_XHC_ERASE_SROM == 0xC014D024u, "32-bit request code");
static_assert(IOCTL_XHC_WRITE_STATUS == 0xC014D025u, "32-bit request code");
static_assert(IOCTL_XHC_GET_SROM_ID == 0xC014D032u, "32-bit request code");
static_assert(IOCTL_XHC_SET_SROM_ID == 0xC014D033u, "32-bit request code");
static_assert(IOCTL_XHC_EXTROM_ENABLE == 0xC014D034u, "32-bit request code");
static_assert(IOCTL_XHC_EXTROM_DISABLE == 0xC014D035u, "32-bit request code");
static_assert(IOCTL_XHC_WRITE_RESULT == 0xC014D036u, "32-bit request code");
#else
static_assert(IOCTL_XHC_FIND_DEVICE == 0xC01CD010u, "64-bit request code");
static_assert(IOCTL_XHC_WRITE_RESULT == 0xC01CD036u, "64-bit request code");
#endif

extern int g_hDriver;        // descriptor of the device node; -1 when closed
extern uint32_t g_lastError; // last nonzero value an ioctl call returned

// One request: fills the envelope, calls ioctl; true when the driver accepted it.
bool CallDeviceIOControl(int descriptor, uint32_t code, void* inBuffer, uint32_t inSize,
                         void* outBuffer, uint32_t outSize, uint32_t* bytesReturned, void* reserved);
// Translates a driver error number into a library status.
int ConvertStatus(unsigned long driverError);
