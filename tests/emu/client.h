// A small driver client for the emulator's tests: it issues the requests by
// raw ioctl on the node, with the records laid out byte by byte as the driver
// expects them: packed records in the host's byte order (it shares no header
// with the library or the emulator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emutest {

// The envelope: InBuffer, InSize, OutBuffer, OutSize, BytesReturned, packed,
// with native pointers.
#pragma pack(push, 1)
struct Packet {
    void* InBuffer;
    uint32_t InSize;
    void* OutBuffer;
    uint32_t OutSize;
    uint32_t BytesReturned;
};

// The serial ROM request record (declared 24 bytes, sent as 23).
struct SromRecord {
    uint32_t DevAddr;
    uint32_t Offset;
    uint32_t Length;
    uint32_t Attribute;
    uint32_t Parameter;
    uint8_t Data[1];
    uint8_t Fill[3];
};

// The enumeration header, followed by MaxCount entries.
struct FindHeader {
    uint16_t VendorID;
    uint16_t DeviceID;
    uint32_t MaxCount;
    uint32_t FoundCount;
};

struct FindEntry {
    uint32_t DevAddr;
    uint16_t VendorID;
    uint16_t DeviceID;
    uint8_t RevisionID;
    uint8_t Fill[3];
};
#pragma pack(pop)

static_assert(sizeof(Packet) == 2 * sizeof(void*) + 12, "packet without gaps");
static_assert(sizeof(void*) != 4 || sizeof(Packet) == 20, "32-bit packet is 20 bytes");
static_assert(sizeof(SromRecord) == 24, "serial ROM record");
static_assert(offsetof(SromRecord, Parameter) == 16, "serial ROM record layout");
static_assert(sizeof(FindHeader) == 12, "enumeration header");
static_assert(sizeof(FindEntry) == 12, "enumeration entry");

constexpr uint32_t kSromSent = 23;

// Request numbers (the low byte of the code).
enum Number : uint32_t {
    FIND_DEVICE = 0x10,
    OPEN_DEVICE = 0x11,
    CLOSE_DEVICE = 0x12,
    RESET_DEVICE = 0x13,
    READ_SROM = 0x20,
    READ_STATUS = 0x21,
    READ_DATA = 0x22,
    WRITE_SROM = 0x23,
    ERASE_SROM = 0x24,
    WRITE_STATUS = 0x25,
    GET_SROM_ID = 0x32,
    SET_SROM_ID = 0x33,
    EXTROM_ENABLE = 0x34,
    EXTROM_DISABLE = 0x35,
    WRITE_RESULT = 0x36,
};

// _IOWR(0xD0, n, sizeof(Packet)).
constexpr uint32_t Code(uint32_t number)
{
    return 0xC0000000u | (static_cast<uint32_t>(sizeof(Packet)) << 16) | 0xD000u | number;
}

// What an ioctl call gave: its return value, errno after a -1, BytesReturned.
struct Reply {
    int ret = 0;
    int err = 0;
    uint32_t returned = 0;
};

// One ioctl with a packet built from the arguments.
Reply Call(int fd, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize);

struct Found {
    uint32_t found = 0;
    std::vector<FindEntry> entries; // the entries written (returned bytes)
};
// The enumeration request: a 12-byte header in, 12 + 12 * max bytes out.
Reply FindDevice(int fd, uint16_t vendor, uint16_t device, uint32_t max, Found* found = nullptr);

// Open, close and reset: a u32 address word, 4 bytes, no answer.
Reply AddressRequest(int fd, uint32_t number, uint32_t address);

// A 23-byte serial ROM request; requests that answer do so into the record.
Reply Srom(int fd, uint32_t number, SromRecord& record, bool answers);
SromRecord Record(uint32_t address, uint32_t offset = 0, uint32_t length = 0, uint32_t attribute = 0,
                  uint32_t parameter = 0);

struct Status {
    Reply reply;
    uint32_t word = 0;
    uint32_t count = 0;
};
Status ReadStatus(int fd, uint32_t address);
Status WriteStatus(int fd, uint32_t address);
Reply ReadData(int fd, uint32_t address, uint32_t length, std::vector<uint8_t>& data);
// A write request of 23 + data bytes.
Reply WriteSrom(int fd, uint32_t address, uint32_t offset, const std::vector<uint8_t>& data);

// Whole operations as the library runs them: start, poll until the lower
// half of the status word is 0, then (a read) fetch. A failed step ends it.
struct ReadOutcome {
    Reply start;
    std::vector<Status> polls;
    Reply fetch;
    std::vector<uint8_t> data;
};
ReadOutcome ReadRom(int fd, uint32_t address, uint32_t offset, uint32_t length, int maxPolls = 1000);
struct WriteOutcome {
    Reply start;
    std::vector<Status> polls;
};
WriteOutcome WriteRom(int fd, uint32_t address, uint32_t offset, const std::vector<uint8_t>& data,
                      int maxPolls = 1000);
WriteOutcome EraseRom(int fd, uint32_t address, uint32_t length, int maxPolls = 1000);
// The write result code (Parameter of the WRITE_RESULT answer).
uint32_t WriteResult(int fd, uint32_t address, Reply* reply = nullptr);

} // namespace emutest
