/*
 * Gives the fuzz targets a scratch directory and a way to cut one input into several texts.
 * WriteFile creates the directory through TempDir on first use and records each new path, and the
 * exit handler unlinks those paths before removing the directory.
 */
#include "fuzz_util.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

std::vector<std::string>& WrittenFiles()
{
    static std::vector<std::string> files;
    return files;
}

void RemoveTempDir()
{
    for (const std::string& f : WrittenFiles()) ::unlink(f.c_str());
    ::rmdir(TempDir().c_str());
}

} // namespace

const std::string& TempDir()
{
    static const std::string dir = [] {
        WrittenFiles(); // made before the clean-up is registered, so it outlives it
        // Memory-backed where there is one: the readers' targets write their
        // files for every input.
        const char* base = std::getenv("TMPDIR");
        if (!base || !*base) base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/xhc-fuzz.XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return std::string(buf.data());
    }();
    // Registered once, after dir is built, so the handler runs before dir is destroyed and can
    // still call TempDir.
    static const bool cleanup = std::atexit(RemoveTempDir) == 0;
    (void)cleanup;
    return dir;
}

std::string WriteFile(const char* name, const void* data, size_t size)
{
    std::string path = TempDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    // Buffered bytes may reach the file only here, so a failed write can first show in fclose.
    FUZZ_CHECK(std::fclose(f) == 0);
    std::vector<std::string>& files = WrittenFiles();
    bool known = false;
    // Targets reuse the same names for every input; without this test the list would grow with
    // each run.
    for (const std::string& p : files) known = known || p == path;
    if (!known) files.push_back(path);
    return path;
}

std::vector<std::string> Split(const uint8_t* data, size_t size, size_t maxPieces)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    const size_t sepLen = sizeof kSeparator - 1;
    size_t pos = 0;
    // The + 1 reserves a place for the rest: with maxPieces 3, at most two cuts are made and later
    // separators stay in the third piece.
    while (pieces.size() + 1 < maxPieces) {
        size_t at = text.find(kSeparator, pos);
        if (at == std::string::npos) break;
        pieces.push_back(text.substr(pos, at - pos));
        pos = at + sepLen;
    }
    pieces.push_back(text.substr(pos));
    pieces.resize(maxPieces);
    return pieces;
}

} // namespace fuzz
