// The controllers found on the bus, the one walker over both chip variants,
// and the target: its choice, its revision gate, and the one open and one
// close of a controller. Only target.cpp writes the target (g_SelDev,
// g_DevAddr); everyone else reads it.
#pragma once

#include <cstdint>

#include "xhc410w.h"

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

// Selects, opens and identifies the one target of a single-target command.
int DeviceOpen(unsigned char fwRevision);
// Opens entry index of g_DevInfo in the serial ROM mode with that description
// (null: none) and makes it the target: its target lines, g_DevAddr (set
// before the open, so that the log names it also when the open fails), and
// g_SelDev once it is open. 0, or kExitGeneral after "Can't open device!".
int OpenTarget(int index, _XHC_SROM_INFO* record);
// Closes the controller at that address and clears the selection: the one
// close of every command.
int DeviceClose(unsigned short devAddr);
// Opens the controller at addr in the serial ROM mode with that description
// without making it the target (the listing); 0, or kExitGeneral after
// "Can't open device! (%d)".
int OpenController(uint16_t addr, _XHC_SROM_INFO* record, unsigned revision);

// prefix, then "Bus:0x%02X Device:0x%02X Function:0x%02X" and a newline.
void PrintAddressLine(const char* prefix, uint16_t addr);
// "This Device is TZ4410(Revision %d)." or the TZ4420 line, by variant.
void PrintVariantLine(int variant, unsigned revision);
