// The command line: the command record CheckCommandLine fills once, the
// program name and the joined command line, and the help text.
#pragma once

#include <cstdint>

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
constexpr uint32_t OPT_REPORT = 0x10000000;   // "/report": the run's record as a file
constexpr uint32_t OPT_DRYRUN = 0x20000000;   // "/dryrun": nothing is erased or written
constexpr uint32_t OPT_SKIPSAME = 0x40000000; // "/skipsame": no erase and write of a flash that holds the image

// The commands proper: one of them makes a run do work on a controller.
constexpr uint32_t kAnyCommand = CMD_WRITE | CMD_ERASE | CMD_DUMP | CMD_VERIFY | CMD_WRITEALL;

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
    char ReportFileName[kMaxFileName]; // "/report": empty when not given
};

extern _COMMAND_INFO g_Command;

// Case-insensitive comparison of two whole strings; 0 when equal.
int STRICMP(const char* a, const char* b);
// Parses the argument vector into g_Command; 0, or an exit code after its message.
int CheckCommandLine(int argc, char** argv);

constexpr int kAppNameSize = 256;     // at most 255 characters
constexpr int kCommandLineSize = 520; // at most 519 characters, newline included

extern char g_AppName[kAppNameSize];
extern char g_CommandLine[kCommandLineSize];

// Copies the program name and joins the whole command line, both bounded.
void RecordCommandLine(int argc, char** argv);

// Full help (full != 0) or the synopsis with the short examples.
int Usage(int noSynopsis, int full);
