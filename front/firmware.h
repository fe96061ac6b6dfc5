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
// Builds the ROM image from the command's files into image, Size bytes of
// record, and reads the firmware's major version from the bytes it copied; 0
// or an exit code after its message.
int LoadImage(uint8_t* image, _XHC_SROM_INFO* record, unsigned* fwMajor);
