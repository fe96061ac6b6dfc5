// The firmware file: its version, its fit to a controller, and the ROM image
// built from the command's files.
#pragma once

#include <cstdint>

#include "xhc410w.h"

// The firmware version of file1 from what the image build read of it: 0, or
// kExitFileOpen after its message for a file too short for its version
// pointer or its version, or without the firmware signature.
int GetFwVersion(const _XHC_FW_FILE_INFO& fw, unsigned char* version);
// 0 when a firmware of major version fwMajor at path suits a controller of
// chip revision revision and variant variant; kExitRevision after its messages.
int CheckImageCompatibility(unsigned revision, int variant, unsigned fwMajor, const char* path);
// The same check for the selected target.
int CheckTargetImage(unsigned fwMajor);
// What LoadImage built besides the image: the firmware's major version, and
// what the firmware file and the image hold, for a dry run and the report.
struct BuiltImage {
    unsigned fwMajor = 0;
    _XHC_FW_FILE_INFO fw = {};
    _XHC_IMAGE_INFO info = {};
};
// Builds the ROM image from the command's files into image, the size bytes
// that record describes, and reads the firmware's major version from the
// bytes it copied; 0 or an exit code after its message.
int LoadImage(uint8_t* image, uint32_t size, _XHC_SROM_INFO* record, BuiltImage* built);
// The lines by which a dry run says what it would write: the firmware
// version, the subsystem IDs, the EUI-64, the setting words, the update
// marker, the image's size and SHA-256, then each value of the files that
// was read past a typo.
void DescribeImage(const uint8_t* image, uint32_t size, const BuiltImage& built);

// Image slot s of what a flash holds has firmware: its four version bytes
// are not all 0.
inline bool SlotHoldsFirmware(const _XHC_DEVICE_INFO& info, int s)
{
    const uint8_t* fw = info.FwVersion[s];
    return (fw[0] | fw[1] | fw[2] | fw[3]) != 0;
}

// A firmware version as the listing shows it, "2.0.2.6" from the version's
// high byte 0x20 and low byte 0x26; text holds at least kVersionTextSize.
constexpr int kVersionTextSize = 16;
void FormatFwVersion(uint8_t high, uint8_t low, char* text);
// An EUI-64 as its file gives it, "02-00-00-FF-FE-00-00-01"; text holds at
// least kEuiTextSize.
constexpr int kEuiTextSize = 24;
void FormatEui64(const uint8_t* eui, char* text);
// Room for either text, for a buffer that takes both in turn.
constexpr int kFormattedTextSize = kVersionTextSize > kEuiTextSize ? kVersionTextSize : kEuiTextSize;
