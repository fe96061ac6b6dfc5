// Fuzz target: the ROM image builder over an arbitrary firmware file, with or
// without a configuration file and an EUI-64 file, any of which may be
// missing, a directory, or fail while it is read. Input layout:
//   byte 0      bit 0: TZ4420 (else TZ4410), bit 1: a configuration file is
//               given, bit 2: an EUI-64 file is given, bit 3: no serial ROM
//               description (null), bit 4: Size relative to the contents,
//               bit 5: the firmware is stretched, bit 6: the files' faults
//               follow, bit 7: an image file is already open
//   bytes 1-4   the description's Size, little-endian; relative: block and
//               firmware length plus byte 1 as a signed number (the edge of
//               "does not fit")
//   [bit 5]     2 bytes: the firmware's length, little-endian; the firmware
//               piece is repeated to it (so that the update marker can land
//               on firmware bytes)
//   [bit 6]     3 bytes: the fault of the configuration, EUI-64 and firmware
//               file: byte % 4 = 0 none, 1 removed, 2 a directory in its
//               place, 3 unreadable after byte / 4 reads of a line (or
//               firmware bytes)
//   the rest    configuration file, separator line, EUI-64 file, separator
//               line, firmware file (see fuzz_util.h for the separator)
// The expected image, status and description come from the models of the
// files (text_model.h) and the block layout: pairs in ascending index, the
// length word counting the pair bytes, the reference CRC over both.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fileio.h"
#include "fixtures.h"
#include "fuzz_util.h"
#include "text_model.h"

namespace {

constexpr size_t kHeader = 5;
constexpr uint32_t kMaxImage = 0x8000;
constexpr uint32_t kMarkerOffset = 0x3FFE;
constexpr uint8_t kUntouched = 0xC3;

enum FileFault { kPresent, kRemoved, kDirectory, kUnreadable };
enum FileRole { kCfg, kEui, kFw, kRoles };

struct Fault {
    FileFault kind = kPresent;
    unsigned budget = 0; // lines or bytes read before the reads fail
};

// The files whose reads fail: by identity, with what they still deliver.
struct Unreadable {
    bool armed = false;
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned budget = 0;
};
Unreadable g_unreadable[kRoles];

Unreadable* UnreadableOf(FILE* file)
{
    struct stat st;
    if (!file || ::fstat(fileno(file), &st) != 0) return nullptr;
    for (Unreadable& u : g_unreadable)
        if (u.armed && u.dev == st.st_dev && u.ino == st.st_ino) return &u;
    return nullptr;
}

} // namespace

// The readers' reads, through the link's --wrap: a file marked unreadable
// gives its budget of lines or bytes, then fails as a read error (not the end
// of the file).
extern "C" char* __real_fgets(char* s, int n, FILE* file);
extern "C" size_t __real_fread(void* p, size_t size, size_t n, FILE* file);

extern "C" char* __wrap_fgets(char* s, int n, FILE* file)
{
    Unreadable* u = UnreadableOf(file);
    if (!u) return __real_fgets(s, n, file);
    if (u->budget == 0) return nullptr;
    --u->budget;
    return __real_fgets(s, n, file);
}

extern "C" size_t __wrap_fread(void* p, size_t size, size_t n, FILE* file)
{
    Unreadable* u = UnreadableOf(file);
    if (!u || size != 1) return __real_fread(p, size, n, file);
    const size_t allowed = n < u->budget ? n : u->budget;
    u->budget -= static_cast<unsigned>(allowed);
    return __real_fread(p, 1, allowed, file);
}

namespace {

struct Request {
    int variant;
    bool cfg, eui, nullInfo, busy;
    uint32_t romSize;
    Fault faults[kRoles];
};

// The image, status and description the builder must give.
struct Expected {
    int status = 0;
    std::vector<uint8_t> block; // length word, pairs, CRC; empty for no block
    bool marker = false;
    model::ConfigResult cfg;
    model::EuiResult eui;
};

// The bytes of the first `lines` pieces of a text file (the line buffer's
// pieces).
std::string FirstLines(const std::string& text, unsigned lines)
{
    const auto pieces = model::Pieces(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (lines >= pieces.size()) return text;
    return text.substr(0, lines == 0 ? 0 : pieces[lines - 1].end);
}

Expected Expect(const Request& r, const std::vector<std::string>& files, uint32_t imageSize)
{
    Expected e;
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    auto pair = [&pairs](int index, uint32_t value) {
        pairs.emplace_back(static_cast<uint8_t>(index), static_cast<uint8_t>(value));
    };
    if (r.cfg) {
        const Fault& f = r.faults[kCfg];
        if (f.kind == kRemoved || f.kind == kDirectory) return e.status = -43, e;
        const std::string text = f.kind == kUnreadable ? FirstLines(files[kCfg], f.budget) : files[kCfg];
        uint32_t words[4];
        model::ConfigPresets(r.variant, words);
        e.cfg = model::Config(reinterpret_cast<const uint8_t*>(text.data()), text.size(), r.variant, words, false);
        // A read that fails before the end of the file was read never
        // reaches it.
        const auto pieces = model::Pieces(reinterpret_cast<const uint8_t*>(files[kCfg].data()), files[kCfg].size());
        if (f.kind == kUnreadable && f.budget <= pieces.size()) e.cfg.status = -44;
        if (e.cfg.status != 0) return e.status = e.cfg.status, e;
        for (int n = 0; n < 2; ++n) pair(n, e.cfg.ssvid >> (8 * n));
        for (int n = 0; n < 2; ++n) pair(2 + n, e.cfg.ssid >> (8 * n));
    }
    if (r.eui) {
        const Fault& f = r.faults[kEui];
        if (f.kind == kRemoved || f.kind == kDirectory) return e.status = -45, e;
        const std::string text = f.kind == kUnreadable ? FirstLines(files[kEui], f.budget) : files[kEui];
        const uint8_t start[8] = {};
        e.eui = model::Eui(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1, start);
        if (e.eui.status != 0) return e.status = e.eui.status, e;
        for (int n = 0; n < 8; ++n) pair(4 + n, e.eui.eui[n]);
    }
    if (r.cfg)
        for (int w = 0; w < 4; ++w)
            for (int n = 0; n < 4; ++n) pair(12 + 4 * w + n, e.cfg.words[w] >> (8 * n));
    if (!pairs.empty()) e.block = testutil::ConfigBlock(pairs);

    const Fault& f = r.faults[kFw];
    if (r.busy) return e.status = -42, e;
    if (f.kind == kRemoved || f.kind == kDirectory) return e.status = -41, e;
    const long room = static_cast<long>(imageSize) - static_cast<long>(e.block.size());
    const size_t fwSize = files[kFw].size();
    const size_t toRead = room <= 0 ? 0 : std::min(static_cast<size_t>(room), fwSize);
    if (f.kind == kUnreadable && f.budget < toRead) return e.status = -42, e;
    if (e.block.size() + fwSize > imageSize) return e.status = -16, e;
    e.marker = r.cfg && e.cfg.fwUpdate && imageSize >= kMarkerOffset + 2;
    return e;
}

// A built image: the block, then the firmware unchanged, then 0xFF, with the
// update marker written over whatever stood at its two bytes.
void CheckImage(const uint8_t* image, uint32_t size, const Expected& e, const std::string& firmware)
{
    const size_t b = e.block.size();
    FUZZ_CHECK(b <= size);
    FUZZ_CHECK(b == 0 || std::memcmp(image, e.block.data(), b) == 0);
    for (uint32_t i = static_cast<uint32_t>(b); i < size; ++i) {
        uint8_t want = i - b < firmware.size() ? static_cast<uint8_t>(firmware[i - b]) : 0xFF;
        if (e.marker && i == kMarkerOffset) want = 0xAA;
        if (e.marker && i == kMarkerOffset + 1) want = 0x55;
        FUZZ_CHECK(image[i] == want);
    }
}

// What the builder says the image holds.
void CheckDescription(const _XHC_IMAGE_INFO& d, const Request& r, const Expected& e)
{
    FUZZ_CHECK(d.BlockSize == e.block.size());
    FUZZ_CHECK(d.CfgUsed == r.cfg && d.EuiUsed == r.eui && d.FwUpdateMarker == e.marker);
    if (r.cfg) {
        FUZZ_CHECK(d.SubSystemVendorID == e.cfg.ssvid && d.SubSystemID == e.cfg.ssid);
        FUZZ_CHECK(std::memcmp(d.Settings, e.cfg.words, sizeof d.Settings) == 0);
    }
    if (r.eui) FUZZ_CHECK(std::memcmp(d.Eui64, e.eui.eui, 8) == 0);
    // The configuration file's lenient values, then the EUI-64 file's.
    std::vector<model::Loose> loose = e.cfg.loose;
    loose.insert(loose.end(), e.eui.loose.begin(), e.eui.loose.end());
    model::CheckLoose(d, loose);
}

// The file of a role as the request wants it on disk.
void Place(const std::string& path, FileRole role, const Fault& f)
{
    if (f.kind == kRemoved || f.kind == kDirectory) FUZZ_CHECK(::unlink(path.c_str()) == 0);
    if (f.kind == kDirectory) FUZZ_CHECK(::mkdir(path.c_str(), 0700) == 0);
    if (f.kind == kUnreadable) {
        struct stat st;
        FUZZ_CHECK(::stat(path.c_str(), &st) == 0);
        g_unreadable[role] = {true, st.st_dev, st.st_ino, f.budget};
    }
}

void Restore(const std::string& path, const Fault& f)
{
    if (f.kind == kDirectory) FUZZ_CHECK(::rmdir(path.c_str()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader) return 0;
    const uint8_t flags = data[0];
    Request r{flags & 1, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0, (flags & 128) != 0,
              static_cast<uint32_t>(data[1] | data[2] << 8 | data[3] << 16 | static_cast<uint32_t>(data[4]) << 24),
              {}};
    size_t pos = kHeader;
    uint32_t stretch = 0;
    if (flags & 32) {
        if (size - pos < 2) return 0;
        stretch = data[pos] | data[pos + 1] << 8;
        pos += 2;
    }
    if (flags & 64) {
        if (size - pos < 3) return 0;
        for (int role = 0; role < kRoles; ++role)
            r.faults[role] = {static_cast<FileFault>(data[pos + role] % 4), data[pos + role] / 4u};
        pos += 3;
    }
    std::vector<std::string> files = fuzz::Split(data + pos, size - pos, 3);
    if (flags & 32) {
        const std::string piece = files[kFw];
        std::string& fw = files[kFw];
        fw.resize(stretch);
        for (uint32_t i = static_cast<uint32_t>(piece.size()); i < stretch; ++i)
            fw[i] = piece.empty() ? static_cast<char>(i * 7 + 1) : piece[i % piece.size()];
    }
    if (flags & 16) {
        const long block = r.cfg || r.eui ? 4 + (r.cfg ? 40 : 0) + (r.eui ? 16 : 0) : 0;
        const long relative = block + static_cast<long>(files[kFw].size()) + static_cast<int8_t>(data[1]);
        r.romSize = static_cast<uint32_t>(relative > 0 ? relative : 0);
    }
    const std::string paths[kRoles] = {fuzz::WriteFile("board.ini", files[kCfg]),
                                       fuzz::WriteFile("board.eui", files[kEui]),
                                       fuzz::WriteFile("firmware.mem", files[kFw])};
    for (int role = 0; role < kRoles; ++role) Place(paths[role], static_cast<FileRole>(role), r.faults[role]);
    // Another image file open: the builder may not load the firmware.
    if (r.busy) {
        long busySize = 0;
        FUZZ_CHECK(OpenImage(fuzz::WriteFile("busy.mem", "busy").c_str(), &busySize) == 0 && busySize == 4);
    }
    FILE* const busyFile = g_ImgFile;

    // The image size: the description's Size, 0x8000 at most, 0x8000 for
    // none. The buffer is exactly that large, so a write past it is caught.
    const uint32_t imageSize =
        r.nullInfo || r.romSize == 0 || r.romSize > kMaxImage ? kMaxImage : r.romSize;
    _XHC_SROM_INFO info{r.romSize, 0, 0};
    std::unique_ptr<uint8_t, void (*)(void*)> owner(static_cast<uint8_t*>(std::malloc(imageSize)), std::free);
    uint8_t* const image = owner.get();
    FUZZ_CHECK(image != nullptr);
    std::memset(image, kUntouched, imageSize);
    _XHC_IMAGE_INFO described;
    std::memset(&described, 0x5A, sizeof described);

    g_findDevFlag = r.variant;
    const int status = UpdateSROMImageFromFile(paths[kFw].c_str(), r.cfg ? paths[kCfg].c_str() : nullptr,
                                               r.eui ? paths[kEui].c_str() : nullptr,
                                               r.nullInfo ? nullptr : &info, image, nullptr, &described);
    g_findDevFlag = 0;
    // The builder leaves the slot as it found it.
    FUZZ_CHECK(g_ImgFile == busyFile);
    CloseImage();
    for (Unreadable& u : g_unreadable) u = Unreadable();
    for (int role = 0; role < kRoles; ++role) Restore(paths[role], r.faults[role]);

    const Expected e = Expect(r, files, imageSize);
    FUZZ_CHECK(status == e.status);
    if (status == 0) {
        CheckImage(image, imageSize, e, files[kFw]);
        CheckDescription(described, r, e);
    } else {
        for (uint32_t i = 0; i < imageSize; ++i) FUZZ_CHECK(image[i] == kUntouched);
    }
    return 0;
}
