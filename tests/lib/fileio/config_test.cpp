// Configuration file reader: sections, encodings per chip variant, ranges and failures.
#include <gtest/gtest.h>

#include <string>

#include "fileio_test_util.h"

namespace {

using fileio_test::FileTest;
using fileio_test::kTz4410;
using fileio_test::kTz4420;
using fileio_test::Presets;
using fileio_test::VariantScope;

using testutil::kExampleIni;

// Feeds small texts to the configuration reader and compares the status, the two IDs, the four
// setting words and the firmware update flag with what is expected. Parse fills the outputs with
// known values, runs the reader for one chip variant and returns everything it left, so a test
// sees what changed and what did not. The section tests append their lines to kExampleIni, which
// supplies the two IDs a file must have, while the ID tests bring whole texts. The last two tests
// call the reader directly, for null arguments and for files that cannot be opened or read.
struct Parsed {
    int status;
    uint16_t ssid;
    uint16_t ssvid;
    _XHC_CFG_SETTING_INFO settings;
    bool fwUpdate;
};

class ConfigFile : public FileTest {
protected:
    // fwPreset is the value the update flag has before the call, since the reader leaves it alone
    // when the file has no section for it.
    Parsed Parse(const std::string& text, int variant, bool fwPreset = false)
    {
        // Must come before the call below: the encodings depend on the variant, which the reader
        // does not take as an argument.
        VariantScope scope(variant);
        // 0xAAAA differs from the IDs in the files and from the 0xFFFF that the reader stores for
        // a missing one, so it shows whether an ID was written at all.
        Parsed p{0, 0xAAAA, 0xAAAA, Presets(variant), fwPreset};
        p.status = ReadVendorSpecificConfigInfo(Write("board.ini", text).c_str(), &p.ssid, &p.ssvid,
                                                &p.settings, &p.fwUpdate);
        return p;
    }
};

using Word = uint32_t _XHC_CFG_SETTING_INFO::*;
// Pointers to members, so that a table row can name the word it changes and one loop can serve all
// four.
constexpr Word kPhy12 = &_XHC_CFG_SETTING_INFO::PhySetting12;
constexpr Word kPhy34 = &_XHC_CFG_SETTING_INFO::PhySetting34;
constexpr Word kPort = &_XHC_CFG_SETTING_INFO::PortSetting;
constexpr Word kChip = &_XHC_CFG_SETTING_INFO::ChipSetting;

// The expected value is the whole word, with the preset's other bits in it. The port word starts
// as 0x00550000 on a TZ4410 and 0x00030000 on a TZ4420, and the chip word as 0x05010000 on both.
struct SectionCase {
    int variant;
    const char* lines; // headers and values, after the two IDs
    Word word;         // the one setting word that may change
    uint32_t expected;
};

// Every section at a value that moves its bits away from the preset; the other
// three words must keep their presets.
TEST_F(ConfigFile, EachSectionSetsItsBitsPerVariant)
{
    // A PHY value n from 1 to 4 sets one bit, 1 << 4(n - 1), in its port's half word, and 0 sets
    // none: 3 for port 2 gives 0x100 << 16. Battery modes take one hexadecimal digit per port. On
    // a TZ4410 the TRTFCTL values are two bits per port from bit 16, so 2 for port 2 turns 0x55
    // into 0x59. EnableClockRequest is inverted: 0 sets bit 27. A TZ4420 accepts values for ports
    // 3 and 4 of some sections but ignores them.
    const SectionCase cases[] = {
        {kTz4410, "[USB3TXPHYSettingPort1]\n4", kPhy12, 0x00001000},
        {kTz4410, "[USB3TXPHYSettingPort1]\n1", kPhy12, 0x00000001},
        {kTz4410, "[USB3TXPHYSettingPort1]\n4\n[USB3TXPHYSettingPort1]\n0", kPhy12, 0},
        {kTz4410, "[USB3TXPHYSettingPort2]\n3", kPhy12, 0x01000000},
        {kTz4410, "[USB3TXPHYSettingPort3]\n2", kPhy34, 0x00000010},
        {kTz4410, "[USB3TXPHYSettingPort4]\n1", kPhy34, 0x00010000},
        {kTz4420, "[USB3TXPHYSettingPort4]\n4", kPhy34, 0x10000000},
        {kTz4410, "[BatteryChargeModePort1]\n7", kPort, 0x00550007},
        {kTz4410, "[BatteryChargeModePort2]\n5", kPort, 0x00550050},
        {kTz4410, "[BatteryChargeModePort3]\n6", kPort, 0x00550600},
        {kTz4410, "[BatteryChargeModePort4]\n3", kPort, 0x00553000},
        {kTz4420, "[BatteryChargeModePort1]\n7", kPort, 0x00030007},
        {kTz4420, "[BatteryChargeModePort2]\n1", kPort, 0x00030010},
        {kTz4420, "[BatteryChargeModePort3]\nFF", kPort, 0x00030000},
        {kTz4420, "[BatteryChargeModePort4]\n7", kPort, 0x00030000},
        {kTz4410, "[TRTFCTLU2Dx1]\n2", kPort, 0x00560000},
        {kTz4410, "[TRTFCTLU2Dx2]\n2", kPort, 0x00590000},
        {kTz4410, "[TRTFCTLU2Dx3]\n3", kPort, 0x00750000},
        {kTz4410, "[TRTFCTLU2Dx4]\n0", kPort, 0x00150000},
        {kTz4420, "[TRTFCTLU2Dx1]\n2", kPort, 0x00060000}, // bit 18 set, bit 16 cleared
        {kTz4420, "[TRTFCTLU2Dx1]\n0", kPort, 0x00020000},
        {kTz4420, "[TRTFCTLU2Dx2]\n2", kPort, 0x00090000}, // bit 19 set, bit 17 cleared
        {kTz4420, "[TRTFCTLU2Dx2]\n3", kPort, 0x000B0000},
        {kTz4420, "[TRTFCTLU2Dx3]\n3", kPort, 0x00030000},
        {kTz4420, "[TRTFCTLU2Dx4]\nFF", kPort, 0x00030000},
        {7, "[TRTFCTLU2Dx1]\n2", kPort, 0x00060000}, // any non-zero variant has the TZ4420 rules
        {kTz4410, "[IMPCTL]\n3", kPort, 0x03550000},
        {kTz4420, "[IMPCTL]\n2", kPort, 0x02030000},
        {kTz4410, "[EnableU3Tx1CustomMode]\n1", kChip, 0x05010001},
        {kTz4410, "[EnableU3Tx2CustomMode]\n1", kChip, 0x05010002},
        {kTz4410, "[EnableU3Tx3CustomMode]\n1", kChip, 0x05010004},
        {kTz4410, "[EnableU3Tx4CustomMode]\n1", kChip, 0x05010008},
        {kTz4420, "[EnableU3Tx1CustomMode]\n1", kChip, 0x05010001},
        {kTz4420, "[EnableU3Tx2CustomMode]\n1", kChip, 0x05010002},
        {kTz4420, "[EnableU3Tx3CustomMode]\nFF", kChip, 0x05010000},
        {kTz4420, "[EnableU3Tx4CustomMode]\n1", kChip, 0x05010000},
        {kTz4410, "[EnableDeviceNonRemovalPort1]\n1", kChip, 0x05010100},
        {kTz4410, "[EnableDeviceNonRemovalPort2]\n1", kChip, 0x05010200},
        {kTz4410, "[EnableDeviceNonRemovalPort3]\n1", kChip, 0x05010400},
        {kTz4410, "[EnableDeviceNonRemovalPort4]\n1", kChip, 0x05010800},
        {kTz4420, "[EnableDeviceNonRemovalPort2]\n1", kChip, 0x05010200},
        {kTz4420, "[EnableDeviceNonRemovalPort3]\n1", kChip, 0x05010000},
        {kTz4420, "[EnableDeviceNonRemovalPort4]\nFF", kChip, 0x05010000},
        {kTz4410, "[UsePPON]\n0", kChip, 0x05000000},
        {kTz4410, "[DisablePortCount]\n3", kChip, 0x05070000},
        {kTz4420, "[DisablePortCount]\n1", kChip, 0x05030000},
        {kTz4420, "[DisablePortCount]\n3", kChip, 0x05010000},
        {kTz4420, "[DisablePortCount]\n1\n[DisablePortCount]\n2", kChip, 0x05030000},
        {kTz4410, "[DisableCompletionTimeout]\n1", kChip, 0x05090000},
        {kTz4410, "[SetOffset0xE8_Bit20]\n1", kChip, 0x05110000},
        {kTz4410, "[SetOffset0xE8_Bit21]\n1", kChip, 0x05210000},
        {kTz4410, "[SetOffset0xE8_Bit23:22]\n3", kChip, 0x05C10000},
        {kTz4410, "[PSEL]\n0", kChip, 0x04010000},
        {kTz4410, "[CARDSEL]\n1", kChip, 0x07010000},
        {kTz4410, "[AUXDET]\n0", kChip, 0x01010000},
        {kTz4410, "[EnableClockRequest]\n0", kChip, 0x0D010000},
        {kTz4410, "[EnableClockRequest]\n0\n[EnableClockRequest]\n1", kChip, 0x05010000},
        {kTz4420, "[EnableClockRequest]\n0", kChip, 0x0D010000},
        {kTz4410, "[SerialNumCapEnable]\n1", kChip, 0x15010000},
        {kTz4410, "[PCIeTxSwingControl]\n1", kChip, 0x25010000},
        {kTz4410, "[EnableOSCThroughMode]\n1", kChip, 0x45010000},
    };
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(std::string(c.lines) + " on variant " + std::to_string(c.variant));
        // The IDs come first, so the file is complete and the status depends on the appended lines
        // alone.
        Parsed p = Parse(std::string(kExampleIni) + c.lines + "\n", c.variant);
        ASSERT_EQ(p.status, 0);
        // Starts from the presets and replaces one word, so the checks below also catch a section
        // that spills into another word.
        _XHC_CFG_SETTING_INFO expected = Presets(c.variant);
        expected.*c.word = c.expected;
        EXPECT_EQ(p.settings.PhySetting12, expected.PhySetting12);
        EXPECT_EQ(p.settings.PhySetting34, expected.PhySetting34);
        EXPECT_EQ(p.settings.PortSetting, expected.PortSetting);
        EXPECT_EQ(p.settings.ChipSetting, expected.ChipSetting);
        // No row has the update section, so the false passed in must come back.
        EXPECT_FALSE(p.fwUpdate);
    }
}

TEST_F(ConfigFile, FwUpdateProperty)
{
    // The first two rows start from the opposite of what they expect, so a reader that ignored the
    // section would fail.
    const struct {
        const char* lines;
        bool preset;
        bool expected;
    } cases[] = {
        {"[FWUpdateProperty]\n1", false, true},
        {"[FWUpdateProperty]\n0", true, false},
        {"", true, true}, // no section: the caller's value stays
        {"", false, false},
    };
    for (const auto& c : cases) {
        Parsed p = Parse(std::string(kExampleIni) + c.lines + "\n", kTz4410, c.preset);
        EXPECT_EQ(p.status, 0) << c.lines;
        EXPECT_EQ(p.fwUpdate, c.expected) << c.lines << " preset " << c.preset;
    }
}

TEST_F(ConfigFile, OnlyTheIdsLeavesThePresets)
{
    for (int variant : {kTz4410, kTz4420}) {
        Parsed p = Parse(kExampleIni, variant);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.ssvid, 0x1234);
        EXPECT_EQ(p.ssid, 0x5678);
        _XHC_CFG_SETTING_INFO presets = Presets(variant);
        EXPECT_EQ(p.settings.PortSetting, presets.PortSetting);
        EXPECT_EQ(p.settings.ChipSetting, presets.ChipSetting);
        // Compared with a plain 0 and not with the presets: the PHY words start empty on both
        // variants.
        EXPECT_EQ(p.settings.PhySetting12, 0u);
        EXPECT_EQ(p.settings.PhySetting34, 0u);
    }
}

// The vendor ID comes first here, while Parsed and the reader's arguments have the subsystem ID
// first. Two swapped 16-bit values would still compile.
struct IdCase {
    const char* text;
    uint16_t ssvid;
    uint16_t ssid;
};

TEST_F(ConfigFile, IdsInAnyOrderCaseAndLayout)
{
    // When a section is repeated, its last value wins. Longer numbers keep their low 16 bits:
    // 12345 gives 0x2345 and FFFF0001 gives 0x0001. Letter case does not matter, and neither do
    // blanks inside names and numbers: "0x 12 34 ; hex" reads as 0x1234. A number ends at the
    // first character that is not a hexadecimal digit, so "56 78 zz" is 0x5678.
    const IdCase cases[] = {
        {"[SubSystemID]\n5678\n[PSEL]\n1\n[SubSystemVendorID]\n1234\n", 0x1234, 0x5678},
        {"[SubSystemVendorID]\n1\n[SubSystemID]\n2\n[SubSystemVendorID]\n3\n", 0x0003, 0x0002},
        {"[SubSystemVendorID]\n12345\n[SubSystemID]\nFFFF0001\n", 0x2345, 0x0001},
        {"[subsystemvendorid]\n1\n[SUBSYSTEMID]\n2\n", 0x0001, 0x0002},
        {"  [Sub System Vendor ID] ; vendor\r\n\r\n 0x 12 34 ; hex\r\n[SubSystemID]junk\n56 78 zz\n",
         0x1234, 0x5678},
        {"; board A\n\n[SubSystemVendorID]\n\n\n1\n[SubSystemID]\n2", 0x0001, 0x0002}, // no final newline
        {"[SubSystemVendorID]\n1\n[SubSystemID]\n2\n[PSEL]\n", 0x0001, 0x0002},      // last header without value
    };
    for (const IdCase& c : cases) {
        Parsed p = Parse(c.text, kTz4410);
        EXPECT_EQ(p.status, 0) << c.text;
        EXPECT_EQ(p.ssvid, c.ssvid) << c.text;
        EXPECT_EQ(p.ssid, c.ssid) << c.text;
    }
}

TEST_F(ConfigFile, PselWithTrailingTextSelectsItsSection)
{
    Parsed p = Parse(std::string(kExampleIni) + "[PSEL]x\n0\n", kTz4410);
    EXPECT_EQ(p.status, 0);
    // The 0 clears bit 24 of the preset 0x05010000, which proves that the header was recognised
    // despite the x after its bracket.
    EXPECT_EQ(p.settings.ChipSetting, 0x04010000u);
}

struct RefusedCase {
    int variant;
    const char* text;
};

TEST_F(ConfigFile, RefusedFilesGiveMinus44)
{
    // Many rows are one step past a limit that the accepted cases reach, such as 8 after battery
    // mode 7. A section that the variant ignores is still checked: FF passes on a TZ4420, 100 and
    // zz do not. A value also uses up its header, so the second line after [PSEL] belongs to no
    // section.
    const RefusedCase cases[] = {
        {kTz4410, "[BatteryChargeModePort1]\n8"},
        {kTz4410, "[BatteryChargeModePort1]\n10"}, // hexadecimal: 0x10
        {kTz4410, "[BatteryChargeModePort3]\n8"},
        {kTz4420, "[BatteryChargeModePort3]\n100"}, // ignored, but still above 0xFF
        {kTz4420, "[TRTFCTLU2Dx4]\nzz"},
        {kTz4410, "[USB3TXPHYSettingPort2]\n5"},
        {kTz4410, "[TRTFCTLU2Dx1]\n4"},
        {kTz4420, "[TRTFCTLU2Dx1]\n4"},
        {kTz4420, "[DisablePortCount]\n4"},
        {kTz4410, "[IMPCTL]\n4"},
        {kTz4410, "[EnableU3Tx1CustomMode]\n2"},
        {kTz4410, "[EnableClockRequest]\n2"},
        {kTz4410, "[FWUpdateProperty]\n2"},
        {kTz4410, "[PSEL]\n-1"},
        {kTz4410, "[Foo]\n1"},             // unknown header is a value line without a section
        {kTz4410, "[PSEL]\n1\n0"},         // second value line
        {kTz4410, "[SubSystemVendorID]\nzz"},
    };
    for (const RefusedCase& c : cases) {
        // Both IDs are already there, so the refusal is due to the appended lines and not to a
        // missing ID.
        std::string text = std::string(kExampleIni) + c.text + "\n";
        EXPECT_EQ(Parse(text, c.variant).status, XHC_ERR_CFG_INVALID) << c.text << " variant " << c.variant;
    }
}

TEST_F(ConfigFile, IncompleteFilesGiveMinus44)
{
    // The reader sets both IDs to 0xFFFF first and stores each one as it is read. A failed file
    // therefore keeps what came before the stop: nothing when a value stands ahead of the first
    // header, the vendor ID when the bad value follows it.
    const IdCase cases[] = {
        {"[SubSystemVendorID]\n1234\n", 0x1234, 0xFFFF},
        {"[SubSystemID]\n5678\n[PSEL]\n1\n", 0xFFFF, 0x5678},
        {"[SubSystemVendorID]\n[SubSystemID]\n5678\n", 0xFFFF, 0x5678}, // a header replaces the one before
        {"1234\n[SubSystemVendorID]\n1234\n[SubSystemID]\n5678\n", 0xFFFF, 0xFFFF},
        {"[SubSystemVendorID]\n1\n[PSEL]\n2\n[SubSystemID]\n2\n", 0x0001, 0xFFFF}, // the parse stops at 2
        {"", 0xFFFF, 0xFFFF},
    };
    for (const IdCase& c : cases) {
        Parsed p = Parse(c.text, kTz4410);
        EXPECT_EQ(p.status, XHC_ERR_CFG_INVALID) << c.text;
        EXPECT_EQ(p.ssvid, c.ssvid) << c.text;
        EXPECT_EQ(p.ssid, c.ssid) << c.text;
    }
}

TEST_F(ConfigFile, OpenAndArgumentFailures)
{
    uint16_t ssid = 0xAAAA, ssvid = 0xAAAA;
    _XHC_CFG_SETTING_INFO settings = Presets(kTz4410);
    bool fw = false;
    // The IDs become 0xFFFF even when the file cannot be opened, so the caller does not keep old
    // ones.
    EXPECT_EQ(ReadVendorSpecificConfigInfo(Path("missing.ini").c_str(), &ssid, &ssvid, &settings, &fw),
              XHC_ERR_CFG_OPEN);
    EXPECT_EQ(ssid, 0xFFFF);
    EXPECT_EQ(ssvid, 0xFFFF);

    std::string good = Write("good.ini", kExampleIni);
    ssid = ssvid = 0xAAAA;
    // A null ID pointer is refused before anything is written: the other ID keeps 0xAAAA and does
    // not become 0xFFFF. The file is a good one, so the -1 can come just from the argument.
    EXPECT_EQ(ReadVendorSpecificConfigInfo(good.c_str(), nullptr, &ssvid, &settings, &fw), -1);
    EXPECT_EQ(ReadVendorSpecificConfigInfo(good.c_str(), &ssid, nullptr, &settings, &fw), -1);
    EXPECT_EQ(ssid, 0xAAAA);
    EXPECT_EQ(ssvid, 0xAAAA);
}

// A regular file whose reading fails (the process's own memory at address 0):
// the input ends before the end of the file.
TEST_F(ConfigFile, ReadErrorGivesMinus44)
{
    uint16_t ssid = 0, ssvid = 0;
    _XHC_CFG_SETTING_INFO settings = Presets(kTz4410);
    bool fw = false;
    // The open succeeds and the first read fails, so the status is the one for bad contents and
    // not XHC_ERR_CFG_OPEN.
    EXPECT_EQ(ReadVendorSpecificConfigInfo("/proc/self/mem", &ssid, &ssvid, &settings, &fw), XHC_ERR_CFG_INVALID);
}

} // namespace
