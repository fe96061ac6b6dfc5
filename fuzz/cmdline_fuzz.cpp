// Fuzz target: the command-line parser. The input is the argument vector after
// the program name, one argument after another, each ended by a NUL byte (the
// last one may run to the end of the input).
//
// Oracle: a model of the option grammar, written from the option table (the
// bits each option sets, the bits that refuse it, what it collects and
// whether it needs an argument), the rules for the plain arguments of each
// option and the final validation in their order. The parser's result, every
// line it prints, and on success the whole command record (flags, the five
// names and the report's, the address word, the serial ROM type) must be the
// model's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "fuzz_util.h"

namespace {

constexpr size_t kMaxArgs = 64;
constexpr size_t kNameLimit = 259; // characters a name may have

// The bits of the record's flags.
constexpr uint32_t kWrite = 0x1, kErase = 0x2, kDump = 0x40, kVerify = 0x100, kWriteAll = 0x200, kEnum = 0x1000,
                   kHelp = 0x4000, kAddress = 0x10000, kNoErase = 0x40000, kSrom = 0x2000000, kLog = 0x8000000;
constexpr uint32_t kReport = OPT_REPORT, kDryRun = OPT_DRYRUN, kSkipSame = OPT_SKIPSAME;
static_assert(kWrite == CMD_WRITE && kErase == CMD_ERASE && kDump == CMD_DUMP && kVerify == CMD_VERIFY &&
                  kWriteAll == CMD_WRITEALL && kEnum == CMD_ENUM && kHelp == CMD_HELP && kAddress == OPT_ADDRESS &&
                  kNoErase == OPT_NOERASE && kSrom == OPT_SROM && kLog == OPT_LOG,
              "the record's flag bits");
constexpr uint32_t kCommands = kWrite | kErase | kDump | kVerify | kWriteAll;

enum class Takes { Nothing, Files, Dump, Address, Type, Log, Report };

struct Option {
    const char* name;
    uint32_t refusedBy;
    uint32_t bit;
    Takes takes;
    bool needsArgument;
};

const Option kOptions[] = {
    {"/write", kWrite | kDump | kVerify | kWriteAll, kWrite, Takes::Files, true},
    {"/writeall", kWrite | kDump | kVerify | kWriteAll, kWriteAll, Takes::Files, true},
    {"/verify", kCommands, kVerify, Takes::Files, true},
    {"/dump", kCommands, kDump, Takes::Dump, true},
    {"/erase", kErase | kDump | kVerify, kErase, Takes::Nothing, false},
    {"/noerase", kErase | kDump | kVerify, kNoErase, Takes::Nothing, false},
    {"/address", kWriteAll, kAddress, Takes::Address, true},
    {"/srom", 0, kSrom, Takes::Type, true},
    {"/log", 0, kLog, Takes::Log, false},
    {"/report", kReport, kReport, Takes::Report, true},
    {"/dryrun", kDump | kVerify, kDryRun, Takes::Nothing, false},
    {"/skipsame", kDump | kVerify, kSkipSame, Takes::Nothing, false},
    {"/?", 0, kHelp, Takes::Nothing, false},
};

bool SameIgnoringCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool EndsWith(const std::string& name, const char* ext)
{
    return name.size() >= 4 && SameIgnoringCase(name.substr(name.size() - 4), ext);
}

// Read completely as one number the way strtoul reads it in that base.
bool WholeNumber(const std::string& text, int base, unsigned long* value)
{
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, base);
    return end != text.c_str() && *end == '\0';
}

// XX-YY-ZZ: at most 8 characters; the first two parts split at runs of '-'
// as strtok splits, the third the whole rest; each part read completely as
// hexadecimal; bus at most 0xFF, device at most 0x1F, function at most 7.
bool AddressWord(const std::string& arg, uint16_t* word)
{
    if (arg.size() > 8) return false;
    std::vector<char> copy(arg.begin(), arg.end());
    copy.push_back('\0');
    char* save = nullptr;
    const char* parts[3];
    parts[0] = strtok_r(copy.data(), "-", &save);
    parts[1] = parts[0] ? strtok_r(nullptr, "-", &save) : nullptr;
    parts[2] = parts[1] ? strtok_r(nullptr, "", &save) : nullptr;
    const unsigned long limits[3] = {0xFF, 0x1F, 0x7};
    unsigned long v[3];
    for (int i = 0; i < 3; ++i)
        if (!parts[i] || !WholeNumber(parts[i], 16, &v[i]) || v[i] > limits[i]) return false;
    *word = static_cast<uint16_t>(v[0] * 256 + v[1] * 8 + v[2]);
    return true;
}

struct Record {
    uint32_t flags = 0;
    std::string names[6]; // file1, file2, file3, log, dump, report
    uint16_t address = 0xFFFF;
    uint32_t type = 20;
};
enum Name { kFile1, kFile2, kFile3, kLogName, kDumpName, kReportName };

struct Outcome {
    int result = 0;
    std::string printed;
    Record record;
};

std::string Quoted(const char* what, const std::string& arg) { return std::string(what) + " = \"" + arg + "\"\n"; }

Outcome Model(const std::vector<std::string>& args)
{
    Outcome o;
    Record& r = o.record;
    auto fail = [&o](int result, const std::string& line) {
        o.result = result;
        o.printed = line;
        return o;
    };
    const Option* collecting = nullptr;
    int taken = 0;
    auto awaiting = [&] { return collecting && collecting->needsArgument && taken == 0; };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.empty() && arg[0] == '/') {
            if (awaiting()) return fail(-4, Quoted("Parameter error", arg));
            const Option* option = nullptr;
            for (const Option& row : kOptions)
                if (!option && SameIgnoringCase(arg, row.name)) option = &row;
            if (!option || (r.flags & option->refusedBy)) return fail(-4, Quoted("Parameter error", arg));
            // "/?" only last, or before anything else.
            if (option->bit == kHelp && i + 1 != args.size() && r.flags != 0)
                return fail(-4, Quoted("Parameter error", arg));
            r.flags |= option->bit;
            if (option->bit == kLog) r.names[kLogName] = "log.txt";
            collecting = option;
            taken = 0;
            continue;
        }
        const Takes takes = collecting ? collecting->takes : Takes::Nothing;
        const bool tooLong = arg.size() > kNameLimit;
        switch (takes) {
        case Takes::Nothing: return fail(-4, Quoted("Parameter error", arg));
        case Takes::Files: {
            if (taken >= 3) return fail(-4, Quoted("Parameter error", arg));
            if (tooLong) return fail(-4, Quoted("Parameter too long", arg));
            static const char* const kExt[3] = {".mem", ".ini", ".eui"};
            r.names[kFile1 + taken] = arg;
            if (!EndsWith(arg, kExt[taken])) return fail(-9 - taken, "An extension is Invalid : \"" + arg + "\"\n");
            break;
        }
        case Takes::Dump:
        case Takes::Log:
        case Takes::Report:
            if (taken >= 1) return fail(-4, Quoted("Parameter error", arg));
            if (tooLong) return fail(-4, Quoted("Parameter too long", arg));
            r.names[takes == Takes::Dump ? kDumpName : takes == Takes::Log ? kLogName : kReportName] = arg;
            break;
        case Takes::Address:
            if (taken >= 1 || !AddressWord(arg, &r.address)) return fail(-4, Quoted("Parameter error", arg));
            break;
        case Takes::Type: {
            if (taken >= 1) return fail(-4, Quoted("Parameter error", arg));
            unsigned long v = 0;
            if (arg == "?") {
                r.type = 23;
            } else if (!WholeNumber(arg, 0, &v)) {
                return fail(-4, Quoted("Parameter error", arg));
            } else if (v <= 19 || v == 255) {
                r.type = v == 255 ? 21 : static_cast<uint32_t>(v);
            } else {
                return fail(-4, Quoted("Unknown Serial ROM Type", arg));
            }
            break;
        }
        }
        ++taken;
    }
    // The final validation, in this order.
    const uint32_t f = r.flags;
    if (awaiting()) return fail(-4, Quoted("Parameter error", args.back()));
    if (!(f & (kCommands | kHelp | kAddress | kNoErase | kDryRun | kSkipSame))) {
        r.flags |= kEnum;
        return o;
    }
    if (!(f & (kCommands | kHelp))) return fail(-4, "Command action not found!\n");
    if ((f & kNoErase) && !(f & (kWrite | kWriteAll))) return fail(-4, "Parameter error = \"/noerase\"\n");
    if ((f & kDryRun) && !(f & (kWrite | kWriteAll | kErase))) return fail(-4, "Parameter error = \"/dryrun\"\n");
    if ((f & kSkipSame) && !(f & (kWrite | kWriteAll))) return fail(-4, "Parameter error = \"/skipsame\"\n");
    if (r.type == 23) return fail(-4, "Parameter error = \"/srom ?\"\n");
    if ((f & kCommands) && !(f & kSrom)) return fail(-4, "Please specify \"/srom\" option.\n");
    if ((f & kAddress) && (f & kWriteAll)) return fail(-4, "Parameter error = \"/address\"\n");
    return o;
}

// The parser's run over its own copies of the arguments, so that a write into
// them shows, from a record in the given state; what it printed is caught.
Outcome Parse(const std::vector<std::string>& args, int fill)
{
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

    std::memset(&g_Command, fill, sizeof g_Command);
    char* text = nullptr;
    size_t size = 0;
    std::fflush(stdout);
    FILE* capture = open_memstream(&text, &size);
    FUZZ_CHECK(capture != nullptr);
    FILE* const saved = stdout;
    stdout = capture;
    Outcome o;
    o.result = CheckCommandLine(static_cast<int>(argv.size() - 1), argv.data());
    std::fclose(capture);
    stdout = saved;
    o.printed.assign(text, size);
    std::free(text);
    for (size_t i = 0; i < args.size(); ++i) FUZZ_CHECK(args[i] == argv[i + 1]);

    const _COMMAND_INFO& c = g_Command;
    const char* const fields[6] = {c.ImgFileName, c.CfgFileName, c.EuiFileName,
                                   c.LogFileName, c.DumpFileName, c.ReportFileName};
    o.record.flags = c.Flags;
    for (int i = 0; i < 6; ++i) {
        FUZZ_CHECK(std::memchr(fields[i], '\0', kMaxFileName) != nullptr);
        o.record.names[i] = fields[i];
    }
    o.record.address = c.DevAddr;
    o.record.type = c.SRomType;
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args;
    for (size_t pos = 0; pos < size && args.size() < kMaxArgs;) {
        const void* nul = std::memchr(data + pos, '\0', size - pos);
        size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
        args.emplace_back(reinterpret_cast<const char*>(data + pos), end - pos);
        pos = end + 1;
    }

    const Outcome want = Model(args);
    // Two runs over records left in different states: the parser starts afresh.
    for (int fill : {0xA5, 0x5A}) {
        const Outcome got = Parse(args, fill);
        FUZZ_CHECK(got.result == want.result);
        FUZZ_CHECK(got.printed == want.printed);
        if (want.result != 0) continue;
        const Record& g = got.record;
        const Record& w = want.record;
        FUZZ_CHECK(g.flags == w.flags && g.address == w.address && g.type == w.type);
        for (int i = 0; i < 6; ++i) FUZZ_CHECK(g.names[i] == w.names[i]);
    }
    return 0;
}
