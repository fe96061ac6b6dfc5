// Command-line parser: the argument vector into g_Command.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "console.h"
#include "exit_codes.h"
#include "pci_address.h"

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
enum class Collect { None, Files, DumpFile, Address, SromType, LogFile, ReportFile };

struct OptionRow {
    const char* name;
    uint32_t rejectedBy; // bits that, already set, make the option an error
    uint32_t bit;
    Collect collects;
    bool needsArgument; // a plain argument must follow before anything else
};

constexpr uint32_t kWriteRejects = CMD_WRITE | CMD_DUMP | CMD_VERIFY | CMD_WRITEALL;
constexpr uint32_t kEraseRejects = CMD_ERASE | CMD_DUMP | CMD_VERIFY;
// The options that change how the serial ROM is changed, refused beside the
// commands that never change it.
constexpr uint32_t kChangeRejects = CMD_DUMP | CMD_VERIFY;

constexpr OptionRow kOptions[] = {
    {"/write", kWriteRejects, CMD_WRITE, Collect::Files, true},
    {"/writeall", kWriteRejects, CMD_WRITEALL, Collect::Files, true},
    {"/verify", kAnyCommand, CMD_VERIFY, Collect::Files, true},
    {"/dump", kAnyCommand, CMD_DUMP, Collect::DumpFile, true},
    {"/erase", kEraseRejects, CMD_ERASE, Collect::None, false},
    {"/noerase", kEraseRejects, OPT_NOERASE, Collect::None, false},
    {"/address", CMD_WRITEALL, OPT_ADDRESS, Collect::Address, true},
    {"/srom", 0, OPT_SROM, Collect::SromType, true},
    {"/log", 0, OPT_LOG, Collect::LogFile, false},
    {"/report", OPT_REPORT, OPT_REPORT, Collect::ReportFile, true}, // given once
    {"/dryrun", kChangeRejects, OPT_DRYRUN, Collect::None, false},
    {"/skipsame", kChangeRejects, OPT_SKIPSAME, Collect::None, false},
    {"/?", 0, CMD_HELP, Collect::None, false}, // accepted only last or first of all
};

// Where the parse stands between two arguments.
struct ParseState {
    const OptionRow* option = nullptr; // the option the plain arguments belong to
    int count = 0;                     // plain arguments it has taken so far

    Collect Collecting() const { return option ? option->collects : Collect::None; }
    // It still lacks its mandatory first argument.
    bool AwaitingArgument() const { return option && option->needsArgument && count == 0; }
};

int ParameterError(const char* arg)
{
    Print("Parameter error = \"%s\"\n", arg);
    return kExitParameter;
}

// 0 when the name fits a name field; otherwise kExitParameter after its message.
int CheckNameLength(const char* arg)
{
    if (std::strlen(arg) < kMaxFileName) return 0;
    Print("Parameter too long = \"%s\"\n", arg);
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

// file1, file2 or file3 of "/write", "/writeall" and "/verify", by position.
int TakeFileName(int count, const char* arg)
{
    struct FileSlot {
        char* field;
        const char* ext;
        int error;
    };
    const FileSlot slots[3] = {{g_Command.ImgFileName, ".mem", kExitFwExtension},
                               {g_Command.CfgFileName, ".ini", kExitCfgFile},
                               {g_Command.EuiFileName, ".eui", kExitEuiFile}};
    if (count >= 3) return ParameterError(arg);
    int result = CheckNameLength(arg);
    if (result != 0) return result;
    const FileSlot& slot = slots[count];
    StoreName(slot.field, arg);
    if (!HasExtension(arg, slot.ext)) {
        Print("An extension is Invalid : \"%s\"\n", arg);
        return slot.error;
    }
    return 0;
}

// The one file name of "/dump" or "/log", stored in field.
int TakeOutputName(char* field, int count, const char* arg)
{
    if (count >= 1) return ParameterError(arg);
    int result = CheckNameLength(arg);
    if (result != 0) return result;
    StoreName(field, arg);
    return 0;
}

int TakeAddress(int count, const char* arg)
{
    if (count >= 1 || !ParseAddress(arg, &g_Command.DevAddr)) return ParameterError(arg);
    return 0;
}

int TakeSromType(int count, const char* arg)
{
    if (count >= 1) return ParameterError(arg);
    if (STRICMP(arg, "?") == 0) {
        g_Command.SRomType = kSRomTypeQuery;
        return 0;
    }
    unsigned long value = 0;
    if (!ReadWholeNumber(arg, 0, &value)) return ParameterError(arg);
    if (value <= 19) {
        g_Command.SRomType = static_cast<uint32_t>(value);
    } else if (value == 255) {
        g_Command.SRomType = kSRomTypeFor255;
    } else {
        Print("Unknown Serial ROM Type = \"%s\"\n", arg);
        return kExitParameter;
    }
    return 0;
}

// One plain argument of the collecting option; 0 or an exit code.
int TakeArgument(ParseState& state, const char* arg)
{
    int result = kExitParameter;
    switch (state.Collecting()) {
    case Collect::Files:
        result = TakeFileName(state.count, arg);
        break;
    case Collect::DumpFile:
        result = TakeOutputName(g_Command.DumpFileName, state.count, arg);
        break;
    case Collect::LogFile:
        result = TakeOutputName(g_Command.LogFileName, state.count, arg);
        break;
    case Collect::ReportFile:
        result = TakeOutputName(g_Command.ReportFileName, state.count, arg);
        break;
    case Collect::Address:
        result = TakeAddress(state.count, arg);
        break;
    case Collect::SromType:
        result = TakeSromType(state.count, arg);
        break;
    case Collect::None:
        return ParameterError(arg);
    }
    if (result != 0) return result;
    ++state.count;
    return 0;
}

// One option; last tells whether it ends the command line. 0 or an exit code.
int TakeOption(ParseState& state, const char* arg, bool last)
{
    if (state.AwaitingArgument()) return ParameterError(arg);
    const OptionRow* option = nullptr;
    for (const auto& row : kOptions) {
        if (STRICMP(arg, row.name) == 0) {
            option = &row;
            break;
        }
    }
    if (!option) return ParameterError(arg);
    if (g_Command.Flags & option->rejectedBy) return ParameterError(arg);
    if (option->bit == CMD_HELP && !last && g_Command.Flags != 0) return ParameterError(arg);
    g_Command.Flags |= option->bit;
    if (option->bit == OPT_LOG) StoreName(g_Command.LogFileName, "log.txt");
    state.option = option;
    state.count = 0;
    return 0;
}

// The rules that apply once every argument has been read.
int FinalValidation(const ParseState& state, const char* lastArg)
{
    const uint32_t flags = g_Command.Flags;
    if (state.AwaitingArgument()) return ParameterError(lastArg);
    if (!(flags & (kAnyCommand | CMD_HELP | OPT_ADDRESS | OPT_NOERASE | OPT_DRYRUN | OPT_SKIPSAME))) {
        g_Command.Flags |= CMD_ENUM;
        return 0;
    }
    if (!(flags & (kAnyCommand | CMD_HELP))) {
        Print("Command action not found!\n");
        return kExitParameter;
    }
    if ((flags & OPT_NOERASE) && !(flags & (CMD_WRITE | CMD_WRITEALL))) {
        Print("Parameter error = \"/noerase\"\n");
        return kExitParameter;
    }
    if ((flags & OPT_DRYRUN) && !(flags & (CMD_WRITE | CMD_WRITEALL | CMD_ERASE))) {
        Print("Parameter error = \"/dryrun\"\n");
        return kExitParameter;
    }
    if ((flags & OPT_SKIPSAME) && !(flags & (CMD_WRITE | CMD_WRITEALL))) {
        Print("Parameter error = \"/skipsame\"\n");
        return kExitParameter;
    }
    if (g_Command.SRomType == kSRomTypeQuery) {
        Print("Parameter error = \"/srom ?\"\n");
        return kExitParameter;
    }
    if ((flags & kAnyCommand) && !(flags & OPT_SROM)) {
        Print("Please specify \"/srom\" option.\n");
        return kExitParameter;
    }
    if ((flags & OPT_ADDRESS) && (flags & CMD_WRITEALL)) {
        Print("Parameter error = \"/address\"\n");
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

    ParseState state;
    const char* lastArg = "";
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        lastArg = arg;
        // An option wherever it stands, also where a file name or value was due.
        int result = arg[0] == '/' ? TakeOption(state, arg, i == argc - 1) : TakeArgument(state, arg);
        if (result != 0) return result;
    }
    return FinalValidation(state, lastArg);
}
