// EUI-64 file (.eui) reader: lines of eight hexadecimal bytes separated by '-'.
#include "fileio.h"
#include "fileio_file.h"

namespace {

constexpr int kEuiBytes = 8;

// Splits a cleaned line into its eight groups the way strtok does with '-' for
// the first seven (leading separators skipped, a run counting as one); the
// eighth group is the rest of the line after the '-' that ended the seventh.
// Converts group after group into eui; false at the first missing or refused
// group, with the bytes before it stored. A group with text after its number
// is noted in loose.
bool ParseEuiLine(char* line, uint32_t lineNo, uint8_t* eui, _XHC_IMAGE_INFO* loose)
{
    char* p = line;
    for (int n = 0; n < kEuiBytes; ++n) {
        char* group = p;
        if (n < kEuiBytes - 1) {
            while (*group == '-') ++group;
            char* end = group;
            while (*end != '\0' && *end != '-') ++end;
            if (end == group) return false;
            p = *end == '-' ? end + 1 : end;
            *end = '\0';
        } else if (*group == '\0') {
            return false;
        }
        unsigned long value = 0;
        if (Str2Val(group, kValueByte, &value, 16) != 0) return false;
        eui[n] = static_cast<uint8_t>(value);
        NoteIfLoose(loose, {XHC_FILE_EUI, lineNo, nullptr, static_cast<uint8_t>(n), eui[n], {}}, group);
    }
    return true;
}

} // namespace

int ReadEui64(const char* path, uint8_t* eui, unsigned count, _XHC_IMAGE_INFO* loose)
{
    if (!eui || count == 0) return -1;
    FilePtr file(OpenRegularFile(path, "r"));
    if (!file) return XHC_ERR_EUI_OPEN;

    unsigned accepted = 0;
    char line[kLineBufferSize];
    LineCounter lines;
    while (accepted < count && std::fgets(line, sizeof line, file.get())) {
        const uint32_t lineNo = lines.Next(line);
        if (ReplaceString(line) == 0) continue;
        if (!ParseEuiLine(line, lineNo, eui, loose)) break;
        ++accepted;
    }
    return accepted == count ? XHC_SUCCESS : XHC_ERR_EUI_INVALID;
}
