// Configuration file (.ini) reader: sections with a hexadecimal value on the
// next non-empty line, giving the subsystem IDs, the four chip setting words
// and the FW update property. What each section does is one row of kSections.
#include <cstring>

#include "fileio.h"
#include "fileio_file.h"

namespace {

// Where a section's value goes.
enum class Target : uint8_t {
    Ssvid,
    Ssid,
    PhySetting12,
    PhySetting34,
    PortSetting,
    ChipSetting,
    FwUpdate,
};

// How a value is placed into its target.
enum class Encoding : uint8_t {
    Id,      // the low 16 bits of the value are the ID
    Plain,   // bits pos .. pos + width - 1 = the value
    OneHot,  // bits pos .. pos + 15 = 0, 0x0001, 0x0010, 0x0100, 0x1000 for 0 to 4
    Split,   // bit pos = value bit 0, bit pos + 2 = value bit 1
    Inverse, // bit pos = 1 - the value
    Flag,    // the FW update property = (value == 1)
    Ignored, // accepted, changes nothing
};

// A section's rule on one chip variant. Values up to max are accepted; values
// above applyMax (and up to max) are accepted but change nothing.
struct Effect {
    Encoding encoding;
    uint8_t pos;
    uint8_t width;
    uint32_t max;
    uint32_t applyMax;
};

struct Section {
    const char* header;
    ValueKind valueKind; // of Str2Val
    Target target;
    Effect tz4410;
    Effect tz4420;
};

constexpr Effect Id() { return {Encoding::Id, 0, 16, 0xFFFFFFFF, 0xFFFFFFFF}; }
constexpr Effect Bits(uint8_t pos, uint8_t width, uint32_t max) { return {Encoding::Plain, pos, width, max, max}; }
constexpr Effect Bit(uint8_t pos) { return Bits(pos, 1, 1); }
constexpr Effect OneHot(uint8_t pos) { return {Encoding::OneHot, pos, 16, 4, 4}; }
constexpr Effect SplitBits(uint8_t pos) { return {Encoding::Split, pos, 1, 3, 3}; }
constexpr Effect InverseBit(uint8_t pos) { return {Encoding::Inverse, pos, 1, 1, 1}; }
constexpr Effect Flag() { return {Encoding::Flag, 0, 1, 1, 1}; }
// Any value that kValueByte accepts.
constexpr Effect Ignored() { return {Encoding::Ignored, 0, 0, 0xFF, 0xFF}; }
constexpr Effect AppliedUpTo(Effect e, uint32_t applyMax) { return {e.encoding, e.pos, e.width, e.max, applyMax}; }

constexpr Section Both(const char* header, Target target, Effect effect)
{
    return {header, kValueByte, target, effect, effect};
}
constexpr Section Only4410(const char* header, Target target, Effect effect)
{
    return {header, kValueByte, target, effect, Ignored()};
}

using T = Target;

// In the order the headers are compared.
constexpr Section kSections[] = {
    {"[SubSystemVendorID]", kValueWord, T::Ssvid, Id(), Id()},
    {"[SubSystemID]", kValueWord, T::Ssid, Id(), Id()},
    Both("[USB3TXPHYSettingPort1]", T::PhySetting12, OneHot(0)),
    Both("[USB3TXPHYSettingPort2]", T::PhySetting12, OneHot(16)),
    Both("[USB3TXPHYSettingPort3]", T::PhySetting34, OneHot(0)),
    Both("[USB3TXPHYSettingPort4]", T::PhySetting34, OneHot(16)),
    Both("[BatteryChargeModePort1]", T::PortSetting, Bits(0, 4, 7)),
    Both("[BatteryChargeModePort2]", T::PortSetting, Bits(4, 4, 7)),
    Only4410("[BatteryChargeModePort3]", T::PortSetting, Bits(8, 4, 7)),
    Only4410("[BatteryChargeModePort4]", T::PortSetting, Bits(12, 4, 7)),
    {"[TRTFCTLU2Dx1]", kValueByte, T::PortSetting, Bits(16, 2, 3), SplitBits(16)},
    {"[TRTFCTLU2Dx2]", kValueByte, T::PortSetting, Bits(18, 2, 3), SplitBits(17)},
    Only4410("[TRTFCTLU2Dx3]", T::PortSetting, Bits(20, 2, 3)),
    Only4410("[TRTFCTLU2Dx4]", T::PortSetting, Bits(22, 2, 3)),
    Both("[IMPCTL]", T::PortSetting, Bits(24, 2, 3)),
    Both("[EnableU3Tx1CustomMode]", T::ChipSetting, Bit(0)),
    Both("[EnableU3Tx2CustomMode]", T::ChipSetting, Bit(1)),
    Only4410("[EnableU3Tx3CustomMode]", T::ChipSetting, Bit(2)),
    Only4410("[EnableU3Tx4CustomMode]", T::ChipSetting, Bit(3)),
    Both("[EnableDeviceNonRemovalPort1]", T::ChipSetting, Bit(8)),
    Both("[EnableDeviceNonRemovalPort2]", T::ChipSetting, Bit(9)),
    Only4410("[EnableDeviceNonRemovalPort3]", T::ChipSetting, Bit(10)),
    Only4410("[EnableDeviceNonRemovalPort4]", T::ChipSetting, Bit(11)),
    Both("[UsePPON]", T::ChipSetting, Bit(16)),
    // The TZ4420 has two ports: 2 and 3 are accepted there and change nothing.
    {"[DisablePortCount]", kValueByte, T::ChipSetting, Bits(17, 2, 3), AppliedUpTo(Bits(17, 2, 3), 1)},
    Both("[DisableCompletionTimeout]", T::ChipSetting, Bit(19)),
    Both("[SetOffset0xE8_Bit20]", T::ChipSetting, Bit(20)),
    Both("[SetOffset0xE8_Bit21]", T::ChipSetting, Bit(21)),
    Both("[SetOffset0xE8_Bit23:22]", T::ChipSetting, Bits(22, 2, 3)),
    Both("[PSEL]", T::ChipSetting, Bit(24)),
    Both("[CARDSEL]", T::ChipSetting, Bit(25)),
    Both("[AUXDET]", T::ChipSetting, Bit(26)),
    Both("[EnableClockRequest]", T::ChipSetting, InverseBit(27)),
    Both("[SerialNumCapEnable]", T::ChipSetting, Bit(28)),
    Both("[PCIeTxSwingControl]", T::ChipSetting, Bit(29)),
    Both("[EnableOSCThroughMode]", T::ChipSetting, Bit(30)),
    Both("[FWUpdateProperty]", T::FwUpdate, Flag()),
};
static_assert(sizeof(kSections) / sizeof(kSections[0]) == 37, "37 configuration sections");

// Everything a configuration file can change, and where its lenient values
// are noted.
struct ConfigOutputs {
    uint16_t* ssid;
    uint16_t* ssvid;
    _XHC_CFG_SETTING_INFO* settings;
    bool* fwUpdate;
    bool ssvidGiven;
    bool ssidGiven;
    _XHC_IMAGE_INFO* loose;
};

const Section* FindSection(const char* line)
{
    for (const Section& s : kSections)
        if (STRICMP(line, s.header, static_cast<int>(std::strlen(s.header))) == 0) return &s;
    return nullptr;
}

uint32_t* SettingWord(Target target, _XHC_CFG_SETTING_INFO* settings)
{
    switch (target) {
    case Target::PhySetting12: return &settings->PhySetting12;
    case Target::PhySetting34: return &settings->PhySetting34;
    case Target::PortSetting: return &settings->PortSetting;
    case Target::ChipSetting: return &settings->ChipSetting;
    default: return nullptr;
    }
}

void SetBits(uint32_t* word, unsigned pos, unsigned width, uint32_t value)
{
    uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << pos;
    *word = (*word & ~mask) | ((value << pos) & mask);
}

uint32_t OneHotCode(uint32_t v)
{
    return v == 0 ? 0 : 1u << (4 * (v - 1));
}

// Places an accepted value (v <= effect.max) by the section's rule.
void Apply(const Section& section, const Effect& effect, uint32_t v, ConfigOutputs* out)
{
    if (v > effect.applyMax) return;
    uint32_t* word = SettingWord(section.target, out->settings);
    switch (effect.encoding) {
    case Encoding::Id:
        if (section.target == Target::Ssvid) {
            *out->ssvid = static_cast<uint16_t>(v);
            out->ssvidGiven = true;
        } else {
            *out->ssid = static_cast<uint16_t>(v);
            out->ssidGiven = true;
        }
        break;
    case Encoding::Plain: SetBits(word, effect.pos, effect.width, v); break;
    case Encoding::OneHot: SetBits(word, effect.pos, 16, OneHotCode(v)); break;
    case Encoding::Split:
        SetBits(word, effect.pos, 1, v & 1u);
        SetBits(word, effect.pos + 2u, 1, (v >> 1) & 1u);
        break;
    case Encoding::Inverse: SetBits(word, effect.pos, 1, v == 0 ? 1u : 0u); break;
    case Encoding::Flag: *out->fwUpdate = v == 1; break;
    case Encoding::Ignored: break;
    }
}

// Converts and applies one value line, the lineNo-th of the file; false when
// the value is refused. Text after the number is ignored, and noted.
bool AcceptValue(const Section& section, char* line, uint32_t lineNo, ConfigOutputs* out)
{
    const Effect& effect = g_findDevFlag == 0 ? section.tz4410 : section.tz4420;
    unsigned long value = 0;
    if (Str2Val(line, section.valueKind, &value, 16) != 0) return false;
    if (value > effect.max) return false;
    Apply(section, effect, static_cast<uint32_t>(value), out);
    NoteIfLoose(out->loose, {XHC_FILE_CONFIG, lineNo, section.header, 0, static_cast<uint32_t>(value), {}}, line);
    return true;
}

} // namespace

int ReadVendorSpecificConfigInfo(const char* path, uint16_t* subSystemID,
                                 uint16_t* subSystemVendorID, _XHC_CFG_SETTING_INFO* settings,
                                 bool* fwUpdateProperty, _XHC_IMAGE_INFO* loose)
{
    if (!subSystemID || !subSystemVendorID) return -1;
    *subSystemID = 0xFFFF;
    *subSystemVendorID = 0xFFFF;
    ConfigOutputs out{subSystemID, subSystemVendorID, settings, fwUpdateProperty, false, false, loose};

    FilePtr file(OpenRegularFile(path, "r"));
    if (!file) return XHC_ERR_CFG_OPEN;

    const Section* current = nullptr;
    bool endOfFile = false;
    char line[kLineBufferSize];
    LineCounter lines;
    for (;;) {
        if (!std::fgets(line, sizeof line, file.get())) {
            endOfFile = std::feof(file.get()) != 0;
            break;
        }
        const uint32_t lineNo = lines.Next(line);
        if (ReplaceString(line) == 0) continue;
        if (const Section* header = FindSection(line)) {
            current = header;
            continue;
        }
        if (!current || !AcceptValue(*current, line, lineNo, &out)) break;
        current = nullptr;
    }

    bool complete = endOfFile && out.ssvidGiven && out.ssidGiven;
    return complete ? XHC_SUCCESS : XHC_ERR_CFG_INVALID;
}
