// A power cut: the emulated board loses its power at a request, or inside an
// erase or write at a byte of it. What the flash parts hold at that moment is
// on the disk, the trace says where the power failed, and the process ends
// by SIGKILL, as a power loss ends everything: no handler runs, no buffered
// output is written, and no exit code is returned.
#pragma once

#include "session.h"

#include <string>

namespace emu {

// Syncs every backing file of the session, writes "<t> STATE <line>" to the
// trace at once and syncs it, then kills the process.
[[noreturn]] void PowerCut(Session& s, const std::string& line);

} // namespace emu
