// Serial ROM type catalogue and the identification of the fitted part.
#include <cstdio>

#include "srom_catalog.h"
#include "command_line.h"
#include "console.h"
#include "exit_codes.h"
#include "report.h"
#include "run_guard.h"
#include "xhc410w.h"

// One description per serial ROM type number. Row 0 is filled in by each
// automatic identification (and by write-all before its first image).
_XHC_SROM_INFO g_SRomInfo[kSRomInfoRows] = {
    {0, 0, 0},                                                            // 0: automatic
    {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0},     // 1 to 3
    {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0},     // 4 to 6
    {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0},     // 7 to 9
    {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0},     // 10 to 12
    {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0},     // 13 to 15
    {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0}, {0x8000, 0x80, 0xE0},     // 16 to 18
    {0x8000, 0x80, 0xE0},                                                 // 19
    {0, 0, 0},                                                            // 20: no "/srom"
    {0x8000, 0x80, 0x80},                                                 // 21: "/srom 255"
};

constexpr _SROM_TYPE_ENTRY g_SRomType[kSRomTypeRows] = {
    {0, 0, 0x00000000},       // never matched
    {1, 0x700, 0x001F6500},   // exact, although its low byte is 0
    {2, 0x700, 0x00C22000},   // family
    {2, 0x700, 0x019D2000},   // family
    {3, 0x700, 0x00EF3000},   // family
    {3, 0x700, 0x00373000},   // family
    {3, 0x700, 0x001C3100},   // family
    {4, 0x500, 0x00C22200},   // family
    {5, 0x750, 0x00202010},
    {5, 0x750, 0x00202011},
    {5, 0x750, 0x009D7F7B},
    {5, 0x750, 0x009D7F7C},
    {6, 0x760, 0x00202012},
    {6, 0x760, 0x00202013},
    {6, 0x760, 0x009D7F7D},
    {6, 0x760, 0x009D7F7E},
    {7, 0x10791, 0x00BF0048},
    {7, 0x10791, 0x00BF0049},
    {7, 0x10791, 0x00BF0043},
    {8, 0x10792, 0x00BF2500}, // family
};

constexpr const char* g_SRomName[kSRomTypeRows] = {
    " Unknown SROM, Product ID = 0x%08lX\n",
    " AT25F512B(ATMEL), Product ID = 0x001F6500\n",
    " 25Lxx/6 series(Macronix), Product ID = 0x%08lX\n",
    " Pm25LD512C/512C2(Chingis), Product ID = 0x%08lX\n",
    " W25XxxV series(Winbond), Product ID = 0x%08lX\n",
    " A25Lxxx series(AMIC), Product ID = 0x%08lX\n",
    " EN25Fxx Series(EON), Product ID = 0x%08lX\n", // capital S
    " 25Lxx21E series(Macronix), Product ID = 0x%08lX\n",
    " M25Pxx-A series(Numonyx), Product ID = 0x00202010\n",
    " M25Pxx-A series(Numonyx), Product ID = 0x00202011\n",
    " PM25LV512A(Chingis), Product ID = 0x009D7F7B\n",
    " PM25LV010A(Chingis), Product ID = 0x009D7F7C\n",
    " M25Pxx series(Numonyx), Product ID = 0x00202012\n",
    " M25Pxx series(Numonyx), Product ID = 0x00202013\n",
    " PM25LV020A(Chingis), Product ID = 0x009D7F7D\n",
    " PM25LV040A(Chingis), Product ID = 0x009D7F7E\n",
    " SST25VFxxx/A series(SST), Product ID = 0x00BF0048\n",
    " SST25VFxxx/A series(SST), Product ID = 0x00BF0049\n",
    " SST25VFxxx/A series(SST), Product ID = 0x00BF0043\n",
    " SST25VFxxxB series(SST),  Product ID = 0x%08lX\n", // two blanks
};

uint32_t g_setSromParam = 0;

namespace {

// Rows whose low 8 bits of the product ID stand for any value, in the order
// they are tested.
constexpr int kFamilyRows[] = {2, 3, 4, 5, 6, 7, 19};

// The family row whose ID the product ID belongs to, or kNoCatalogueRow.
int FamilyRow(uint32_t productID)
{
    const uint32_t family = productID & ~0xFFu;
    for (int row : kFamilyRows)
        if (g_SRomType[row].ProductID == family) return row;
    return kNoCatalogueRow;
}

} // namespace

int MatchSromType(uint32_t productID, uint32_t sromType)
{
    const uint32_t id = FamilyRow(productID) != kNoCatalogueRow ? (productID & ~0xFFu) : productID;
    const bool automatic = sromType == 0 || sromType == kSRomTypeQuery;
    if (!automatic && (sromType < 1 || sromType > 8)) return kNoCatalogueRow;
    for (int row = 1; row < kSRomTypeRows; ++row) {
        if (g_SRomType[row].ProductID != id) continue;
        if (automatic || g_SRomType[row].TypeNo == sromType) return row;
    }
    return kNoCatalogueRow;
}

int SromNameRow(uint32_t productID)
{
    int row = FamilyRow(productID);
    if (row != kNoCatalogueRow) return row;
    for (row = 1; row < kSRomTypeRows; ++row)
        if (g_SRomType[row].ProductID == productID) return row;
    return 0;
}

int GetSromInfo(uint16_t devAddr, bool print)
{
    _XHC_SROM_INFO info = {};
    int status = xHcDetectSerialROM(devAddr, &info);
    // A part that does not identify itself is looked up in what its flash
    // holds: a signal may end that walk, and then the run ends by it.
    if (status == XHC_ERR_INTERRUPTED) return StopForSignal(false);
    const uint32_t raw = info.Parameter;
    if (status == 0) {
        const int row = MatchSromType(raw, g_Command.SRomType);
        if (row == kNoCatalogueRow) {
            status = XHC_ERR_SROM;
        } else {
            if (g_Command.SRomType == 0 || g_Command.SRomType == kSRomTypeQuery) {
                g_SRomInfo[0].Size = g_SRomInfo[row].Size;
                g_SRomInfo[0].Attribute = g_SRomInfo[row].Attribute;
            }
            const uint32_t param = g_SRomType[row].RomParam;
            info.Parameter = param;
            status = xHcSetSerialROMInfo(devAddr, &info);
            if (status != 0) {
                Print("Can't set Serial ROM Information!\n");
            } else {
                g_setSromParam = param;
            }
        }
        ReportFlash(raw, status == 0);
    }
    if (status == XHC_ERR_SROM) {
        Print("Unsupported Serial ROM!\n");
        return kExitSromUnsupported;
    }
    if (status != 0) {
        Print("Can't get Serial ROM Information (%d)\n", status);
        return kExitGeneral;
    }
    if (print) Print(g_SRomName[SromNameRow(raw)], static_cast<unsigned long>(raw));
    return 0;
}

uint32_t ReadSizeOf(uint32_t romParam)
{
    constexpr uint32_t kReadSize[4] = {0x8000, 0x10000, 0x20000, 0x40000};
    return kReadSize[SizeCodeOf(romParam)];
}

uint32_t SelectedRomSize()
{
    const _XHC_SROM_INFO* info = SelectedRomInfo();
    // A size of 0 stands for the largest image, as the library reads it.
    if (info->Size == 0 || info->Size > 0x8000) return 0x8000;
    return info->Size;
}

_XHC_SROM_INFO* SelectedRomInfo()
{
    static _XHC_SROM_INFO none = {};
    if (g_Command.SRomType >= kSRomInfoRows) {
        none = {};
        return &none;
    }
    return &g_SRomInfo[g_Command.SRomType];
}
