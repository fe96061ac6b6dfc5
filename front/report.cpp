// The run's report: the notes the commands make about each controller, and
// the JSON line each gives when it is done.
#include "report.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "command_line.h"
#include "console.h"
#include "exit_codes.h"
#include "firmware.h"
#include "json_text.h"
#include "log.h"
#include "output_files.h"
#include "pci_address.h"
#include "run_guard.h"
#include "sha256.h"
#include "srom_catalog.h"
#include "target.h"

#ifndef XHC_PROJECT_VERSION
#error "XHC_PROJECT_VERSION names the program's version"
#endif

namespace {

// What the run noted of the controller it works on.
struct ControllerNote {
    bool open; // a controller is noted and its line not yet written
    uint16_t addr;
    uint8_t variant;
    uint8_t revision;
    bool flashRead; // its part answered a product ID
    uint32_t productID;
    bool identified;
    uint32_t flashSize;
    bool alreadyPresent;
    bool slotsRead;
    bool slotsDamaged;
    _XHC_DEVICE_INFO slots;
    bool phaseRun[kReportPhases];
    int64_t phaseUs[kReportPhases];
};

// Kept per chip variant and untouched by ReportController, so an image built once serves the line
// of each later controller of that variant.
struct ImageNote {
    bool built;
    uint32_t size;
    char sha256[kSha256TextSize];
    _XHC_FW_FILE_INFO fw;
    _XHC_IMAGE_INFO info;
};

struct Report {
    int fd = -1;
    bool lost = false;        // a line could not be written: no more are
    bool writeFailed = false; // and it was a write that failed
    bool interrupted = false; // a stopping signal ended the wait of a FIFO
    int argc = 0;
    char** argv = nullptr;
    const char* command = "";
    ImageNote images[kVariantCount] = {};
    ControllerNote controller = {};
    int64_t since = 0;      // where the next line's time begins: the last line, or the command's start
    bool anyLine = false;   // a line was written
    int lastFailure = 0;    // the result of the last line that gave a failure
};

Report g_Report;

bool Reporting() { return g_Report.fd >= 0 && !g_Report.lost; }

// Null between controllers too: WriteLine clears open, so a note that comes after the line is
// dropped instead of reaching the next controller.
ControllerNote* Noted() { return Reporting() && g_Report.controller.open ? &g_Report.controller : nullptr; }

int64_t MonotonicUs()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// ---------------------------------------------------------------------------
// The line's parts.
// ---------------------------------------------------------------------------
const char* ChipName(int variant) { return variant == 0 ? "TZ4410" : "TZ4420"; }

// Callers evaluate value even when given is false, so its expression must be readable in that case
// as well.
void MemberNumberOrNull(JsonText& j, const char* key, bool given, long long value)
{
    if (given) {
        MemberNumber(j, key, value);
    } else {
        MemberNull(j, key);
    }
}

void WriteTime(JsonText& j)
{
    const time_t now = std::time(nullptr);
    struct tm utc = {};
    char text[32] = "";
    if (::gmtime_r(&now, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    MemberString(j, "time", text);
}

void WriteArguments(JsonText& j)
{
    Key(j, "arguments");
    Open(j, "[");
    for (int i = 1; i < g_Report.argc; ++i) {
        Next(j);
        String(j, g_Report.argv[i] ? g_Report.argv[i] : "");
    }
    Close(j, "]");
}

void WriteController(JsonText& j, const ControllerNote* c)
{
    if (!c) {
        MemberNull(j, "controller");
        return;
    }
    Key(j, "controller");
    Open(j, "{");
    char address[16];
    std::snprintf(address, sizeof address, "%02X-%02X-%02X", PciBus(c->addr), PciDevice(c->addr),
                  PciFunction(c->addr));
    MemberString(j, "address", address);
    MemberString(j, "variant", ChipName(c->variant));
    MemberNumber(j, "revision", c->revision);
    Close(j, "}");
}

// The part's name as its catalogue line gives it, before the product ID.
void WriteFlash(JsonText& j, const ControllerNote* c)
{
    if (!c || !c->flashRead) {
        MemberNull(j, "flash");
        return;
    }
    Key(j, "flash");
    Open(j, "{");
    MemberNumber(j, "product_id", c->productID);
    // The lookup ignores the low byte for family rows: 0x00C22010 finds row 2 through 0x00C22000.
    // Row 0 means no match, and its text names no part, hence the null.
    const int row = SromNameRow(c->productID);
    if (row == 0) {
        MemberNull(j, "name");
    } else {
        const char* line = g_SRomName[row];
        while (*line == ' ') ++line;
        // The catalogue lines are printf formats; cutting at the first comma also drops the
        // product ID conversion, so the name is passed with an explicit length.
        const char* comma = std::strchr(line, ',');
        Key(j, "name");
        String(j, line, comma ? static_cast<size_t>(comma - line) : std::strlen(line));
    }
    MemberNumberOrNull(j, "size", c->identified, c->flashSize);
    Close(j, "}");
}

void WriteLooseValue(JsonText& j, const _XHC_LOOSE_VALUE& loose)
{
    const bool config = loose.File == XHC_FILE_CONFIG;
    Next(j);
    Open(j, "{");
    MemberString(j, "file", config ? g_Command.CfgFileName : g_Command.EuiFileName);
    MemberNumber(j, "line", loose.Line);
    MemberString(j, "section", config ? loose.Section : nullptr);
    MemberNumberOrNull(j, "eui64_byte", !config, loose.Byte);
    MemberString(j, "text", loose.Text);
    MemberNumber(j, "value", loose.Value);
    Close(j, "}");
}

// The image built for the controller's variant; only the commands that build
// one note it.
void WriteImage(JsonText& j, const ControllerNote* c)
{
    // The variant noted by ReportController is the index here, so callers must keep it from 0 to
    // kVariantCount - 1.
    const ImageNote* image = c ? &g_Report.images[c->variant] : nullptr;
    if (!image || !image->built) {
        MemberNull(j, "image");
        return;
    }
    const _XHC_IMAGE_INFO& info = image->info;
    Key(j, "image");
    Open(j, "{");
    MemberNumber(j, "size", image->size);
    MemberString(j, "sha256", image->sha256);
    char text[kFormattedTextSize];
    FormatFwVersion(image->fw.Version[1], image->fw.Version[0], text);
    MemberString(j, "firmware_version", text);
    MemberNumber(j, "firmware_size", image->fw.Size);
    MemberNumberOrNull(j, "subsystem_vendor_id", info.CfgUsed, info.SubSystemVendorID);
    MemberNumberOrNull(j, "subsystem_id", info.CfgUsed, info.SubSystemID);
    if (info.EuiUsed) {
        FormatEui64(info.Eui64, text);
        MemberString(j, "eui64", text);
    } else {
        MemberNull(j, "eui64");
    }
    if (info.CfgUsed) {
        Key(j, "settings");
        Open(j, "{");
        MemberNumber(j, "phy_setting_12", info.Settings[0]);
        MemberNumber(j, "phy_setting_34", info.Settings[1]);
        MemberNumber(j, "port_setting", info.Settings[2]);
        MemberNumber(j, "chip_setting", info.Settings[3]);
        Close(j, "}");
    } else {
        MemberNull(j, "settings");
    }
    MemberBool(j, "update_marker", info.FwUpdateMarker);
    Key(j, "lenient_values");
    Open(j, "[");
    // LooseCount may exceed the entries kept: the list stops at kLooseValueMax while
    // lenient_value_count gives the full number.
    const uint32_t kept = info.LooseCount < kLooseValueMax ? info.LooseCount : kLooseValueMax;
    for (uint32_t n = 0; n < kept; ++n) WriteLooseValue(j, info.Loose[n]);
    Close(j, "]");
    MemberNumber(j, "lenient_value_count", info.LooseCount);
    Close(j, "}");
}

// Each image slot as the listing shows it: a slot after one without firmware
// shows nothing, and counts as empty.
void WriteSlots(JsonText& j, const ControllerNote* c)
{
    if (!c || !c->slotsRead) {
        MemberNull(j, "slots");
        return;
    }
    const _XHC_DEVICE_INFO& info = c->slots;
    Key(j, "slots");
    Open(j, "[");
    bool shown = !c->slotsDamaged;
    for (int s = 0; s < 2; ++s) {
        // Once false, shown stays false: with slot 0 empty, slot 1 is reported empty even if it
        // holds firmware. A damaged block starts it false, so SlotHoldsFirmware is not called at
        // all.
        shown = shown && SlotHoldsFirmware(info, s);
        const bool cfg = shown && info.CfgExist[s] != 0;
        Next(j);
        Open(j, "{");
        MemberNumber(j, "slot", s);
        MemberString(j, "state", c->slotsDamaged ? "damaged" : shown ? "image" : "empty");
        char text[kFormattedTextSize];
        const uint8_t* fw = info.FwVersion[s];
        FormatFwVersion(fw[3], fw[2], text);
        MemberString(j, "firmware_version", shown ? text : nullptr);
        MemberBool(j, "configuration", cfg);
        MemberNumberOrNull(j, "subsystem_vendor_id", cfg && info.SSVIDExist[s], info.SubSystemVendorID[s]);
        MemberNumberOrNull(j, "subsystem_id", cfg && info.SSIDExist[s], info.SubSystemID[s]);
        FormatEui64(info.Eui64[s], text);
        MemberString(j, "eui64", cfg && info.Eui64Exist[s] ? text : nullptr);
        Close(j, "}");
    }
    Close(j, "]");
}

const ExitCodeInfo* ExitRow(int code)
{
    for (const ExitCodeInfo& row : g_ExitCodeTable)
        if (row.code == code) return &row;
    return nullptr;
}

void WriteResult(JsonText& j, int result)
{
    // kResultInterrupted is INT_MIN and no exit code, so it is written as kExitGeneral, with the
    // signal number telling the two apart.
    const bool interrupted = result == kResultInterrupted;
    const int code = interrupted ? kExitGeneral : result; // as the log has it
    const ExitCodeInfo* row = ExitRow(code);
    Key(j, "result");
    Open(j, "{");
    MemberNumber(j, "exit_code", code);
    MemberString(j, "name", row ? row->name : nullptr);
    // WriteLine forgets the printed lines after composing each report line, so this message was
    // printed since the previous one.
    const char* message = LastPrintedLine();
    MemberString(j, "message", message[0] ? message : nullptr);
    MemberNumberOrNull(j, "signal", interrupted, StoppingSignal());
    Close(j, "}");
}

void WriteMilliseconds(JsonText& j, const ControllerNote* c, int64_t now)
{
    // Indexed by ReportPhase, so the names must keep the order of that enum, and a new phase needs
    // a name here and a higher kReportPhases.
    static const char* const kNames[kReportPhases] = {"erase", "write", "result_wait", "read"};
    Key(j, "milliseconds");
    Open(j, "{");
    for (int p = 0; p < kReportPhases; ++p)
        MemberNumberOrNull(j, kNames[p], c && c->phaseRun[p], c ? c->phaseUs[p] / 1000 : 0);
    // Measured from the previous line and not summed from the phases, so it also covers the work
    // between them. The divisions drop fractions: 1,999 us gives 1.
    MemberNumber(j, "total", (now - g_Report.since) / 1000);
    Close(j, "}");
}

// With c null the same members are still written, as null or false where they depend on it, so
// each line has the same top-level shape.
void Compose(JsonText& j, const ControllerNote* c, int result, int64_t now)
{
    Open(j, "{");
    WriteTime(j);
    MemberString(j, "program", "lx410FWxx");
    MemberString(j, "version", XHC_PROJECT_VERSION);
    MemberString(j, "command", g_Report.command);
    WriteArguments(j);
    MemberBool(j, "dry_run", (g_Command.Flags & OPT_DRYRUN) != 0);
    WriteController(j, c);
    WriteFlash(j, c);
    WriteImage(j, c);
    MemberBool(j, "skipped", c && c->alreadyPresent);
    WriteSlots(j, c);
    WriteResult(j, result);
    WriteMilliseconds(j, c, now);
    Close(j, "}");
    Text(j, "\n");
}

// The line of that controller (null: none) with result, in one write; after
// a line that cannot be written, none is.
void WriteLine(const ControllerNote* c, int result)
{
    // One reading both ends this line's total and starts the next one's, so no time falls between
    // two lines.
    const int64_t now = MonotonicUs();
    JsonText json;
    Compose(json, c, result, now);
    // Cleared before a failure can return, so ReportRunEnd does not give this controller a second
    // line. Composing has to come first, since it reads the note and the last printed line.
    g_Report.controller.open = false;
    g_Report.since = now;
    g_Report.anyLine = true;
    if (result != 0) g_Report.lastFailure = result;
    ForgetPrintedLines();
    if (json.wanted) {
        Print("Memory allocate error = %ld\n", static_cast<long>(json.wanted));
        g_Report.lost = true;
        return;
    }
    const WholeFile written = AppendBytes(g_Report.fd, json.data, json.size);
    if (written == WholeFile::Written) return;
    // A failed append may have left part of a line, so nothing more is added behind it. The two
    // causes are kept apart because ReportRunEnd prints a message for a write error but changes
    // the result for an interrupted wait.
    g_Report.lost = true;
    if (written == WholeFile::Interrupted) {
        g_Report.interrupted = true;
    } else {
        g_Report.writeFailed = true;
    }
}

// The file st describes is one this run reads or writes besides the report:
// the log it has open, an input file or the driver's node.
bool IsAFileOfTheRun(const struct stat& report)
{
    if (IsOpenLog(report)) return true;
    const char* files[] = {g_Command.ImgFileName, g_Command.CfgFileName, g_Command.EuiFileName, "./xhc410"};
    for (const char* file : files) {
        // Empty names are skipped, and a file that cannot be examined counts as no match. stat
        // follows symbolic links, so a link is compared by its target.
        struct stat st;
        if (file[0] && ::stat(file, &st) == 0 && SameFile(st, report)) return true;
    }
    return false;
}

} // namespace

void OpenReport(int argc, char** argv, const char* command)
{
    const char* name = g_Command.ReportFileName;
    int fd = OpenAppendDescriptor(name);
    struct stat st;
    // The check uses the open descriptor, not the name, so it judges the very file that would be
    // written. On refusal g_Report.fd stays -1 and the notes that follow do nothing.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || IsAFileOfTheRun(st))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        Print("Report file open error: %s (%d)\n", name, -1);
        return;
    }
    g_Report.fd = fd;
    g_Report.argc = argc;
    // Only the pointers are kept, and each line reads them again, so argv and command must stay
    // valid until ReportRunEnd.
    g_Report.argv = argv;
    g_Report.command = command;
    g_Report.since = MonotonicUs();
    KeepPrintedLines(true);
    ForgetPrintedLines();
}

bool IsOpenReport(const struct stat& st)
{
    struct stat report;
    return g_Report.fd >= 0 && ::fstat(g_Report.fd, &report) == 0 && SameFile(report, st);
}

void ReportController(uint16_t addr, int variant, unsigned revision)
{
    if (!Reporting()) return;
    ControllerNote& c = g_Report.controller;
    // Replaces the previous note without writing it, so ReportControllerDone must come first.
    // Zeroing also resets phaseUs, to which PhaseEnd adds; the struct must remain plain data for
    // memset.
    std::memset(&c, 0, sizeof c);
    c.open = true;
    c.addr = addr;
    c.variant = static_cast<uint8_t>(variant);
    c.revision = static_cast<uint8_t>(revision);
}

void ReportFlash(uint32_t productID, bool identified)
{
    // GetSromInfo calls this after trying to set the part's parameters, so identified is false
    // both for an ID without a matching row and for a failed setting.
    if (ControllerNote* c = Noted()) {
        c->flashRead = true;
        c->productID = productID;
        c->identified = identified;
        c->flashSize = identified ? FlashReadSize() : 0;
    }
}

void ReportImage(int variant, const uint8_t* image, uint32_t size, const _XHC_FW_FILE_INFO& fw,
                 const _XHC_IMAGE_INFO& info)
{
    // Needs no noted controller, so an image can be noted before the first one. A second image for
    // the same variant replaces the first.
    if (!Reporting() || variant < 0 || variant >= kVariantCount) return;
    ImageNote& note = g_Report.images[variant];
    note.built = true;
    note.size = size;
    Sha256Text(image, size, note.sha256);
    note.fw = fw;
    note.info = info;
}

void ReportAlreadyPresent()
{
    if (ControllerNote* c = Noted()) c->alreadyPresent = true;
}

void ReportSlots(bool damaged, const _XHC_DEVICE_INFO& info)
{
    if (ControllerNote* c = Noted()) {
        c->slotsRead = true;
        c->slotsDamaged = damaged;
        c->slots = info;
    }
}

int64_t PhaseStart() { return Reporting() ? MonotonicUs() : 0; }

void PhaseEnd(ReportPhase phase, int64_t start)
{
    if (ControllerNote* c = Noted()) {
        const int p = static_cast<int>(phase);
        c->phaseRun[p] = true;
        // Adds up, so a phase run in parts gives its sum: 300,000 and 200,000 us become 500 ms.
        // start must come from a PhaseStart made with the report open, since its 0 would count the
        // whole clock.
        c->phaseUs[p] += MonotonicUs() - start;
    }
}

void ReportControllerDone(int result)
{
    if (const ControllerNote* c = Noted()) WriteLine(c, result);
}

int ReportRunEnd(int result)
{
    if (g_Report.fd < 0) return result;
    if (const ControllerNote* c = Noted()) {
        WriteLine(c, result);
    } else if (Reporting() && (!g_Report.anyLine || (result != 0 && result != g_Report.lastFailure))) {
        // Reached when no line was written, or when the run fails with a result other than the
        // last failure given. After a line with 3, an end with 4 adds this line, while 3 or 0 adds
        // nothing.
        WriteLine(nullptr, result);
    }
    // Closing can report a delayed write error; after a lost line the outcome is already recorded,
    // so it is not counted again.
    if (::close(g_Report.fd) != 0 && !g_Report.lost) g_Report.writeFailed = true;
    g_Report.fd = -1;
    KeepPrintedLines(false);
    if (g_Report.writeFailed) Print("Report file write error\n");
    // The one case that changes the result: a signal ended the wait of the report's FIFO, and
    // StopForSignal prints its message here. A run already interrupted keeps its result without
    // this call.
    if (g_Report.interrupted && result != kResultInterrupted) return StopForSignal(false);
    return result;
}
