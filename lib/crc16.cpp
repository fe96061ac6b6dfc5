// CRC-16/IBM-SDLC (reflected 0x1021, initial 0xFFFF, final XOR 0xFFFF),
// computed a nibble at a time.
#include "crc16.h"

const uint16_t crc_table[16] = {
    0x0000, 0x1081, 0x2102, 0x3183, 0x4204, 0x5285, 0x6306, 0x7387,
    0x8408, 0x9489, 0xA50A, 0xB58B, 0xC60C, 0xD68D, 0xE70E, 0xF78F,
};

uint16_t update_crc16(uint16_t init, const uint8_t* data, int len)
{
    uint16_t r = static_cast<uint16_t>(~init);
    for (int i = 0; i < len; ++i) {
        uint8_t b = data[i];
        r = static_cast<uint16_t>((r >> 4) ^ crc_table[(r ^ b) & 0xF]);
        r = static_cast<uint16_t>((r >> 4) ^ crc_table[(r ^ (b >> 4)) & 0xF]);
    }
    return static_cast<uint16_t>(~r);
}
