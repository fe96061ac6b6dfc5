// ROM image builder: block kinds, firmware placement, fill, marker, sizes, failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fileio_test_util.h"

namespace {
// Builds ROM images from small input files and compares the whole output buffer, including guard
// bytes behind it. An image is an optional configuration block, then the firmware, then 0xFF up to
// the image size; an update marker may be written over that. Each test describes its files in an
// Inputs, and Build writes them, presets the buffer and runs the builder. Failure tests expect the
// preset bytes to be still there. This flag makes the wrapped malloc fail and has to be cleared
// again after use.
bool g_failMalloc = false;
} // namespace

// The builder allocates its working buffer with malloc. These tests are linked
// with --wrap=malloc, so that the calls of our own code come here and a test
// can make them fail; the C and C++ runtimes allocate as ever.
extern "C" void* __real_malloc(std::size_t bytes);
extern "C" void* __wrap_malloc(std::size_t bytes)
{
    return g_failMalloc ? nullptr : __real_malloc(bytes);
}

namespace {

using fileio_test::FileTest;
using fileio_test::kTz4410;
using fileio_test::kTz4420;
using fileio_test::VariantScope;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFullImage = 0x8000;
// Differs from the 0xFF fill, so a byte the builder never wrote cannot pass for fill.
constexpr uint8_t kUntouched = 0xC3;
// Bytes behind the image that have to keep their preset value; a write past the end shows up here.
constexpr size_t kGuard = 64;

using testutil::ExampleBlock;
using testutil::ExampleEuiBlock;
using testutil::Firmware;
using testutil::kExampleEuiText;
using testutil::kExampleIni;

constexpr uint16_t kVersion = 0x2026; // the firmware's version does not matter here

// Only the size varies between the tests; the other two values stay fixed.
_XHC_SROM_INFO Rom(uint32_t size)
{
    return {size, 0x80, 0xE0};
}

// The texts are held as plain pointers, so a string built by a test has to outlive the call to
// Build. Left at its defaults, this describes an empty firmware file and no configuration or
// EUI-64 file.
struct Inputs {
    const char* cfg = nullptr; // text of the configuration file, or no file
    const char* eui = nullptr; // text of the EUI-64 file, or no file
    Bytes fw;                  // the firmware file's bytes
    bool fwMissing = false;
};

class ImageBuilder : public FileTest {
protected:
    // Builds into a buffer of `capacity` bytes plus a guard, all preset to
    // kUntouched; the result holds the whole buffer.
    int Build(const Inputs& in, _XHC_SROM_INFO* info, Bytes* image, size_t capacity = kFullImage)
    {
        std::string cfg = in.cfg ? Write("board.ini", in.cfg) : "";
        std::string eui = in.eui ? Write("board.eui", in.eui) : "";
        // The missing case uses a name that is never written, because fw.mem may still exist from
        // an earlier Build in the same test.
        std::string fw = Path(in.fwMissing ? "missing.mem" : "fw.mem");
        if (!in.fwMissing) testutil::WriteBytes(fw, in.fw);
        // Presets the whole buffer again on each call, so a test can reuse one vector and still
        // tell what the latest build wrote.
        image->assign(capacity + kGuard, kUntouched);
        // A file that is not wanted is passed as nullptr, not as an empty name: nullptr leaves its
        // part out, while a name that cannot be opened is an error.
        return UpdateSROMImageFromFile(fw.c_str(), in.cfg ? cfg.c_str() : nullptr,
                                       in.eui ? eui.c_str() : nullptr, info, image->data());
    }
};

// Checks image = block, firmware, 0xFF up to `size`, the guard beyond untouched.
void ExpectLayout(const Bytes& image, const Bytes& block, const Bytes& fw, size_t size)
{
    // These two checks stop the function early, since the iterator ranges below would otherwise
    // run past the end of the buffer.
    ASSERT_GE(image.size(), size);
    ASSERT_LE(block.size() + fw.size(), size);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + block.size()), block) << "block";
    EXPECT_EQ(Bytes(image.begin() + block.size(), image.begin() + block.size() + fw.size()), fw)
        << "firmware at byte " << block.size();
    size_t firstFill = block.size() + fw.size();
    // Wrong fill bytes are counted and reported once, instead of one failure for each of up to
    // 32768 bytes.
    size_t wrongFill = 0;
    for (size_t i = firstFill; i < size; ++i) wrongFill += image[i] != 0xFF;
    EXPECT_EQ(wrongFill, 0u) << "fill from byte " << firstFill << " to " << size;
    for (size_t i = size; i < image.size(); ++i) ASSERT_EQ(image[i], kUntouched) << "written beyond the image at " << i;
}

// The pairs of the image's block, after checking its CRC.
std::map<int, uint8_t> Pairs(const Bytes& image)
{
    // The length is stored low byte first and covers the pairs only. With 20 pairs it is 40: the
    // pairs take bytes 2 to 41, the CRC is at 42 and 43, and it is computed over the first 42
    // bytes, length field included.
    size_t length = image[0] | image[1] << 8;
    uint16_t crc = static_cast<uint16_t>(image[length + 2] | image[length + 3] << 8);
    EXPECT_EQ(crc, testutil::ReferenceCrc16(image.data(), length + 2)) << "block CRC";
    std::map<int, uint8_t> pairs;
    // A repeated index would keep its last value.
    for (size_t i = 2; i < length + 2; i += 2) pairs[image[i]] = image[i + 1];
    return pairs;
}

TEST_F(ImageBuilder, ConfigurationBlocksByteForByte)
{
    const struct {
        const char* eui;
        const Bytes& block;
    } cases[] = {{nullptr, ExampleBlock()}, {kExampleEuiText, ExampleEuiBlock()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eui ? "with EUI-64" : "configuration only");
        Inputs in;
        in.cfg = kExampleIni;
        in.eui = c.eui;
        in.fw = Firmware(kVersion, 1000);
        Bytes image;
        ASSERT_EQ(Build(in, nullptr, &image), 0);
        ExpectLayout(image, c.block, in.fw, kFullImage);
    }
}

TEST_F(ImageBuilder, EuiOnlyBlock)
{
    Inputs in;
    in.eui = "aa-BB-0xCc-dd-ee-ff-00-01\n";
    in.fw = Firmware(kVersion, 300);
    Bytes image;
    ASSERT_EQ(Build(in, nullptr, &image), 0);
    // The eight address bytes go to indices 4 to 11 in the order of the text. Eight pairs are 16
    // bytes, and with the length and the CRC the block has 20.
    const Bytes block = testutil::ConfigBlock(
        {{4, 0xAA}, {5, 0xBB}, {6, 0xCC}, {7, 0xDD}, {8, 0xEE}, {9, 0xFF}, {10, 0x00}, {11, 0x01}});
    ASSERT_EQ(block.size(), 2u + 16 + 2);
    ExpectLayout(image, block, in.fw, kFullImage);
}

TEST_F(ImageBuilder, FirmwareOnly)
{
    Inputs in;
    in.fw = Firmware(kVersion, 5000);
    Bytes image;
    ASSERT_EQ(Build(in, nullptr, &image), 0);
    // Without a block there is no length field either: the firmware's own first two bytes open the
    // image.
    EXPECT_EQ(image[0], 0xAA);
    EXPECT_EQ(image[1], 0x55);
    ExpectLayout(image, {}, in.fw, kFullImage);

    in.fw.clear(); // an empty firmware file gives an image of fill only
    ASSERT_EQ(Build(in, nullptr, &image), 0);
    ExpectLayout(image, {}, {}, kFullImage);
}

TEST_F(ImageBuilder, SettingWordsBecomePairsPerVariant)
{
    // Without extra settings the variants differ only in pair 22, 0x55 against 0x03. In the third
    // case BatteryChargeModePort1 = 7 gives 0x07 in pair 20, while BatteryChargeModePort4 = 3
    // lands in the high half of pair 21 as 0x30.
    const struct {
        int variant;
        const char* extra;
        std::map<int, uint8_t> pairs; // indices 12 to 27
    } cases[] = {
        {kTz4410, "",
         {{12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0},
          {20, 0}, {21, 0}, {22, 0x55}, {23, 0}, {24, 0}, {25, 0}, {26, 0x01}, {27, 0x05}}},
        {kTz4420, "",
         {{12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0},
          {20, 0}, {21, 0}, {22, 0x03}, {23, 0}, {24, 0}, {25, 0}, {26, 0x01}, {27, 0x05}}},
        // One value in each byte of each word.
        {kTz4410,
         "[USB3TXPHYSettingPort1]\n2\n[USB3TXPHYSettingPort2]\n4\n[USB3TXPHYSettingPort3]\n3\n"
         "[USB3TXPHYSettingPort4]\n1\n[BatteryChargeModePort1]\n7\n[BatteryChargeModePort4]\n3\n"
         "[IMPCTL]\n2\n[EnableU3Tx2CustomMode]\n1\n[EnableDeviceNonRemovalPort4]\n1\n"
         "[DisablePortCount]\n2\n[EnableClockRequest]\n0\n[EnableOSCThroughMode]\n1\n",
         {{12, 0x10}, {13, 0}, {14, 0}, {15, 0x10}, {16, 0}, {17, 0x01}, {18, 0x01}, {19, 0},
          {20, 0x07}, {21, 0x30}, {22, 0x55}, {23, 0x02}, {24, 0x02}, {25, 0x08}, {26, 0x05}, {27, 0x4D}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("variant ") + std::to_string(c.variant) + " " + c.extra);
        // Has to be set before Build, as the presets depend on the variant; it is restored at the
        // end of each pass.
        VariantScope scope(c.variant);
        std::string cfg = std::string(kExampleIni) + c.extra;
        Inputs in;
        in.cfg = cfg.c_str();
        in.fw = Firmware(kVersion, 100);
        Bytes image;
        ASSERT_EQ(Build(in, nullptr, &image), 0);
        std::map<int, uint8_t> pairs = Pairs(image);
        // Four pairs for the IDs and sixteen for the settings. This comes before the lookups
        // because operator[] would add a missing index with value 0.
        ASSERT_EQ(pairs.size(), 20u);
        // The IDs are stored low byte first: 0x1234 becomes 0x34 and 0x12.
        EXPECT_EQ(pairs[0], 0x34);
        EXPECT_EQ(pairs[1], 0x12);
        EXPECT_EQ(pairs[2], 0x78);
        EXPECT_EQ(pairs[3], 0x56);
        for (const auto& [index, value] : c.pairs) EXPECT_EQ(pairs[index], value) << "pair " << index;
    }
}

TEST_F(ImageBuilder, ImageSizeFollowsTheRomDescription)
{
    // A size of 0 or one above 0x8000 gives an image of 0x8000 bytes, like no description at all;
    // smaller sizes are used as they are.
    const struct {
        bool hasInfo;
        uint32_t romSize;
        size_t imageSize;
    } cases[] = {
        {false, 0, 0x8000}, {true, 0, 0x8000}, {true, 0x10000, 0x8000}, {true, 0x8000, 0x8000},
        {true, 0x2000, 0x2000}, {true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hasInfo ? "Size " + std::to_string(c.romSize) : "no description");
        _XHC_SROM_INFO info = Rom(c.romSize);
        Inputs in;
        // The one-byte image gets an empty firmware file, so its single byte is fill.
        in.fw = Firmware(kVersion, c.imageSize > 200 ? 200 : 0);
        Bytes image;
        // The capacity equals the expected image size, so the guard starts right behind the image.
        ASSERT_EQ(Build(in, c.hasInfo ? &info : nullptr, &image, c.imageSize), 0);
        ExpectLayout(image, {}, in.fw, c.imageSize);
    }
}

TEST_F(ImageBuilder, FirmwareThatExactlyFitsAndOneByteMore)
{
    // The block takes 2 length bytes, 2 per pair and 2 for the CRC: 20 pairs give 44, 28 give 60
    // and 8 give 20.
    const struct {
        const char* cfg;
        const char* eui;
        size_t block;
    } cases[] = {{nullptr, nullptr, 0},
                 {kExampleIni, nullptr, 44},
                 {kExampleIni, kExampleEuiText, 60},
                 {nullptr, kExampleEuiText, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE("block of " + std::to_string(c.block) + " bytes");
        Inputs in;
        in.cfg = c.cfg;
        in.eui = c.eui;
        in.fw = Firmware(kVersion, kFullImage - c.block);
        Bytes image;
        ASSERT_EQ(Build(in, nullptr, &image), 0);
        EXPECT_EQ(Bytes(image.begin() + c.block, image.begin() + kFullImage), in.fw);
        if (c.block == 44) {
            EXPECT_EQ(Bytes(image.begin(), image.begin() + 44), ExampleBlock());
        }
        EXPECT_EQ(image[kFullImage], kUntouched);

        // Block and firmware now need 0x8001 bytes together. Build presets the buffer again, so
        // the comparison below shows that the refused build wrote nothing.
        in.fw.push_back(0x00);
        EXPECT_EQ(Build(in, nullptr, &image), XHC_ERR_NO_MEMORY);
        EXPECT_EQ(image, Bytes(kFullImage + kGuard, kUntouched));
    }
}

TEST_F(ImageBuilder, FirmwareUpdateMarker)
{
    // The marker needs bytes 0x3FFE and 0x3FFF. An image of 0x3FFF bytes ends at 0x3FFE and gets
    // neither byte, not half a marker. With 0x4000 bytes, block and firmware fill the image
    // completely and the marker replaces the last two firmware bytes.
    const struct {
        const char* section; // appended to the IDs
        size_t fwBytes;
        uint32_t romSize;
        bool marker;
    } cases[] = {
        {"[FWUpdateProperty]\n1\n", 1000, 0x8000, true},
        {"[FWUpdateProperty]\n1\n", 0x5000, 0x8000, true}, // over the firmware's own bytes
        {"[FWUpdateProperty]\n1\n", 0x4000 - 44, 0x4000, true},
        {"[FWUpdateProperty]\n0\n", 0x5000, 0x8000, false},
        {"", 1000, 0x8000, false},
        {"[FWUpdateProperty]\n1\n", 1000, 0x3FFF, false}, // no room: no marker
        {"[FWUpdateProperty]\n1\n", 1000, 0x2000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " firmware " + std::to_string(c.fwBytes) + " ROM " +
                     std::to_string(c.romSize));
        std::string cfg = std::string(kExampleIni) + c.section;
        Inputs in;
        in.cfg = cfg.c_str();
        in.fw = Firmware(kVersion, c.fwBytes);
        _XHC_SROM_INFO info = Rom(c.romSize);
        Bytes image;
        ASSERT_EQ(Build(in, &info, &image, c.romSize), 0);

        // The same block is expected in every case: the FWUpdateProperty section adds no pair and
        // changes none.
        Bytes expected(ExampleBlock());
        expected.insert(expected.end(), in.fw.begin(), in.fw.end());
        expected.resize(c.romSize, 0xFF);
        // Applied after firmware and fill are in place, because the marker overrides both.
        if (c.marker) {
            expected[0x3FFE] = 0xAA;
            expected[0x3FFF] = 0x55;
        }
        expected.resize(c.romSize + kGuard, kUntouched);
        EXPECT_TRUE(image == expected);
        if (c.romSize > 0x3FFF) {
            EXPECT_EQ(image[0x3FFE], expected[0x3FFE]);
            EXPECT_EQ(image[0x3FFF], expected[0x3FFF]);
        }
    }
}

TEST_F(ImageBuilder, FailuresLeaveTheImageUntouched)
{
    const char kBadCfg[] = "[SubSystemVendorID]\n1234\n";
    const char kBadEui[] = "00-11-22\n";
    // The inputs are checked in the order configuration, EUI-64, firmware. Cases with two bad
    // inputs expect the status of the earlier one. In the last case the 44-byte block alone
    // exceeds 43 bytes, even with no firmware.
    const struct {
        const char* what;
        const char* cfg;
        const char* eui;
        size_t fwBytes;
        bool fwMissing;
        uint32_t romSize;
        int status;
    } cases[] = {
        {"configuration file refused", kBadCfg, kExampleEuiText, 100, false, 0x8000, XHC_ERR_CFG_INVALID},
        {"configuration checked before the others", kBadCfg, "zz", 0, true, 0x8000, XHC_ERR_CFG_INVALID},
        {"EUI-64 file refused", kExampleIni, kBadEui, 100, false, 0x8000, XHC_ERR_EUI_INVALID},
        {"EUI-64 checked before the firmware", nullptr, kBadEui, 0, true, 0x8000, XHC_ERR_EUI_INVALID},
        {"firmware missing", kExampleIni, kExampleEuiText, 0, true, 0x8000, XHC_ERR_FW_OPEN},
        {"firmware too big", nullptr, nullptr, 0x8001, false, 0x8000, XHC_ERR_NO_MEMORY},
        {"block bigger than the image", kExampleIni, kExampleEuiText, 1, false, 16, XHC_ERR_NO_MEMORY},
        {"block and empty firmware one byte too big", kExampleIni, nullptr, 0, false, 43, XHC_ERR_NO_MEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Inputs in;
        in.cfg = c.cfg;
        in.eui = c.eui;
        in.fw = Firmware(kVersion, c.fwBytes);
        in.fwMissing = c.fwMissing;
        _XHC_SROM_INFO info = Rom(c.romSize);
        Bytes image;
        EXPECT_EQ(Build(in, &info, &image, c.romSize), c.status);
        EXPECT_EQ(image, Bytes(c.romSize + kGuard, kUntouched));
        EXPECT_EQ(g_ImgFile, nullptr);
    }
}

TEST_F(ImageBuilder, MissingConfigurationAndEuiFiles)
{
    Bytes image(kFullImage, kUntouched);
    std::string fw = Path("fw.mem");
    testutil::WriteBytes(fw, Firmware(kVersion, 10));
    EXPECT_EQ(UpdateSROMImageFromFile(fw.c_str(), Path("none.ini").c_str(), nullptr, nullptr, image.data()),
              XHC_ERR_CFG_OPEN);
    EXPECT_EQ(UpdateSROMImageFromFile(fw.c_str(), nullptr, Path("none.eui").c_str(), nullptr, image.data()),
              XHC_ERR_EUI_OPEN);
    EXPECT_EQ(image, Bytes(kFullImage, kUntouched));
}

TEST_F(ImageBuilder, AllocationFailureGivesMinus16)
{
    Inputs in;
    in.cfg = kExampleIni;
    in.fw = Firmware(kVersion, 100);
    Bytes image;
    g_failMalloc = true;
    int status = Build(in, nullptr, &image);
    // Cleared before the checks, since the flag is global and would carry over into later tests.
    g_failMalloc = false;
    // Block and firmware need only 144 bytes here, so the status cannot come from the size check
    // that shares it.
    EXPECT_EQ(status, XHC_ERR_NO_MEMORY);
    EXPECT_EQ(image, Bytes(kFullImage + kGuard, kUntouched));
}

} // namespace
