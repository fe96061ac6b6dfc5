// Shared pieces of the fuzz targets: a broken invariant stops the run with the
// input kept, the readers' input files live in one temporary directory of the
// process, and an input that stands for several files is cut at a separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A broken invariant is a finding: name it on descriptor 2 (the stream stderr
// may be borrowed by a target), then trap so that libFuzzer saves the input.
#define FUZZ_CHECK(cond)                                                                 \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            dprintf(2, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);     \
            __builtin_trap();                                                            \
        }                                                                                \
    } while (0)

namespace fuzz {

// Line that separates the files of a multi-file input.
constexpr char kSeparator[] = "\n--8<--\n";

// The process's temporary directory, in TMPDIR, else /dev/shm, else /tmp:
// made on first use, removed with the files written into it at exit.
const std::string& TempDir();

// Writes size bytes to TempDir()/name, replacing what was there; the path.
std::string WriteFile(const char* name, const void* data, size_t size);
inline std::string WriteFile(const char* name, const std::string& text)
{
    return WriteFile(name, text.data(), text.size());
}

// Cuts data at each kSeparator into at most maxPieces pieces, the last one
// taking the rest; missing pieces are empty, so there are always maxPieces.
std::vector<std::string> Split(const uint8_t* data, size_t size, size_t maxPieces);

} // namespace fuzz
