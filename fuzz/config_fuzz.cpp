// Fuzz target: the configuration file (.ini) parser, on both chip variants.
// The input is the file's contents.
#include <cctype>
#include <cstring>
#include <string>

#include "fileio.h"
#include "fixtures.h"
#include "fuzz_util.h"

namespace {

constexpr int kTz4410 = 0;
constexpr int kTz4420 = 1;

struct Outcome {
    int status;
    uint16_t ssid;
    uint16_t ssvid;
    _XHC_CFG_SETTING_INFO settings;
    bool fwUpdate;
};

// The setting words as the image builder presets them.
_XHC_CFG_SETTING_INFO Presets(int variant)
{
    return {0, 0, testutil::PortPreset(variant), testutil::kChipPreset};
}

Outcome Parse(const std::string& path, int variant, bool fwPreset)
{
    g_findDevFlag = variant;
    Outcome o{0, 0xA5A5, 0x5A5A, Presets(variant), fwPreset};
    o.status = ReadVendorSpecificConfigInfo(path.c_str(), &o.ssid, &o.ssvid, &o.settings, &o.fwUpdate);
    g_findDevFlag = 0;
    return o;
}

uint32_t Field(uint32_t word, unsigned pos, unsigned width) { return (word >> pos) & ((1u << width) - 1u); }

bool OneHot16(uint32_t v) { return v == 0 || v == 0x0001 || v == 0x0010 || v == 0x0100 || v == 0x1000; }

// The input as the parser can see it at best: blanks and control characters
// gone everywhere, lower case. Every header the parser matched is in it.
std::string Visible(const uint8_t* data, size_t size)
{
    std::string s;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = data[i];
        if (std::iscntrl(c) || c == ' ') continue;
        s += static_cast<char>(std::tolower(c));
    }
    return s;
}

// Holds whatever the status: only accepted values change a word, so every
// field stays in its range and bits no section names keep their presets.
void CheckSettings(const Outcome& o, int variant)
{
    const _XHC_CFG_SETTING_INFO& s = o.settings;
    const _XHC_CFG_SETTING_INFO preset = Presets(variant);
    for (uint32_t w : {s.PhySetting12, s.PhySetting34})
        FUZZ_CHECK(OneHot16(Field(w, 0, 16)) && OneHot16(Field(w, 16, 16)));
    FUZZ_CHECK(Field(s.PortSetting, 26, 6) == Field(preset.PortSetting, 26, 6));
    FUZZ_CHECK((s.ChipSetting & 0x8000F0F0u) == (preset.ChipSetting & 0x8000F0F0u));
    FUZZ_CHECK(Field(s.PortSetting, 0, 4) <= 7 && Field(s.PortSetting, 4, 4) <= 7);
    if (variant == kTz4410) {
        FUZZ_CHECK(Field(s.PortSetting, 8, 4) <= 7 && Field(s.PortSetting, 12, 4) <= 7);
    } else {
        // Ports 3 and 4 do not exist: their sections change nothing.
        FUZZ_CHECK((s.PortSetting & 0x00F0FF00u) == (preset.PortSetting & 0x00F0FF00u));
        FUZZ_CHECK((s.ChipSetting & 0x00000C0Cu) == (preset.ChipSetting & 0x00000C0Cu));
    }
}

void CheckOutcome(const Outcome& o, int variant, bool fwPreset, const std::string& visible)
{
    // The file exists and is a regular file: it is read, never "cannot open".
    FUZZ_CHECK(o.status == 0 || o.status == -44);
    CheckSettings(o, variant);
    const bool ssvidHeader = visible.find("[subsystemvendorid]") != std::string::npos;
    const bool ssidHeader = visible.find("[subsystemid]") != std::string::npos;
    if (o.status == 0) FUZZ_CHECK(ssvidHeader && ssidHeader);
    if (!ssvidHeader) FUZZ_CHECK(o.ssvid == 0xFFFF);
    if (!ssidHeader) FUZZ_CHECK(o.ssid == 0xFFFF);
    if (visible.find("[fwupdateproperty]") == std::string::npos) FUZZ_CHECK(o.fwUpdate == fwPreset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("board.ini", data, size);
    const bool fwPreset = size % 2 == 1;
    const std::string visible = Visible(data, size);

    const Outcome a = Parse(path, kTz4410, fwPreset);
    const Outcome b = Parse(path, kTz4420, fwPreset);
    CheckOutcome(a, kTz4410, fwPreset, visible);
    CheckOutcome(b, kTz4420, fwPreset, visible);

    // Every value the TZ4410 accepts the TZ4420 accepts as well, and the
    // sections both treat alike give both the same result.
    if (a.status == 0) {
        FUZZ_CHECK(b.status == 0);
        FUZZ_CHECK(a.ssid == b.ssid && a.ssvid == b.ssvid && a.fwUpdate == b.fwUpdate);
        FUZZ_CHECK(a.settings.PhySetting12 == b.settings.PhySetting12);
        FUZZ_CHECK(a.settings.PhySetting34 == b.settings.PhySetting34);
        FUZZ_CHECK((a.settings.PortSetting & 0x030000FFu) == (b.settings.PortSetting & 0x030000FFu));
        FUZZ_CHECK((a.settings.ChipSetting & 0x7FF90303u) == (b.settings.ChipSetting & 0x7FF90303u));
    }
    return 0;
}
