// Input files and flash contents of our own making, and the ROM image they
// give, built here from the block layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

// Bytes that differ from their neighbours, for flashes and files whose
// contents only need to be recognised again.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0);

// An erased flash (all 0xFF) of size bytes with each part at its offset.
std::vector<uint8_t> FlashContents(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> parts,
                                   size_t size = 0x8000);
// a, then b.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);

// A firmware file: the signature AA 55 at bytes 0 and 1, at bytes 4 and 5 the
// pointer to the version, the version at the pointer (both little-endian), and
// every other byte the filler: kFirmwareBytes (bytes that differ from their
// neighbours and are never 0xFF) or that byte value. A field that does not fit
// in size is left out, byte by byte.
constexpr int kFirmwareBytes = -1;
std::vector<uint8_t> Firmware(uint16_t version, size_t size = 0x400, uint16_t pointer = 0x10,
                              int filler = kFirmwareBytes);

// CRC-16/IBM-SDLC (reflected 0x1021, initial and final XOR 0xFFFF), a bit at a
// time: the check of a configuration block, independent of the library's.
uint16_t ReferenceCrc16(const uint8_t* data, size_t size);

// A configuration block: the length of its pairs, the pairs (index, value)
// and their CRC, the two words little-endian.
std::vector<uint8_t> ConfigBlock(const std::vector<std::pair<uint8_t, uint8_t>>& pairs);

// A configuration file giving the two IDs, then the extra lines; an EUI-64
// file of one EUI-64.
std::string IniText(uint16_t ssvid, uint16_t ssid, const std::string& extra = "");
std::string EuiText(const uint8_t (&eui)[8]);

// The example of the image layout: its IDs and EUI-64, their files, and the
// blocks of a TZ4410 image from the IDs alone and from the IDs and the EUI-64,
// byte for byte as the layout gives them.
constexpr uint16_t kExampleSsvid = 0x1234;
constexpr uint16_t kExampleSsid = 0x5678;
constexpr uint8_t kExampleEui[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
constexpr char kExampleIni[] = "[SubSystemVendorID]\n1234\n[SubSystemID]\n5678\n";
constexpr char kExampleEuiText[] = "00-11-22-33-44-55-66-77\n";
const std::vector<uint8_t>& ExampleBlock();
const std::vector<uint8_t>& ExampleEuiBlock();

// The setting words the image builder presets before a configuration file is
// read: the port word by chip variant (0 TZ4410, 1 TZ4420) and the chip word.
constexpr uint32_t PortPreset(int variant) { return variant == 0 ? 0x00550000u : 0x00030000u; }
constexpr uint32_t kChipPreset = 0x05010000;

// What an image holds: the firmware, and the configuration block's IDs and
// setting words (with a configuration file) and EUI-64 (with an EUI-64 file).
struct ImageContents {
    std::vector<uint8_t> firmware;
    bool withCfg = false;
    uint16_t ssvid = 0, ssid = 0;
    uint32_t phy12 = 0, phy34 = 0;
    uint32_t port = PortPreset(0); // the TZ4410's; PortPreset(1) for the TZ4420
    uint32_t chip = kChipPreset;
    bool withEui = false;
    uint8_t eui[8] = {};
    size_t size = 0x8000;
};
// The block (IDs, EUI-64, then the setting words a byte a pair), the firmware,
// and 0xFF up to the size.
std::vector<uint8_t> ExpectedImage(const ImageContents& contents);

} // namespace testutil
