// Shared declarations of the serial ROM utility lx410FWxx: the command record,
// the catalogue, target selection, the commands and their helpers.
#pragma once

#include <cstdint>

#include "exit_codes.h"
#include "owners.h"
#include "pci_address.h"
#include "xhc410w.h"

// ---------------------------------------------------------------------------
// Command record (filled once by CheckCommandLine).
// ---------------------------------------------------------------------------
constexpr uint32_t CMD_WRITE = 0x1;
constexpr uint32_t CMD_ERASE = 0x2;
constexpr uint32_t CMD_DUMP = 0x40;
constexpr uint32_t CMD_VERIFY = 0x100;
constexpr uint32_t CMD_WRITEALL = 0x200;
constexpr uint32_t CMD_ENUM = 0x1000;
constexpr uint32_t CMD_HELP = 0x4000;
constexpr uint32_t OPT_ADDRESS = 0x10000;
constexpr uint32_t OPT_NOERASE = 0x40000;
constexpr uint32_t OPT_SROM = 0x2000000;
constexpr uint32_t OPT_LOG = 0x8000000;

// The commands proper: one of them makes a run do work on a controller.
constexpr uint32_t kAnyCommand = CMD_WRITE | CMD_ERASE | CMD_DUMP | CMD_VERIFY | CMD_WRITEALL;
// The command bits an erase step receives from the write commands.
constexpr uint32_t kEraseStepMask = 0x23D;

constexpr int kMaxFileName = 260; // buffer size: at most 259 characters

// Serial ROM type numbers besides 0 to 19, which "/srom" stores as given.
constexpr uint32_t kSRomTypeNone = 20;   // no "/srom" option
constexpr uint32_t kSRomTypeFor255 = 21; // "/srom 255": a description row, no catalogued part
constexpr uint32_t kSRomTypeQuery = 23;  // "/srom ?"

struct _COMMAND_INFO {
    uint32_t Flags;
    char ImgFileName[kMaxFileName];
    char CfgFileName[kMaxFileName];
    char EuiFileName[kMaxFileName];
    char LogFileName[kMaxFileName];
    char DumpFileName[kMaxFileName];
    uint16_t DevAddr;
    uint32_t SRomType;
};

extern _COMMAND_INFO g_Command;

// Case-insensitive comparison of two whole strings; 0 when equal.
int STRICMP(const char* a, const char* b);
// Parses the argument vector into g_Command; 0, or an exit code after its message.
int CheckCommandLine(int argc, char** argv);

// ---------------------------------------------------------------------------
// Program name, command line and the translation of library statuses.
// ---------------------------------------------------------------------------
constexpr int kAppNameSize = 256;     // at most 255 characters
constexpr int kCommandLineSize = 520; // at most 519 characters, newline included

extern char g_AppName[kAppNameSize];
extern char g_CommandLine[kCommandLineSize];

// Copies the program name and joins the whole command line, both bounded.
void RecordCommandLine(int argc, char** argv);

// Library status -> exit code.
struct StatusConvRow {
    int status;
    int exitCode;
};
extern const StatusConvRow g_StatusConvTable[25];
int ConvertStatus(int status);

// Full help (full != 0) or the synopsis with the short examples.
int Usage(int noSynopsis, int full);

// ---------------------------------------------------------------------------
// Serial ROM catalogue and identification.
// ---------------------------------------------------------------------------
struct _SROM_TYPE_ENTRY {
    uint32_t TypeNo;
    uint32_t RomParam;
    uint32_t ProductID;
};

constexpr int kSRomInfoRows = 22; // type numbers 0 to 21
constexpr int kSRomTypeRows = 20;

extern _XHC_SROM_INFO g_SRomInfo[kSRomInfoRows];
extern const _SROM_TYPE_ENTRY g_SRomType[kSRomTypeRows];
extern const char* const g_SRomName[kSRomTypeRows];
extern uint32_t g_setSromParam;

constexpr int kNoCatalogueRow = -1;

// Catalogue row whose part matches the product ID under the given serial ROM
// type number, or kNoCatalogueRow when there is none.
int MatchSromType(uint32_t productID, uint32_t sromType);
// Catalogue row whose name line describes the product ID (0 = unknown part).
int SromNameRow(uint32_t productID);
// Identifies the open controller's flash and hands it the part's ROM parameter.
int GetSromInfo(uint16_t devAddr, bool print);

// Flash size code of the ROM parameter set by the last identification.
inline uint32_t FlashSizeCode() { return (g_setSromParam >> 4) & 3; }
// Image size of the selected serial ROM type, at most 0x8000 bytes.
uint32_t SelectedRomSize();
// The g_SRomInfo row of the selected type (all-zero record for "/srom ?").
_XHC_SROM_INFO* SelectedRomInfo();

// ---------------------------------------------------------------------------
// Controller discovery and target selection.
// ---------------------------------------------------------------------------
constexpr int kVariantCount = 2;
constexpr unsigned char kNoFwRevision = 255;

// Chip revisions this tool supports, for either variant. A controller of a
// later revision is not taken for one of ours at all.
constexpr int kMinChipRevision = 2;
constexpr int kMaxChipRevision = 3;
inline bool IsSupportedRevision(unsigned r) { return r >= kMinChipRevision && r <= kMaxChipRevision; }
inline bool IsUnknownRevision(unsigned r) { return r > kMaxChipRevision; }
// The revisions the notes name for each variant; a firmware suits a variant
// when its major version is one of these.
constexpr int kTz4410Revisions[2] = {2, 3};
constexpr int kTz4420Revision = 2;

extern _XHC_PCIDEV_INFO* g_DevInfo;
extern int g_FindNum;
extern int g_DevInfoOffset;
extern int g_SelDev;
constexpr int kNoTarget = -1; // g_SelDev when no target is selected
extern uint16_t g_DevAddr;

// One search pass for the variant in g_findDevFlag, appended to g_DevInfo.
int FindDevice();
void FreeDeviceList();

// One controller met by the walk over both chip variants.
struct WalkStep {
    int index;   // its entry in g_DevInfo
    int variant; // its chip variant, also in g_findDevFlag
    int total;   // controllers found so far, its own variant's included
};
// A visit returns 0 to go on, kWalkStop to end the walk there with success,
// or an exit code to end it with that code.
constexpr int kWalkStop = 1;
using ControllerVisit = int (*)(const WalkStep& step, void* context);
// Searches the TZ4410s, then the TZ4420s, and visits every controller found
// in list order. 0 when the walk went through or was stopped; otherwise the
// exit code of a search or a visit, or kExitNoDevice after "Device not
// found!" when neither variant is present.
int WalkControllers(ControllerVisit visit, void* context);

int DeviceOpen(unsigned char fwRevision);
int DeviceClose(unsigned short devAddr);
// Opens the controller at addr in the serial ROM mode with that description
// (null: none); 0, or kExitGeneral after "Can't open device! (%d)".
int OpenController(uint16_t addr, _XHC_SROM_INFO* record, unsigned revision);

// prefix, then "Bus:0x%02X Device:0x%02X Function:0x%02X" and a newline.
void PrintAddressLine(const char* prefix, uint16_t addr);
// "This Device is TZ4410(Revision %d)." or the TZ4420 line, by variant.
void PrintVariantLine(int variant, unsigned revision);
// The target line "[Target Device]Bus:..." and the variant line.
void PrintTargetLines(uint16_t addr, int variant, unsigned revision);

// ---------------------------------------------------------------------------
// Heap buffers (owners.h holds the owning handles).
// ---------------------------------------------------------------------------
// buffer = size bytes on the heap; 0, or kExitNoMemory after its message.
int AllocateBuffer(HeapBytes& buffer, uint32_t size);

// ---------------------------------------------------------------------------
// Long serial ROM operations: started by one request, then polled.
// ---------------------------------------------------------------------------
enum class SromOperation { Erase, Write, Read }; // the order of polling.cpp's nouns

// Runs one operation on the controller at devAddr to its end: starts it,
// prints "<verb> Serial ROM....  0% " and rewrites it after every poll, and
// says why when it fails or never ends. data is the image a write sends or
// the buffer a read fills (null for an erase); size is its length and the
// 100 % of the line. Returns 0, or an exit code after its message.
int RunSromOperation(SromOperation op, const char* verb, uint16_t devAddr, uint8_t* data,
                     uint32_t size);
// The controller's write result codes: its own check of what was written.
constexpr uint32_t kWriteVerified = 1;
constexpr uint32_t kWriteMismatch = 2;
// The controller's verdict on a finished write: kWriteVerified or
// kWriteMismatch; 0 after its message when none came in time.
uint32_t WaitWriteResultCode(uint16_t devAddr);

// ---------------------------------------------------------------------------
// Firmware file and image.
// ---------------------------------------------------------------------------
// The firmware version of file1 from what the image build read of it: 0, or
// kExitFileOpen after its message for a file too short for its version
// pointer or its version, or without the firmware signature.
int GetFwVersion(const _XHC_FW_FILE_INFO& fw, unsigned char* version);
// 0 when a firmware of major version fwMajor at path suits a controller of
// chip revision revision and variant variant; kExitRevision after its messages.
int CheckImageCompatibility(unsigned revision, int variant, unsigned fwMajor, const char* path);
// The same check for the selected target.
int CheckTargetImage(unsigned fwMajor);
// Builds the ROM image from the command's files into image, Size bytes of
// record, and reads the firmware's major version from file1; 0 or an exit
// code after its message.
int LoadImage(uint8_t* image, _XHC_SROM_INFO* record, unsigned* fwMajor);
// The erase step, unless "/noerase", then the write and the controller's own
// verification (0, or kExitVerifyMismatch when it did not verify), on the open controller
// at devAddr. devAddr is g_DevAddr, by which the erase step names it.
int EraseAndProgram(uint16_t devAddr, uint8_t* image, uint32_t size);

// ---------------------------------------------------------------------------
// Commands.
// ---------------------------------------------------------------------------
int EraseCommand(unsigned long callerFlags);
int WriteCommand();
int VerifyCommand();
int SRomVerify(unsigned char* image, unsigned long size);
int DumpCommand();
int WriteAllCommand();
int EnumDevice();
