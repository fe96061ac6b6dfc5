// Fuzz target: the ROM image builder over an arbitrary firmware file, with or
// without a configuration file and an EUI-64 file. Input layout:
//   byte 0      bit 0: TZ4420 (else TZ4410), bit 1: a configuration file is
//               given, bit 2: an EUI-64 file is given, bit 3: no serial ROM
//               description (null), bit 4: Size relative to the contents
//   bytes 1-4   the description's Size, little-endian; relative: block and
//               firmware length plus byte 1 as a signed number (the edge of
//               "does not fit")
//   the rest    configuration file, separator line, EUI-64 file, separator
//               line, firmware file (see fuzz_util.h for the separator)
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crc16.h"
#include "fileio.h"
#include "fixtures.h"
#include "fuzz_util.h"
#include "little_endian.h"

namespace {

constexpr size_t kHeader = 5;
constexpr uint32_t kMaxImage = 0x8000;
constexpr uint32_t kMarkerOffset = 0x3FFE;
constexpr uint8_t kUntouched = 0xC3;

struct Request {
    int variant;
    bool cfg;
    bool eui;
    bool nullInfo;
    uint32_t romSize;
};

// What the readers say about the same files, read on their own.
struct Expected {
    int status = 0;
    std::vector<uint8_t> block; // length word, pairs, CRC; empty for no block
    bool marker = false;
};

// The block built from the readers' results: pairs in ascending index, the
// length word counting the pair bytes, the CRC over both.
Expected Expect(const Request& r, const std::string& cfgPath, const std::string& euiPath,
                size_t firmwareSize, uint32_t imageSize)
{
    Expected e;
    g_findDevFlag = r.variant;
    _XHC_CFG_SETTING_INFO settings{0, 0, testutil::PortPreset(r.variant), testutil::kChipPreset};
    uint16_t ssid = 0, ssvid = 0;
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    auto pair = [&pairs](int index, uint32_t value) {
        pairs.emplace_back(static_cast<uint8_t>(index), static_cast<uint8_t>(value));
    };
    if (r.cfg) {
        e.status = ReadVendorSpecificConfigInfo(cfgPath.c_str(), &ssid, &ssvid, &settings, &e.marker);
        for (int n = 0; n < 2; ++n) pair(n, ssvid >> (8 * n));
        for (int n = 0; n < 2; ++n) pair(2 + n, ssid >> (8 * n));
    }
    if (e.status == 0 && r.eui) {
        uint8_t eui[8];
        e.status = ReadEui64(euiPath.c_str(), eui, 1);
        for (int n = 0; n < 8; ++n) pair(4 + n, eui[n]);
    }
    g_findDevFlag = 0;
    if (e.status != 0) return e;
    if (r.cfg) {
        const uint32_t words[] = {settings.PhySetting12, settings.PhySetting34, settings.PortSetting,
                                  settings.ChipSetting};
        for (int w = 0; w < 4; ++w)
            for (int n = 0; n < 4; ++n) pair(12 + 4 * w + n, words[w] >> (8 * n));
    }
    if (!pairs.empty()) e.block = testutil::ConfigBlock(pairs);
    if (e.block.size() + firmwareSize > imageSize) e.status = -16;
    e.marker = e.marker && imageSize >= kMarkerOffset + 2;
    return e;
}

// A built image: the block, then the firmware unchanged, then 0xFF, with the
// update marker written over whatever stood at its two bytes.
void CheckImage(const uint8_t* image, uint32_t size, const Expected& e, const std::string& firmware)
{
    const size_t b = e.block.size();
    if (b > 0) {
        const uint16_t length = GetLe16(image);
        FUZZ_CHECK(length % 2 == 0 && length < 0x4000);
        FUZZ_CHECK(length + 4u == b && b <= size);
        FUZZ_CHECK(GetLe16(image + length + 2) == testutil::ReferenceCrc16(image, length + 2u));
        FUZZ_CHECK(std::memcmp(image, e.block.data(), b) == 0);
    }
    for (uint32_t i = static_cast<uint32_t>(b); i < size; ++i) {
        uint8_t want = i - b < firmware.size() ? static_cast<uint8_t>(firmware[i - b]) : 0xFF;
        if (e.marker && i == kMarkerOffset) want = 0xAA;
        if (e.marker && i == kMarkerOffset + 1) want = 0x55;
        FUZZ_CHECK(image[i] == want);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The oracle agrees with the library's CRC on the catalogued check value.
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    FUZZ_CHECK(testutil::ReferenceCrc16(check, sizeof check) == 0x906E);
    FUZZ_CHECK(update_crc16(0, check, sizeof check) == 0x906E);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader) return 0;
    Request r{data[0] & 1, (data[0] & 2) != 0, (data[0] & 4) != 0, (data[0] & 8) != 0,
              static_cast<uint32_t>(data[1] | data[2] << 8 | data[3] << 16 |
                                    static_cast<uint32_t>(data[4]) << 24)};
    const std::vector<std::string> pieces = fuzz::Split(data + kHeader, size - kHeader, 3);
    if (data[0] & 16) {
        const long block = r.cfg || r.eui ? 4 + (r.cfg ? 40 : 0) + (r.eui ? 16 : 0) : 0;
        const long relative = block + static_cast<long>(pieces[2].size()) + static_cast<int8_t>(data[1]);
        r.romSize = static_cast<uint32_t>(relative > 0 ? relative : 0);
    }
    const std::string cfgPath = fuzz::WriteFile("board.ini", pieces[0]);
    const std::string euiPath = fuzz::WriteFile("board.eui", pieces[1]);
    const std::string fwPath = fuzz::WriteFile("firmware.mem", pieces[2]);

    // The image size: the description's Size, 0x8000 at most, 0x8000 for
    // none. The buffer is exactly that large, so a write past it is caught.
    const uint32_t imageSize =
        r.nullInfo || r.romSize == 0 || r.romSize > kMaxImage ? kMaxImage : r.romSize;
    _XHC_SROM_INFO info{r.romSize, 0, 0};
    std::unique_ptr<uint8_t, void (*)(void*)> owner(static_cast<uint8_t*>(std::malloc(imageSize)), std::free);
    uint8_t* const image = owner.get();
    FUZZ_CHECK(image != nullptr);
    std::memset(image, kUntouched, imageSize);

    g_findDevFlag = r.variant;
    const int status = UpdateSROMImageFromFile(fwPath.c_str(), r.cfg ? cfgPath.c_str() : nullptr,
                                               r.eui ? euiPath.c_str() : nullptr,
                                               r.nullInfo ? nullptr : &info, image);
    g_findDevFlag = 0;
    FUZZ_CHECK(g_ImgFile == nullptr);

    // The files exist: only a refused configuration or EUI-64 file, or an
    // image too small for block and firmware, can fail the build.
    FUZZ_CHECK(status == 0 || status == -16 || (r.cfg && status == -44) || (r.eui && status == -46));
    const Expected e = Expect(r, cfgPath, euiPath, pieces[2].size(), imageSize);
    FUZZ_CHECK(status == e.status);
    if (status == 0) {
        CheckImage(image, imageSize, e, pieces[2]);
    } else {
        for (uint32_t i = 0; i < imageSize; ++i) FUZZ_CHECK(image[i] == kUntouched);
    }
    return 0;
}
