// Fuzz target: the firmware version of file1, as the image build reports it
// (_XHC_FW_FILE_INFO from the bytes it copied into the image) and as the
// front end reads it (GetFwVersion, and LoadImage's major version and the
// dry run's line of it). Input layout:
//   byte 0      bit 0: with a configuration file (the IDs 1234 and 5678),
//               bit 1: with an EUI-64 file, bit 2: TZ4420, bit 3: the
//               configuration file sets the firmware update marker, bit 4:
//               the firmware is stretched, bit 5: a dry run
//   [bit 4]     2 bytes: the firmware's length, little-endian; the firmware
//               bytes are repeated to it (the marker can then land on the
//               version)
//   the rest    the firmware file
// The model reads the layout of the firmware file: the signature at bytes 0
// and 1, the version pointer at bytes 4 and 5, the version at the pointer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "command_line.h"
#include "exit_codes.h"
#include "firmware.h"
#include "fixtures.h"
#include "fuzz_util.h"
#include "xhc410w.h"

namespace {

constexpr uint32_t kImageSize = 0x8000;

struct FwModel {
    uint32_t size = 0;
    uint8_t head[6] = {};
    bool hasVersion = false;
    uint8_t version[2] = {};
    // What the front end makes of it.
    int result = 0;           // of GetFwVersion: 0 or -7
    const char* message = ""; // its message
};

FwModel Model(const std::string& fw)
{
    FwModel m;
    m.size = static_cast<uint32_t>(fw.size());
    for (size_t i = 0; i < 6 && i < fw.size(); ++i) m.head[i] = static_cast<uint8_t>(fw[i]);
    if (fw.size() >= 6) {
        const uint32_t pointer = m.head[4] | m.head[5] << 8;
        m.hasVersion = pointer + 2 <= fw.size();
        if (m.hasVersion) {
            m.version[0] = static_cast<uint8_t>(fw[pointer]);
            m.version[1] = static_cast<uint8_t>(fw[pointer + 1]);
        }
    }
    if (fw.size() < 6) {
        m.result = -7;
        m.message = "ROM Image file is too short for its version pointer!\n";
    } else if (m.head[0] != 0xAA || m.head[1] != 0x55) {
        m.result = -7;
        m.message = "ROM Image file signature error!\n";
    } else if (!m.hasVersion) {
        m.result = -7;
        m.message = "ROM Image file is too short for its version!\n";
    }
    return m;
}

// Standard output of a call, caught in memory.
struct Capture {
    char* text = nullptr;
    size_t size = 0;
    FILE* saved = nullptr;
    void Begin()
    {
        std::fflush(stdout);
        FILE* stream = open_memstream(&text, &size);
        FUZZ_CHECK(stream != nullptr);
        saved = stdout;
        stdout = stream;
    }
    std::string End()
    {
        std::fclose(stdout);
        stdout = saved;
        std::string s(text, size);
        std::free(text);
        text = nullptr;
        return s;
    }
};

void CopyName(char (&field)[kMaxFileName], const std::string& path)
{
    FUZZ_CHECK(path.size() < sizeof field);
    std::memcpy(field, path.c_str(), path.size() + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const bool cfg = flags & 1, eui = flags & 2, marker = flags & 8, stretch = flags & 16, dryRun = flags & 32;
    const int variant = (flags & 4) ? 1 : 0;
    size_t pos = 1;
    std::string fw;
    if (stretch) {
        if (size < 3) return 0;
        const uint32_t length = data[1] | data[2] << 8;
        pos = 3;
        for (uint32_t i = 0; i < length; ++i)
            fw += static_cast<char>(size > pos ? data[pos + i % (size - pos)] : static_cast<uint8_t>(i * 7 + 1));
    } else {
        fw.assign(reinterpret_cast<const char*>(data + pos), size - pos);
    }
    const std::string fwPath = fuzz::WriteFile("K2026fw.mem", fw);
    const std::string cfgPath = fuzz::WriteFile(
        "board.ini", std::string(testutil::kExampleIni) + (marker ? "[FWUpdateProperty]\n1\n" : ""));
    const std::string euiPath = fuzz::WriteFile("board.eui", testutil::kExampleEuiText);
    const uint32_t block = cfg || eui ? 4 + (cfg ? 40 : 0) + (eui ? 16 : 0) : 0;
    const bool fits = block + fw.size() <= kImageSize;
    const FwModel want = Model(fw);

    // The library: the version bytes as they were copied, never the marker.
    std::unique_ptr<uint8_t, void (*)(void*)> image(static_cast<uint8_t*>(std::malloc(kImageSize)), std::free);
    _XHC_FW_FILE_INFO got;
    std::memset(&got, 0x5A, sizeof got);
    const _XHC_FW_FILE_INFO untouched = got;
    g_findDevFlag = variant;
    int status = xHcUpdateROMImageFromFile(fwPath.c_str(), cfg ? cfgPath.c_str() : nullptr,
                                           eui ? euiPath.c_str() : nullptr, nullptr, image.get(), &got);
    FUZZ_CHECK(status == (fits ? 0 : -16));
    if (!fits) {
        FUZZ_CHECK(std::memcmp(&got, &untouched, sizeof got) == 0);
    } else {
        FUZZ_CHECK(got.Size == want.size && std::memcmp(got.Head, want.head, 6) == 0);
        FUZZ_CHECK(got.HasVersion == want.hasVersion && std::memcmp(got.Version, want.version, 2) == 0);

        // The front end's reading of it.
        Capture out;
        unsigned char version[2] = {0xC3, 0x3C};
        out.Begin();
        const int result = GetFwVersion(got, version);
        const std::string printed = out.End();
        FUZZ_CHECK(result == want.result && printed == want.message);
        if (result == 0) FUZZ_CHECK(version[0] == want.version[0] && version[1] == want.version[1]);
        else FUZZ_CHECK(version[0] == 0xC3 && version[1] == 0x3C);
    }

    // The command's image load: the same version, its major digit, and the
    // dry run's line of it.
    std::memset(&g_Command, 0, sizeof g_Command);
    g_Command.Flags = CMD_WRITE | OPT_SROM | (dryRun ? OPT_DRYRUN : 0);
    CopyName(g_Command.ImgFileName, fwPath);
    if (cfg) CopyName(g_Command.CfgFileName, cfgPath);
    if (eui) {
        CopyName(g_Command.CfgFileName, cfgPath);
        CopyName(g_Command.EuiFileName, euiPath);
    }
    const uint32_t loadBlock = cfg || eui ? 4 + 40 + (eui ? 16 : 0) : 0;
    const bool loadFits = loadBlock + fw.size() <= kImageSize;
    Capture out;
    BuiltImage built;
    built.fwMajor = 0xABCD;
    out.Begin();
    const int loaded = LoadImage(image.get(), kImageSize, nullptr, &built);
    if (loaded == 0 && dryRun) DescribeImage(image.get(), kImageSize, built);
    const std::string printed = out.End();
    g_findDevFlag = 0;
    if (!loadFits) {
        FUZZ_CHECK(loaded == kExitNoMemory && printed == "Update SROM Image error (-16)\n");
        FUZZ_CHECK(built.fwMajor == 0xABCD);
    } else if (want.result != 0) {
        FUZZ_CHECK(loaded == want.result && printed == want.message && built.fwMajor == 0xABCD);
    } else {
        FUZZ_CHECK(loaded == 0 && built.fwMajor == static_cast<unsigned>(want.version[1] >> 4));
        FUZZ_CHECK(built.fw.HasVersion && std::memcmp(built.fw.Version, want.version, 2) == 0);
        char line[64];
        std::snprintf(line, sizeof line, "Dry run: FW Version : %X.%X.%X.%X\n", want.version[1] >> 4,
                      want.version[1] & 0xF, want.version[0] >> 4, want.version[0] & 0xF);
        FUZZ_CHECK(dryRun ? printed.find(line) != std::string::npos : printed.empty());
    }
    return 0;
}
