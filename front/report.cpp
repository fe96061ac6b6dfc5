// The run's report: the notes the commands make, and the JSON document they
// give at the end of the run.
#include "report.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "console.h"
#include "exit_codes.h"
#include "firmware.h"
#include "json_text.h"
#include "log.h"
#include "output_files.h"
#include "pci_address.h"
#include "polling.h"
#include "run_guard.h"
#include "srom_catalog.h"
#include "target.h"

#ifndef XHC_PROJECT_VERSION
#error "XHC_PROJECT_VERSION names the program's version"
#endif

namespace {

// The format of the document; a change that a reader must know of counts it up.
constexpr int kReportFormat = 1;

enum class Check : uint8_t { None, Equal, Differs, Failed };

// What the run noted of one controller.
struct ControllerNote {
    uint16_t addr;
    uint8_t variant;
    uint8_t revision;
    bool flashKnown;
    uint32_t productID;
    int row; // its catalogue row
    StepOutcome erase;
    StepOutcome write;
    bool writeChecked;
    uint32_t writeCode;
    bool readBack;
    bool readBackSame;
    uint32_t firstDifference;
    Check verify;
    bool dumped;
    uint32_t dumpBytes;
    bool stored;
    bool storedDamaged;
    _XHC_DEVICE_INFO storedInfo;
};

struct ImageNote {
    bool built;
    uint32_t size;
    _XHC_FW_FILE_INFO fw;
    _XHC_IMAGE_INFO info;
};

struct RunNotes {
    int argc = 0;
    char** argv = nullptr;
    const char* command = "";
    ImageNote images[kVariantCount] = {};
    ControllerNote* controllers = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    bool lost = false; // a note could not be kept: the report cannot be whole
};

RunNotes g_Notes;

bool Reporting() { return (g_Command.Flags & OPT_REPORT) != 0; }

// The controller the notes are about, or null.
ControllerNote* Current()
{
    return Reporting() && g_Notes.count ? &g_Notes.controllers[g_Notes.count - 1] : nullptr;
}

// A name given on the command line, null when it was not.
const char* Given(const char* name) { return name[0] ? name : nullptr; }

// ---------------------------------------------------------------------------
// The document's parts.
// ---------------------------------------------------------------------------
const char* ChipName(int variant) { return variant == 0 ? "TZ4410" : "TZ4420"; }

void AddressString(uint16_t addr, char* text, size_t size)
{
    std::snprintf(text, size, "%02X-%02X-%02X", PciBus(addr), PciDevice(addr), PciFunction(addr));
}

void WriteArguments(JsonText& j)
{
    Key(j, "arguments");
    Open(j, "[");
    for (int i = 1; i < g_Notes.argc; ++i) {
        Next(j);
        String(j, g_Notes.argv[i] ? g_Notes.argv[i] : "");
    }
    Close(j, "]");
}

void WriteOptions(JsonText& j)
{
    const uint32_t flags = g_Command.Flags;
    Key(j, "options");
    Open(j, "{");
    const uint32_t type = g_Command.SRomType;
    if (type == kSRomTypeNone) {
        MemberNull(j, "srom");
    } else if (type == kSRomTypeQuery) {
        MemberString(j, "srom", "?");
    } else {
        MemberNumber(j, "srom", type == kSRomTypeFor255 ? 255 : type);
    }
    if (flags & OPT_ADDRESS) {
        char address[16];
        AddressString(g_Command.DevAddr, address, sizeof address);
        MemberString(j, "address", address);
    } else {
        MemberNull(j, "address");
    }
    MemberBool(j, "erase", (flags & CMD_ERASE) != 0);
    MemberBool(j, "no_erase", (flags & OPT_NOERASE) != 0);
    MemberBool(j, "dry_run", (flags & OPT_DRYRUN) != 0);
    MemberBool(j, "skip_same", (flags & OPT_SKIPSAME) != 0);
    MemberString(j, "log", (flags & OPT_LOG) ? g_Command.LogFileName : nullptr);
    MemberString(j, "report", g_Command.ReportFileName);
    Close(j, "}");
}

void WriteFiles(JsonText& j)
{
    Key(j, "files");
    Open(j, "{");
    MemberString(j, "firmware", Given(g_Command.ImgFileName));
    MemberString(j, "configuration", Given(g_Command.CfgFileName));
    MemberString(j, "eui64", Given(g_Command.EuiFileName));
    MemberString(j, "dump", Given(g_Command.DumpFileName));
    Close(j, "}");
}

void WriteLooseValue(JsonText& j, const _XHC_LOOSE_VALUE& loose)
{
    Next(j);
    Open(j, "{");
    MemberString(j, "file", loose.File == XHC_FILE_CONFIG ? g_Command.CfgFileName : g_Command.EuiFileName);
    MemberNumber(j, "line", loose.Line);
    if (loose.File == XHC_FILE_CONFIG) {
        MemberString(j, "section", loose.Section);
        MemberNull(j, "eui64_byte");
    } else {
        MemberNull(j, "section");
        MemberNumber(j, "eui64_byte", loose.Byte);
    }
    MemberString(j, "text", loose.Text);
    MemberNumber(j, "value", loose.Value);
    Close(j, "}");
}

void WriteImage(JsonText& j, int variant, const ImageNote& image)
{
    const _XHC_IMAGE_INFO& info = image.info;
    Next(j);
    Open(j, "{");
    MemberString(j, "chip", ChipName(variant));
    MemberNumber(j, "bytes", image.size);
    Key(j, "firmware");
    Open(j, "{");
    MemberString(j, "file", g_Command.ImgFileName);
    MemberNumber(j, "bytes", image.fw.Size);
    char version[kVersionTextSize];
    FormatFwVersion(image.fw.Version[1], image.fw.Version[0], version);
    MemberString(j, "version", version);
    Close(j, "}");
    MemberNumber(j, "configuration_block_bytes", info.BlockSize);
    if (info.CfgUsed) {
        Key(j, "configuration");
        Open(j, "{");
        MemberString(j, "file", g_Command.CfgFileName);
        MemberNumber(j, "subsystem_vendor_id", info.SubSystemVendorID);
        MemberNumber(j, "subsystem_id", info.SubSystemID);
        MemberNumber(j, "phy_setting_12", info.Settings[0]);
        MemberNumber(j, "phy_setting_34", info.Settings[1]);
        MemberNumber(j, "port_setting", info.Settings[2]);
        MemberNumber(j, "chip_setting", info.Settings[3]);
        MemberBool(j, "fw_update_marker", info.FwUpdateMarker);
        Close(j, "}");
    } else {
        MemberNull(j, "configuration");
    }
    if (info.EuiUsed) {
        Key(j, "eui64");
        Open(j, "{");
        MemberString(j, "file", g_Command.EuiFileName);
        char eui[kEuiTextSize];
        FormatEui64(info.Eui64, eui);
        MemberString(j, "value", eui);
        Close(j, "}");
    } else {
        MemberNull(j, "eui64");
    }
    MemberNumber(j, "lenient_value_count", info.LooseCount);
    Key(j, "lenient_values");
    Open(j, "[");
    const uint32_t kept = info.LooseCount < kLooseValueMax ? info.LooseCount : kLooseValueMax;
    for (uint32_t n = 0; n < kept; ++n) WriteLooseValue(j, info.Loose[n]);
    Close(j, "]");
    Close(j, "}");
}

const char* OutcomeName(StepOutcome outcome)
{
    switch (outcome) { // every outcome, or the compiler says which one lacks its name
    case StepOutcome::NotReached: return nullptr;
    case StepOutcome::Done: return "done";
    case StepOutcome::Skipped: return "skipped";
    case StepOutcome::DryRun: return "dry_run";
    case StepOutcome::Failed: return "failed";
    }
    return nullptr;
}

const char* WriteCheckName(uint32_t code)
{
    if (code == kWriteVerified) return "verified";
    if (code == kWriteMismatch) return "mismatch";
    return "none";
}

const char* CheckName(Check check)
{
    switch (check) {
    case Check::None: return nullptr;
    case Check::Equal: return "equal";
    case Check::Differs: return "differs";
    case Check::Failed: return "failed";
    }
    return nullptr;
}

// The part's name as its catalogue line gives it, without the product ID.
void WriteFlash(JsonText& j, const ControllerNote& c)
{
    if (!c.flashKnown) {
        MemberNull(j, "flash");
        return;
    }
    Key(j, "flash");
    Open(j, "{");
    MemberNumber(j, "product_id", c.productID);
    MemberNumber(j, "type", g_SRomType[c.row].TypeNo);
    const char* line = g_SRomName[SromNameRow(c.productID)];
    while (*line == ' ') ++line;
    const char* comma = std::strchr(line, ',');
    Key(j, "name");
    String(j, line, comma ? static_cast<size_t>(comma - line) : std::strlen(line));
    Close(j, "}");
}

void WriteStored(JsonText& j, const ControllerNote& c)
{
    if (!c.stored) {
        MemberNull(j, "stored");
        return;
    }
    const _XHC_DEVICE_INFO& info = c.storedInfo;
    Key(j, "stored");
    Open(j, "{");
    MemberBool(j, "damaged_block", c.storedDamaged);
    Key(j, "slots");
    Open(j, "[");
    // As the listing shows them: the slots up to the first without firmware.
    for (int s = 0; s < 2 && !c.storedDamaged; ++s) {
        const uint8_t* fw = info.FwVersion[s];
        if (fw[0] == 0 && fw[1] == 0 && fw[2] == 0 && fw[3] == 0) break;
        Next(j);
        Open(j, "{");
        char version[kVersionTextSize];
        FormatFwVersion(fw[3], fw[2], version);
        MemberString(j, "firmware_version", version);
        MemberBool(j, "configuration", info.CfgExist[s] != 0);
        const bool cfg = info.CfgExist[s] != 0;
        if (cfg && info.SSVIDExist[s]) {
            MemberNumber(j, "subsystem_vendor_id", info.SubSystemVendorID[s]);
        } else {
            MemberNull(j, "subsystem_vendor_id");
        }
        if (cfg && info.SSIDExist[s]) {
            MemberNumber(j, "subsystem_id", info.SubSystemID[s]);
        } else {
            MemberNull(j, "subsystem_id");
        }
        if (cfg && info.Eui64Exist[s]) {
            char eui[kEuiTextSize];
            FormatEui64(info.Eui64[s], eui);
            MemberString(j, "eui64", eui);
        } else {
            MemberNull(j, "eui64");
        }
        Close(j, "}");
    }
    Close(j, "]");
    Close(j, "}");
}

void WriteController(JsonText& j, const ControllerNote& c)
{
    Next(j);
    Open(j, "{");
    char address[16];
    AddressString(c.addr, address, sizeof address);
    MemberString(j, "address", address);
    MemberString(j, "chip", ChipName(c.variant));
    MemberNumber(j, "revision", c.revision);
    WriteFlash(j, c);
    if (c.readBack) {
        Key(j, "read_back");
        Open(j, "{");
        MemberBool(j, "holds_image", c.readBackSame);
        if (c.readBackSame) {
            MemberNull(j, "first_difference");
        } else {
            MemberNumber(j, "first_difference", c.firstDifference);
        }
        Close(j, "}");
    } else {
        MemberNull(j, "read_back");
    }
    MemberString(j, "erase", OutcomeName(c.erase));
    MemberString(j, "write", OutcomeName(c.write));
    MemberString(j, "write_check", c.writeChecked ? WriteCheckName(c.writeCode) : nullptr);
    MemberString(j, "verify", CheckName(c.verify));
    if (c.dumped) {
        MemberNumber(j, "dump_bytes", c.dumpBytes);
    } else {
        MemberNull(j, "dump_bytes");
    }
    WriteStored(j, c);
    Close(j, "}");
}

const char* ExitMeaning(int code)
{
    for (const ExitCodeInfo& row : g_ExitCodeTable)
        if (row.code == code) return row.meaning;
    return nullptr;
}

void Compose(JsonText& j, int exitCode, int signal)
{
    Open(j, "{");
    MemberString(j, "report", "lx410FWxx");
    MemberNumber(j, "format", kReportFormat);
    MemberString(j, "program_version", XHC_PROJECT_VERSION);
    WriteArguments(j);
    MemberString(j, "command", g_Notes.command);
    WriteOptions(j);
    WriteFiles(j);
    Key(j, "images");
    Open(j, "[");
    for (int v = 0; v < kVariantCount; ++v)
        if (g_Notes.images[v].built) WriteImage(j, v, g_Notes.images[v]);
    Close(j, "]");
    Key(j, "controllers");
    Open(j, "[");
    for (size_t i = 0; i < g_Notes.count; ++i) WriteController(j, g_Notes.controllers[i]);
    Close(j, "]");
    MemberNumber(j, "exit_code", exitCode);
    MemberString(j, "exit_meaning", ExitMeaning(exitCode));
    if (signal) {
        MemberNumber(j, "signal", signal);
    } else {
        MemberNull(j, "signal");
    }
    Close(j, "}");
    Text(j, "\n");
}

// The name leads to a file this run reads or writes besides the report: the
// log, the dump, an input file or the driver's node.
bool NamesAFileOfTheRun(const char* name)
{
    struct stat report;
    if (::stat(name, &report) != 0) return false;
    if (IsOpenLog(report)) return true;
    const char* files[] = {g_Command.ImgFileName, g_Command.CfgFileName, g_Command.EuiFileName,
                           g_Command.DumpFileName, (g_Command.Flags & OPT_LOG) ? g_Command.LogFileName : "",
                           "./xhc410"};
    for (const char* file : files) {
        struct stat st;
        if (file[0] && ::stat(file, &st) == 0 && st.st_dev == report.st_dev && st.st_ino == report.st_ino)
            return true;
    }
    return false;
}

// Composes the report and writes it whole: the run's exit code.
int ComposeAndSave(int result)
{
    const bool interrupted = result == kResultInterrupted;
    // A run that failed keeps its own code; a report lost says so in a success.
    const auto failed = [result](int code) { return result == 0 ? code : result; };
    if (g_Notes.lost) return failed(kExitNoMemory); // said where the note was lost

    JsonText json;
    Compose(json, interrupted ? kExitGeneral : result, interrupted ? StoppingSignal() : 0);
    if (json.wanted) {
        Print("Memory allocate error = %ld\n", static_cast<long>(json.wanted));
        return failed(kExitNoMemory);
    }
    const char* name = g_Command.ReportFileName;
    const WholeFile saved = NamesAFileOfTheRun(name) ? WholeFile::OpenFailed : WriteWholeFile(name, json.data, json.size);
    switch (saved) {
    case WholeFile::Written: return result;
    case WholeFile::OpenFailed: Print("Report file open error: %s(wb) (%d)\n", name, -1); break;
    case WholeFile::WriteFailed: Print("Report file write error\n"); break;
    case WholeFile::Interrupted: return interrupted ? result : StopForSignal(false); // a FIFO nobody reads
    }
    return failed(kExitReport);
}

} // namespace

void ReportBegin(int argc, char** argv, const char* command)
{
    g_Notes.argc = argc;
    g_Notes.argv = argv;
    g_Notes.command = command;
}

void ReportController(uint16_t addr, int variant, unsigned revision)
{
    if (!Reporting() || g_Notes.lost) return;
    const ControllerNote* current = Current();
    if (current && current->addr == addr) return; // the one noted last, met again
    if (g_Notes.count == g_Notes.capacity) {
        const size_t capacity = g_Notes.capacity ? g_Notes.capacity * 2 : 4;
        const size_t bytes = capacity * sizeof(ControllerNote);
        auto* grown = static_cast<ControllerNote*>(std::realloc(g_Notes.controllers, bytes));
        if (!grown) {
            Print("Memory allocate error = %ld\n", static_cast<long>(bytes));
            g_Notes.lost = true;
            std::free(g_Notes.controllers);
            g_Notes.controllers = nullptr;
            g_Notes.count = 0;
            return;
        }
        g_Notes.controllers = grown;
        g_Notes.capacity = capacity;
    }
    ControllerNote& note = g_Notes.controllers[g_Notes.count++];
    std::memset(&note, 0, sizeof note);
    note.addr = addr;
    note.variant = static_cast<uint8_t>(variant);
    note.revision = static_cast<uint8_t>(revision);
}

void ReportFlash(uint32_t productID, int row)
{
    if (ControllerNote* c = Current()) {
        c->flashKnown = true;
        c->productID = productID;
        c->row = row;
    }
}

void ReportStepOutcome(ReportStep step, StepOutcome outcome)
{
    if (ControllerNote* c = Current()) (step == ReportStep::Erase ? c->erase : c->write) = outcome;
}

void ReportWriteCheck(uint32_t code)
{
    if (ControllerNote* c = Current()) {
        c->writeChecked = true;
        c->writeCode = code;
    }
}

void ReportReadBack(bool same, uint32_t firstDifference)
{
    if (ControllerNote* c = Current()) {
        c->readBack = true;
        c->readBackSame = same;
        c->firstDifference = firstDifference;
    }
}

void ReportVerify(int result)
{
    if (ControllerNote* c = Current())
        c->verify = result == 0 ? Check::Equal : result == kExitVerifyMismatch ? Check::Differs : Check::Failed;
}

void ReportDump(uint32_t bytes)
{
    if (ControllerNote* c = Current()) {
        c->dumped = true;
        c->dumpBytes = bytes;
    }
}

void ReportStored(bool damaged, const _XHC_DEVICE_INFO& info)
{
    if (ControllerNote* c = Current()) {
        c->stored = true;
        c->storedDamaged = damaged;
        c->storedInfo = info;
    }
}

void ReportImage(int variant, uint32_t size, const _XHC_FW_FILE_INFO& fw, const _XHC_IMAGE_INFO& image)
{
    if (!Reporting() || variant < 0 || variant >= kVariantCount) return;
    g_Notes.images[variant] = ImageNote{true, size, fw, image};
}

int WriteReport(int result)
{
    if (!Reporting()) return result;
    const int code = ComposeAndSave(result);
    std::free(g_Notes.controllers);
    g_Notes.controllers = nullptr;
    g_Notes.count = g_Notes.capacity = 0;
    return code;
}
