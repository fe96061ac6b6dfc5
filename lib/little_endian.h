// The ROM image and everything read back from a flash are little-endian on
// every host. These are the one reader and writer of their 16-bit values;
// driver records, by contrast, are host-order fields of packed structs.
#pragma once

#include <cstdint>

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline void PutLe16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
