// Guards of the serial ROM entry points, and serial ROM detection.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "emu_session.h"

using namespace libtest;
using xhclib::g_SROMInfo;

namespace {

// Checks the order of the guards in front of the serial ROM calls, and what detection leaves in
// the library's globals. A table gives the entry points one common call form, so a loop can try
// the same wrong address, mode or null pointer on each. Besides the returned status, the tests
// look at the current description, its valid flag and the emulator's request trace, which tells a
// call stopped by a guard from one that reached the driver.
struct GuardRow {
    const char* name;
    // Called with the address, a bad flag, and whether pointer arguments are null.
    std::function<int(uint16_t, int, bool)> call;
    // ReadSerialROM is the one row with 0 here: it also works in mode 1, while the others answer
    // -17 there.
    int inModeOne;  // status when the controller is open in mode 1
    // The rows with 0 ignore the null flag, so the test skips them when it passes nulls.
    int withNulls;  // status with null record / buffer arguments (0: not applicable)
};

// At file scope, so the lambdas reach these without capturing anything. The table's calls ask for
// 4 bytes, well within the 64.
uint8_t g_buffer[64];
_XHC_SROM_INFO g_info;
_XHC_DEVICE_INFO g_devinfo;
uint32_t g_count;

// Each lambda drops the arguments its call has no use for. The bad flag reaches just
// WriteSerialROM and EraseSerialROM, the two calls in the table that pass it on.
std::vector<GuardRow> GuardTable()
{
    return {
        {"DetectSerialROM", [](uint16_t a, int, bool n) { return xHcDetectSerialROM(a, n ? nullptr : &g_info); }, -17, -15},
        {"SetSerialROMInfo", [](uint16_t a, int, bool n) { return xHcSetSerialROMInfo(a, n ? nullptr : &g_info); }, -17, -15},
        {"GetDeviceInfo", [](uint16_t a, int, bool n) { return xHcGetDeviceInfo(a, n ? nullptr : &g_devinfo); }, -17, -15},
        {"GetReadData", [](uint16_t a, int, bool n) { return xHcGetReadData(a, 4, n ? nullptr : g_buffer, &g_count); }, -17, -15},
        {"WriteSerialROM", [](uint16_t a, int f, bool) { return xHcWriteSerialROM(a, 4, g_buffer, f); }, -17, 0},
        {"EraseSerialROM", [](uint16_t a, int f, bool) { return xHcEraseSerialROM(a, f); }, -17, 0},
        {"GetWriteStatus", [](uint16_t a, int, bool) { return xHcGetWriteStatus(a, &g_count); }, -17, 0},
        {"SetExtROMAccessEnable", [](uint16_t a, int, bool) { return xHcSetExtROMAccessEnable(a, 1); }, -17, 0},
        {"GetROMWriteResultCode", [](uint16_t a, int, bool) { return xHcGetROMWriteResultCode(a, &g_count); }, -17, 0},
        {"ReadSerialROM", [](uint16_t a, int, bool n) { return xHcReadSerialROM(a, 0, 4, n ? nullptr : g_buffer, &g_count, 0); }, 0, -15},
    };
}

} // namespace

using EntryPoints = LibTest;

TEST_F(EntryPoints, AddressIsTestedFirstThenModeThenArguments)
{
    StartOpen(OneController());
    for (const auto& row : GuardTable()) {
        // Address, flag and pointers are all wrong at once, so -12 shows that the address is
        // judged first.
        EXPECT_EQ(-12, row.call(0x0401, 2, true)) << row.name;
        EXPECT_EQ(-12, row.call(xhclib::kNoDevice, 2, true)) << row.name;
        if (row.withNulls) {
            EXPECT_EQ(row.withNulls, row.call(kAddr, 0, true)) << row.name;
        }
    }
    auto before = Requests().size();
    // Two things are wrong here, the flag and the missing description. The result is -15 and not
    // -55, so the flag is tested before the description.
    EXPECT_EQ(-15, xHcWriteSerialROM(kAddr, 4, g_buffer, 2));
    EXPECT_EQ(-15, xHcEraseSerialROM(kAddr, -1));
    EXPECT_EQ(-55, xHcWriteSerialROM(kAddr, 4, g_buffer, 0)); // no description yet
    EXPECT_EQ(-55, xHcEraseSerialROM(kAddr, 1));
    EXPECT_EQ(before, Requests().size()); // a failed guard sends nothing

    ASSERT_EQ(0, xHcCloseDevice(kAddr));
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 1, nullptr, 3));
    // The flag 2 is still bad, yet the write and erase rows give -17: the mode is tested before
    // the arguments.
    for (const auto& row : GuardTable()) EXPECT_EQ(row.inModeOne, row.call(kAddr, 2, false)) << row.name;
}

TEST_F(EntryPoints, StartOnlyReadIgnoresDataAndCountAndMode)
{
    StartOpen(OneController());
    ASSERT_EQ(0, xHcCloseDevice(kAddr));
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 1, nullptr, 3));
    // With a non-zero last argument the call just starts the read, so the null buffer and count
    // are accepted. The 7 below counts as non-zero just like 1.
    EXPECT_EQ(0, xHcReadSerialROM(kAddr, 0, 16, nullptr, nullptr, 1));
    EXPECT_EQ(0, xHcReadSerialROM(kAddr, 0, 16, nullptr, nullptr, 7));
    EXPECT_EQ(2u, Requests("READ_SROM").size());
}

TEST_F(EntryPoints, SetSerialROMInfoValidatesTheDescriptionEvenWhenRefused)
{
    StartOpen(OneController().Fault({"request = SET_SROM_ID", "action = refuse", "error = 87"}));
    _XHC_SROM_INFO info = {0x8000, 0x80, 0x700};
    EXPECT_EQ(-15, xHcSetSerialROMInfo(kAddr, &info));
    // The driver's error 87 comes back as -15, but the description is already marked valid, so the
    // erase below passes its guard although the set failed.
    EXPECT_TRUE(g_bSROMInfo);
    _XHC_SROM_INFO preset = {0x8000, 0x80, 0xE0};
    EXPECT_EQ(0, std::memcmp(&preset, &g_SROMInfo, sizeof preset)); // not changed by the set
    EXPECT_EQ(0, xHcEraseSerialROM(kAddr, 0));
}

TEST_F(EntryPoints, ImageBuilderNeedsFirmwareNameAndBufferButNoController)
{
    uint8_t image[16];
    EXPECT_EQ(-15, xHcUpdateROMImageFromFile(nullptr, nullptr, nullptr, nullptr, image));
    testutil::WriteBytes(dir / "K2.mem", {0xAA, 0x55, 0, 0, 6, 0, 0x10, 0x20});
    EXPECT_EQ(-15, xHcUpdateROMImageFromFile((dir / "K2.mem").c_str(), nullptr, nullptr, nullptr, nullptr));
    std::vector<uint8_t> full(0x8000, 0);
    EXPECT_EQ(0, xHcUpdateROMImageFromFile((dir / "K2.mem").c_str(), nullptr, nullptr, nullptr, full.data()));
    EXPECT_EQ(0xAA, full[0]);
    EXPECT_EQ(0x20, full[7]);
    // The buffer began as zeros, so 0xFF right after the eight firmware bytes shows that the
    // builder fills the space behind them itself.
    EXPECT_EQ(0xFF, full[8]);
}

using Detection = LibTest;

TEST_F(Detection, IdentifiedPartBecomesTheCurrentDescription)
{
    StartOpen(OneController({"flash_id = 0x00C22213"}));
    _XHC_SROM_INFO info = {0x8000, 0x80, 0xE0};
    ASSERT_EQ(0, xHcDetectSerialROM(kAddr, &info));
    // Detection replaces the whole record: size 0 and the part's ID as the parameter, whatever the
    // caller passed in.
    _XHC_SROM_INFO expected = {0, 0, 0x00C22213};
    EXPECT_EQ(0, std::memcmp(&expected, &info, sizeof info));
    EXPECT_EQ(0, std::memcmp(&expected, &g_SROMInfo, sizeof info));
    EXPECT_TRUE(g_bSROMInfo);
    // Size 0 makes the usable size 0x8000.
    std::vector<uint8_t> image(0x8001, 0x5A);
    // One byte over the limit is refused, and the next call shows that the limit itself is still
    // accepted.
    EXPECT_EQ(-15, xHcWriteSerialROM(kAddr, 0x8001, image.data(), 0));
    EXPECT_EQ(0, xHcWriteSerialROM(kAddr, 0x8000, image.data(), 0));
}

TEST_F(Detection, SilentPartFallsBackOnTheStoredConfiguration)
{
    // An erased flash reads without error: -55. A damaged block: the reader's -51.
    std::vector<uint8_t> damaged(0x8000, 0xFF);
    uint8_t block[] = {0x04, 0x00, 0x00, 0x34, 0x01, 0x12, 0x00, 0x00};
    std::memcpy(damaged.data(), block, sizeof block);
    struct Row {
        std::vector<uint8_t> flash;
        int status;
    } rows[] = {{std::vector<uint8_t>(0x8000, 0xFF), -55}, {damaged, -51}};
    for (const auto& row : rows) {
        StartOpen(OneController({"flash_id = none"}), row.flash);
        g_bSROMInfo = false;
        // Recognisable values, to show that a failed detection leaves the caller's record alone.
        _XHC_SROM_INFO info = {0x1111, 0x22, 0x3333};
        EXPECT_EQ(row.status, xHcDetectSerialROM(kAddr, &info));
        // The unary plus makes a copy. EXPECT_EQ takes its arguments by reference, which cannot
        // bind to a field of a packed record.
        EXPECT_EQ(0x1111u, +info.Size);
        EXPECT_EQ(0x3333u, +info.Parameter);
        EXPECT_FALSE(g_bSROMInfo);
        EXPECT_EQ(0xE0u, +g_SROMInfo.Parameter);
        // Shows that the status comes from reading the flash and not just from the missing ID.
        EXPECT_FALSE(Requests("READ_SROM").empty());
        // Closed inside the loop so that the next row can start a new node with its own flash.
        xHcCloseDevice(kAddr);
        xHcTerminate();
    }
}
