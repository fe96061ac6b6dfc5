// The driver's side of the request ABI: request codes, the envelope packet and
// the request records, as byte offsets. The emulator keeps its own view of the
// layout (it shares no header with the library), so that a layout slip on
// either side shows up as a refused request instead of being shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace emu {

// ---------------------------------------------------------------------------
// Request codes: _IOWR(0xD0, number, sizeof packet).
// ---------------------------------------------------------------------------
enum Request : int {
    REQ_FIND_DEVICE,
    REQ_OPEN_DEVICE,
    REQ_CLOSE_DEVICE,
    REQ_RESET_DEVICE,
    REQ_READ_SROM,
    REQ_READ_STATUS,
    REQ_READ_DATA,
    REQ_WRITE_SROM,
    REQ_ERASE_SROM,
    REQ_WRITE_STATUS,
    REQ_GET_SROM_ID,
    REQ_SET_SROM_ID,
    REQ_EXTROM_ENABLE,
    REQ_EXTROM_DISABLE,
    REQ_WRITE_RESULT,
    REQ_COUNT,
    REQ_UNKNOWN = -1,
};

struct RequestEntry {
    Request request;
    uint8_t number;   // low byte of the code
    const char* name; // trace and configuration name
};

constexpr RequestEntry kRequests[REQ_COUNT] = {
    {REQ_FIND_DEVICE, 0x10, "FIND_DEVICE"},
    {REQ_OPEN_DEVICE, 0x11, "OPEN_DEVICE"},
    {REQ_CLOSE_DEVICE, 0x12, "CLOSE_DEVICE"},
    {REQ_RESET_DEVICE, 0x13, "RESET_DEVICE"},
    {REQ_READ_SROM, 0x20, "READ_SROM"},
    {REQ_READ_STATUS, 0x21, "READ_STATUS"},
    {REQ_READ_DATA, 0x22, "READ_DATA"},
    {REQ_WRITE_SROM, 0x23, "WRITE_SROM"},
    {REQ_ERASE_SROM, 0x24, "ERASE_SROM"},
    {REQ_WRITE_STATUS, 0x25, "WRITE_STATUS"},
    {REQ_GET_SROM_ID, 0x32, "GET_SROM_ID"},
    {REQ_SET_SROM_ID, 0x33, "SET_SROM_ID"},
    {REQ_EXTROM_ENABLE, 0x34, "EXTROM_ENABLE"},
    {REQ_EXTROM_DISABLE, 0x35, "EXTROM_DISABLE"},
    {REQ_WRITE_RESULT, 0x36, "WRITE_RESULT"},
};

constexpr uint32_t kIoctlType = 0xD0;
constexpr uint32_t kDirReadWrite = 3; // _IOC_READ | _IOC_WRITE

// ---------------------------------------------------------------------------
// The envelope packet: InBuffer, InSize, OutBuffer, OutSize, BytesReturned,
// packed, with pointers of the build's width: 20 bytes on a 32-bit build,
// 28 bytes on a 64-bit build.
// ---------------------------------------------------------------------------
constexpr size_t kPtrSize = sizeof(void*);
constexpr size_t kPacketInBuffer = 0;
constexpr size_t kPacketInSize = kPtrSize;
constexpr size_t kPacketOutBuffer = kPtrSize + 4;
constexpr size_t kPacketOutSize = 2 * kPtrSize + 4;
constexpr size_t kPacketBytesReturned = 2 * kPtrSize + 8;
constexpr size_t kPacketSize = 2 * kPtrSize + 12;
static_assert(kPtrSize != 4 || kPacketSize == 20, "32-bit packet is 20 bytes");
static_assert(kPtrSize != 8 || kPacketSize == 28, "64-bit packet is 28 bytes");

constexpr uint32_t IoctlCode(uint32_t number)
{
    return (kDirReadWrite << 30) | (static_cast<uint32_t>(kPacketSize) << 16) | (kIoctlType << 8) |
           number;
}
static_assert(kPtrSize != 4 || IoctlCode(0x10) == 0xC014D010u, "32-bit FIND_DEVICE code");
static_assert(kPtrSize != 4 || IoctlCode(0x36) == 0xC014D036u, "32-bit WRITE_RESULT code");
static_assert(kPtrSize != 8 || IoctlCode(0x10) == 0xC01CD010u, "64-bit FIND_DEVICE code");
static_assert(kPtrSize != 8 || IoctlCode(0x36) == 0xC01CD036u, "64-bit WRITE_RESULT code");

// The fifteen codes of the 32-bit target, against which the request numbers
// above are checked whatever the build.
constexpr uint32_t kCodes32[REQ_COUNT] = {
    0xC014D010, 0xC014D011, 0xC014D012, 0xC014D013, 0xC014D020, 0xC014D021, 0xC014D022, 0xC014D023,
    0xC014D024, 0xC014D025, 0xC014D032, 0xC014D033, 0xC014D034, 0xC014D035, 0xC014D036,
};
constexpr bool NumbersMatchCodes32()
{
    for (int i = 0; i < REQ_COUNT; ++i)
        if (kRequests[i].request != i ||
            ((kDirReadWrite << 30) | (20u << 16) | (kIoctlType << 8) | kRequests[i].number) != kCodes32[i])
            return false;
    return true;
}
static_assert(NumbersMatchCodes32(), "request numbers give the 32-bit codes");
static_assert(kPtrSize != 4 || IoctlCode(kRequests[REQ_WRITE_SROM].number) == kCodes32[REQ_WRITE_SROM],
              "a 32-bit build uses the 32-bit codes");

inline uint32_t CodeNumber(uint32_t code) { return code & 0xFF; }
inline uint32_t CodeType(uint32_t code) { return (code >> 8) & 0xFF; }
inline uint32_t CodeSize(uint32_t code) { return (code >> 16) & 0x3FFF; }
inline uint32_t CodeDir(uint32_t code) { return code >> 30; }

// ---------------------------------------------------------------------------
// Enumeration buffer: a 12-byte header, then 12-byte entries.
// ---------------------------------------------------------------------------
constexpr size_t kFindVendorID = 0;   // u16
constexpr size_t kFindDeviceID = 2;   // u16
constexpr size_t kFindMaxCount = 4;   // u32
constexpr size_t kFindFoundCount = 8; // u32
constexpr size_t kFindHeaderSize = 12;
constexpr size_t kEntryDevAddr = 0;    // u32
constexpr size_t kEntryVendorID = 4;   // u16
constexpr size_t kEntryDeviceID = 6;   // u16
constexpr size_t kEntryRevisionID = 8; // u8, then 3 fill bytes
constexpr size_t kEntrySize = 12;

// Open, close and reset carry a u32 address word and answer nothing.
constexpr size_t kAddressWordSize = 4;

// ---------------------------------------------------------------------------
// Serial ROM request record: a 20-byte header, then the data of a write. It is
// sent as 23 bytes (23 + Length for a write); answers go into the same 23.
// ---------------------------------------------------------------------------
constexpr size_t kSromDevAddr = 0;
constexpr size_t kSromOffset = 4;
constexpr size_t kSromLength = 8;
constexpr size_t kSromAttribute = 12;
constexpr size_t kSromParameter = 16;
constexpr size_t kSromData = 20;
constexpr size_t kSromHeaderSize = 20;
constexpr size_t kSromRequestSize = 23;

// Status word: lower half nonzero while running, upper half 0 on success.
constexpr uint32_t kStatusRunning = 0x00000001;
constexpr uint32_t kStatusDone = 0x00000000;
constexpr uint32_t kStatusFailed = 0xFFFF0000; // ended without its effect

// Driver error numbers the model answers with.
constexpr int kErrInvalidFunction = 1;   // no such request
constexpr int kErrNotFound = 2;          // no controller at that address
constexpr int kErrNotOpen = 6;           // the controller named is not open
constexpr int kErrNotReady = 21;         // no finished read to deliver
constexpr int kErrAlreadyOpen = 35;      // another controller is open
constexpr int kErrInvalidParameter = 87; // sizes or buffers do not fit the request
constexpr int kErrBusy = 170;            // an operation is still running
constexpr int kErrNoIdentity = 1169;     // the flash part does not identify itself

// Little-endian field access at explicit offsets.
inline uint32_t GetU32(const uint8_t* p, size_t off)
{
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
inline uint16_t GetU16(const uint8_t* p, size_t off)
{
    uint16_t v;
    std::memcpy(&v, p + off, 2);
    return v;
}
inline void PutU32(uint8_t* p, size_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }
inline void PutU16(uint8_t* p, size_t off, uint16_t v) { std::memcpy(p + off, &v, 2); }

} // namespace emu
