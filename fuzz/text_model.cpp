/*
 * Computes what a configuration file or an EUI-64 file must yield, as the expected side of a
 * comparison with a reader's result. Both kinds of file take the same first steps: Pieces cuts the
 * bytes, Clean strips each piece, and Hex32 reads a number from what is left. Config remembers the
 * current section from piece to piece and has SectionEffect turn a value into a masked update of a
 * setting word, while Eui fills eight bytes from one line. A number with text behind it is
 * accepted but recorded, and CheckLoose holds those records against the reader's list.
 */
#include "text_model.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fuzz_util.h"

namespace model {

namespace {

constexpr size_t kLineBuffer = 4096;
constexpr size_t kLooseText = 39;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Folds ASCII letters only, so the result does not depend on the locale and bytes above 0x7F
// compare as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The header begins the line, whatever the case of either.
bool BeginsWith(const std::string& line, const char* header)
{
    const size_t n = std::strlen(header);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(line[i]) != Lower(header[i])) return false;
    return true;
}

// Fills what both kinds of file share; the caller adds the section header or the byte index
// afterwards.
Loose Note(bool eui, uint32_t line, const std::string& text, uint32_t value)
{
    Loose l;
    l.eui = eui;
    l.line = line;
    l.value = value;
    l.text = text.substr(0, kLooseText);
    return l;
}

// ---------------------------------------------------------------------------
// The configuration file's sections, in the order their headers are compared.
// ---------------------------------------------------------------------------
const char* const kHeaders[37] = {
    "[SubSystemVendorID]",          "[SubSystemID]",
    "[USB3TXPHYSettingPort1]",      "[USB3TXPHYSettingPort2]",
    "[USB3TXPHYSettingPort3]",      "[USB3TXPHYSettingPort4]",
    "[BatteryChargeModePort1]",     "[BatteryChargeModePort2]",
    "[BatteryChargeModePort3]",     "[BatteryChargeModePort4]",
    "[TRTFCTLU2Dx1]",               "[TRTFCTLU2Dx2]",
    "[TRTFCTLU2Dx3]",               "[TRTFCTLU2Dx4]",
    "[IMPCTL]",                     "[EnableU3Tx1CustomMode]",
    "[EnableU3Tx2CustomMode]",      "[EnableU3Tx3CustomMode]",
    "[EnableU3Tx4CustomMode]",      "[EnableDeviceNonRemovalPort1]",
    "[EnableDeviceNonRemovalPort2]", "[EnableDeviceNonRemovalPort3]",
    "[EnableDeviceNonRemovalPort4]", "[UsePPON]",
    "[DisablePortCount]",           "[DisableCompletionTimeout]",
    "[SetOffset0xE8_Bit20]",        "[SetOffset0xE8_Bit21]",
    "[SetOffset0xE8_Bit23:22]",     "[PSEL]",
    "[CARDSEL]",                    "[AUXDET]",
    "[EnableClockRequest]",         "[SerialNumCapEnable]",
    "[PCIeTxSwingControl]",         "[EnableOSCThroughMode]",
    "[FWUpdateProperty]",
};

// The values index the four-word arrays of Config and ConfigPresets, so they must keep the order
// of ConfigResult::words.
enum Word { kPhy12 = 0, kPhy34 = 1, kPort = 2, kChip = 3 };

// What value v of section number `row` (1 to 37) does on a variant: the bits
// it puts into a setting word (mask and bits), or an ID, or the property.
// False when the value is out of the section's range there.
struct Effect {
    int word = -1;     // setting word, or -1 for none
    uint32_t mask = 0; // the bits the section sets
    uint32_t bits = 0;
    bool ssvid = false, ssid = false, fw = false;
};

bool SectionEffect(int row, bool tz4410, uint32_t v, Effect& e)
{
    // A plain number at bit pos. The mask covers the full width even where max is smaller: value 5
    // in section 8 gives mask 0xF0 and bits 0x50, so bit 7 is cleared too.
    auto field = [&](int word, unsigned pos, unsigned width, uint32_t max) {
        if (v > max) return false;
        e.word = word;
        e.mask = ((1u << width) - 1u) << pos;
        e.bits = v << pos;
        return true;
    };
    // Sections of ports 3 and 4: on the TZ4420 any byte, changing nothing.
    auto only4410 = [&](int word, unsigned pos, unsigned width, uint32_t max) {
        return tz4410 ? field(word, pos, width, max) : v <= 0xFF;
    };
    // Values 0 to 4 select no bit or one nibble's low bit in a 16-bit half. Value 3 in section 4
    // gives 0x0100 << 16 = 0x01000000 under mask 0xFFFF0000, which leaves the other port's half
    // alone.
    auto oneHot = [&](int word, unsigned pos) {
        static const uint32_t kCode[5] = {0x0000, 0x0001, 0x0010, 0x0100, 0x1000};
        if (v > 4) return false;
        e.word = word;
        e.mask = 0xFFFFu << pos;
        e.bits = kCode[v] << pos;
        return true;
    };
    // The TZ4420's TRTFCTLU2: value bit 0 at bit pos, value bit 1 at bit pos + 2.
    auto split = [&](unsigned pos) {
        if (v > 3) return false;
        e.word = kPort;
        e.mask = (1u << pos) | (1u << (pos + 2));
        e.bits = (v & 1u) << pos | ((v >> 1) & 1u) << (pos + 2);
        return true;
    };
    switch (row) {
    case 1: e.ssvid = true; return true;
    case 2: e.ssid = true; return true;
    case 3: return oneHot(kPhy12, 0);
    case 4: return oneHot(kPhy12, 16);
    case 5: return oneHot(kPhy34, 0);
    case 6: return oneHot(kPhy34, 16);
    case 7: return field(kPort, 0, 4, 7);
    case 8: return field(kPort, 4, 4, 7);
    case 9: return only4410(kPort, 8, 4, 7);
    case 10: return only4410(kPort, 12, 4, 7);
    // On the TZ4420 the two ports interleave: section 11 owns bits 16 and 18, section 12 bits 17
    // and 19. Value 2 in section 12 therefore sets bit 19 and clears bit 17.
    case 11: return tz4410 ? field(kPort, 16, 2, 3) : split(16);
    case 12: return tz4410 ? field(kPort, 18, 2, 3) : split(17);
    case 13: return only4410(kPort, 20, 2, 3);
    case 14: return only4410(kPort, 22, 2, 3);
    case 15: return field(kPort, 24, 2, 3);
    case 16: return field(kChip, 0, 1, 1);
    case 17: return field(kChip, 1, 1, 1);
    case 18: return only4410(kChip, 2, 1, 1);
    case 19: return only4410(kChip, 3, 1, 1);
    case 20: return field(kChip, 8, 1, 1);
    case 21: return field(kChip, 9, 1, 1);
    case 22: return only4410(kChip, 10, 1, 1);
    case 23: return only4410(kChip, 11, 1, 1);
    case 24: return field(kChip, 16, 1, 1);
    case 25:
        // Two ports on the TZ4420: 2 and 3 are accepted and change nothing.
        if (v > 3) return false;
        // The condition groups as (tz4410 || v <= 1). The true branch leaves e.word at -1, which
        // makes Config skip the update.
        return tz4410 || v <= 1 ? field(kChip, 17, 2, 3) : true;
    case 26: return field(kChip, 19, 1, 1);
    case 27: return field(kChip, 20, 1, 1);
    case 28: return field(kChip, 21, 1, 1);
    case 29: return field(kChip, 22, 2, 3);
    case 30: return field(kChip, 24, 1, 1);
    case 31: return field(kChip, 25, 1, 1);
    case 32: return field(kChip, 26, 1, 1);
    case 33:
        // EnableClockRequest: 0 sets bit 27, 1 clears it.
        if (v > 1) return false;
        e.word = kChip;
        e.mask = 1u << 27;
        e.bits = v == 0 ? 1u << 27 : 0;
        return true;
    case 34: return field(kChip, 28, 1, 1);
    case 35: return field(kChip, 29, 1, 1);
    case 36: return field(kChip, 30, 1, 1);
    case 37:
        if (v > 1) return false;
        e.fw = true;
        return true;
    }
    return false;
}

} // namespace

std::vector<Piece> Pieces(const uint8_t* data, size_t size)
{
    std::vector<Piece> pieces;
    uint32_t line = 0;
    bool lineStart = true;
    for (size_t pos = 0; pos < size;) {
        size_t len = 0;
        // At least one byte is taken each time, so the outer loop always advances. A 5000-byte
        // line gives pieces of 4095 and 905 bytes, both with the same line number.
        while (pos + len < size && len < kLineBuffer - 1)
            if (data[pos + len++] == '\n') break;
        Piece p;
        // Going through c_str() cuts the text at the first NUL, while pos still moves past the
        // whole piece.
        p.text = std::string(reinterpret_cast<const char*>(data + pos), len).c_str();
        pos += len;
        p.end = pos;
        if (lineStart) ++line;
        p.line = line;
        // A piece ends its line when its text holds the '\n' (a NUL before
        // the '\n' hides it).
        lineStart = p.text.find('\n') != std::string::npos;
        pieces.push_back(p);
    }
    return pieces;
}

std::string Clean(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == ';') break;
        // Dropping characters joins what they separated: "1 2" becomes "12". Line ends and tabs go
        // as control characters.
        if (!IsControl(c) && c != ' ') out += ch;
    }
    return out;
}

Number Hex32(const std::string& text)
{
    Number n;
    const char* s = text.c_str();
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an old ERANGE would otherwise saturate a good
    // number.
    errno = 0;
    const unsigned long long v = std::strtoull(s, &end, 16);
    n.digits = end != s;
    if (!n.digits) return n;
    n.length = static_cast<size_t>(end - s);
    // Testing the first character is enough only because callers pass cleaned text; strtoull would
    // skip leading white space before a sign.
    const bool negative = s[0] == '-';
    // strtoull has already negated in 64 bits, so this recovers the magnitude for the 32-bit
    // limit. "-1" has magnitude 1 and yields 0xFFFFFFFF; "-100000000" has magnitude 2^32 and
    // saturates.
    const unsigned long long magnitude = negative ? 0ull - v : v;
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) {
        n.value = 0xFFFFFFFFu;
    } else {
        n.value = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    }
    return n;
}

void ConfigPresets(int variant, uint32_t (&words)[4])
{
    words[kPhy12] = 0;
    words[kPhy34] = 0;
    // In the layout of SectionEffect both presets give value 1 to every TRTFCTLU2 section the
    // variant has: four two-bit fields on the TZ4410, the low value bits 16 and 17 on the TZ4420.
    words[kPort] = variant == 0 ? 0x00550000u : 0x00030000u;
    // Bits 16, 24 and 26, the ones sections 24, 30 and 32 set.
    words[kChip] = 0x05010000u;
}

ConfigResult Config(const uint8_t* data, size_t size, int variant, const uint32_t (&words)[4], bool fwUpdate)
{
    ConfigResult r;
    std::memcpy(r.words, words, sizeof r.words);
    r.fwUpdate = fwUpdate;
    bool ssvidGiven = false, ssidGiven = false;
    int current = 0; // section number, 0 for none
    bool stopped = false;
    for (const Piece& p : Pieces(data, size)) {
        const std::string line = Clean(p.text);
        if (line.empty()) continue;
        int header = 0;
        // The row found here is the case number in SectionEffect, so table and switch must stay in
        // step. Text after a header on its line is ignored.
        for (int row = 1; row <= 37 && header == 0; ++row)
            if (BeginsWith(line, kHeaders[row - 1])) header = row;
        if (header != 0) {
            // A header directly after another replaces it, so a section without a value is passed
            // over.
            current = header;
            continue;
        }
        if (current == 0) {
            stopped = true;
            break;
        }
        const Number n = Hex32(line);
        // The IDs take any number; a setting's value must be a byte.
        const bool isId = current <= 2;
        Effect e;
        // Digits are tested first because a line without any has value 0 and would pass as one. A
        // rejected value changes nothing, but the effects of earlier sections stay in the result.
        if (!n.digits || (!isId && n.value > 0xFF) || !SectionEffect(current, variant == 0, n.value, e)) {
            stopped = true;
            break;
        }
        if (e.ssvid) {
            // An ID keeps its low 16 bits: 12345 is stored as 0x2345.
            r.ssvid = static_cast<uint16_t>(n.value);
            ssvidGiven = true;
        }
        if (e.ssid) {
            r.ssid = static_cast<uint16_t>(n.value);
            ssidGiven = true;
        }
        if (e.fw) r.fwUpdate = n.value == 1;
        // Only the section's own bits are replaced; the rest keep the starting word or what
        // earlier sections wrote.
        if (e.word >= 0) r.words[e.word] = (r.words[e.word] & ~e.mask) | (e.bits & e.mask);
        if (n.length < line.size()) {
            Loose l = Note(false, p.line, line, n.value);
            l.section = kHeaders[current - 1];
            r.loose.push_back(l);
        }
        // A section takes one value, so a second value line without a new header stops the walk.
        current = 0;
    }
    r.status = !stopped && ssvidGiven && ssidGiven ? 0 : -44;
    return r;
}

EuiResult Eui(const uint8_t* data, size_t size, unsigned count, const uint8_t (&start)[8])
{
    EuiResult r;
    std::memcpy(r.eui, start, sizeof r.eui);
    unsigned accepted = 0;
    for (const Piece& p : Pieces(data, size)) {
        // Tested before the piece is looked at, so lines beyond count cannot fail the file, and a
        // count of 0 succeeds with the start bytes.
        if (accepted >= count) break;
        const std::string line = Clean(p.text);
        if (line.empty()) continue;
        // Seven groups, each after a run of '-'; the eighth is the rest of
        // the line after the '-' that ended the seventh.
        bool ok = true;
        size_t at = 0;
        for (int n = 0; n < 8 && ok; ++n) {
            std::string group;
            if (n < 7) {
                while (at < line.size() && line[at] == '-') ++at;
                const size_t dash = line.find('-', at);
                group = line.substr(at, dash == std::string::npos ? std::string::npos : dash - at);
                // Without a dash, at becomes the line's length; the next group is then empty and
                // the line fails for having too few groups.
                at = dash == std::string::npos ? line.size() : dash + 1;
            } else {
                // No dashes are skipped or searched for here: "77-88" gives 0x77 with "-88" left
                // over, and a leading '-' is read as a sign.
                group = line.substr(at);
            }
            const Number v = Hex32(group);
            ok = !group.empty() && v.digits && v.value <= 0xFF;
            if (!ok) break;
            // Stored group by group, so a line failing at its fourth group has already replaced
            // three bytes. Each further accepted line overwrites all eight.
            r.eui[n] = static_cast<uint8_t>(v.value);
            if (v.length < group.size()) {
                Loose l = Note(true, p.line, group, v.value);
                l.byte = static_cast<uint8_t>(n);
                r.loose.push_back(l);
            }
        }
        if (!ok) break;
        ++accepted;
    }
    r.status = accepted == count ? 0 : -46;
    return r;
}

void CheckLoose(const _XHC_IMAGE_INFO& got, const std::vector<Loose>& want)
{
    FUZZ_CHECK(got.LooseCount == want.size());
    // LooseCount may exceed the entries compared, hence the second bound on the index.
    for (size_t i = 0; i < want.size() && i < static_cast<size_t>(kLooseValueMax); ++i) {
        const _XHC_LOOSE_VALUE& g = got.Loose[i];
        FUZZ_CHECK(g.File == (want[i].eui ? XHC_FILE_EUI : XHC_FILE_CONFIG));
        FUZZ_CHECK(g.Line == want[i].line && g.Value == want[i].value && want[i].text == g.Text);
        if (want[i].eui) FUZZ_CHECK(g.Section == nullptr && g.Byte == want[i].byte);
        else FUZZ_CHECK(g.Section != nullptr && want[i].section == g.Section);
    }
}

} // namespace model
