// An SPI NOR flash part with its backing file: reads wrap around at the end of
// the part, programming can only clear bits, erasing sets whole 4 KiB sectors
// to 0xFF. Every change is written to the backing file at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

constexpr uint32_t kSectorSize = 4096;

struct Flash {
    std::string path;
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
    int fd = -1;
    bool regular = false; // a regular file (locked and filled to the size)
};

// Opens the backing file, creating it all 0xFF when missing; a regular file
// shorter than the part is filled up with 0xFF, so that it reads as the model
// does. A regular file is locked for the session: another process's session
// cannot use it meanwhile. Returns 0, or EBUSY when the file is in use, or EIO
// (err says why).
int FlashOpen(Flash& flash, const std::string& path, uint32_t size, std::string& err);
void FlashClose(Flash& flash);

// Copies len bytes starting at pos (taken modulo the size), wrapping around.
void FlashRead(const Flash& flash, uint32_t pos, uint32_t len, uint8_t* out);
// NOR programming: each byte becomes old AND data; wraps like a read.
// Returns false when the backing file cannot take the change; the part then
// keeps its old contents.
bool FlashProgram(Flash& flash, uint32_t pos, const uint8_t* data, uint32_t len);
// Whether the part holds exactly these bytes from pos on.
bool FlashHolds(const Flash& flash, uint32_t pos, const uint8_t* data, uint32_t len);
// Sets [start, start + len) to 0xFF; the range lies within the part. Fails
// as FlashProgram does.
bool FlashErase(Flash& flash, uint32_t start, uint32_t len);

} // namespace emu
