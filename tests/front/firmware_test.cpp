// Reading the firmware version and checking that a firmware suits a controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "lx410FWxx.h"
#include "testutil.h"

namespace {

// v0 and v1 default to 0 so that a failing row can end at its message; the test compares them only
// when result is 0.
struct VersionRow {
    const char* what;
    std::vector<uint8_t> bytes; // the firmware file's contents
    bool withIni;               // built with a configuration file that sets the update marker
    int result;
    std::string out;
    uint8_t v0 = 0, v1 = 0;
};

using testutil::Firmware;

// A firmware whose bytes 0 and 1 are these.
std::vector<uint8_t> Signed(std::vector<uint8_t> fw, uint8_t b0, uint8_t b1)
{
    // Written without a size check, so fw must hold at least two bytes.
    fw[0] = b0;
    fw[1] = b1;
    return fw;
}

// The build accepts all of these files, even the empty one. Faults in the contents surface when
// GetFwVersion works on the file info the build filled in, as -7 and a line on stdout.
TEST(FwVersion, ComesFromTheBytesTheImageWasBuiltFrom)
{
    // The version bytes at 0x3FFE lie under the update marker of an image
    // without a block; with a block they are firmware bytes 0x3FD2.
    std::vector<uint8_t> underMarker = Firmware(0x2026, 0x4000, 0x3FFE);
    // The version is stored low byte first: 0x2026 gives 0x26, then 0x20. Both bytes must lie
    // inside the file, so pointer 8 suits a 10-byte file (bytes 8 and 9), while pointer 0x3F in a
    // 0x40-byte file reaches one byte and fails. The five-byte row has a good signature and still
    // gets the pointer message; six bytes are enough to get as far as the signature message.
    const VersionRow rows[] = {
        {"pointer 0x130", Firmware(0x2026, 0x140, 0x130), false, 0, "", 0x26, 0x20},
        {"pointer 8, file ends with the version", Firmware(0x3001, 10, 8), false, 0, "", 0x01, 0x30},
        {"behind a configuration block", Firmware(0x2026, 0x3FE0, 0x3FD2), true, 0, "", 0x26, 0x20},
        {"the firmware's own bytes, not the update marker", underMarker, false, 0, "", 0x26, 0x20},
        {"empty file", {}, false, -7, "ROM Image file is too short for its version pointer!\n"},
        {"five bytes", {0xAA, 0x55, 0, 0, 0x08}, false, -7,
         "ROM Image file is too short for its version pointer!\n"},
        {"no signature", Signed(Firmware(0x2026), 0x55, 0xAA), false, -7, "ROM Image file signature error!\n"},
        {"half a signature", Signed(Firmware(0x2026), 0xAA, 0x00), true, -7, "ROM Image file signature error!\n"},
        {"six bytes without a signature", {0, 0, 0, 0, 4, 0}, false, -7, "ROM Image file signature error!\n"},
        {"pointer past the end", Firmware(0x2026, 0x40, 0x100), false, -7,
         "ROM Image file is too short for its version!\n"},
        {"one version byte only", Firmware(0x2026, 0x40, 0x3F), false, -7,
         "ROM Image file is too short for its version!\n"},
    };
    testutil::TempDir dir;
    const std::string ini = dir / "cfg.ini";
    testutil::WriteFile(ini, testutil::IniText(0x1234, 0x5678, "[FWUpdateProperty]\n1\n"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir / "K2test.mem";
        testutil::WriteBytes(path, row.bytes);
        // The file name is reused, but the zeroed image and the file info are new for each row, so
        // nothing carries over.
        std::vector<uint8_t> image(0x8000);
        _XHC_FW_FILE_INFO fw = {};
        ASSERT_EQ(0, xHcUpdateROMImageFromFile(path.c_str(), row.withIni ? ini.c_str() : nullptr, nullptr,
                                               nullptr, image.data(), &fw));
        // 0xEE is in no row's expected version, so finding it afterwards shows that nothing was
        // stored.
        unsigned char version[2] = {0xEE, 0xEE};
        int result = 0;
        std::string out = CaptureStdout([&] { result = GetFwVersion(fw, version); });
        EXPECT_EQ(row.result, result);
        EXPECT_EQ(row.out, out);
        if (row.result == 0) {
            EXPECT_EQ(row.v0, version[0]);
            EXPECT_EQ(row.v1, version[1]);
        } else {
            EXPECT_EQ(0xEE, version[0]); // nothing stored on failure
            EXPECT_EQ(0xEE, version[1]);
        }
    }
}

// All refusals return -16, so the text tells them apart: the message with a full stop comes from
// the revision (1 and 4 here), the one without it from the file name, the two-line one from the
// major version. The name rule looks at the start of the path as given, so ./K2026.mem is refused
// although the file's own name begins with K. Variant 0 takes majors 2 and 3, variant 1 takes 2
// but not 3.
TEST(ImageCompatibility, RevisionNameAndMajorVersionRules)
{
    const struct {
        unsigned revision;
        int variant;
        unsigned major;
        const char* path;
        int result;
        const char* out;
    } rows[] = {
        {3, 0, 2, "K2026.mem", 0, ""},
        {2, 0, 3, "k3000.mem", 0, ""},
        {3, 0, 3, "K3000.mem", 0, ""},
        {2, 1, 2, "K2026.mem", 0, ""},
        {3, 1, 2, "K2026.mem", 0, ""},
        {4, 0, 2, "K2026.mem", -16, "HW Revision error.\n"},
        {1, 1, 2, "K2026.mem", -16, "HW Revision error.\n"},
        {3, 0, 2, "./K2026.mem", -16, "HW Revision error\n"},
        {3, 0, 2, "dir/K2026.mem", -16, "HW Revision error\n"},
        {3, 0, 2, "L2026.mem", -16, "HW Revision error\n"},
        {3, 1, 3, "K3000.mem", -16, "This chip revision is 3.\nSROM ImageFile name is mismatch.\n"},
        {2, 0, 1, "K1000.mem", -16, "This chip revision is 2.\nSROM ImageFile name is mismatch.\n"},
        {3, 0, 4, "K4000.mem", -16, "This chip revision is 3.\nSROM ImageFile name is mismatch.\n"},
        {2, 1, 0xA, "KA.mem", -16, "This chip revision is 2.\nSROM ImageFile name is mismatch.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " rev " + std::to_string(row.revision) + " variant " +
                     std::to_string(row.variant) + " major " + std::to_string(row.major));
        int result = 0;
        std::string out = CaptureStdout([&] {
            result = CheckImageCompatibility(row.revision, row.variant, row.major, row.path);
        });
        EXPECT_EQ(row.result, result);
        EXPECT_EQ(row.out, out);
    }
}

} // namespace
