// Fuzz target: the EUI-64 file (.eui) reader, for one line and for two. The
// input is the file's contents. The reader is checked against a model built
// from the C library's own strtok and strtoull.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fileio.h"
#include "fuzz_util.h"

namespace {

constexpr size_t kLineBuffer = 4096;
constexpr uint8_t kCanary[8] = {0xC3, 0x3C, 0xA5, 0x5A, 0x96, 0x69, 0xF0, 0x0F};

struct Result {
    int status;
    uint8_t eui[8];
};

// One group as a byte, the way a bounded base-16 strtoul reads it with a
// 32-bit unsigned long: a magnitude beyond 32 bits saturates, '-' negates
// modulo 2^32; 0 needs a digit, anything else must be at most 0xFF. The byte
// is stored only when the group is accepted.
bool GroupByte(const char* group, uint8_t* out)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(group, &end, 16);
    const bool anyDigit = end != group;
    const bool negative = anyDigit && group[0] == '-';
    const unsigned long long magnitude = negative ? 0ull - v : v;
    uint32_t value = 0xFFFFFFFFu;
    if (errno != ERANGE && magnitude <= 0xFFFFFFFFull)
        value = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    if (value == 0 ? !anyDigit : value > 0xFF) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

// The reader's rules, stated with strtok: lines as fgets cuts them, cleaned of
// comments, blanks and control characters; seven groups split at runs of '-',
// the eighth the whole rest.
Result Model(const uint8_t* data, size_t size, unsigned count)
{
    Result r{-46, {}};
    std::memcpy(r.eui, kCanary, sizeof r.eui);
    unsigned accepted = 0;
    size_t pos = 0;
    while (accepted < count && pos < size) {
        size_t len = 0;
        while (pos + len < size && len < kLineBuffer - 1) {
            if (data[pos + len++] == '\n') break;
        }
        std::string raw(reinterpret_cast<const char*>(data + pos), len);
        pos += len;
        std::string line;
        for (char ch : std::string(raw.c_str())) {
            unsigned char c = static_cast<unsigned char>(ch);
            if (c == ';') break;
            if (!std::iscntrl(c) && c != ' ') line += ch;
        }
        if (line.empty()) continue;

        bool ok = true;
        char* save = nullptr;
        for (int n = 0; n < 8 && ok; ++n) {
            char* group = n == 0 ? strtok_r(&line[0], "-", &save)
                                 : strtok_r(nullptr, n < 7 ? "-" : "", &save);
            ok = group != nullptr && GroupByte(group, &r.eui[n]);
        }
        if (!ok) break;
        ++accepted;
    }
    if (accepted == count) r.status = 0;
    return r;
}

Result Read(const std::string& path, unsigned count)
{
    // Exactly eight bytes on the heap, so that a write past them is caught.
    std::unique_ptr<uint8_t[]> eui(new uint8_t[8]);
    std::memcpy(eui.get(), kCanary, 8);
    Result r{ReadEui64(path.c_str(), eui.get(), count), {}};
    std::memcpy(r.eui, eui.get(), 8);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("board.eui", data, size);
    for (unsigned count : {1u, 2u}) {
        const Result got = Read(path, count);
        const Result want = Model(data, size, count);
        // The file exists: it is read, never "cannot open".
        FUZZ_CHECK(got.status == 0 || got.status == -46);
        FUZZ_CHECK(got.status == want.status);
        FUZZ_CHECK(std::memcmp(got.eui, want.eui, 8) == 0);
    }
    return 0;
}
