// Serial ROM request protocol: the request record and the operations built on
// it. Internal to the library: the entry points in xhc410w.h are the public face.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xhc410w.h"

// Request record of every serial ROM request. Declared as 24 bytes (a 20-byte
// header, one data byte, alignment fill); sent as 23 bytes, or 23 + n bytes for
// a write of n data bytes.
struct _XHCUTIL_SROMACC {
    uint32_t DevAddr;
    uint32_t Offset;
    uint32_t Length;
    uint32_t Attribute; // status word in a status answer
    uint32_t Parameter; // byte count, product ID or result code in an answer
    uint8_t Data[1];
};

static_assert(sizeof(_XHCUTIL_SROMACC) == 24, "_XHCUTIL_SROMACC is declared as 24 bytes");
static_assert(offsetof(_XHCUTIL_SROMACC, Offset) == 4, "_XHCUTIL_SROMACC layout");
static_assert(offsetof(_XHCUTIL_SROMACC, Length) == 8, "_XHCUTIL_SROMACC layout");
static_assert(offsetof(_XHCUTIL_SROMACC, Attribute) == 12, "_XHCUTIL_SROMACC layout");
static_assert(offsetof(_XHCUTIL_SROMACC, Parameter) == 16, "_XHCUTIL_SROMACC layout");
static_assert(offsetof(_XHCUTIL_SROMACC, Data) == 20, "_XHCUTIL_SROMACC layout");

// Bytes of a request without data: the declared size less the one data byte.
constexpr uint32_t kSromRequestSize = sizeof(_XHCUTIL_SROMACC) - 1;

// Largest single read the driver is asked for.
constexpr uint32_t kMaxReadLength = 0x40000;

// Largest usable serial ROM size.
constexpr uint32_t kMaxSromSize = 0x8000;

// The usable size of a description (of the current one for null, with
// useCurrent), at most kMaxSromSize.
uint32_t GetSROMSize(_XHC_SROM_INFO* info, bool useCurrent);

int ReadSROM(uint16_t devAddr, uint32_t offset, uint32_t length, uint8_t* data, uint32_t* count,
             _XHC_SROM_INFO* info);
int GetReadData(uint16_t devAddr, uint32_t length, uint8_t* data, uint32_t* count);
int WriteSROM(uint16_t devAddr, uint32_t offset, uint32_t length, uint8_t* data,
              _XHC_SROM_INFO* info, bool wait);
int EraseSROM(uint16_t devAddr, _XHC_SROM_INFO* info, bool wait);
int GetWriteStatus(uint16_t devAddr, uint32_t* count);
int GetSROMIdentify(uint16_t devAddr, _XHC_SROM_INFO* info, bool);
int SetSROMIdentify(uint16_t devAddr, _XHC_SROM_INFO* info);
int SetExtROMAccessEnable(uint16_t devAddr, uint16_t enable);
int GetROMWriteResultCode(uint16_t devAddr, uint32_t* code);
