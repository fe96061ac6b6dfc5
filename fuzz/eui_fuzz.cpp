// Fuzz target: the EUI-64 file (.eui) reader, for one line and for two. The
// input is the file's contents. The status, every byte (those of the groups
// before a refused one included) and each byte read leniently are compared
// with the model of the line's form (text_model.h).
#include <cstring>
#include <memory>
#include <string>

#include "fileio.h"
#include "fuzz_util.h"
#include "text_model.h"

namespace {

constexpr uint8_t kCanary[8] = {0xC3, 0x3C, 0xA5, 0x5A, 0x96, 0x69, 0xF0, 0x0F};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("board.eui", data, size);
    for (unsigned count : {1u, 2u}) {
        // Exactly eight bytes on the heap, so that a write past them is caught.
        std::unique_ptr<uint8_t[]> eui(new uint8_t[8]);
        std::memcpy(eui.get(), kCanary, 8);
        _XHC_IMAGE_INFO loose = {};
        const int status = ReadEui64(path.c_str(), eui.get(), count, &loose);

        const model::EuiResult want = model::Eui(data, size, count, kCanary);
        FUZZ_CHECK(status == want.status);
        FUZZ_CHECK(std::memcmp(eui.get(), want.eui, 8) == 0);
        model::CheckLoose(loose, want.loose);
    }
    return 0;
}
