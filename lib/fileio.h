// Text line helpers, configuration and EUI-64 file readers, image file loaders
// and the ROM image builder. Internal to the library.
#pragma once

#include <cstdint>
#include <cstdio>

#include "xhc410w.h"

// The four chip setting words of a configuration block.
struct _XHC_CFG_SETTING_INFO {
    uint32_t PhySetting12;
    uint32_t PhySetting34;
    uint32_t PortSetting;
    uint32_t ChipSetting;
};

// Text lines are read in pieces of at most 4095 characters.
constexpr int kLineBufferSize = 4096;

// Text line helpers.
int ReplaceString(char* str);

// The value kinds of Str2Val: the bound its result must keep.
enum ValueKind : int {
    kValueByte = 1,       // at most 0xFF: setting values, each EUI-64 byte
    kValueWord = 2,       // at most 0xFFFFFFFF: the subsystem IDs (their low 16 bits kept)
    kValueDoubleWord = 3, // at most 0xFFFFFFFF; no reader uses it
    kValueUnbounded = 4,  // any value; no reader uses it
};
// 0 when str holds a number of the kind (in base), -1 otherwise; the value is
// stored in both cases.
int Str2Val(char* str, int kind, unsigned long* value, int base);
int STRICMP(const char* a, const char* b, int n);
// A value read leniently: when text holds more than the number Str2Val
// reads from it in base 16, read (where the value was read, and the value)
// is noted in info, when given: counted, and kept with text while there is
// room.
void NoteIfLoose(_XHC_IMAGE_INFO* info, const _XHC_LOOSE_VALUE& read, const char* text);

// The line of a text file that each piece read by fgets belongs to: a line
// longer than the buffer comes in several pieces.
struct LineCounter {
    uint32_t line = 0;   // from 1
    bool atStart = true; // the next piece begins a line
    uint32_t Next(const char* piece);
};

// Configuration file (.ini): subsystem IDs, setting words, FW update property.
// With loose given, every value read leniently is noted there.
int ReadVendorSpecificConfigInfo(const char* path, uint16_t* subSystemID,
                                 uint16_t* subSystemVendorID, _XHC_CFG_SETTING_INFO* settings,
                                 bool* fwUpdateProperty, _XHC_IMAGE_INFO* loose = nullptr);

// EUI-64 file (.eui): count lines of eight '-'-separated hexadecimal bytes;
// with loose given, every byte read leniently is noted there.
int ReadEui64(const char* path, uint8_t* eui, unsigned count, _XHC_IMAGE_INFO* loose = nullptr);

// Image file loaders: one open file per family.
extern FILE* g_ImgFile;
extern FILE* g_FwFile;
int OpenImage(const char* path, long* size);
int ReadImage(long offset, uint8_t* buf, unsigned len);
void CloseImage();
int LoadSROMImage(const char* path, long capacity, uint8_t* buf, unsigned long* fileSize,
                  unsigned long* readCount);
int OpenFwData(const char* path, long* size);
int ReadFwData(long offset, uint8_t* buf, unsigned len);
void CloseFwData();
int LoadFwData(const char* path, long capacity, uint8_t* buf, unsigned long* fileSize,
               unsigned long* readCount);

// ROM image builder: configuration block, firmware, 0xFF fill, update marker.
// With fw given, the firmware's version bytes are reported from the bytes
// copied into the image.
int UpdateSROMImageFromFile(const char* imagePath, const char* cfgPath, const char* euiPath,
                            _XHC_SROM_INFO* info, uint8_t* image, _XHC_FW_FILE_INFO* fw = nullptr,
                            _XHC_IMAGE_INFO* described = nullptr);
