// Stored configuration reader: walks both image slots of the open controller's
// flash through the request protocol and reports what each slot holds.
#pragma once

#include <cstdint>

#include "xhc410w.h"

// Fills info from the flash; info->RomSize gives where slot 1 begins.
int GetDeviceInfo(uint16_t devAddr, _XHC_DEVICE_INFO* info);
