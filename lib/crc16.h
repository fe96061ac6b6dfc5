// CRC-16/IBM-SDLC of a configuration block (reflected 0x1021, initial 0xFFFF,
// final XOR 0xFFFF), four bits at a time.
#pragma once

#include <cstdint>

extern const uint16_t crc_table[16];
uint16_t update_crc16(uint16_t init, const uint8_t* data, int len);
