/*
 * Makes the flash images, blocks and small text files that tests feed in or compare against.
 * ConfigBlock frames index and value pairs with a length and the CRC from ReferenceCrc16;
 * ExpectedImage puts such a block before the firmware and pads the result, while Concat and
 * FlashContents let a test place the pieces itself. The example blocks are literal bytes and use
 * neither ConfigBlock nor the CRC routine, so they stay independent of both.
 */
#include "fixtures.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace testutil {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    // The i * 7 term alone repeats every 256 bytes; the second term shifts each following 256-byte
    // stretch by 13. With seed 0, byte 0 is 0 and byte 256 is 13.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + (i >> 8) * 13 + seed) & 0xFF);
    return bytes;
}

std::vector<uint8_t> FlashContents(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> parts,
                                   size_t size)
{
    std::vector<uint8_t> flash(size, 0xFF);
    // Parts are copied in order, so a later one overwrites an earlier one where they overlap. Each
    // must end within size, since std::copy does not check.
    for (const auto& part : parts) std::copy(part.second.begin(), part.second.end(), flash.begin() + part.first);
    return flash;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Firmware(uint16_t version, size_t size, uint16_t pointer, int filler)
{
    std::vector<uint8_t> fw(size);
    for (size_t i = 0; i < size; ++i) fw[i] = static_cast<uint8_t>(filler == kFirmwareBytes ? i % 251 : filler);
    auto put = [&](size_t at, uint8_t value) {
        if (at < size) fw[at] = value;
    };
    put(0, 0xAA);
    put(1, 0x55);
    put(4, static_cast<uint8_t>(pointer));
    put(5, static_cast<uint8_t>(pointer >> 8));
    // Written last, so a pointer of 4 replaces the pointer itself. For version 0x2026 at 0x130,
    // bytes 4 and 5 are 30 01 and bytes 0x130 and 0x131 are 26 20.
    put(pointer, static_cast<uint8_t>(version));
    put(pointer + 1u, static_cast<uint8_t>(version >> 8));
    return fw;
}

uint16_t ReferenceCrc16(const uint8_t* data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return static_cast<uint16_t>(~crc);
}

std::vector<uint8_t> ConfigBlock(const std::vector<std::pair<uint8_t, uint8_t>>& pairs)
{
    const size_t length = 2 * pairs.size();
    std::vector<uint8_t> block = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    for (const auto& pair : pairs) {
        block.push_back(pair.first);
        block.push_back(pair.second);
    }
    // The CRC covers the length word as well as the pairs, so it is taken before its own bytes are
    // added. Three pairs give length 6 and a block of 10 bytes.
    const uint16_t crc = ReferenceCrc16(block.data(), block.size());
    block.push_back(static_cast<uint8_t>(crc));
    block.push_back(static_cast<uint8_t>(crc >> 8));
    return block;
}

std::string IniText(uint16_t ssvid, uint16_t ssid, const std::string& extra)
{
    char text[128];
    std::snprintf(text, sizeof text, "[SubSystemVendorID]\n%X\n[SubSystemID]\n%X\n", ssvid, ssid);
    return text + extra;
}

std::string EuiText(const uint8_t (&eui)[8])
{
    char text[64];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X\n", eui[0], eui[1], eui[2], eui[3],
                  eui[4], eui[5], eui[6], eui[7]);
    return text;
}

// An example block as the layout gives it, piece by piece: the length, the
// IDs' pairs, the EUI-64's, the TZ4410 presets' (pairs 12 to 27), the CRC.
static std::vector<uint8_t> ExampleBlockPieces(bool withEui)
{
    constexpr uint8_t ids[] = {0x00, 0x34, 0x01, 0x12, 0x02, 0x78, 0x03, 0x56};
    constexpr uint8_t eui[] = {0x04, 0x00, 0x05, 0x11, 0x06, 0x22, 0x07, 0x33,
                               0x08, 0x44, 0x09, 0x55, 0x0A, 0x66, 0x0B, 0x77};
    constexpr uint8_t presets[] = {0x0C, 0x00, 0x0D, 0x00, 0x0E, 0x00, 0x0F, 0x00,
                                   0x10, 0x00, 0x11, 0x00, 0x12, 0x00, 0x13, 0x00,
                                   0x14, 0x00, 0x15, 0x00, 0x16, 0x55, 0x17, 0x00,
                                   0x18, 0x00, 0x19, 0x00, 0x1A, 0x01, 0x1B, 0x05};
    const uint8_t length[] = {withEui ? uint8_t{0x38} : uint8_t{0x28}, 0x00};
    // Fixed for exactly the bytes above: a changed ID, EUI-64 or preset needs a new CRC here.
    const uint8_t crc[] = {withEui ? uint8_t{0x89} : uint8_t{0x03}, withEui ? uint8_t{0xFF} : uint8_t{0xD7}};
    std::vector<uint8_t> block(std::begin(length), std::end(length));
    block.insert(block.end(), std::begin(ids), std::end(ids));
    if (withEui) block.insert(block.end(), std::begin(eui), std::end(eui));
    block.insert(block.end(), std::begin(presets), std::end(presets));
    block.insert(block.end(), std::begin(crc), std::end(crc));
    return block;
}

const std::vector<uint8_t>& ExampleBlock()
{
    static const std::vector<uint8_t> block = ExampleBlockPieces(false);
    return block;
}

const std::vector<uint8_t>& ExampleEuiBlock()
{
    static const std::vector<uint8_t> block = ExampleBlockPieces(true);
    return block;
}

std::vector<uint8_t> ExpectedImage(const ImageContents& contents)
{
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    auto pair = [&](int index, uint32_t value) {
        pairs.push_back({static_cast<uint8_t>(index), static_cast<uint8_t>(value)});
    };
    if (contents.withCfg) {
        pair(0, contents.ssvid);
        pair(1, contents.ssvid >> 8);
        pair(2, contents.ssid);
        pair(3, contents.ssid >> 8);
    }
    if (contents.withEui)
        for (int n = 0; n < 8; ++n) pair(4 + n, contents.eui[n]);
    if (contents.withCfg) {
        const uint32_t words[4] = {contents.phy12, contents.phy34, contents.port, contents.chip};
        // Low byte first from pair 12 on: for w = 2 and n = 2 the index is 22 (0x16) and the value
        // is port >> 16, which is 0x55 with the TZ4410 preset.
        for (int w = 0; w < 4; ++w)
            for (int n = 0; n < 4; ++n) pair(12 + 4 * w + n, words[w] >> (8 * n));
    }
    std::vector<uint8_t> image;
    // Without pairs there is no block at all and the firmware starts at byte 0, whereas
    // ConfigBlock({}) would give four bytes, a zero length and its CRC.
    if (!pairs.empty()) image = ConfigBlock(pairs);
    image.insert(image.end(), contents.firmware.begin(), contents.firmware.end());
    // This also cuts off firmware that runs past the size.
    image.resize(contents.size, 0xFF);
    return image;
}

} // namespace testutil
