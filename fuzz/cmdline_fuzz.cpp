// Fuzz target: the command-line parser. The input is the argument vector after
// the program name, one argument after another, each ended by a NUL byte (the
// last one may run to the end of the input).
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "lx410FWxx.h"

namespace {

constexpr size_t kMaxArgs = 64;

constexpr uint32_t kKnownFlags =
    kAnyCommand | CMD_ENUM | CMD_HELP | OPT_ADDRESS | OPT_NOERASE | OPT_SROM | OPT_LOG | OPT_REPORT | OPT_DRYRUN |
    OPT_SKIPSAME;
constexpr uint32_t kFileCommands = CMD_WRITE | CMD_WRITEALL | CMD_VERIFY;

const char* const kOptionNames[] = {"/write", "/writeall", "/verify", "/dump", "/erase",
                                    "/noerase", "/address", "/srom", "/log", "/?",
                                    "/report", "/dryrun", "/skipsame"};

bool IsOption(const std::string& arg)
{
    for (const char* name : kOptionNames)
        if (strcasecmp(arg.c_str(), name) == 0) return true;
    return false;
}

bool Terminated(const char* field) { return std::memchr(field, '\0', kMaxFileName) != nullptr; }

bool EndsWith(const char* name, const char* ext)
{
    size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ext) == 0;
}

// A stored name is one of the arguments, whole.
bool IsArgument(const char* name, const std::vector<std::string>& args)
{
    for (const std::string& a : args)
        if (a == name) return true;
    return false;
}

int Popcount(uint32_t v) { return __builtin_popcount(v); }

// What an accepted command line leaves in g_Command.
void CheckAccepted(const std::vector<std::string>& args)
{
    const _COMMAND_INFO& c = g_Command;
    const uint32_t f = c.Flags;

    FUZZ_CHECK((f & ~kKnownFlags) == 0);
    FUZZ_CHECK((f & (kAnyCommand | CMD_ENUM | CMD_HELP)) != 0);
    if (f & CMD_ENUM)
        FUZZ_CHECK((f & (kAnyCommand | CMD_HELP | OPT_ADDRESS | OPT_NOERASE | OPT_DRYRUN | OPT_SKIPSAME)) == 0);

    // Commands that stand alone, and the two writes that exclude each other.
    if (f & (CMD_DUMP | CMD_VERIFY)) FUZZ_CHECK(Popcount(f & kAnyCommand) == 1);
    FUZZ_CHECK((f & (CMD_WRITE | CMD_WRITEALL)) != (CMD_WRITE | CMD_WRITEALL));
    if (f & kAnyCommand) FUZZ_CHECK(f & OPT_SROM);
    if (f & OPT_NOERASE) FUZZ_CHECK(f & (CMD_WRITE | CMD_WRITEALL));
    if (f & OPT_DRYRUN) FUZZ_CHECK(f & (CMD_WRITE | CMD_WRITEALL | CMD_ERASE));
    if (f & OPT_SKIPSAME) FUZZ_CHECK(f & (CMD_WRITE | CMD_WRITEALL));
    FUZZ_CHECK(!((f & OPT_ADDRESS) && (f & CMD_WRITEALL)));

    FUZZ_CHECK(c.SRomType <= kSRomTypeFor255 || c.SRomType == kSRomTypeQuery);
    FUZZ_CHECK(((f & OPT_SROM) != 0) == (c.SRomType != kSRomTypeNone));
    if (c.SRomType == kSRomTypeQuery) FUZZ_CHECK((f & (kAnyCommand | CMD_HELP)) == 0);
    if (!(f & OPT_ADDRESS)) FUZZ_CHECK(c.DevAddr == kNoAddress);

    for (const char* field :
         {c.ImgFileName, c.CfgFileName, c.EuiFileName, c.LogFileName, c.DumpFileName, c.ReportFileName})
        FUZZ_CHECK(Terminated(field));

    if (f & kFileCommands) {
        FUZZ_CHECK(EndsWith(c.ImgFileName, ".mem") && IsArgument(c.ImgFileName, args));
        FUZZ_CHECK(c.CfgFileName[0] == '\0' ||
                   (EndsWith(c.CfgFileName, ".ini") && IsArgument(c.CfgFileName, args)));
        FUZZ_CHECK(c.EuiFileName[0] == '\0' ||
                   (EndsWith(c.EuiFileName, ".eui") && IsArgument(c.EuiFileName, args)));
        FUZZ_CHECK(c.EuiFileName[0] == '\0' || c.CfgFileName[0] != '\0');
    } else {
        FUZZ_CHECK(c.ImgFileName[0] == '\0' && c.CfgFileName[0] == '\0' && c.EuiFileName[0] == '\0');
    }
    if (f & CMD_DUMP) FUZZ_CHECK(IsArgument(c.DumpFileName, args));
    else FUZZ_CHECK(c.DumpFileName[0] == '\0');
    if (f & OPT_LOG)
        FUZZ_CHECK(std::strcmp(c.LogFileName, "log.txt") == 0 || IsArgument(c.LogFileName, args));
    else FUZZ_CHECK(c.LogFileName[0] == '\0');
    if (f & OPT_REPORT) FUZZ_CHECK(IsArgument(c.ReportFileName, args));
    else FUZZ_CHECK(c.ReportFileName[0] == '\0');
    // "/report" is given once: a second one is a parameter error.
    int reports = 0;
    for (const std::string& a : args) reports += strcasecmp(a.c_str(), "/report") == 0;
    FUZZ_CHECK(reports == ((f & OPT_REPORT) ? 1 : 0));

    // Every argument that begins with '/' was taken as an option.
    for (const std::string& a : args)
        if (!a.empty() && a[0] == '/') FUZZ_CHECK(IsOption(a));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The parser prints its messages on standard output.
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args;
    for (size_t pos = 0; pos < size && args.size() < kMaxArgs;) {
        const void* nul = std::memchr(data + pos, '\0', size - pos);
        size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
        args.emplace_back(reinterpret_cast<const char*>(data + pos), end - pos);
        pos = end + 1;
    }

    // The parser gets its own copies, so that a write into them shows.
    std::vector<std::vector<char>> copies;
    std::vector<char*> argv;
    std::string program = "lx410FWxx";
    argv.push_back(&program[0]);
    for (const std::string& a : args) {
        copies.emplace_back(a.begin(), a.end());
        copies.back().push_back('\0');
    }
    for (std::vector<char>& c : copies) argv.push_back(c.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size() - 1);

    // Two runs over records left in different states: the parser starts afresh.
    std::memset(&g_Command, 0xA5, sizeof g_Command);
    const int result = CheckCommandLine(argc, argv.data());
    unsigned char first[sizeof g_Command];
    std::memcpy(first, &g_Command, sizeof first);
    std::memset(&g_Command, 0x5A, sizeof g_Command);
    FUZZ_CHECK(CheckCommandLine(argc, argv.data()) == result);
    FUZZ_CHECK(std::memcmp(first, &g_Command, sizeof first) == 0);

    FUZZ_CHECK(result == 0 || result == -4 || result == -9 || result == -10 || result == -11);
    for (size_t i = 0; i < args.size(); ++i) FUZZ_CHECK(args[i] == argv[i + 1]);
    if (result == -9 || result == -10 || result == -11) {
        bool fileOption = false;
        for (const std::string& a : args)
            fileOption = fileOption || strcasecmp(a.c_str(), "/write") == 0 ||
                         strcasecmp(a.c_str(), "/writeall") == 0 || strcasecmp(a.c_str(), "/verify") == 0;
        FUZZ_CHECK(fileOption);
    }
    if (result == 0) CheckAccepted(args);
    return 0;
}
