// Text line helpers shared by the configuration and EUI-64 readers: the line
// cleaner, the bounded number reader, the counted case-insensitive compare,
// the note of a value read leniently and the line counter.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fileio.h"

namespace {

constexpr unsigned long long kMaxValue = 0xFFFFFFFFull;

// Upper bound of each value kind of Str2Val; any kind not listed is refused.
struct KindBound {
    int kind;
    bool bounded;
    unsigned long long bound;
};

constexpr KindBound kValueKinds[] = {
    {kValueByte, true, 0xFF},
    {kValueWord, true, 0xFFFFFFFF},
    {kValueDoubleWord, true, 0xFFFFFFFF},
    {kValueUnbounded, false, 0},
};

const KindBound* FindValueKind(int kind)
{
    for (const KindBound& k : kValueKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

// Value of c as a digit of any base up to 36, or 36 when it is no digit.
int DigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 36;
}

// strtoul as it behaves with a 32-bit unsigned long, on every build: leading
// white space, an optional sign, the "0x" prefix in base 16 (and the base 0
// prefixes), digits until the first non-digit. A magnitude beyond 0xFFFFFFFF
// saturates (whatever the sign); otherwise '-' negates modulo 2^32. end, when
// given, is where the number ends: str itself when no digit was read.
uint32_t ConvertUnsigned32(const char* str, int base, bool* anyDigit, const char** end = nullptr)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str);
    *anyDigit = false;
    if (end) *end = str;
    if (base < 0 || base == 1 || base > 36) return 0;

    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16;
    if ((base == 16 || base == 0) && hexPrefix) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = *p == '0' ? 8 : 10;
    }

    unsigned long long magnitude = 0;
    bool overflow = false;
    for (int d; (d = DigitValue(*p)) < base; ++p) {
        *anyDigit = true;
        if (!overflow) {
            magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
            overflow = magnitude > kMaxValue;
        }
    }
    if (end && *anyDigit) *end = reinterpret_cast<const char*>(p);
    if (overflow) return 0xFFFFFFFFu;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

} // namespace

int ReplaceString(char* str)
{
    if (!str) return 0;
    int kept = 0;
    for (char* p = str; *p != '\0' && *p != ';'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (std::iscntrl(c) || c == ' ') continue;
        str[kept++] = *p;
    }
    str[kept] = '\0';
    return kept;
}

int Str2Val(char* str, int kind, unsigned long* value, int base)
{
    const KindBound* k = FindValueKind(kind);
    if (!k || !str || !value) return -1;

    bool anyDigit = false;
    uint32_t v = ConvertUnsigned32(str, base, &anyDigit);
    *value = v;
    if (v == 0) return anyDigit ? 0 : -1;
    return (k->bounded && v > k->bound) ? -1 : 0;
}

int STRICMP(const char* a, const char* b, int n)
{
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (; *x != '\0' && *y != '\0' && n > 0; ++x, ++y, --n) {
        int cx = std::tolower(*x);
        int cy = std::tolower(*y);
        if (cx != cy) return cx - cy;
    }
    if (n == 0) return 0;
    return std::tolower(*x) - std::tolower(*y);
}

void NoteIfLoose(_XHC_IMAGE_INFO* info, const _XHC_LOOSE_VALUE& read, const char* text)
{
    if (!info) return;
    bool anyDigit = false;
    const char* end = text;
    ConvertUnsigned32(text, 16, &anyDigit, &end);
    if (*end == '\0') return;
    if (info->LooseCount < kLooseValueMax) {
        _XHC_LOOSE_VALUE& kept = info->Loose[info->LooseCount];
        kept = read;
        std::snprintf(kept.Text, sizeof kept.Text, "%s", text);
    }
    if (info->LooseCount < UINT32_MAX) ++info->LooseCount;
}

uint32_t LineCounter::Next(const char* piece)
{
    if (atStart) ++line;
    atStart = std::strchr(piece, '\n') != nullptr;
    return line;
}
