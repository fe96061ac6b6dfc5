// Shared fixture pieces of the file reader tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fileio.h"
#include "fixtures.h"
#include "testutil.h"

namespace fileio_test {

constexpr int kTz4410 = 0;
constexpr int kTz4420 = 1;

// Sets the chip variant for one scope and restores it afterwards.
class VariantScope {
public:
    explicit VariantScope(int variant) : saved_(g_findDevFlag) { g_findDevFlag = variant; }
    ~VariantScope() { g_findDevFlag = saved_; }
    VariantScope(const VariantScope&) = delete;
    VariantScope& operator=(const VariantScope&) = delete;

private:
    int saved_;
};

// The setting words as the image builder presets them.
inline _XHC_CFG_SETTING_INFO Presets(int variant)
{
    return {0, 0, testutil::PortPreset(variant), testutil::kChipPreset};
}

// A temporary directory in which each test writes its input files; leaves the
// chip variant at the TZ4410 and both loader slots empty on the way out.
class FileTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        g_findDevFlag = 0;
        EXPECT_EQ(g_ImgFile, nullptr) << "an image file was left open";
        EXPECT_EQ(g_FwFile, nullptr) << "a firmware data file was left open";
        CloseImage();
        CloseFwData();
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        std::string path = dir_ / name;
        testutil::WriteFile(path, text);
        return path;
    }
    std::string Path(const std::string& name) const { return dir_ / name; }

    testutil::TempDir dir_;
};

} // namespace fileio_test
