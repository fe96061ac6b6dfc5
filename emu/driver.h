// The driver model: serves one ioctl on the emulated node.
#pragma once

#include "session.h"

namespace emu {

// Returns what ioctl returns: 0 on success, a positive driver error number, or
// -1 with errno (ENOTTY for an unknown code, EFAULT for a null packet, EIO for
// a refusal with a value of 0 or below).
int DriverIoctl(Session& s, unsigned long code, void* packet);

} // namespace emu
