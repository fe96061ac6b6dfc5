// Fuzz target: the driver emulator's configuration parser. The input is the
// configuration file, written into the process's temporary directory and
// parsed from there. The target supplies the emulator's doors to the C
// library's open and close, so it sees every file the parser opens: only the
// configuration, read-only. Backing files and traces are named, never opened.
//
// Oracle: a model of the configuration's grammar, written from its key
// tables (each key's rule: its number's bounds, its words, its names), the
// rules of each fault action, and the rule that the configuration, the trace
// and the backing files are distinct files. An accepted configuration must
// hold every value the model reads from the text; a refused one must name
// the line the model refuses.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "fuzz_util.h"
#include "real.h"

namespace {

// The path of the configuration written for the current input. It must be set before LoadConfig
// runs: Open holds every path against it, and CheckRefusal builds the expected start of the
// message from it.
std::string g_configPath;
// Counts the opens of one parse; the entry point clears it before LoadConfig and expects exactly 1
// after it.
int g_opens = 0;

} // namespace

namespace emu::real {

// The door records and checks before it passes the call on, so a wrong path or mode is caught
// before the C library acts on it.
int Open(const char* path, int flags, mode_t mode)
{
    FUZZ_CHECK(path != nullptr && g_configPath == path);
    // The access mode is a field, not a bit (O_RDONLY is 0 on Linux), so it has to be masked out
    // and compared. O_CREAT and O_TRUNC can accompany O_RDONLY and need their own test.
    FUZZ_CHECK((flags & O_ACCMODE) == O_RDONLY && (flags & (O_CREAT | O_TRUNC)) == 0);
    ++g_opens;
    return ::open(path, flags, mode);
}

// Goes through Open, so the same checks apply and the call counts in g_opens.
int OpenPrivate(const char* path, int flags, mode_t mode) { return Open(path, flags, mode); }

int Close(int fd) { return ::close(fd); }

} // namespace emu::real

namespace {

using emu::ControllerConfig;
using emu::EmuConfig;
using emu::FaultAction;
using emu::FaultConfig;

// ---------------------------------------------------------------------------
// The model.
// ---------------------------------------------------------------------------
const std::pair<const char*, emu::Request> kRequestNames[] = {
    {"FIND_DEVICE", emu::REQ_FIND_DEVICE},     {"OPEN_DEVICE", emu::REQ_OPEN_DEVICE},
    {"CLOSE_DEVICE", emu::REQ_CLOSE_DEVICE},   {"RESET_DEVICE", emu::REQ_RESET_DEVICE},
    {"READ_SROM", emu::REQ_READ_SROM},         {"READ_STATUS", emu::REQ_READ_STATUS},
    {"READ_DATA", emu::REQ_READ_DATA},         {"WRITE_SROM", emu::REQ_WRITE_SROM},
    {"ERASE_SROM", emu::REQ_ERASE_SROM},       {"WRITE_STATUS", emu::REQ_WRITE_STATUS},
    {"GET_SROM_ID", emu::REQ_GET_SROM_ID},     {"SET_SROM_ID", emu::REQ_SET_SROM_ID},
    {"EXTROM_ENABLE", emu::REQ_EXTROM_ENABLE}, {"EXTROM_DISABLE", emu::REQ_EXTROM_DISABLE},
    {"WRITE_RESULT", emu::REQ_WRITE_RESULT},
};
const std::pair<const char*, FaultAction> kActionNames[] = {
    {"refuse", FaultAction::Refuse}, {"status", FaultAction::Status}, {"short", FaultAction::Short},
    {"hang", FaultAction::Hang},     {"result", FaultAction::Result}, {"signal", FaultAction::Signal},
    {"count", FaultAction::Count},   {"rename", FaultAction::Rename}, {"power_cut", FaultAction::PowerCut},
};
// A signal that has no row here can still be given by its number; FaultKey tries the name first.
const std::pair<const char*, int> kSignalNames[] = {
    {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT}, {"SIGILL", SIGILL},   {"SIGTRAP", SIGTRAP},
    {"SIGABRT", SIGABRT}, {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE},   {"SIGKILL", SIGKILL}, {"SIGUSR1", SIGUSR1},
    {"SIGSEGV", SIGSEGV}, {"SIGUSR2", SIGUSR2}, {"SIGPIPE", SIGPIPE}, {"SIGALRM", SIGALRM}, {"SIGTERM", SIGTERM},
    {"SIGCHLD", SIGCHLD}, {"SIGCONT", SIGCONT}, {"SIGSTOP", SIGSTOP}, {"SIGTSTP", SIGTSTP}, {"SIGTTIN", SIGTTIN},
    {"SIGTTOU", SIGTTOU}, {"SIGWINCH", SIGWINCH},
};

// Exact, case-sensitive lookup. When no row matches, *out keeps its value, so a caller may try
// another reading of the same text.
template <typename T, size_t N>
bool Named(const std::pair<const char*, T> (&table)[N], const std::string& name, T* out)
{
    for (const auto& row : table)
        if (name == row.first) return *out = row.second, true;
    return false;
}

// A number: decimal digits, or 0x / 0X and hexadecimal digits; the whole
// text, at most max.
bool Number(const std::string& text, unsigned long long max, unsigned long long* out)
{
    // A leading 0 alone does not change the base: "010" is ten.
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t from = hex ? 2 : 0;
    // Refuses the empty text and a bare "0x", which would otherwise pass as 0 because the loop has
    // nothing to reject.
    if (text.size() <= from) return false;
    unsigned long long v = 0;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        int d = c >= '0' && c <= '9' ? c - '0' : -1;
        if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        // The test against max comes before the next line's subtraction, which would wrap for a
        // digit larger than max.
        if (d < 0 || static_cast<unsigned long long>(d) > max) return false;
        // Tests v * base + d <= max without computing the product, so nothing overflows. With max
        // 255, "256" arrives at v = 25, d = 6: (255 - 6) / 10 is 24, less than 25, so it is
        // refused. For "255" the quotient is 25 and the digit is taken.
        if (v > (max - static_cast<unsigned>(d)) / (hex ? 16 : 10)) return false;
        v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    }
    *out = v;
    return true;
}

// A max of 0 stands for the largest value of the field's type, so callers pass bounds only where
// the key is narrower than its field. The field is written only when the text is accepted.
template <typename T>
bool Unsigned(const std::string& text, T* field, unsigned long long min = 0, unsigned long long max = 0)
{
    unsigned long long v;
    // For types narrower than int, ~ works on a promoted int and gives -1; the cast back to T
    // makes it 255 for a uint8_t instead of a huge bound.
    if (max == 0) max = static_cast<T>(~T(0));
    if (!Number(text, max, &v) || v < min) return false;
    *field = static_cast<T>(v);
    return true;
}

// XX-YY-ZZ: one or two hexadecimal digits each; bus, device at most 0x1F,
// function at most 7.
bool Address(const std::string& text, uint16_t* out)
{
    // These limits are also the widths of the packed fields, 8, 5 and 3 bits, so the shifts at the
    // end cannot overlap: 02-1F-7 becomes 0x0200 | 0x00F8 | 7 = 0x02FF.
    const unsigned limit[3] = {0xFF, 0x1F, 7};
    unsigned part[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        // The last part takes all the remaining text, so a fourth part or a trailing dash ends up
        // inside it and fails on its length or on the '-' as a digit.
        const size_t end = i < 2 ? text.find('-', start) : text.size();
        // Covers a missing dash, an empty part and a part of more than two digits; the npos test
        // must come first for the length to mean anything.
        if (end == std::string::npos || end == start || end - start > 2) return false;
        unsigned v = 0;
        for (size_t k = start; k < end; ++k) {
            const char c = text[k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<unsigned>(d);
        }
        if (v > limit[i]) return false;
        part[i] = v;
        start = end + 1;
    }
    *out = static_cast<uint16_t>(part[0] << 8 | part[1] << 3 | part[2]);
    return true;
}

// Carriage return counts as blank, so lines ending in CR LF read like those ending in LF.
std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    // Needed for all-blank text: substr with npos as its start would throw.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The file a path names: its device and inode; one yet to be made, where a
// dangling link leads, or its directory's and its name.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    // Empty for a file that exists, so two hard links to one file compare equal. For a file yet to
    // be made, dev and ino are the directory's and the name tells siblings apart.
    std::string name;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino && name == o.name; }
};

// Tries three answers in turn: the file itself, the target of a dangling link (by recursion, links
// counting the steps), then the directory with the last name. It only looks at the file system and
// creates nothing.
FileId IdOf(const std::string& path, int links = 0)
{
    struct stat st;
    // stat follows links, so a link and its existing target get the same identity.
    if (::stat(path.c_str(), &st) == 0) return {st.st_dev, st.st_ino, ""};
    const size_t slash = path.rfind('/');
    // A path without a slash lies in the working directory. A slash at position 0 needs its own
    // case, because the text before it is empty.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char target[PATH_MAX];
    // The limit ends a chain of links that leads back to itself; after 40 steps the path is
    // treated as a plain missing name.
    const ssize_t n = links < 40 ? ::readlink(path.c_str(), target, sizeof target) : -1;
    // readlink neither terminates its result nor reports truncation, so a result that fills the
    // buffer is not used.
    if (n > 0 && static_cast<size_t>(n) < sizeof target) {
        const std::string to(target, static_cast<size_t>(n));
        // A relative target counts from the directory of the link, not from the working directory.
        return IdOf(to[0] == '/' ? to : dir + "/" + to, links + 1);
    }
    // Without a slash, slash + 1 wraps from npos to 0 and the whole path is the name.
    if (::stat(dir.c_str(), &st) == 0) return {st.st_dev, st.st_ino, path.substr(slash + 1)};
    // With no directory to identify, only the spelling of the path is left to compare.
    return {0, 0, path};
}

struct Expected {
    // Starts false, so every early return of Model is a refusal without further action.
    bool accepted = false;
    int line = 0; // of the refusal
    // Starts from EmuConfig's own defaults, like the object handed to LoadConfig, so the model
    // sets only what the text names. After a refusal it may be half filled and is not compared.
    EmuConfig config;
};

// None lasts until the first header; a key found there is refused.
enum class Section { None, Emulator, Controller, Fault };

// Model feeds it one Line at a time, then calls Finish for the last section and DistinctFiles for
// the whole. The first refusal ends the walk, so the order of the checks decides which line is
// expected in the message.
struct ModelParser {
    Expected e;
    // The configuration's directory with its trailing slash, or empty when its path has none; Path
    // puts it in front of relative names.
    std::string dir;
    Section section = Section::None;
    // The line of the current section's header, where refusals are reported that no single key
    // line can carry, such as a missing key.
    int header = 0;
    bool emulatorSeen = false;
    std::map<std::string, int> seen; // keys of the current section, by line
    int line = 0;

    // Returns false in every case, so a check can record the line and fail in one return
    // statement.
    bool Refuse(int at)
    {
        e.line = at;
        return false;
    }
    // Joins the text without normalising it, since the result is compared with the parser's string
    // as it stands. Callers refuse an empty value first.
    std::string Path(const std::string& v) const { return v[0] == '/' ? v : dir + v; }
    // Gives the key's line, or 0 when the section lacks it; lines count from 1, so 0 is free for
    // that and the result also serves as a truth value.
    int Seen(const char* key) const
    {
        auto it = seen.find(key);
        return it == seen.end() ? 0 : it->second;
    }

    // The key handlers only judge and store one value; Line turns a false result into a refusal of
    // the current line.
    bool EmulatorKey(const std::string& key, const std::string& v)
    {
        EmuConfig& c = e.config;
        // The comma's true is the result of the accepted case. The assignment's own value would be
        // false for "off" and refuse a valid word.
        if (key == "virtual_time") return (v == "on" || v == "off") && ((c.virtualTime = v == "on"), true);
        if (key == "node") return (v == "present" || v == "absent") && ((c.nodePresent = v == "present"), true);
        if (key == "strict") return (v == "on" || v == "off") && ((c.strict = v == "on"), true);
        if (key == "timing") {
            if (v != "off" && v != "part") return false;
            c.timing = v == "off" ? emu::Timing::Off : emu::Timing::Part;
            return true;
        }
        if (key == "busy_polls") return Unsigned(v, &c.busyPolls);
        if (key == "result_delay") return Unsigned(v, &c.resultDelay);
        if (key == "trace") {
            if (v.empty()) return false;
            // "none" leaves the trace empty, which makes DistinctFiles pass over it and
            // CheckAccepted ignore its line.
            c.trace = v == "none" ? "" : Path(v);
            c.traceLine = line;
            return true;
        }
        return false;
    }

    bool ControllerKey(const std::string& key, const std::string& v)
    {
        // The section being read is the last element, which Line appends before any of its keys
        // can arrive.
        ControllerConfig& c = e.config.controllers.back();
        if (key == "address") return Address(v, &c.address);
        if (key == "vendor") return Unsigned(v, &c.vendor);
        if (key == "device") return Unsigned(v, &c.device);
        if (key == "revision") return Unsigned(v, &c.revision);
        if (key == "flash_id") {
            // With "none" the ID is not parsed and flashId keeps its default.
            c.identifies = v != "none";
            return !c.identifies || Unsigned(v, &c.flashId);
        }
        if (key == "flash_size") {
            uint32_t size;
            // The second test clears the lowest set bit, which leaves 0 only for a power of two:
            // 0x3000 & 0x2FFF is 0x2000 and is refused, 0x2000 & 0x1FFF is 0. Zero would pass it,
            // but the minimum of 4096 has already excluded it.
            if (!Unsigned(v, &size, 4096, 0x400000) || (size & (size - 1)) != 0) return false;
            c.flashSize = size;
            return true;
        }
        if (key == "flash_file") {
            if (v.empty()) return false;
            c.flashFile = Path(v);
            // DistinctFiles sorts by this line and names it when the file clashes.
            c.flashFileLine = line;
            return true;
        }
        if (key == "present_from") return Unsigned(v, &c.presentFrom);
        if (key == "present_until") return Unsigned(v, &c.presentUntil);
        // Only the minimum is given, to refuse 0; the maximum stays that of the field's type.
        if (key == "read_clock_hz") return Unsigned(v, &c.readClockHz, 1);
        if (key == "page_program_us") return Unsigned(v, &c.pageProgramUs);
        if (key == "sector_erase_ms") return Unsigned(v, &c.sectorEraseMs);
        if (key == "chip_erase_ms") return Unsigned(v, &c.chipEraseMs);
        return false;
    }

    bool FaultKey(const std::string& key, const std::string& v)
    {
        // Values are judged one by one here. Whether the keys fit together waits for FinishFault,
        // because the action may stand below the keys that depend on it.
        FaultConfig& f = e.config.faults.back();
        if (key == "request") return Named(kRequestNames, v, &f.request);
        if (key == "action") return Named(kActionNames, v, &f.action);
        if (key == "call") return Unsigned(v, &f.call);
        if (key == "word") return Unsigned(v, &f.word);
        if (key == "bytes") return Unsigned(v, &f.bytes);
        if (key == "code") return Unsigned(v, &f.code);
        if (key == "found") return Unsigned(v, &f.found);
        if (key == "controller") return (f.hasController = true), Address(v, &f.controller);
        if (key == "interrupt") return (v == "on" || v == "off") && ((f.interrupt = v == "on"), true);
        if (key == "error") {
            // The sign is split off because Number takes digits only. The two bounds give the
            // range of a signed 32-bit number; "-" alone and "--5" fail in Number.
            const bool negative = !v.empty() && v[0] == '-';
            unsigned long long n;
            if (!Number(negative ? v.substr(1) : v, negative ? 0x80000000ull : 0x7FFFFFFFull, &n)) return false;
            // Negating in long long lets the magnitude 0x80000000 become -2147483648 without
            // overflow.
            f.error = negative ? -static_cast<long long>(n) : static_cast<long long>(n);
            return true;
        }
        if (key == "signal") {
            if (Named(kSignalNames, v, &f.signal)) return true;
            unsigned long long n;
            // NSIG - 1 is the highest number taken, and 0 is refused because it is no signal.
            if (!Number(v, NSIG - 1, &n) || n == 0) return false;
            f.signal = static_cast<int>(n);
            return true;
        }
        if (key == "from" || key == "to" || key == "opened") {
            if (v.empty()) return false;
            (key == "from" ? f.from : key == "to" ? f.to : f.opened) = Path(v);
            return true;
        }
        if (key == "offset") {
            unsigned long long n;
            if (!Number(v, 0xFFFFFFFF, &n)) return false;
            // A flag of its own is needed because 0 is a valid offset and cannot mean "not given".
            f.hasOffset = true;
            f.offset = static_cast<uint32_t>(n);
            return true;
        }
        return false;
    }

    bool KnownKey(const std::string& key) const
    {
        static const char* const kEmulator[] = {"virtual_time", "trace", "node", "busy_polls", "timing",
                                                "result_delay", "strict"};
        static const char* const kController[] = {"address", "vendor", "device", "revision", "flash_id",
                                                  "flash_size", "flash_file", "present_from", "present_until",
                                                  "read_clock_hz", "page_program_us", "sector_erase_ms",
                                                  "chip_erase_ms"};
        static const char* const kFault[] = {"request", "call", "controller", "action", "error",
                                             "word", "bytes", "code", "signal", "interrupt",
                                             "found", "from", "to", "opened", "offset"};
        // The callers below pass each table's length by hand; a key added to a table is found only
        // if its count is raised too.
        auto in = [&key](const char* const* b, size_t n) {
            for (size_t i = 0; i < n; ++i)
                if (key == b[i]) return true;
            return false;
        };
        switch (section) {
        case Section::Emulator: return in(kEmulator, 7);
        case Section::Controller: return in(kController, 13);
        case Section::Fault: return in(kFault, 15);
        case Section::None: break;
        }
        return false;
    }

    bool FinishController()
    {
        // Runs once the section has ended, so its keys may come in any order.
        const std::vector<ControllerConfig>& all = e.config.controllers;
        const ControllerConfig& c = all.back();
        if (!Seen("address") || !Seen("flash_file")) return Refuse(header);
        // An end of 0 is exempt from the comparison. Otherwise equal values pass: from 5 until 5
        // is accepted, from 5 until 4 is refused.
        if (c.presentUntil != 0 && c.presentUntil < c.presentFrom) return Refuse(header);
        // The bound leaves out the new section itself. Earlier controllers were compared when they
        // ended, so testing the newest against them covers every pair.
        for (size_t i = 0; i + 1 < all.size(); ++i)
            if (all[i].address == c.address) return Refuse(header);
        return true;
    }

    // Each action: the keys it needs and the requests it applies to.
    bool FinishFault()
    {
        const FaultConfig& f = e.config.faults.back();
        // Kept as a line number, since a clash with "request" is reported at this key.
        const int opened = Seen("opened");
        if (!opened && !Seen("request")) return Refuse(header);
        if (!Seen("action")) return Refuse(header);
        // The keys of one action only, in the order the rules list them.
        const std::pair<const char*, FaultAction> own[] = {
            {"error", FaultAction::Refuse},  {"word", FaultAction::Status},    {"bytes", FaultAction::Short},
            {"code", FaultAction::Result},   {"signal", FaultAction::Signal},  {"interrupt", FaultAction::Signal},
            {"found", FaultAction::Count},   {"from", FaultAction::Rename},    {"to", FaultAction::Rename},
            {"opened", FaultAction::Rename}, {"offset", FaultAction::PowerCut},
        };
        for (const auto& k : own)
            if (k.second != f.action && Seen(k.first)) return Refuse(Seen(k.first));
        if (opened && Seen("request")) return Refuse(opened);
        if (opened && f.hasController) return Refuse(Seen("controller"));
        // The loop above has refused an offset for any action but PowerCut, and such a fault must
        // have named its request, so f.request comes from the text here.
        if (f.hasOffset && f.request != emu::REQ_ERASE_SROM && f.request != emu::REQ_WRITE_SROM)
            return Refuse(Seen("offset"));
        if (f.hasController && f.request == emu::REQ_FIND_DEVICE) return Refuse(header);
        // Unused places stay null and are skipped when the needed keys are looked up.
        const char* needs[2] = {nullptr, nullptr};
        std::vector<emu::Request> applies; // none: any request
        switch (f.action) {
        case FaultAction::Refuse: needs[0] = "error"; break;
        case FaultAction::Status:
            needs[0] = "word";
            applies = {emu::REQ_READ_STATUS, emu::REQ_WRITE_STATUS};
            break;
        case FaultAction::Short:
            needs[0] = "bytes";
            applies = {emu::REQ_READ_SROM};
            break;
        case FaultAction::Hang: applies = {emu::REQ_READ_SROM, emu::REQ_WRITE_SROM, emu::REQ_ERASE_SROM}; break;
        case FaultAction::Result:
            needs[0] = "code";
            applies = {emu::REQ_WRITE_SROM};
            break;
        case FaultAction::Signal: needs[0] = "signal"; break;
        case FaultAction::Count:
            needs[0] = "found";
            applies = {emu::REQ_FIND_DEVICE};
            break;
        case FaultAction::Rename: needs[0] = "from", needs[1] = "to"; break;
        case FaultAction::PowerCut: break;
        }
        for (const char* k : needs)
            if (k && !Seen(k)) return Refuse(header);
        // An empty list fits any request, which also covers a fault that has "opened" in place of
        // a request.
        bool fits = applies.empty();
        for (emu::Request r : applies) fits = fits || r == f.request;
        // Refuse runs only when nothing fits, so an accepted fault leaves e.line alone.
        return fits || Refuse(header);
    }

    bool Finish()
    {
        // The checks read seen, so it is cleared only after them. Clearing it lets the next
        // section use the same keys again.
        if (section == Section::Controller && !FinishController()) return false;
        if (section == Section::Fault && !FinishFault()) return false;
        seen.clear();
        return true;
    }

    bool Line(const std::string& raw)
    {
        // Runs over the raw line, so a control character is refused even inside a comment.
        for (size_t i = 0; i < raw.size(); ++i) {
            // Unsigned, so bytes from 0x80 up count as text and not as negative values below 0x20.
            const unsigned char c = static_cast<unsigned char>(raw[i]);
            const bool text = (c >= 0x20 && c != 0x7F) || c == '\t' || (c == '\r' && i + 1 == raw.size());
            if (!text) return Refuse(line);
        }
        // A '#' starts a comment wherever it stands, also within a value; without one, npos keeps
        // the whole line.
        const std::string content = Trim(raw.substr(0, raw.find('#')));
        if (content.empty()) return true;
        if (content[0] == '[') {
            // Also refuses a lone "[", so at least two characters remain and the size - 2 below
            // cannot wrap. This test precedes Finish: a header without its bracket is reported
            // ahead of faults in the section above it.
            if (content.back() != ']') return Refuse(line);
            // The previous section is judged before this header's name, and while header still
            // holds that section's line; an unknown name below is therefore reported only if the
            // section above was complete.
            if (!Finish()) return false;
            const std::string name = Trim(content.substr(1, content.size() - 2));
            header = line;
            if (name == "emulator") {
                if (emulatorSeen) return Refuse(line);
                emulatorSeen = true;
                section = Section::Emulator;
            } else if (name == "controller") {
                e.config.controllers.emplace_back();
                e.config.controllers.back().line = line;
                section = Section::Controller;
            } else if (name == "fault") {
                e.config.faults.emplace_back();
                e.config.faults.back().line = line;
                section = Section::Fault;
            } else {
                return Refuse(line);
            }
            return true;
        }
        // Splits at the first '=', so a value may contain more of them. A line without one gets an
        // empty key and is refused.
        const size_t eq = content.find('=');
        const std::string key = eq == std::string::npos ? "" : Trim(content.substr(0, eq));
        if (key.empty() || section == Section::None) return Refuse(line);
        const std::string value = Trim(content.substr(eq + 1));
        // A repeated key is refused at its second line.
        if (!KnownKey(key) || Seen(key.c_str())) return Refuse(line);
        const bool ok = section == Section::Emulator     ? EmulatorKey(key, value)
                        : section == Section::Controller ? ControllerKey(key, value)
                                                         : FaultKey(key, value);
        if (!ok) return Refuse(line);
        seen[key] = line;
        return true;
    }

    // The trace and the backing files, in line order: none the configuration
    // itself, none another of them.
    bool DistinctFiles(const std::string& configPath)
    {
        // FinishController has made sure that each controller has a backing file, so only the
        // trace can be absent.
        std::vector<std::pair<int, std::string>> files;
        if (!e.config.trace.empty()) files.emplace_back(e.config.traceLine, e.config.trace);
        for (const ControllerConfig& c : e.config.controllers) files.emplace_back(c.flashFileLine, c.flashFile);
        // Sections may come in any order, so the trace can stand below a backing file. Sorting by
        // line makes the later of two clashing files the one refused.
        std::stable_sort(files.begin(), files.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const FileId self = IdOf(configPath);
        std::vector<FileId> before;
        for (const auto& f : files) {
            const FileId id = IdOf(f.second);
            if (id == self) return Refuse(f.first);
            // Compares identities, not spellings, so two names that lead to one file clash.
            for (const FileId& other : before)
                if (id == other) return Refuse(f.first);
            before.push_back(id);
        }
        return true;
    }
};

Expected Model(const std::string& text, const std::string& path)
{
    ModelParser p;
    p.e.config.path = path;
    // For a path without a slash, npos + 1 wraps to 0 and dir is empty.
    p.dir = path.substr(0, path.rfind('/') + 1);
    // A last line without a newline is still read, while a final newline starts no further line.
    // Empty text runs no line at all.
    for (size_t pos = 0; pos < text.size();) {
        const size_t nl = text.find('\n', pos);
        const std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        ++p.line;
        if (!p.Line(raw)) return p.e;
    }
    // No header follows the last section, so it has to be closed here.
    if (!p.Finish()) return p.e;
    // Files are compared only after the whole text has passed, so any error in the grammar takes
    // precedence over a clash.
    p.e.accepted = p.DistinctFiles(path);
    return p.e;
}

// ---------------------------------------------------------------------------
// The comparison.
// ---------------------------------------------------------------------------
void CheckAccepted(const EmuConfig& got, const EmuConfig& want)
{
    FUZZ_CHECK(got.virtualTime == want.virtualTime && got.nodePresent == want.nodePresent);
    FUZZ_CHECK(got.trace == want.trace && (want.trace.empty() || got.traceLine == want.traceLine));
    FUZZ_CHECK(got.busyPolls == want.busyPolls && got.timing == want.timing);
    FUZZ_CHECK(got.resultDelay == want.resultDelay && got.strict == want.strict);
    // The sizes must agree before the loop indexes both vectors.
    FUZZ_CHECK(got.controllers.size() == want.controllers.size());
    for (size_t i = 0; i < want.controllers.size(); ++i) {
        const ControllerConfig& g = got.controllers[i];
        const ControllerConfig& w = want.controllers[i];
        FUZZ_CHECK(g.line == w.line && g.address == w.address && g.vendor == w.vendor && g.device == w.device);
        FUZZ_CHECK(g.revision == w.revision && g.identifies == w.identifies && g.flashId == w.flashId);
        FUZZ_CHECK(g.flashSize == w.flashSize && g.flashFile == w.flashFile && g.flashFileLine == w.flashFileLine);
        FUZZ_CHECK(g.presentFrom == w.presentFrom && g.presentUntil == w.presentUntil);
        FUZZ_CHECK(g.readClockHz == w.readClockHz && g.pageProgramUs == w.pageProgramUs);
        FUZZ_CHECK(g.sectorEraseMs == w.sectorEraseMs && g.chipEraseMs == w.chipEraseMs);
    }
    FUZZ_CHECK(got.faults.size() == want.faults.size());
    for (size_t i = 0; i < want.faults.size(); ++i) {
        const FaultConfig& g = got.faults[i];
        const FaultConfig& w = want.faults[i];
        FUZZ_CHECK(g.line == w.line && g.request == w.request && g.call == w.call);
        // The address counts only where the fault names a controller.
        FUZZ_CHECK(g.hasController == w.hasController && (!w.hasController || g.controller == w.controller));
        FUZZ_CHECK(g.action == w.action && g.error == w.error && g.word == w.word && g.bytes == w.bytes);
        FUZZ_CHECK(g.code == w.code && g.signal == w.signal && g.interrupt == w.interrupt && g.found == w.found);
        FUZZ_CHECK(g.from == w.from && g.to == w.to && g.opened == w.opened);
        FUZZ_CHECK(g.hasOffset == w.hasOffset && g.offset == w.offset);
    }
}

// One message "xhc410emu: <file>:<line>: <what>" for the line the model names.
void CheckRefusal(const std::string& message, int line)
{
    const std::string where = "xhc410emu: " + g_configPath + ":";
    FUZZ_CHECK(message.compare(0, where.size(), where) == 0);
    // The only newline is the last character, so there is exactly one message. An empty message
    // would satisfy this through wrap-around, but the prefix check above has excluded it.
    FUZZ_CHECK(message.find('\n') == message.size() - 1);
    char* end = nullptr;
    const long got = std::strtol(message.c_str() + where.size(), &end, 10);
    // end stands just past the digits; requiring ": " there refuses a number with anything
    // attached and a message with no number.
    FUZZ_CHECK(got == line && std::strncmp(end, ": ", 2) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built with the explicit size, so zero bytes in the input stay part of the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    g_configPath = fuzz::WriteFile("emu.conf", text);

    // The parser's messages go to the stream stderr names; catch them there
    // (the sanitizers and libFuzzer write to the descriptor, not through it).
    char* captured = nullptr;
    size_t capturedSize = 0;
    FILE* capture = open_memstream(&captured, &capturedSize);
    FUZZ_CHECK(capture != nullptr);
    FILE* const saved = stderr;
    // glibc lets stderr be assigned, which redirects the stdio messages without touching
    // descriptor 2.
    stderr = capture;
    g_opens = 0;
    EmuConfig config;
    const bool accepted = emu::LoadConfig(g_configPath.c_str(), config);
    // Restored before any check, so stdio output from here on goes to the real stream.
    stderr = saved;
    // Closing completes the buffer and its size, so both are read only afterwards; the buffer then
    // belongs to this function and is freed below.
    std::fclose(capture);
    const std::string message(captured, capturedSize);
    std::free(captured);

    // Holds for refused configurations too: the file is opened once whatever its text.
    FUZZ_CHECK(g_opens == 1);
    FUZZ_CHECK(config.path == g_configPath);
    const Expected want = Model(text, g_configPath);
    FUZZ_CHECK(accepted == want.accepted);
    if (accepted) {
        // An accepted configuration must also be a silent one.
        FUZZ_CHECK(message.empty());
        CheckAccepted(config, want.config);
    } else {
        CheckRefusal(message, want.line);
    }
    return 0;
}
