// Fuzz target: the configuration file (.ini) parser, on both chip variants,
// from the image builder's setting words and from their complement (so that
// every bit a section does not name shows whether it was kept). The input is
// the file's contents. Every output is compared with the model of the section
// table (text_model.h): the status, both IDs, the four setting words bit for
// bit, the FW update property and each value read leniently.
#include <cstring>
#include <string>

#include "fileio.h"
#include "fuzz_util.h"
#include "text_model.h"

namespace {

struct Outcome {
    int status;
    uint16_t ssid;
    uint16_t ssvid;
    _XHC_CFG_SETTING_INFO settings;
    bool fwUpdate;
    _XHC_IMAGE_INFO loose;
};

Outcome Parse(const std::string& path, int variant, const uint32_t (&words)[4], bool fwPreset)
{
    g_findDevFlag = variant;
    Outcome o{0, 0xA5A5, 0x5A5A, {words[0], words[1], words[2], words[3]}, fwPreset, {}};
    o.status = ReadVendorSpecificConfigInfo(path.c_str(), &o.ssid, &o.ssvid, &o.settings, &o.fwUpdate, &o.loose);
    g_findDevFlag = 0;
    return o;
}

void Check(const uint8_t* data, size_t size, const std::string& path, int variant, const uint32_t (&words)[4],
           bool fwPreset)
{
    const Outcome got = Parse(path, variant, words, fwPreset);
    const model::ConfigResult want = model::Config(data, size, variant, words, fwPreset);
    FUZZ_CHECK(got.status == want.status);
    FUZZ_CHECK(got.ssvid == want.ssvid && got.ssid == want.ssid);
    FUZZ_CHECK(got.settings.PhySetting12 == want.words[0]);
    FUZZ_CHECK(got.settings.PhySetting34 == want.words[1]);
    FUZZ_CHECK(got.settings.PortSetting == want.words[2]);
    FUZZ_CHECK(got.settings.ChipSetting == want.words[3]);
    FUZZ_CHECK(got.fwUpdate == want.fwUpdate);
    model::CheckLoose(got.loose, want.loose);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("board.ini", data, size);
    for (int variant : {0, 1}) {
        uint32_t words[4];
        model::ConfigPresets(variant, words);
        Check(data, size, path, variant, words, false);
        for (uint32_t& w : words) w = ~w;
        Check(data, size, path, variant, words, true);
    }
    return 0;
}
