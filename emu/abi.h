// The driver's side of the request ABI: request codes, the envelope packet and
// the request records. The emulator keeps its own view of the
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
// Driver records. They travel in the host's byte order, as the packed structs
// below, copied whole between the client's buffers and ours.
// ---------------------------------------------------------------------------
#pragma pack(push, 1)

// The envelope: native pointers, no gaps; 20 bytes on a 32-bit build, 28 bytes
// on a 64-bit build.
struct Packet {
    void* InBuffer;
    uint32_t InSize;
    void* OutBuffer;
    uint32_t OutSize;
    uint32_t BytesReturned;
};

// Enumeration: the header, then MaxCount entries.
struct FindHeader {
    uint16_t VendorID;
    uint16_t DeviceID;
    uint32_t MaxCount;
    uint32_t FoundCount;
};
struct FindEntry {
    uint32_t DevAddr; // address word in the low 16 bits
    uint16_t VendorID;
    uint16_t DeviceID;
    uint8_t RevisionID;
    uint8_t Fill[3];
};

// Head of the serial ROM request record; the data of a write follow it.
struct SromHeader {
    uint32_t DevAddr;
    uint32_t Offset;
    uint32_t Length;
    uint32_t Attribute; // the status word in a status answer
    uint32_t Parameter; // byte count, product ID or result code in an answer
};

#pragma pack(pop)

constexpr size_t kPacketSize = sizeof(Packet);
static_assert(offsetof(Packet, InSize) == sizeof(void*), "packet layout");
static_assert(offsetof(Packet, OutBuffer) == sizeof(void*) + 4, "packet layout");
static_assert(offsetof(Packet, OutSize) == 2 * sizeof(void*) + 4, "packet layout");
static_assert(offsetof(Packet, BytesReturned) == 2 * sizeof(void*) + 8, "packet layout");
static_assert(sizeof(void*) != 4 || kPacketSize == 20, "32-bit packet is 20 bytes");
static_assert(sizeof(void*) != 8 || kPacketSize == 28, "64-bit packet is 28 bytes");
static_assert(sizeof(FindHeader) == 12 && offsetof(FindHeader, MaxCount) == 4 &&
                  offsetof(FindHeader, FoundCount) == 8,
              "enumeration header layout");
static_assert(sizeof(FindEntry) == 12 && offsetof(FindEntry, VendorID) == 4 &&
                  offsetof(FindEntry, DeviceID) == 6 && offsetof(FindEntry, RevisionID) == 8,
              "enumeration entry layout");
static_assert(sizeof(SromHeader) == 20 && offsetof(SromHeader, Attribute) == 12 &&
                  offsetof(SromHeader, Parameter) == 16,
              "serial ROM record layout");

// A record from a client's buffer, and back, in host order.
template <typename T>
T LoadRecord(const void* from)
{
    T record;
    std::memcpy(&record, from, sizeof record);
    return record;
}
template <typename T>
void StoreRecord(void* to, const T& record)
{
    std::memcpy(to, &record, sizeof record);
}

constexpr uint32_t IoctlCode(uint32_t number)
{
    return (kDirReadWrite << 30) | (static_cast<uint32_t>(kPacketSize) << 16) | (kIoctlType << 8) |
           number;
}
static_assert(sizeof(void*) != 4 || IoctlCode(0x10) == 0xC014D010u, "32-bit FIND_DEVICE code");
static_assert(sizeof(void*) != 4 || IoctlCode(0x36) == 0xC014D036u, "32-bit WRITE_RESULT code");
static_assert(sizeof(void*) != 8 || IoctlCode(0x10) == 0xC01CD010u, "64-bit FIND_DEVICE code");
static_assert(sizeof(void*) != 8 || IoctlCode(0x36) == 0xC01CD036u, "64-bit WRITE_RESULT code");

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
static_assert(sizeof(void*) != 4 || IoctlCode(kRequests[REQ_WRITE_SROM].number) == kCodes32[REQ_WRITE_SROM],
              "a 32-bit build uses the 32-bit codes");

inline uint32_t CodeNumber(uint32_t code) { return code & 0xFF; }
inline uint32_t CodeType(uint32_t code) { return (code >> 8) & 0xFF; }
inline uint32_t CodeSize(uint32_t code) { return (code >> 16) & 0x3FFF; }
inline uint32_t CodeDir(uint32_t code) { return code >> 30; }

constexpr size_t kFindHeaderSize = sizeof(FindHeader);
constexpr size_t kEntrySize = sizeof(FindEntry);

// Open, close and reset carry a u32 address word and answer nothing.
constexpr size_t kAddressWordSize = 4;

// The serial ROM record is sent as 23 bytes (the header and 3 bytes that carry
// nothing), 23 + Length for a write; answers go into the same 23.
constexpr size_t kSromRequestSize = 23;

// The longest read that one READ_SROM starts.
constexpr uint32_t kMaxReadLength = 0x40000;

// Status word: lower half nonzero while running, upper half 0 on success.
constexpr uint32_t kStatusRunning = 0x00000001;
constexpr uint32_t kStatusDone = 0x00000000;
constexpr uint32_t kStatusFailed = 0xFFFF0000; // ended without its effect

// Driver error numbers the model answers with.
constexpr int kErrNotFound = 2;          // no controller at that address
constexpr int kErrNotOpen = 6;           // the controller named is not open
constexpr int kErrNotReady = 21;         // no finished read to deliver
constexpr int kErrAlreadyOpen = 35;      // another controller is open
constexpr int kErrInvalidParameter = 87; // sizes or buffers do not fit the request
constexpr int kErrBusy = 170;            // an operation is still running
constexpr int kErrNoIdentity = 1169;     // the flash part does not identify itself

} // namespace emu
