// Whether the files a configuration names are distinct files, however their
// paths are spelt: the configuration, the trace and each backing file must
// each be a file of its own, or one of them would overwrite another.
#pragma once

#include "config.h"

#include <sys/stat.h>

#include <string>

namespace emu {

// A file that is another of the configuration's files: the line that names
// it and what to say of it.
struct FileClash {
    int line = 0;
    std::string what;
};

// Checks the trace and the backing files against the configuration file (as
// opened, configFile) and against each other; a file that repeats one of an
// earlier line is the clash. Returns false with clash filled in.
bool CheckDistinctFiles(const EmuConfig& config, const struct stat& configFile, FileClash& clash);

} // namespace emu
