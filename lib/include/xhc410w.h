// Controller access library for the TZ4410 / TZ4420 USB 3.0 host controllers.
//
// Public interface: the records shared with the command front end, the library
// statuses and the entry points (all prefixed xHc). The driver channel behind
// them (request codes, the envelope) is private to the library: channel.h.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Library statuses. Every operation returns one of these; 1 means "still
// running" for the polled operations, negative values are failures.
// ---------------------------------------------------------------------------
enum XhcStatus : int {
    XHC_SUCCESS = 0,
    XHC_IN_PROGRESS = 1,
    XHC_ERR_GENERAL = -1,          // status word failure; driver errors 1117, 1, 1450, unknown
    XHC_ERR_ENUMERATION = -11,     // the driver refused the enumeration request
    XHC_ERR_NOT_OPEN_DEVICE = -12, // address is not the open controller; driver error 6
    XHC_ERR_ALREADY_OPEN = -13,    // a controller is already open; driver error 35
    XHC_ERR_DRIVER_170 = -14,      // driver error 170
    XHC_ERR_INVALID_PARAM = -15,   // argument not valid; driver error 87
    XHC_ERR_NO_MEMORY = -16,       // allocation failed, image too big; driver error 122
    XHC_ERR_MODE = -17,            // controller not in mode 2; driver error 22
    XHC_ERR_UNSETTLED = -18,       // the number of controllers changed at every enumeration
    XHC_ERR_TIMEOUT = -19,         // an erase did not end within its wait
    XHC_ERR_RESET = -22,           // the driver refused the reset request
    XHC_ERR_NODE_NOT_OPEN = -31,   // the driver's device node is not open
    XHC_ERR_NODE_OPEN = -32,       // opening the device node failed
    XHC_ERR_FW_OPEN = -41,         // opening the firmware file failed
    XHC_ERR_FW_READ = -42,         // reading the firmware file failed
    XHC_ERR_CFG_OPEN = -43,        // opening the configuration file failed
    XHC_ERR_CFG_INVALID = -44,     // the configuration file is not valid
    XHC_ERR_EUI_OPEN = -45,        // opening the EUI-64 file failed
    XHC_ERR_EUI_INVALID = -46,     // the EUI-64 file holds no valid line
    XHC_ERR_FWDATA_OPEN = -47,     // firmware data family: open failed
    XHC_ERR_FWDATA_READ = -48,     // firmware data family: busy, too small, read failed
    XHC_ERR_CFG_BLOCK = -51,       // a configuration block read back is not valid
    XHC_ERR_SROM = -55,            // serial ROM not identified or description not set
    XHC_ERR_DRIVER_21 = -62,       // driver error 21
    XHC_ERR_INTERRUPTED = -70,     // a wait ended early: xHcStopWaiting was called
};

// ---------------------------------------------------------------------------
// Records with exact byte layouts.
// ---------------------------------------------------------------------------
#pragma pack(push, 1)

// Description of a serial ROM: size, attribute and parameter for the controller
// (after an identification, Parameter holds the product ID of the flash).
struct _XHC_SROM_INFO {
    uint32_t Size;
    uint16_t Attribute;
    uint32_t Parameter;
};

// One controller found on the PCI bus.
struct _XHC_PCIDEV_INFO {
    uint16_t DevAddr; // bus << 8 | device << 3 | function
    uint16_t VendorID;
    uint16_t DeviceID;
    uint8_t RevisionID;
};

// What the two image slots of a flash hold. RomSize is an input.
struct _XHC_DEVICE_INFO {
    uint16_t SubSystemVendorID[2];
    uint16_t SubSystemID[2];
    uint8_t FwVersion[2][4];
    uint8_t Eui64[2][8];
    uint32_t RomSize;
    uint8_t CfgExist[2];
    uint8_t SSVIDExist[2];
    uint8_t SSIDExist[2];
    uint8_t Eui64Exist[2];
    _XHC_SROM_INFO SRomInfo;
};

#pragma pack(pop)

static_assert(sizeof(_XHC_SROM_INFO) == 10, "_XHC_SROM_INFO is 10 bytes");
static_assert(offsetof(_XHC_SROM_INFO, Attribute) == 4, "_XHC_SROM_INFO layout");
static_assert(offsetof(_XHC_SROM_INFO, Parameter) == 6, "_XHC_SROM_INFO layout");
static_assert(sizeof(_XHC_PCIDEV_INFO) == 7, "_XHC_PCIDEV_INFO is 7 bytes");
static_assert(offsetof(_XHC_PCIDEV_INFO, RevisionID) == 6, "_XHC_PCIDEV_INFO layout");
static_assert(sizeof(_XHC_DEVICE_INFO) == 54, "_XHC_DEVICE_INFO is 54 bytes");
static_assert(offsetof(_XHC_DEVICE_INFO, SubSystemID) == 4, "_XHC_DEVICE_INFO layout");
static_assert(offsetof(_XHC_DEVICE_INFO, FwVersion) == 8, "_XHC_DEVICE_INFO layout");
static_assert(offsetof(_XHC_DEVICE_INFO, Eui64) == 16, "_XHC_DEVICE_INFO layout");
static_assert(offsetof(_XHC_DEVICE_INFO, RomSize) == 32, "_XHC_DEVICE_INFO layout");
static_assert(offsetof(_XHC_DEVICE_INFO, CfgExist) == 36, "_XHC_DEVICE_INFO layout");
static_assert(offsetof(_XHC_DEVICE_INFO, SSVIDExist) == 38, "_XHC_DEVICE_INFO layout");
static_assert(offsetof(_XHC_DEVICE_INFO, SSIDExist) == 40, "_XHC_DEVICE_INFO layout");
static_assert(offsetof(_XHC_DEVICE_INFO, Eui64Exist) == 42, "_XHC_DEVICE_INFO layout");
static_assert(offsetof(_XHC_DEVICE_INFO, SRomInfo) == 44, "_XHC_DEVICE_INFO layout");

// Long operations are polled every kPollIntervalUs; a wait that has seen
// kMaxPollAnswers "still running" answers gives up (about a minute), so that a
// hung driver cannot hang the caller. The front end's waits keep the same pace.
// A whole-chip erase of the largest parts takes minutes: its wait gives up
// after kMaxErasePollAnswers answers (10 minutes), with XHC_ERR_TIMEOUT.
constexpr unsigned kPollIntervalUs = 100000;
constexpr int kMaxPollAnswers = 600;
constexpr int kMaxErasePollAnswers = 6000;

// Ends the library's waits early: a polled operation makes no further status
// request, and the stored configuration walk no further read; they return
// XHC_ERR_INTERRUPTED. Single requests are still served, so the caller can
// switch access off and close. Both only set or clear a flag: safe in a
// signal handler.
void xHcStopWaiting();
void xHcResumeWaiting();

// Chip variant of the target: 0 = TZ4410, 1 = TZ4420. Target selection in the
// front end sets it; the configuration parser and the image builder read it.
extern int g_findDevFlag;

// ---------------------------------------------------------------------------
// Opening and closing the driver's device node.
// ---------------------------------------------------------------------------
int xHcInitialize();
int xHcTerminate();

// ---------------------------------------------------------------------------
// Enumeration and opening.
// ---------------------------------------------------------------------------
// PCI IDs of the two chip variants; an enumeration for vendor or device 0
// looks for the TZ4410's.
constexpr uint16_t kVendorID = 0x1C3A;
constexpr uint16_t kDeviceID4410 = 0x0014; // chip variant 0
constexpr uint16_t kDeviceID4420 = 0x0015; // chip variant 1

// The mode in which a controller is opened for serial ROM work: the serial
// ROM operations refuse any other (XHC_ERR_MODE).
constexpr uint32_t kSromMode = 2;

int xHcFindDevice(uint16_t vendorID, uint16_t deviceID, _XHC_PCIDEV_INFO* list, int capacity,
                  uint32_t* found);
int xHcOpenDevice(uint16_t devAddr, uint32_t mode, _XHC_SROM_INFO* info, uint32_t revision);
int xHcCloseDevice(uint16_t devAddr);
int xHcResetDevice(uint16_t devAddr);

// ---------------------------------------------------------------------------
// Serial ROM work on the open controller.
// ---------------------------------------------------------------------------
int xHcDetectSerialROM(uint16_t devAddr, _XHC_SROM_INFO* info);
int xHcSetSerialROMInfo(uint16_t devAddr, _XHC_SROM_INFO* info);
int xHcGetDeviceInfo(uint16_t devAddr, _XHC_DEVICE_INFO* info);
int xHcReadSerialROM(uint16_t devAddr, uint32_t offset, uint32_t length, uint8_t* data,
                     uint32_t* count, int startOnly);
int xHcGetReadData(uint16_t devAddr, uint32_t length, uint8_t* data, uint32_t* count);
int xHcWriteSerialROM(uint16_t devAddr, uint32_t length, uint8_t* data, int noWait);
int xHcEraseSerialROM(uint16_t devAddr, int noWait);
int xHcGetWriteStatus(uint16_t devAddr, uint32_t* count);
int xHcSetExtROMAccessEnable(uint16_t devAddr, uint16_t enable);
int xHcGetROMWriteResultCode(uint16_t devAddr, uint32_t* code);
// What the firmware file that went into an image holds where its version is
// read: taken from the very bytes copied into the image, before the firmware
// update marker is placed, so that the checks and the image agree.
struct _XHC_FW_FILE_INFO {
    uint32_t Size;      // bytes of the file
    uint8_t Head[6];    // its first bytes (as many as it has): the signature, then the version pointer
    bool HasVersion;    // the file holds both bytes at its version pointer
    uint8_t Version[2]; // those bytes
};

// A value of the configuration or EUI-64 file whose text holds more than the
// number read from it ("04l0" is read as 0x04, the rest ignored). The readers
// stay lenient; the image build names such values, so that they can be shown
// before anything is written.
enum XhcInputFile : uint8_t { XHC_FILE_CONFIG = 0, XHC_FILE_EUI = 1 };
constexpr int kLooseValueMax = 8;   // the first ones are kept, all are counted
constexpr int kLooseTextSize = 40;  // bytes kept of the value's text, NUL included
struct _XHC_LOOSE_VALUE {
    uint8_t File;        // XHC_FILE_CONFIG or XHC_FILE_EUI
    uint32_t Line;       // its line in that file, from 1
    const char* Section; // the configuration section's header; null in the EUI-64 file
    uint8_t Byte;        // in the EUI-64 file: the byte, 0 to 7
    uint32_t Value;      // the number read
    char Text[kLooseTextSize]; // the text as read (blanks and comment removed), cut to fit
};

// What an image holds besides the firmware: the configuration block's fields
// as they went into it, and the values read leniently on the way.
struct _XHC_IMAGE_INFO {
    uint32_t BlockSize; // bytes of the configuration block; 0 without one
    bool CfgUsed;       // the IDs and setting words below come from a configuration file
    uint16_t SubSystemVendorID;
    uint16_t SubSystemID;
    uint32_t Settings[4]; // PhySetting12, PhySetting34, PortSetting, ChipSetting
    bool FwUpdateMarker;  // the firmware update marker was placed
    bool EuiUsed;
    uint8_t Eui64[8];
    uint32_t LooseCount;  // lenient values found; the first kLooseValueMax are in Loose
    _XHC_LOOSE_VALUE Loose[kLooseValueMax];
};

// Builds the ROM image; with fw given, also reports the firmware file's
// version bytes, and with described what else the image holds (on success
// only).
int xHcUpdateROMImageFromFile(const char* fwFile, const char* cfgFile, const char* euiFile,
                              _XHC_SROM_INFO* info, uint8_t* image, _XHC_FW_FILE_INFO* fw = nullptr,
                              _XHC_IMAGE_INFO* described = nullptr);
