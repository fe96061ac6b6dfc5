// The library's record of its one open controller. Private to the library:
// the front end keeps its own target address under the same name.
#pragma once

#include <cstdint>

#include "xhc410w.h"

#include <csignal>

extern bool g_bSROMInfo; // g_SROMInfo below is valid

// Set by xHcStopWaiting, cleared by xHcResumeWaiting: the library's waits end.
extern volatile sig_atomic_t g_StopWaiting;

namespace xhclib {

extern uint16_t g_DevAddr;        // open controller; 0xFFFF when none is open
extern uint16_t g_OpMode;         // mode of the last open; kept across a close
extern _XHC_SROM_INFO g_SROMInfo; // current serial ROM description

constexpr uint16_t kNoDevice = 0xFFFF;

} // namespace xhclib
