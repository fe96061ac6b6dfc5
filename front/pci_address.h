// The PCI address word that names a controller in every library call and in
// the result log: bus << 8 | device << 3 | function.
#pragma once

#include <cstdint>

constexpr uint16_t kNoAddress = 0xFFFF; // no controller

inline unsigned PciBus(uint16_t a) { return a >> 8; }
inline unsigned PciDevice(uint16_t a) { return (a >> 3) & 0x1F; }
inline unsigned PciFunction(uint16_t a) { return a & 7; }
