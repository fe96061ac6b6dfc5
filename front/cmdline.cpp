// Command-line parser: the argument vector into g_Command.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lx410FWxx.h"

_COMMAND_INFO g_Command;

int STRICMP(const char* a, const char* b)
{
    while (*a && *b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return ca - cb;
        ++a;
        ++b;
    }
    return std::tolower(static_cast<unsigned char>(*a)) - std::tolower(static_cast<unsigned char>(*b));
}

namespace {

// What the plain arguments after an option are.
enum class Collect { None, Files, DumpFile, Address, SromType, LogFile };

struct OptionRow {
    const char* name;
    uint32_t rejectedBy; // bits that, already set, make the option an error
    uint32_t bit;
    Collect collects;
    bool readyAfter; // false: a mandatory argument must follow
};

constexpr uint32_t kWriteRejects = CMD_WRITE | CMD_DUMP | CMD_VERIFY | CMD_WRITEALL;
constexpr uint32_t kEraseRejects = CMD_ERASE | CMD_DUMP | CMD_VERIFY;

constexpr OptionRow kOptions[] = {
    {"/write", kWriteRejects, CMD_WRITE, Collect::Files, false},
    {"/writeall", kWriteRejects, CMD_WRITEALL, Collect::Files, false},
    {"/verify", kAnyCommand, CMD_VERIFY, Collect::Files, false},
    {"/dump", kAnyCommand, CMD_DUMP, Collect::DumpFile, false},
    {"/erase", kEraseRejects, CMD_ERASE, Collect::None, true},
    {"/noerase", kEraseRejects, OPT_NOERASE, Collect::None, true},
    {"/address", CMD_WRITEALL, OPT_ADDRESS, Collect::Address, false},
    {"/srom", 0, OPT_SROM, Collect::SromType, false},
    {"/log", 0, OPT_LOG, Collect::LogFile, true},
    {"/?", 0, CMD_HELP, Collect::None, true}, // accepted only last or first of all
};

int ParameterError(const char* arg)
{
    std::printf("Parameter error = \"%s\"\n", arg);
    return kExitParameter;
}

bool HasExtension(const char* name, const char* ext)
{
    size_t n = std::strlen(name);
    return n >= 4 && STRICMP(name + n - 4, ext) == 0;
}

// Reads text completely as one unsigned number in base; false on no digits or
// trailing characters.
bool ReadWholeNumber(const char* text, int base, unsigned long* value)
{
    char* end = nullptr;
    *value = std::strtoul(text, &end, base);
    return end != text && *end == '\0';
}

// XX-YY-ZZ in hexadecimal into a PCI address word.
bool ParseAddress(const char* arg, uint16_t* devAddr)
{
    if (std::strlen(arg) > 8) return false;
    char copy[16];
    std::snprintf(copy, sizeof copy, "%s", arg);
    char* save = nullptr;
    const char* parts[3];
    parts[0] = strtok_r(copy, "-", &save);
    parts[1] = parts[0] ? strtok_r(nullptr, "-", &save) : nullptr;
    parts[2] = parts[1] ? strtok_r(nullptr, "", &save) : nullptr;
    constexpr unsigned long kLimits[3] = {0xFF, 0x1F, 7};
    unsigned long values[3];
    for (int i = 0; i < 3; ++i) {
        if (!parts[i] || !ReadWholeNumber(parts[i], 16, &values[i]) || values[i] > kLimits[i])
            return false;
    }
    *devAddr = static_cast<uint16_t>(values[0] << 8 | values[1] << 3 | values[2]);
    return true;
}

void StoreName(char* field, const char* name)
{
    std::snprintf(field, kMaxFileName, "%s", name);
}

// One plain argument of the collecting option; 0 or an exit code.
int TakeArgument(Collect collecting, int count, const char* arg, bool* ready)
{
    switch (collecting) {
    case Collect::Files: {
        if (count >= 3) return ParameterError(arg);
        if (std::strlen(arg) >= kMaxFileName) {
            std::printf("Parameter too long = \"%s\"\n", arg);
            return kExitParameter;
        }
        struct FileSlot {
            char* field;
            const char* ext;
            int error;
        };
        const FileSlot slots[3] = {{g_Command.ImgFileName, ".mem", kExitFwExtension},
                                   {g_Command.CfgFileName, ".ini", kExitCfgFile},
                                   {g_Command.EuiFileName, ".eui", kExitEuiFile}};
        const FileSlot& slot = slots[count];
        StoreName(slot.field, arg);
        if (!HasExtension(arg, slot.ext)) {
            std::printf("An extension is Invalid : \"%s\"\n", arg);
            return slot.error;
        }
        *ready = true;
        return 0;
    }
    case Collect::DumpFile:
    case Collect::LogFile: {
        if (count >= 1) return ParameterError(arg);
        if (std::strlen(arg) >= kMaxFileName) {
            std::printf("Parameter too long = \"%s\"\n", arg);
            return kExitParameter;
        }
        StoreName(collecting == Collect::DumpFile ? g_Command.DumpFileName : g_Command.LogFileName,
                  arg);
        *ready = true;
        return 0;
    }
    case Collect::Address:
        if (count >= 1 || !ParseAddress(arg, &g_Command.DevAddr)) return ParameterError(arg);
        *ready = true;
        return 0;
    case Collect::SromType: {
        if (count >= 1) return ParameterError(arg);
        if (STRICMP(arg, "?") == 0) {
            g_Command.SRomType = kSRomTypeQuery;
        } else {
            unsigned long value = 0;
            if (!ReadWholeNumber(arg, 0, &value)) return ParameterError(arg);
            if (value <= 19) {
                g_Command.SRomType = static_cast<uint32_t>(value);
            } else if (value == 255) {
                g_Command.SRomType = kSRomType255;
            } else {
                std::printf("Unknown Serial ROM Type = \"%s\"\n", arg);
                return kExitParameter;
            }
        }
        *ready = true;
        return 0;
    }
    case Collect::None:
        break;
    }
    return ParameterError(arg);
}

// The rules that apply once every argument has been read.
int FinalValidation(bool ready, const char* lastArg)
{
    const uint32_t flags = g_Command.Flags;
    if (!ready) return ParameterError(lastArg);
    if (!(flags & (kAnyCommand | CMD_HELP | OPT_ADDRESS | OPT_NOERASE))) {
        g_Command.Flags |= CMD_ENUM;
        return 0;
    }
    if (!(flags & (kAnyCommand | CMD_HELP))) {
        std::printf("Command action not found!\n");
        return kExitParameter;
    }
    if ((flags & OPT_NOERASE) && !(flags & (CMD_WRITE | CMD_WRITEALL))) {
        std::printf("Parameter error = \"/noerase\"\n");
        return kExitParameter;
    }
    if (g_Command.SRomType == kSRomTypeQuery) {
        std::printf("Parameter error = \"/srom ?\"\n");
        return kExitParameter;
    }
    if ((flags & kAnyCommand) && !(flags & OPT_SROM)) {
        std::printf("Please specify \"/srom\" option.\n");
        return kExitParameter;
    }
    if ((flags & OPT_ADDRESS) && (flags & CMD_WRITEALL)) {
        std::printf("Parameter error = \"/address\"\n");
        return kExitParameter;
    }
    return 0;
}

} // namespace

int CheckCommandLine(int argc, char** argv)
{
    std::memset(&g_Command, 0, sizeof g_Command);
    g_Command.DevAddr = kNoAddress;
    g_Command.SRomType = kSRomTypeNone;

    Collect collecting = Collect::None;
    int count = 0;
    bool ready = true;
    const char* lastArg = "";
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        lastArg = arg;
        if (arg[0] == '/') {
            if (!ready) return ParameterError(arg);
            collecting = Collect::None;
            count = 0;
            ready = false;
            const OptionRow* option = nullptr;
            for (const auto& row : kOptions) {
                if (STRICMP(arg, row.name) == 0) {
                    option = &row;
                    break;
                }
            }
            if (!option) return ParameterError(arg);
            if (g_Command.Flags & option->rejectedBy) return ParameterError(arg);
            if (option->bit == CMD_HELP && i != argc - 1 && g_Command.Flags != 0)
                return ParameterError(arg);
            g_Command.Flags |= option->bit;
            if (option->bit == OPT_LOG) StoreName(g_Command.LogFileName, "log.txt");
            collecting = option->collects;
            ready = option->readyAfter;
            continue;
        }
        if (collecting == Collect::None) return ParameterError(arg);
        int result = TakeArgument(collecting, count, arg, &ready);
        if (result != 0) return result;
        ++count;
    }
    return FinalValidation(ready, lastArg);
}
