// Reading the firmware version and checking that a firmware suits a controller.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"
#include "lx410FWxx.h"
#include "testutil.h"

namespace {

struct VersionRow {
    const char* what;
    std::vector<uint8_t> bytes; // the file's contents
    int result;
    std::string out;
    uint8_t v0 = 0, v1 = 0;
};

using testutil::Firmware;

TEST(FwVersion, ReadsThroughThePointerAndRefusesShortFiles)
{
    const VersionRow rows[] = {
        {"pointer 0x130", Firmware(0x2026, 0x140, 0x130), 0, "", 0x26, 0x20},
        {"pointer 8, file ends with the version", Firmware(0x3001, 10, 8), 0, "", 0x01, 0x30},
        {"empty file", {}, -7, "ROM Image file is too short for its version pointer!\n"},
        {"five bytes", {0xAA, 0x55, 0, 0, 0x08}, -7,
         "ROM Image file is too short for its version pointer!\n"},
        {"pointer past the end", Firmware(0x2026, 0x40, 0x100), -7,
         "ROM Image file is too short for its version!\n"},
        {"one version byte only", Firmware(0x2026, 0x40, 0x3F), -7,
         "ROM Image file is too short for its version!\n"},
    };
    testutil::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir / "K2test.mem";
        testutil::WriteBytes(path, row.bytes);
        unsigned char version[2] = {0xEE, 0xEE};
        int result = 0;
        std::string out = CaptureStdout([&] { result = GetFwVersion(path.c_str(), version); });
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

TEST(FwVersion, MissingFileAndFilesThatAreNotFilesAreSilent)
{
    // A FIFO with no writer would block a plain open for reading.
    testutil::TempDir dir;
    ASSERT_EQ(0, ::mkfifo((dir / "K2fifo.mem").c_str(), 0600));
    for (const std::string& path : {std::string("/nonexistent/K.mem"), dir / "K2fifo.mem", dir.path(),
                                   std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        unsigned char version[2];
        std::string out = CaptureStdout([&] { EXPECT_EQ(-7, GetFwVersion(path.c_str(), version)); });
        EXPECT_EQ("", out);
    }
}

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
