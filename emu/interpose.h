// The start of each file that defines interposed C library functions; it
// must be included before any other header.
//
// These definitions must be the plain C symbols, not the fortified, large-file
// or 64-bit time variants that the headers may redirect to.
#pragma once

#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "real.h"

#include <errno.h>

// An interposed function: exported, with C linkage.
#define EMU_EXPORT extern "C" __attribute__((visibility("default")))

// The C library's definitions, which every call that is not ours goes on to.
using emu::real::CallNext;
using emu::real::Next;
