#include "config.h"

#include "file_identity.h"
#include "format.h"
#include "real.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <variant>

namespace emu {

namespace {

enum class Section { None, Emulator, Controller, Fault };

// A configuration is a few dozen lines; a larger file is not one (a device
// that never ends, a file named by mistake).
constexpr size_t kMaxConfigSize = 1 << 20;

// A value and the name the configuration gives it.
template <typename T>
struct Named {
    T value;
    const char* name;
};

constexpr Named<Timing> kTimingNames[] = {{Timing::Off, "off"}, {Timing::Part, "part"}};

constexpr Named<FaultAction> kActionNames[] = {
    {FaultAction::Refuse, "refuse"}, {FaultAction::Status, "status"}, {FaultAction::Short, "short"},
    {FaultAction::Hang, "hang"},     {FaultAction::Result, "result"}, {FaultAction::Signal, "signal"},
    {FaultAction::Count, "count"},   {FaultAction::Rename, "rename"}, {FaultAction::PowerCut, "power_cut"},
};

// Signals by name, with this system's numbers.
constexpr Named<int> kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
    {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
    {SIGCHLD, "SIGCHLD"}, {SIGCONT, "SIGCONT"}, {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"}, {SIGWINCH, "SIGWINCH"},
};

// The requests by the names of kRequests (those of the trace).
constexpr std::array<Named<Request>, REQ_COUNT> RequestNames()
{
    std::array<Named<Request>, REQ_COUNT> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = {kRequests[i].request, kRequests[i].name};
    return names;
}
constexpr std::array<Named<Request>, REQ_COUNT> kRequestNames = RequestNames();

// The value of the row with that name.
template <typename T>
bool Lookup(const Named<T>* begin, const Named<T>* end, const std::string& name, T& out)
{
    for (const Named<T>* r = begin; r != end; ++r)
        if (name == r->name) {
            out = r->value;
            return true;
        }
    return false;
}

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

// A PCI address "XX-YY-ZZ": hexadecimal bus, device and function, of one or
// two digits each.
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

std::string Resolve(const Parser& p, const std::string& path)
{
    if (path.empty() || path[0] == '/') return path;
    return p.dir + path;
}

bool IsPowerOfTwo(unsigned long long v) { return v != 0 && (v & (v - 1)) == 0; }

// How a key takes its value, and where the value goes: a member of the
// record R of the key's section (EmuConfig, ControllerConfig or FaultConfig).

// A number (see ParseNumber) within [min, max] that passes check, when given.
template <typename R, typename T>
struct NumberRule {
    T R::*field;
    unsigned long long min, max;
    bool (*check)(unsigned long long);
};
// A number with a minus sign or without, within [min, max].
template <typename R>
struct SignedRule {
    long long R::*field;
    long long min, max;
};
// One of two words: on sets the switch, off clears it.
template <typename R>
struct SwitchRule {
    bool R::*field;
    const char* on;
    const char* off;
};
// A PCI address (see ParseAddress).
template <typename R>
struct AddressRule {
    uint16_t R::*field;
};
// A path, never empty, resolved against the configuration's directory; the
// key's line goes into line, when there is one.
template <typename R>
struct PathRule {
    std::string R::*field;
    int R::*line;
};
// A name from a table of named values.
template <typename R, typename T>
struct NameRule {
    T R::*field;
    const Named<T>* begin;
    const Named<T>* end;
};
// A rule of the key's own.
template <typename R>
struct OwnRule {
    bool (*take)(Parser& p, R& record, const std::string& value);
};

template <typename R>
using Rule = std::variant<NumberRule<R, uint8_t>, NumberRule<R, uint16_t>, NumberRule<R, uint32_t>, SignedRule<R>,
                          SwitchRule<R>, AddressRule<R>, PathRule<R>, NameRule<R, Timing>, NameRule<R, Request>,
                          NameRule<R, FaultAction>, OwnRule<R>>;

// The rules as the key tables write them. A number's bounds are those of its
// field unless the key has its own.
template <typename R, typename T>
constexpr Rule<R> Number(T R::*field, unsigned long long min = 0,
                         unsigned long long max = std::numeric_limits<T>::max(),
                         bool (*check)(unsigned long long) = nullptr)
{
    return NumberRule<R, T>{field, min, max, check};
}
template <typename R>
constexpr Rule<R> Signed(long long R::*field, long long min, long long max)
{
    return SignedRule<R>{field, min, max};
}
template <typename R>
constexpr Rule<R> Switch(bool R::*field, const char* on, const char* off)
{
    return SwitchRule<R>{field, on, off};
}
template <typename R>
constexpr Rule<R> Address(uint16_t R::*field)
{
    return AddressRule<R>{field};
}
template <typename R>
constexpr Rule<R> Path(std::string R::*field, int R::*line = nullptr)
{
    return PathRule<R>{field, line};
}
template <typename R, typename T, typename Names>
constexpr Rule<R> Name(T R::*field, const Names& names)
{
    return NameRule<R, T>{field, std::begin(names), std::end(names)};
}
template <typename R>
constexpr Rule<R> Own(bool (*take)(Parser& p, R& record, const std::string& value))
{
    return OwnRule<R>{take};
}

template <typename R, typename T>
bool Take(Parser&, R& record, const NumberRule<R, T>& rule, const std::string& v)
{
    unsigned long long n;
    if (!ParseNumber(v, rule.max, n) || n < rule.min || (rule.check && !rule.check(n))) return false;
    record.*rule.field = static_cast<T>(n);
    return true;
}

template <typename R>
bool Take(Parser&, R& record, const SignedRule<R>& rule, const std::string& v)
{
    const bool negative = !v.empty() && v[0] == '-';
    const unsigned long long most =
        negative ? 0 - static_cast<unsigned long long>(rule.min) : static_cast<unsigned long long>(rule.max);
    unsigned long long n;
    if (!ParseNumber(negative ? v.substr(1) : v, most, n)) return false;
    record.*rule.field = negative ? -static_cast<long long>(n) : static_cast<long long>(n);
    return true;
}

template <typename R>
bool Take(Parser&, R& record, const SwitchRule<R>& rule, const std::string& v)
{
    if (v != rule.on && v != rule.off) return false;
    record.*rule.field = v == rule.on;
    return true;
}

template <typename R>
bool Take(Parser&, R& record, const AddressRule<R>& rule, const std::string& v)
{
    return ParseAddress(v, record.*rule.field);
}

template <typename R>
bool Take(Parser& p, R& record, const PathRule<R>& rule, const std::string& v)
{
    if (v.empty()) return false;
    record.*rule.field = Resolve(p, v);
    if (rule.line) record.*rule.line = p.line;
    return true;
}

template <typename R, typename T>
bool Take(Parser&, R& record, const NameRule<R, T>& rule, const std::string& v)
{
    return Lookup(rule.begin, rule.end, v, record.*rule.field);
}

template <typename R>
bool Take(Parser& p, R& record, const OwnRule<R>& rule, const std::string& v)
{
    return rule.take(p, record, v);
}

// trace: the file, or none for no trace.
bool TraceFile(Parser& p, EmuConfig& config, const std::string& v)
{
    if (v.empty()) return false;
    config.trace = v == "none" ? std::string() : Resolve(p, v);
    config.traceLine = p.line;
    return true;
}

// flash_id: the identity the part answers with, or none for a part that
// does not identify itself.
bool FlashId(Parser&, ControllerConfig& c, const std::string& v)
{
    c.identifies = v != "none";
    unsigned long long id;
    if (!c.identifies) return true;
    if (!ParseNumber(v, 0xFFFFFFFF, id)) return false;
    c.flashId = static_cast<uint32_t>(id);
    return true;
}

// controller: the fault counts only the calls that name this controller.
bool FaultController(Parser&, FaultConfig& f, const std::string& v)
{
    f.hasController = true;
    return ParseAddress(v, f.controller);
}

// signal: a name of kSignalNames, or the number of a signal of this system.
bool SignalNumber(Parser&, FaultConfig& f, const std::string& v)
{
    if (Lookup(std::begin(kSignalNames), std::end(kSignalNames), v, f.signal)) return true;
    unsigned long long n;
    if (!ParseNumber(v, NSIG - 1, n) || n == 0) return false;
    f.signal = static_cast<int>(n);
    return true;
}

// offset: the power cut comes inside the operation the request starts, at
// that byte of it.
bool CutOffset(Parser&, FaultConfig& f, const std::string& v)
{
    unsigned long long n;
    if (!ParseNumber(v, 0xFFFFFFFF, n)) return false;
    f.hasOffset = true;
    f.offset = static_cast<uint32_t>(n);
    return true;
}

// The keys of a section: each with how it takes its value and where the
// value goes. A key missing from its section's table is unknown there.
template <typename R>
struct Key {
    const char* key;
    Rule<R> rule;
};

constexpr Key<EmuConfig> kEmulatorKeys[] = {
    {"virtual_time", Switch(&EmuConfig::virtualTime, "on", "off")},
    {"trace", Own(TraceFile)},
    {"node", Switch(&EmuConfig::nodePresent, "present", "absent")},
    {"busy_polls", Number(&EmuConfig::busyPolls)},
    {"timing", Name(&EmuConfig::timing, kTimingNames)},
    {"result_delay", Number(&EmuConfig::resultDelay)},
    {"strict", Switch(&EmuConfig::strict, "on", "off")},
};

constexpr Key<ControllerConfig> kControllerKeys[] = {
    {"address", Address(&ControllerConfig::address)},
    {"vendor", Number(&ControllerConfig::vendor)},
    {"device", Number(&ControllerConfig::device)},
    {"revision", Number(&ControllerConfig::revision)},
    {"flash_id", Own(FlashId)},
    {"flash_size", Number(&ControllerConfig::flashSize, 4096, 0x400000, IsPowerOfTwo)},
    {"flash_file", Path(&ControllerConfig::flashFile, &ControllerConfig::flashFileLine)},
    {"present_from", Number(&ControllerConfig::presentFrom)},
    {"present_until", Number(&ControllerConfig::presentUntil)},
    {"read_clock_hz", Number(&ControllerConfig::readClockHz, 1)},
    {"page_program_us", Number(&ControllerConfig::pageProgramUs)},
    {"sector_erase_ms", Number(&ControllerConfig::sectorEraseMs)},
    {"chip_erase_ms", Number(&ControllerConfig::chipEraseMs)},
};

constexpr Key<FaultConfig> kFaultKeys[] = {
    {"request", Name(&FaultConfig::request, kRequestNames)},
    {"call", Number(&FaultConfig::call)},
    {"controller", Own(FaultController)},
    {"action", Name(&FaultConfig::action, kActionNames)},
    {"error", Signed(&FaultConfig::error, -0x80000000ll, 0x7FFFFFFF)},
    {"word", Number(&FaultConfig::word)},
    {"bytes", Number(&FaultConfig::bytes)},
    {"code", Number(&FaultConfig::code)},
    {"signal", Own(SignalNumber)},
    {"interrupt", Switch(&FaultConfig::interrupt, "on", "off")},
    {"found", Number(&FaultConfig::found)},
    {"from", Path(&FaultConfig::from)},
    {"to", Path(&FaultConfig::to)},
    {"opened", Path(&FaultConfig::opened)},
    {"offset", Own(CutOffset)},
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
    {FaultAction::PowerCut, {}, {}, 0},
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
    {"opened", FaultAction::Rename},  {"offset", FaultAction::PowerCut},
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
    if (f.hasOffset && f.request != REQ_ERASE_SROM && f.request != REQ_WRITE_SROM) {
        Complain(cfg, LineOf(p, "offset"), "key \"offset\" does not apply to request %s (only to ERASE_SROM and "
                                           "WRITE_SROM)",
                 kRequests[f.request].name);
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

// The key of the section's table takes the value into the section's record.
template <typename R, size_t N>
bool TakeKey(Parser& p, const Key<R> (&keys)[N], R& record, const std::string& key, const std::string& value)
{
    const EmuConfig& config = *p.config;
    const Key<R>* entry = nullptr;
    for (const Key<R>& k : keys)
        if (key == k.key) entry = &k;
    if (!entry) {
        Complain(config, p.line, "unknown key \"%s\"", key.c_str());
        return false;
    }
    if (Seen(p, entry->key)) {
        Complain(config, p.line, "key \"%s\" given twice", key.c_str());
        return false;
    }
    if (!std::visit([&](const auto& rule) { return Take(p, record, rule, value); }, entry->rule)) {
        Complain(config, p.line, "invalid value \"%s\" for key \"%s\"", value.c_str(), key.c_str());
        return false;
    }
    p.seen.push_back({entry->key, p.line});
    return true;
}

// A "key = value" line: the key of the current section takes the value.
bool ApplyKey(Parser& p, const std::string& line)
{
    EmuConfig& config = *p.config;
    size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
    if (key.empty()) {
        Complain(config, p.line, "malformed line \"%s\"", line.c_str());
        return false;
    }
    std::string value = Trim(line.substr(eq + 1));
    switch (p.section) {
    case Section::None: break;
    case Section::Emulator: return TakeKey(p, kEmulatorKeys, config, key, value);
    case Section::Controller: return TakeKey(p, kControllerKeys, config.controllers.back(), key, value);
    case Section::Fault: return TakeKey(p, kFaultKeys, config.faults.back(), key, value);
    }
    Complain(config, p.line, "key \"%s\" outside any section", key.c_str());
    return false;
}

} // namespace

const char* FaultActionName(FaultAction action)
{
    for (const Named<FaultAction>& a : kActionNames)
        if (a.value == action) return a.name;
    return "?";
}

std::string AddressText(uint16_t address)
{
    return Format("%02X-%02X-%02X", address >> 8, (address >> 3) & 0x1F, address & 7);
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
