#include "config.h"

#include "file_identity.h"
#include "format.h"
#include "real.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace emu {

namespace {

enum class Section { None, Emulator, Controller, Fault };

// A configuration is a few dozen lines; a larger file is not one (a device
// that never ends, a file named by mistake).
constexpr size_t kMaxConfigSize = 1 << 20;

struct ActionName {
    FaultAction action;
    const char* name;
};
constexpr ActionName kActionNames[] = {
    {FaultAction::Refuse, "refuse"}, {FaultAction::Status, "status"}, {FaultAction::Short, "short"},
    {FaultAction::Hang, "hang"},     {FaultAction::Result, "result"}, {FaultAction::Signal, "signal"},
    {FaultAction::Count, "count"},   {FaultAction::Rename, "rename"},
};

// Signals by name, with this system's numbers.
struct SignalName {
    int number;
    const char* name;
};
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
    {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
    {SIGCHLD, "SIGCHLD"}, {SIGCONT, "SIGCONT"}, {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"}, {SIGWINCH, "SIGWINCH"},
};

struct Parser {
    EmuConfig* config;
    struct stat file {}; // the configuration file, as opened
    std::string dir;     // its directory, with a trailing '/'
    int line = 0;
    Section section = Section::None;
    int headerLine = 0;            // line of the current section's header
    bool emulatorSeen = false;
    struct Given {
        const char* key;
        int line;
    };
    std::vector<Given> seen; // keys given in the current section
};

void Complain(const EmuConfig& config, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string what = FormatV(512, fmt, ap);
    va_end(ap);
    if (line > 0) std::fprintf(stderr, "xhc410emu: %s:%d: %s\n", config.path.c_str(), line, what.c_str());
    else std::fprintf(stderr, "xhc410emu: %s: %s\n", config.path.c_str(), what.c_str());
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The value of one digit in base 10 or 16, or -1.
int DigitValue(char c, unsigned base)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits of one base, the whole text, at least one, at most max.
bool ParseDigits(const std::string& text, size_t from, unsigned base, unsigned long long max,
                 unsigned long long& value)
{
    if (from >= text.size()) return false;
    unsigned long long v = 0;
    for (size_t i = from; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0 || static_cast<unsigned long long>(d) > max || v > (max - d) / base) return false;
        v = v * base + d;
    }
    value = v;
    return true;
}

// Decimal digits (leading zeros are decimal), or 0x or 0X and hexadecimal
// digits: the whole text, with no sign and nothing else inside, at most max.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& value)
{
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return ParseDigits(text, hex ? 2 : 0, hex ? 16 : 10, max, value);
}

bool ParseU32(const std::string& text, uint32_t& out)
{
    unsigned long long v;
    if (!ParseNumber(text, 0xFFFFFFFFull, v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool ParseU16(const std::string& text, uint16_t& out)
{
    unsigned long long v;
    if (!ParseNumber(text, 0xFFFF, v)) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

bool ParseSigned(const std::string& text, long long& out)
{
    bool negative = !text.empty() && text[0] == '-';
    unsigned long long v;
    if (!ParseNumber(negative ? text.substr(1) : text, 0x7FFFFFFFull + (negative ? 1 : 0), v))
        return false;
    out = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

bool ParseSwitch(const std::string& text, const char* on, const char* off, bool& out)
{
    if (text == on) out = true;
    else if (text == off) out = false;
    else return false;
    return true;
}

std::string Resolve(const Parser& p, const std::string& path)
{
    if (path.empty() || path[0] == '/') return path;
    return p.dir + path;
}

// A path, resolved against the configuration's directory; never empty.
bool ParsePath(const Parser& p, const std::string& text, std::string& path)
{
    if (text.empty()) return false;
    path = Resolve(p, text);
    return true;
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A name from a table of named values: the value of the row with that name.
template <typename Row, size_t N, typename T>
bool Lookup(const Row (&rows)[N], T Row::*value, const std::string& name, T& out)
{
    for (const Row& r : rows)
        if (name == r.name) {
            out = r.*value;
            return true;
        }
    return false;
}

ControllerConfig& CurrentController(Parser& p) { return p.config->controllers.back(); }
FaultConfig& CurrentFault(Parser& p) { return p.config->faults.back(); }

// One row per key: the section it belongs to and how its value is taken.
struct KeyEntry {
    Section section;
    const char* key;
    bool (*apply)(Parser& p, const std::string& value);
};

const KeyEntry kKeys[] = {
    {Section::Emulator, "virtual_time",
     [](Parser& p, const std::string& v) { return ParseSwitch(v, "on", "off", p.config->virtualTime); }},
    {Section::Emulator, "trace",
     [](Parser& p, const std::string& v) {
         if (v.empty()) return false;
         p.config->trace = v == "none" ? std::string() : Resolve(p, v);
         p.config->traceLine = p.line;
         return true;
     }},
    {Section::Emulator, "node",
     [](Parser& p, const std::string& v) { return ParseSwitch(v, "present", "absent", p.config->nodePresent); }},
    {Section::Emulator, "busy_polls",
     [](Parser& p, const std::string& v) { return ParseU32(v, p.config->busyPolls); }},
    {Section::Emulator, "timing",
     [](Parser& p, const std::string& v) {
         bool part = false;
         if (!ParseSwitch(v, "part", "off", part)) return false;
         p.config->timing = part ? Timing::Part : Timing::Off;
         return true;
     }},
    {Section::Emulator, "result_delay",
     [](Parser& p, const std::string& v) { return ParseU32(v, p.config->resultDelay); }},
    {Section::Emulator, "strict",
     [](Parser& p, const std::string& v) { return ParseSwitch(v, "on", "off", p.config->strict); }},

    {Section::Controller, "address",
     [](Parser& p, const std::string& v) { return ParseAddress(v, CurrentController(p).address); }},
    {Section::Controller, "vendor",
     [](Parser& p, const std::string& v) { return ParseU16(v, CurrentController(p).vendor); }},
    {Section::Controller, "device",
     [](Parser& p, const std::string& v) { return ParseU16(v, CurrentController(p).device); }},
    {Section::Controller, "revision",
     [](Parser& p, const std::string& v) {
         unsigned long long r;
         if (!ParseNumber(v, 0xFF, r)) return false;
         CurrentController(p).revision = static_cast<uint8_t>(r);
         return true;
     }},
    {Section::Controller, "flash_id",
     [](Parser& p, const std::string& v) {
         ControllerConfig& c = CurrentController(p);
         c.identifies = v != "none";
         return !c.identifies || ParseU32(v, c.flashId);
     }},
    {Section::Controller, "flash_size",
     [](Parser& p, const std::string& v) {
         uint32_t size;
         if (!ParseU32(v, size) || !IsPowerOfTwo(size) || size < 4096 || size > 0x400000) return false;
         CurrentController(p).flashSize = size;
         return true;
     }},
    {Section::Controller, "flash_file",
     [](Parser& p, const std::string& v) {
         if (v.empty()) return false;
         CurrentController(p).flashFile = Resolve(p, v);
         CurrentController(p).flashFileLine = p.line;
         return true;
     }},
    {Section::Controller, "present_from",
     [](Parser& p, const std::string& v) { return ParseU32(v, CurrentController(p).presentFrom); }},
    {Section::Controller, "present_until",
     [](Parser& p, const std::string& v) { return ParseU32(v, CurrentController(p).presentUntil); }},
    {Section::Controller, "read_clock_hz",
     [](Parser& p, const std::string& v) {
         return ParseU32(v, CurrentController(p).readClockHz) && CurrentController(p).readClockHz > 0;
     }},
    {Section::Controller, "page_program_us",
     [](Parser& p, const std::string& v) { return ParseU32(v, CurrentController(p).pageProgramUs); }},
    {Section::Controller, "sector_erase_ms",
     [](Parser& p, const std::string& v) { return ParseU32(v, CurrentController(p).sectorEraseMs); }},
    {Section::Controller, "chip_erase_ms",
     [](Parser& p, const std::string& v) { return ParseU32(v, CurrentController(p).chipEraseMs); }},

    {Section::Fault, "request",
     [](Parser& p, const std::string& v) {
         return Lookup(kRequests, &RequestEntry::request, v, CurrentFault(p).request);
     }},
    {Section::Fault, "call", [](Parser& p, const std::string& v) { return ParseU32(v, CurrentFault(p).call); }},
    {Section::Fault, "controller",
     [](Parser& p, const std::string& v) {
         CurrentFault(p).hasController = true;
         return ParseAddress(v, CurrentFault(p).controller);
     }},
    {Section::Fault, "action",
     [](Parser& p, const std::string& v) {
         return Lookup(kActionNames, &ActionName::action, v, CurrentFault(p).action);
     }},
    {Section::Fault, "error", [](Parser& p, const std::string& v) { return ParseSigned(v, CurrentFault(p).error); }},
    {Section::Fault, "word", [](Parser& p, const std::string& v) { return ParseU32(v, CurrentFault(p).word); }},
    {Section::Fault, "bytes", [](Parser& p, const std::string& v) { return ParseU32(v, CurrentFault(p).bytes); }},
    {Section::Fault, "code", [](Parser& p, const std::string& v) { return ParseU32(v, CurrentFault(p).code); }},
    {Section::Fault, "signal",
     [](Parser& p, const std::string& v) {
         unsigned long long n;
         if (Lookup(kSignalNames, &SignalName::number, v, CurrentFault(p).signal)) return true;
         if (!ParseNumber(v, NSIG - 1, n) || n == 0) return false;
         CurrentFault(p).signal = static_cast<int>(n);
         return true;
     }},
    {Section::Fault, "interrupt",
     [](Parser& p, const std::string& v) { return ParseSwitch(v, "on", "off", CurrentFault(p).interrupt); }},
    {Section::Fault, "found", [](Parser& p, const std::string& v) { return ParseU32(v, CurrentFault(p).found); }},
    {Section::Fault, "from", [](Parser& p, const std::string& v) { return ParsePath(p, v, CurrentFault(p).from); }},
    {Section::Fault, "to", [](Parser& p, const std::string& v) { return ParsePath(p, v, CurrentFault(p).to); }},
    {Section::Fault, "opened",
     [](Parser& p, const std::string& v) { return ParsePath(p, v, CurrentFault(p).opened); }},
};

// The line of a key given in the current section, or 0.
int LineOf(const Parser& p, const char* key)
{
    for (const Parser::Given& g : p.seen)
        if (std::strcmp(g.key, key) == 0) return g.line;
    return 0;
}

bool Seen(const Parser& p, const char* key) { return LineOf(p, key) != 0; }

// Which requests each fault action applies to, and the keys it needs.
struct ActionRule {
    FaultAction action;
    const char* needs[2]; // required keys besides request and action
    Request requests[3];
    int count;            // 0 = any request
};

const ActionRule kActionRules[] = {
    {FaultAction::Refuse, {"error"}, {}, 0},
    {FaultAction::Status, {"word"}, {REQ_READ_STATUS, REQ_WRITE_STATUS}, 2},
    {FaultAction::Short, {"bytes"}, {REQ_READ_SROM}, 1},
    {FaultAction::Hang, {}, {REQ_READ_SROM, REQ_WRITE_SROM, REQ_ERASE_SROM}, 3},
    {FaultAction::Result, {"code"}, {REQ_WRITE_SROM}, 1},
    {FaultAction::Signal, {"signal"}, {}, 0},
    {FaultAction::Count, {"found"}, {REQ_FIND_DEVICE}, 1},
    {FaultAction::Rename, {"from", "to"}, {}, 0},
};

// The keys that only one action takes.
struct ActionKey {
    const char* key;
    FaultAction action;
};

const ActionKey kActionKeys[] = {
    {"error", FaultAction::Refuse},  {"word", FaultAction::Status},    {"bytes", FaultAction::Short},
    {"code", FaultAction::Result},   {"signal", FaultAction::Signal},  {"interrupt", FaultAction::Signal},
    {"found", FaultAction::Count},   {"from", FaultAction::Rename},    {"to", FaultAction::Rename},
    {"opened", FaultAction::Rename},
};

// Whether the section that has just ended gave each of these keys; complains
// of the first one it lacks.
bool HasKeys(const Parser& p, const char* section, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (!Seen(p, key)) {
            Complain(*p.config, p.headerLine, "[%s] needs key \"%s\"", section, key);
            return false;
        }
    return true;
}

// Checks a [controller] section that has just ended.
bool FinishController(const Parser& p)
{
    const EmuConfig& cfg = *p.config;
    const ControllerConfig& c = cfg.controllers.back();
    if (!HasKeys(p, "controller", {"address", "flash_file"})) return false;
    if (c.presentUntil != 0 && c.presentUntil < c.presentFrom) {
        Complain(cfg, p.headerLine, "present_until %u is before present_from %u: the controller is never on the bus",
                 c.presentUntil, c.presentFrom);
        return false;
    }
    for (size_t i = 0; i + 1 < cfg.controllers.size(); ++i)
        if (cfg.controllers[i].address == c.address) {
            Complain(cfg, p.headerLine, "address %s is already used (line %d)", AddressText(c.address).c_str(),
                     cfg.controllers[i].line);
            return false;
        }
    return true;
}

// Checks a [fault] section that has just ended: its keys and whether its
// action fits its request. A rename fires either at a request or at the
// opens of a file (opened), which names no request and no controller.
bool FinishFault(const Parser& p)
{
    const EmuConfig& cfg = *p.config;
    const FaultConfig& f = cfg.faults.back();
    const int opened = LineOf(p, "opened");
    if (!opened && !HasKeys(p, "fault", {"request"})) return false;
    if (!HasKeys(p, "fault", {"action"})) return false;
    for (const ActionKey& k : kActionKeys)
        if (k.action != f.action && Seen(p, k.key)) {
            Complain(cfg, LineOf(p, k.key), "key \"%s\" does not apply to action \"%s\"", k.key,
                     FaultActionName(f.action));
            return false;
        }
    if (opened && Seen(p, "request")) {
        Complain(cfg, opened, "a rename fires at a request or at an open of a file, not both");
        return false;
    }
    if (opened && f.hasController) {
        Complain(cfg, LineOf(p, "controller"), "a rename at an open of a file names no controller");
        return false;
    }
    if (f.hasController && f.request == REQ_FIND_DEVICE) {
        Complain(cfg, p.headerLine, "request FIND_DEVICE names no controller");
        return false;
    }
    for (const ActionRule& rule : kActionRules) {
        if (rule.action != f.action) continue;
        for (const char* key : rule.needs)
            if (key && !Seen(p, key)) {
                Complain(cfg, p.headerLine, "action \"%s\" needs key \"%s\"", FaultActionName(f.action), key);
                return false;
            }
        bool fits = rule.count == 0;
        for (int i = 0; i < rule.count; ++i) fits = fits || rule.requests[i] == f.request;
        if (!fits) {
            Complain(cfg, p.headerLine, "action \"%s\" does not apply to request %s", FaultActionName(f.action),
                     kRequests[f.request].name);
            return false;
        }
    }
    return true;
}

// Checks the section that has just ended: required keys and combinations.
bool FinishSection(Parser& p)
{
    if (p.section == Section::Controller && !FinishController(p)) return false;
    if (p.section == Section::Fault && !FinishFault(p)) return false;
    p.seen.clear();
    return true;
}

// Reads the configuration file into text, and what it is into p.file. It is
// opened without blocking, so that a FIFO or a device named by mistake cannot
// hold the open up, and must be a regular file.
bool ReadConfigFile(Parser& p, std::string& text)
{
    const EmuConfig& config = *p.config;
    int fd = real::OpenPrivate(config.path.c_str(), O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0 || fstat(fd, &p.file) != 0) {
        Complain(config, 0, "cannot read the configuration: %s", std::strerror(errno));
        if (fd >= 0) real::Close(fd);
        return false;
    }
    if (!S_ISREG(p.file.st_mode)) {
        Complain(config, 0, "the configuration is not a regular file");
        real::Close(fd);
        return false;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxConfigSize)
        text.append(buf, static_cast<size_t>(n));
    int err = n < 0 ? errno : text.size() > kMaxConfigSize ? EFBIG : 0;
    real::Close(fd);
    if (err != 0) Complain(config, 0, "cannot read the configuration: %s", std::strerror(err));
    return err == 0;
}

// A line holds text: tabs, but no other control byte (a carriage return
// only at its end).
bool CheckBytes(const Parser& p, const std::string& raw)
{
    for (size_t i = 0; i < raw.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if ((c >= 0x20 && c != 0x7F) || c == '\t' || (c == '\r' && i + 1 == raw.size())) continue;
        if (c == 0) Complain(*p.config, p.line, "NUL byte at column %zu", i + 1);
        else Complain(*p.config, p.line, "control byte 0x%02X at column %zu", c, i + 1);
        return false;
    }
    return true;
}

// The line that starts at pos, without its end; pos moves to the next.
std::string NextLine(const std::string& text, size_t& pos)
{
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    return line;
}

// A line without its comment and the blanks around what is left.
std::string ContentOf(const std::string& raw)
{
    size_t hash = raw.find('#');
    return Trim(hash == std::string::npos ? raw : raw.substr(0, hash));
}

// A "[section]" line: ends the section before it and starts the next.
bool BeginSection(Parser& p, const std::string& line)
{
    EmuConfig& config = *p.config;
    if (line.back() != ']') {
        Complain(config, p.line, "malformed line \"%s\"", line.c_str());
        return false;
    }
    if (!FinishSection(p)) return false;
    std::string name = Trim(line.substr(1, line.size() - 2));
    p.headerLine = p.line;
    if (name == "emulator") {
        if (p.emulatorSeen) {
            Complain(config, p.line, "section [emulator] given twice");
            return false;
        }
        p.emulatorSeen = true;
        p.section = Section::Emulator;
    } else if (name == "controller") {
        config.controllers.emplace_back();
        config.controllers.back().line = p.line;
        p.section = Section::Controller;
    } else if (name == "fault") {
        config.faults.emplace_back();
        config.faults.back().line = p.line;
        p.section = Section::Fault;
    } else {
        Complain(config, p.line, "unknown section \"[%s]\"", name.c_str());
        return false;
    }
    return true;
}

// A "key = value" line: the key of the current section takes the value.
bool ApplyKey(Parser& p, const std::string& line)
{
    const EmuConfig& config = *p.config;
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    if (key.empty()) {
        Complain(config, p.line, "malformed line \"%s\"", line.c_str());
        return false;
    }
    std::string value = Trim(line.substr(eq + 1));
    if (p.section == Section::None) {
        Complain(config, p.line, "key \"%s\" outside any section", key.c_str());
        return false;
    }
    const KeyEntry* entry = nullptr;
    for (const KeyEntry& k : kKeys)
        if (k.section == p.section && key == k.key) entry = &k;
    if (!entry) {
        Complain(config, p.line, "unknown key \"%s\"", key.c_str());
        return false;
    }
    if (Seen(p, entry->key)) {
        Complain(config, p.line, "key \"%s\" given twice", key.c_str());
        return false;
    }
    if (!entry->apply(p, value)) {
        Complain(config, p.line, "invalid value \"%s\" for key \"%s\"", value.c_str(), key.c_str());
        return false;
    }
    p.seen.push_back({entry->key, p.line});
    return true;
}

} // namespace

const char* FaultActionName(FaultAction action)
{
    for (const ActionName& a : kActionNames)
        if (a.action == action) return a.name;
    return "?";
}

std::string AddressText(uint16_t address)
{
    return Format("%02X-%02X-%02X", address >> 8, (address >> 3) & 0x1F, address & 7);
}

bool ParseAddress(const std::string& text, uint16_t& address)
{
    unsigned long long part[3];
    const unsigned long long limit[3] = {0xFF, 0x1F, 0x7};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t dash = i < 2 ? text.find('-', start) : text.size();
        if (dash == std::string::npos || dash - start > 2) return false;
        if (!ParseDigits(text.substr(start, dash - start), 0, 16, limit[i], part[i])) return false;
        start = dash + 1;
    }
    address = static_cast<uint16_t>(part[0] << 8 | part[1] << 3 | part[2]);
    return true;
}

bool LoadConfig(const char* path, EmuConfig& config)
{
    config = EmuConfig();
    config.path = path;
    Parser p;
    p.config = &config;
    size_t slash = config.path.rfind('/');
    p.dir = slash == std::string::npos ? std::string() : config.path.substr(0, slash + 1);

    std::string text;
    if (!ReadConfigFile(p, text)) return false;
    size_t pos = 0;
    while (pos < text.size()) {
        std::string raw = NextLine(text, pos);
        ++p.line;
        if (!CheckBytes(p, raw)) return false;
        std::string line = ContentOf(raw);
        if (line.empty()) continue;
        if (!(line[0] == '[' ? BeginSection(p, line) : ApplyKey(p, line))) return false;
    }
    if (!FinishSection(p)) return false;
    FileClash clash;
    if (!CheckDistinctFiles(config, p.file, clash)) {
        Complain(config, clash.line, "%s", clash.what.c_str());
        return false;
    }
    return true;
}

} // namespace emu
