// Fuzz target: the driver emulator's configuration parser. The input is the
// configuration file, written into the process's temporary directory and
// parsed from there. The target supplies the emulator's doors to the C
// library's open and close, so it sees every file the parser opens: only the
// configuration, read-only. Backing files and traces are named, never opened.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "fuzz_util.h"
#include "real.h"

namespace {

std::string g_configPath;
int g_opens = 0;

} // namespace

namespace emu::real {

int Open(const char* path, int flags, mode_t mode)
{
    FUZZ_CHECK(path != nullptr && g_configPath == path);
    FUZZ_CHECK((flags & O_ACCMODE) == O_RDONLY && (flags & (O_CREAT | O_TRUNC)) == 0);
    ++g_opens;
    return ::open(path, flags, mode);
}

int OpenPrivate(const char* path, int flags, mode_t mode) { return Open(path, flags, mode); }

int Close(int fd) { return ::close(fd); }

} // namespace emu::real

namespace {

using emu::EmuConfig;
using emu::FaultAction;

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A path from the configuration: absolute as written, or the written one
// behind the configuration's directory.
bool Resolved(const std::string& path, const std::string& text)
{
    const std::string dir = fuzz::TempDir() + "/";
    if (path.compare(0, dir.size(), dir) == 0 && text.find(path.substr(dir.size())) != std::string::npos)
        return true;
    return !path.empty() && path[0] == '/' && text.find(path) != std::string::npos;
}

// The requests each fault action applies to (none listed: any).
bool ActionFits(FaultAction action, emu::Request r)
{
    switch (action) {
    case FaultAction::Refuse: return true;
    case FaultAction::Status: return r == emu::REQ_READ_STATUS || r == emu::REQ_WRITE_STATUS;
    case FaultAction::Short: return r == emu::REQ_READ_SROM;
    case FaultAction::Hang:
        return r == emu::REQ_READ_SROM || r == emu::REQ_WRITE_SROM || r == emu::REQ_ERASE_SROM;
    case FaultAction::Result: return r == emu::REQ_WRITE_SROM;
    case FaultAction::Signal: return true;
    case FaultAction::Count: return r == emu::REQ_FIND_DEVICE;
    case FaultAction::Rename: return true;
    case FaultAction::PowerCut: return true;
    }
    return false;
}

void CheckAccepted(const EmuConfig& c, const std::string& text, int lines)
{
    FUZZ_CHECK(c.trace.empty() || Resolved(c.trace, text));
    int previous = 0;
    for (size_t i = 0; i < c.controllers.size(); ++i) {
        const emu::ControllerConfig& k = c.controllers[i];
        FUZZ_CHECK(k.line > previous && k.line <= lines);
        previous = k.line;
        FUZZ_CHECK(IsPowerOfTwo(k.flashSize) && k.flashSize >= 4096 && k.flashSize <= 0x400000);
        FUZZ_CHECK(Resolved(k.flashFile, text));
        FUZZ_CHECK(k.presentUntil == 0 || k.presentUntil >= k.presentFrom);
        FUZZ_CHECK(k.readClockHz > 0);
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(c.controllers[j].address != k.address);
    }
    previous = 0;
    for (const emu::FaultConfig& f : c.faults) {
        FUZZ_CHECK(f.line > previous && f.line <= lines);
        previous = f.line;
        if (f.opened.empty()) {
            FUZZ_CHECK(f.request >= 0 && f.request < emu::REQ_COUNT);
            FUZZ_CHECK(ActionFits(f.action, f.request));
        } else {
            // A rename at the opens of a file: no request, no controller.
            FUZZ_CHECK(f.action == FaultAction::Rename && f.request == emu::REQ_UNKNOWN && !f.hasController);
            FUZZ_CHECK(Resolved(f.opened, text));
        }
        FUZZ_CHECK(f.action != FaultAction::Rename || (Resolved(f.from, text) && Resolved(f.to, text)));
        FUZZ_CHECK(!(f.hasController && f.request == emu::REQ_FIND_DEVICE));
        FUZZ_CHECK(f.error >= -0x80000000ll && f.error <= 0x7FFFFFFFll);
        FUZZ_CHECK(f.action != FaultAction::Signal || (f.signal >= 1 && f.signal <= 64));
        // A power cut inside an operation: an erase's or a write's.
        FUZZ_CHECK(!f.hasOffset || (f.action == FaultAction::PowerCut &&
                                    (f.request == emu::REQ_ERASE_SROM || f.request == emu::REQ_WRITE_SROM)));
    }
}

// One message "xhc410emu: <file>:<line>: <what>" for a line of the file.
void CheckRefusal(const std::string& message, int lines)
{
    const std::string where = "xhc410emu: " + g_configPath + ":";
    FUZZ_CHECK(message.compare(0, where.size(), where) == 0);
    FUZZ_CHECK(message.find('\n') == message.size() - 1);
    char* end = nullptr;
    const long line = std::strtol(message.c_str() + where.size(), &end, 10);
    FUZZ_CHECK(line >= 1 && line <= lines && std::strncmp(end, ": ", 2) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    g_configPath = fuzz::WriteFile("emu.conf", text);
    int lines = 0;
    for (size_t pos = 0; pos < text.size(); ++lines) {
        size_t nl = text.find('\n', pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }

    // The parser's messages go to the stream stderr names; catch them there
    // (the sanitizers and libFuzzer write to the descriptor, not through it).
    char* captured = nullptr;
    size_t capturedSize = 0;
    FILE* capture = open_memstream(&captured, &capturedSize);
    FUZZ_CHECK(capture != nullptr);
    FILE* const saved = stderr;
    stderr = capture;
    g_opens = 0;
    EmuConfig config;
    const bool accepted = emu::LoadConfig(g_configPath.c_str(), config);
    stderr = saved;
    std::fclose(capture);
    const std::string message(captured, capturedSize);
    std::free(captured);

    FUZZ_CHECK(g_opens == 1);
    FUZZ_CHECK(config.path == g_configPath);
    if (accepted) {
        FUZZ_CHECK(message.empty());
        CheckAccepted(config, text, lines);
    } else {
        CheckRefusal(message, lines);
    }
    return 0;
}
