// Input files of the readers: opened only when they are regular files, and
// owned by a handle that closes them on every way out.
#pragma once

#include <cstdio>

#include "owners.h"

// Opens path for reading when it names a regular file (after symbolic links);
// null for anything else (a directory, a device, a FIFO, a socket) and when it
// cannot be opened. It never blocks on a FIFO and reads nothing from it.
FILE* OpenRegularFile(const char* path, const char* mode);
