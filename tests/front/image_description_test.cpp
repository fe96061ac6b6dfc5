// What the image build says of the image besides building it: the fields of
// its configuration block, and the values its readers read leniently (text
// after the number, ignored as ever), with their lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "testutil.h"
#include "xhc410w.h"

namespace {

// A value the build is expected to report as read leniently. byte is compared for the EUI-64 file
// alone, so configuration rows just put 0 there.
struct Loose {
    uint8_t file;
    uint32_t line;
    std::string section; // "" in the EUI-64 file
    uint8_t byte;
    std::string text;
    uint32_t value;
};

// looseCount stands apart from loose because the build counts more values than it keeps.
struct DescriptionRow {
    const char* what;
    std::string ini; // "" for none
    std::string eui; // "" for none
    std::vector<Loose> loose;
    uint32_t looseCount;
};

const uint8_t kEui[8] = {0x02, 0x1C, 0x3A, 0xFF, 0xFE, 0x00, 0x04, 0x10};

// Each test gets its own directory with the firmware in it; Build adds the configuration and
// EUI-64 files that a row asks for.
class ImageDescription : public ::testing::Test {
protected:
    void SetUp() override { testutil::WriteBytes(dir / "K2026.mem", testutil::Firmware(0x2026)); }

    // Builds the image of the row's files with and without a description.
    int Build(const DescriptionRow& row, _XHC_IMAGE_INFO* info, std::vector<uint8_t>* image,
              std::vector<uint8_t>* undescribed)
    {
        const std::string ini = dir / "cfg.ini", eui = dir / "id.eui";
        if (!row.ini.empty()) testutil::WriteFile(ini, row.ini);
        if (!row.eui.empty()) testutil::WriteFile(eui, row.eui);
        // A row without text passes a null path, so a file that an earlier row left in dir is not
        // picked up.
        const char* cfgPath = row.ini.empty() ? nullptr : ini.c_str();
        const char* euiPath = row.eui.empty() ? nullptr : eui.c_str();
        _XHC_SROM_INFO record = {0x8000, 0x80, 0xE0};
        // Both images start as zeros of the same size; otherwise bytes that the build leaves alone
        // could differ and spoil the comparison.
        image->assign(0x8000, 0);
        undescribed->assign(0x8000, 0);
        const std::string fw = dir / "K2026.mem";
        xHcUpdateROMImageFromFile(fw.c_str(), cfgPath, euiPath, &record, undescribed->data());
        // The same inputs as the build before, plus info to receive the description; the status
        // returned is that of this second build.
        return xHcUpdateROMImageFromFile(fw.c_str(), cfgPath, euiPath, &record, image->data(), nullptr, info);
    }

    testutil::TempDir dir;
};

TEST_F(ImageDescription, NamesTheValuesReadLenientlyWithTheirLines)
{
    const std::string ids = "[SubSystemVendorID]\n1C3A\n[SubSystemID]\n0410\n";
    std::string many = ids;
    for (int n = 0; n < 10; ++n) many += "[PSEL]\n1x\n"; // ten lenient values, eight kept
    const DescriptionRow rows[] = {
        {"values read whole, comments and blanks removed", "; board\n[SubSystemVendorID]\n 1C3A ; vendor\n"
                                                           "[SubSystemID]\n0x0410\n",
         testutil::EuiText(kEui), {}, 0},
        {"a letter in an ID, after blank and comment lines", "; board\n\n[SubSystemVendorID]\n1C3A\n;\n"
                                                             "[SubSystemID]\n04l0\n",
         "", {{XHC_FILE_CONFIG, 7, "[SubSystemID]", 0, "04l0", 0x04}}, 1},
        {"a setting and an EUI-64 byte", ids + "[UsePPON]\n1.\n", "; EUI\n02-1C-3A-FF-FE-00-04-1O\n",
         {{XHC_FILE_CONFIG, 6, "[UsePPON]", 0, "1.", 1}, {XHC_FILE_EUI, 2, "", 7, "1O", 1}}, 2},
        {"a prefix without digits reads as its zero", ids + "[IMPCTL]\n0x\n", "",
         {{XHC_FILE_CONFIG, 6, "[IMPCTL]", 0, "0x", 0}}, 1},
        {"more than are kept are counted", many, "", {}, 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        _XHC_IMAGE_INFO info;
        // Filled with junk so that a count or field the build leaves unset shows up as a mismatch.
        std::memset(&info, 0xA5, sizeof info);
        std::vector<uint8_t> image, undescribed;
        ASSERT_EQ(XHC_SUCCESS, Build(row, &info, &image, &undescribed));
        EXPECT_EQ(undescribed, image); // describing changes nothing of the image
        EXPECT_EQ(row.looseCount, info.LooseCount);
        if (row.looseCount > kLooseValueMax) {
            EXPECT_EQ(std::string("[PSEL]"), info.Loose[kLooseValueMax - 1].Section);
            EXPECT_EQ(6u + 2 * (kLooseValueMax - 1), info.Loose[kLooseValueMax - 1].Line);
            continue;
        }
        for (size_t n = 0; n < row.loose.size(); ++n) {
            const Loose& want = row.loose[n];
            const _XHC_LOOSE_VALUE& got = info.Loose[n];
            EXPECT_EQ(want.file, got.File);
            EXPECT_EQ(want.line, got.Line);
            // A null Section compares as the empty name that the EUI-64 row expects.
            EXPECT_EQ(want.section, got.Section ? got.Section : "");
            if (want.file == XHC_FILE_EUI) {
                EXPECT_EQ(want.byte, got.Byte);
            }
            EXPECT_EQ(want.text, got.Text);
            EXPECT_EQ(want.value, got.Value);
        }
    }
}

// Two builds share one info: the first with both extra files, the second with the firmware alone,
// which must be described as having no block, no marker and no lenient values.
TEST_F(ImageDescription, GivesTheBlocksFieldsAsWritten)
{
    const DescriptionRow withAll = {"", "[SubSystemVendorID]\n1C3A\n[SubSystemID]\n0410\n[FWUpdateProperty]\n1\n"
                                        "[USB3TXPHYSettingPort2]\n3\n",
                                    testutil::EuiText(kEui), {}, 0};
    _XHC_IMAGE_INFO info = {};
    std::vector<uint8_t> image, undescribed;
    ASSERT_EQ(XHC_SUCCESS, Build(withAll, &info, &image, &undescribed));
    EXPECT_EQ(60u, info.BlockSize);
    EXPECT_TRUE(info.CfgUsed);
    EXPECT_EQ(0x1C3A, info.SubSystemVendorID);
    EXPECT_EQ(0x0410, info.SubSystemID);
    EXPECT_EQ(0x01000000u, info.Settings[0]);
    EXPECT_EQ(0u, info.Settings[1]);
    EXPECT_EQ(testutil::PortPreset(0), info.Settings[2]);
    EXPECT_EQ(testutil::kChipPreset, info.Settings[3]);
    EXPECT_TRUE(info.FwUpdateMarker);
    // The flag has to agree with the image itself, where the marker covers 0x3FFE.
    EXPECT_EQ(0xAA, image[0x3FFE]);
    EXPECT_TRUE(info.EuiUsed);
    EXPECT_EQ(0, std::memcmp(kEui, info.Eui64, 8));

    const DescriptionRow firmwareOnly = {"", "", "", {}, 0};
    // Junk again, so the zeros and false flags below must come from this build and not from the
    // one before.
    std::memset(&info, 0xA5, sizeof info);
    ASSERT_EQ(XHC_SUCCESS, Build(firmwareOnly, &info, &image, &undescribed));
    EXPECT_EQ(0u, info.BlockSize);
    EXPECT_FALSE(info.CfgUsed);
    EXPECT_FALSE(info.EuiUsed);
    EXPECT_FALSE(info.FwUpdateMarker);
    EXPECT_EQ(0u, info.LooseCount);
}

} // namespace
