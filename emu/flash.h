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
};

// Opens the backing file, creating it all 0xFF when missing. A shorter file is
// read as far as it goes (the rest reads 0xFF). On failure err says why.
bool FlashOpen(Flash& flash, const std::string& path, uint32_t size, std::string& err);
void FlashClose(Flash& flash);

// Copies len bytes starting at pos (taken modulo the size), wrapping around.
void FlashRead(const Flash& flash, uint32_t pos, uint32_t len, uint8_t* out);
// NOR programming: each byte becomes old AND data; wraps like a read.
bool FlashProgram(Flash& flash, uint32_t pos, const uint8_t* data, uint32_t len);
// Whether the part holds exactly these bytes from pos on.
bool FlashHolds(const Flash& flash, uint32_t pos, const uint8_t* data, uint32_t len);
// Sets [start, start + len) to 0xFF; the range lies within the part.
bool FlashErase(Flash& flash, uint32_t start, uint32_t len);

} // namespace emu
