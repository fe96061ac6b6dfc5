// The serial ROM catalogue as data, and the identification of the part fitted
// to the open controller.
#pragma once

#include <cstdint>

#include "xhc410w.h"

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

// Flash size code of a ROM parameter, and of the one the last identification set.
inline uint32_t SizeCodeOf(uint32_t romParam) { return (romParam >> 4) & 3; }
inline uint32_t FlashSizeCode() { return SizeCodeOf(g_setSromParam); }
// Bytes of a flash that are read whole (the dump, the check that it already
// holds an image, a capture), by the size code of a ROM parameter; and of the
// flash the last identification found.
uint32_t ReadSizeOf(uint32_t romParam);
inline uint32_t FlashReadSize() { return ReadSizeOf(g_setSromParam); }
// Image size of the selected serial ROM type, at most 0x8000 bytes.
uint32_t SelectedRomSize();
// The g_SRomInfo row of the selected type (all-zero record for "/srom ?").
_XHC_SROM_INFO* SelectedRomInfo();
