// Enumeration of the controllers, and opening, closing and resetting the one
// open controller.
#include <gtest/gtest.h>

#include <cstring>

#include "emu_session.h"

using namespace libtest;
using xhclib::g_DevAddr;
using xhclib::g_OpMode;
using xhclib::g_SROMInfo;

namespace {

// Checks how the library lists the controllers on an emulated bus, and how it keeps track of the
// single one it has open. Listing needs just the open node. Opening records the address, the mode
// and whether a description was given in globals, and close and reset compare their address with
// the recorded one. The tests read these globals back and count requests in the trace, which
// separates a refusal by the library from one by the driver. The fixture closes what a test leaves
// open.
EmuConfig Bus()
{
    // Three controllers have device ID 0x0014 and one has 0x0015, so a search by device must leave
    // one out. The revisions 2, 3 and 1 tell the three matches apart. 03-1F-07 has the highest
    // device and function numbers an address can hold.
    return testutil::VirtualTimeConfig()
        .Controller("01-00-00", {"device = 0x0014", "revision = 2"})
        .Controller("02-03-01", {"device = 0x0015", "revision = 3"})
        .Controller("03-1F-07", {"device = 0x0014", "revision = 3"})
        .Controller("04-00-00", {"device = 0x0014", "revision = 1"});
}

// Matches no controller on the bus, so a record that still equals it was not written.
_XHC_PCIDEV_INFO Sentinel() { return {0xAAAA, 0xBBBB, 0xCCCC, 0xDD}; }

bool Same(const _XHC_PCIDEV_INFO& a, const _XHC_PCIDEV_INFO& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

using Enumeration = LibTest;

TEST_F(Enumeration, CountingCallThenFetchingCall)
{
    Start(Bus());
    uint32_t found = 0;
    // A null list with capacity 0 asks for the count alone. Vendor and device 0 select the
    // defaults, which the trace below shows as 0x1C3A and 0x0014, so the controller with 0x0015 is
    // not counted.
    ASSERT_EQ(0, xHcFindDevice(0, 0, nullptr, 0, &found));
    EXPECT_EQ(3u, found);

    _XHC_PCIDEV_INFO list[4] = {Sentinel(), Sentinel(), Sentinel(), Sentinel()};
    ASSERT_EQ(0, xHcFindDevice(0x1C3A, 0x0014, list, 4, &found));
    EXPECT_EQ(3u, found);
    EXPECT_TRUE(Same(_XHC_PCIDEV_INFO{0x0100, 0x1C3A, 0x0014, 2}, list[0]));
    // The address is packed as bus, device and function: 0x03 << 8, plus 0x1F << 3, plus 7 gives
    // 0x03FF.
    EXPECT_TRUE(Same(_XHC_PCIDEV_INFO{0x03FF, 0x1C3A, 0x0014, 3}, list[1]));
    EXPECT_TRUE(Same(_XHC_PCIDEV_INFO{0x0400, 0x1C3A, 0x0014, 1}, list[2]));
    EXPECT_TRUE(Same(Sentinel(), list[3]));

    auto finds = Requests("FIND_DEVICE");
    ASSERT_EQ(2u, finds.size());
    EXPECT_EQ("0x1C3A", finds[0].fields.at("vendor"));
    EXPECT_EQ("0x0014", finds[0].fields.at("device"));
    EXPECT_EQ(0, testutil::Num(finds[0].fields, "max"));
    EXPECT_EQ(12, testutil::Num(finds[0].fields, "in"));
    EXPECT_EQ(12, testutil::Num(finds[0].fields, "out"));
    EXPECT_EQ(4, testutil::Num(finds[1].fields, "max"));
    EXPECT_EQ(12, testutil::Num(finds[1].fields, "in"));
    // The reply has room for a 12-byte header and 12 bytes for each record: 60 bytes for a
    // capacity of 4, and the bare header for the counting call.
    EXPECT_EQ(12 + 12 * 4, testutil::Num(finds[1].fields, "out"));
}

TEST_F(Enumeration, CapacityBelowTheCountFillsExactlyCapacity)
{
    Start(Bus());
    _XHC_PCIDEV_INFO list[3] = {Sentinel(), Sentinel(), Sentinel()};
    uint32_t found = 0;
    ASSERT_EQ(0, xHcFindDevice(0, 0, list, 2, &found));
    // The count is that of the matches, not of the records stored, so a caller can tell that its
    // list was too short.
    EXPECT_EQ(3u, found);
    EXPECT_EQ(0x0100, +list[0].DevAddr);
    EXPECT_EQ(0x03FF, +list[1].DevAddr);
    EXPECT_TRUE(Same(Sentinel(), list[2]));
    ASSERT_EQ(0, xHcFindDevice(0, 0x0015, list, 1, nullptr)); // the count may be omitted
    EXPECT_TRUE(Same(_XHC_PCIDEV_INFO{0x0219, 0x1C3A, 0x0015, 3}, list[0]));
}

TEST_F(Enumeration, ArgumentsAndNodeState)
{
    _XHC_PCIDEV_INFO one = Sentinel();
    // The node is not open yet, which gives -31 although the arguments are good.
    EXPECT_EQ(-31, xHcFindDevice(0, 0, &one, 1, nullptr));
    Start(Bus());
    EXPECT_EQ(-15, xHcFindDevice(0, 0, &one, -1, nullptr));
    // A null list is accepted only with capacity 0, as in the counting call.
    EXPECT_EQ(-15, xHcFindDevice(0, 0, nullptr, 1, nullptr));
    EXPECT_TRUE(Requests().empty());
}

TEST_F(Enumeration, RefusalIsMinus11WhateverTheErrorNumber)
{
    // Errors 87 and 6 would become -15 and -12 by the usual translation. A failed search gives -11
    // for them too, and the number itself can be read just from g_lastError.
    for (int error : {87, 6, 1169, 2, -1}) {
        Start(Bus().Fault({"request = FIND_DEVICE", "action = refuse", "error = " + std::to_string(error)}));
        _XHC_PCIDEV_INFO one = Sentinel();
        uint32_t found = 99;
        g_lastError = 0;
        EXPECT_EQ(-11, xHcFindDevice(0, 0, &one, 1, &found)) << error;
        EXPECT_EQ(99u, found);
        EXPECT_TRUE(Same(Sentinel(), one));
        // The record is unsigned, so -1 is kept as 0xFFFFFFFF.
        EXPECT_EQ(error > 0 ? static_cast<uint32_t>(error) : 0xFFFFFFFFu, g_lastError);
        xHcTerminate();
    }
}

using Opening = LibTest;

TEST_F(Opening, ModeMustHoldExactlyOneOfBits1And2)
{
    Start(OneController());
    // 0 and 0x10 have neither bit, 3 and 7 have both.
    for (uint32_t mode : {0u, 3u, 0x10u, 7u}) {
        // Set before each try, so that the check below proves a refused open clears it.
        g_bSROMInfo = true;
        EXPECT_EQ(-15, xHcOpenDevice(kAddr, mode, nullptr, 3)) << mode;
        EXPECT_FALSE(g_bSROMInfo);
        EXPECT_EQ(xhclib::kNoDevice, g_DevAddr);
    }
    // 6 has bit 2 without bit 1, so the open succeeds and the mode is stored whole. The erase then
    // gives -17, since a stored 6 does not count as mode 2.
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 6, nullptr, 3));
    EXPECT_EQ(6, g_OpMode);
    EXPECT_EQ(-17, xHcEraseSerialROM(kAddr, 0));
    EXPECT_EQ(0, xHcCloseDevice(kAddr));
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 1, nullptr, 3));
    EXPECT_EQ(-17, xHcGetWriteStatus(kAddr, nullptr));
}

TEST_F(Opening, DescriptionOrDefault)
{
    Start(OneController());
    // Differs from the preset in each field, so the comparison below cannot pass by accident.
    _XHC_SROM_INFO info = {0x10000, 0x81, 0x760};
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, &info, 3));
    EXPECT_TRUE(g_bSROMInfo);
    EXPECT_EQ(0, std::memcmp(&info, &g_SROMInfo, sizeof info));
    ASSERT_EQ(0, xHcCloseDevice(kAddr));
    EXPECT_FALSE(g_bSROMInfo);

    ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3));
    EXPECT_FALSE(g_bSROMInfo);
    _XHC_SROM_INFO preset = {0x8000, 0x80, 0xE0};
    EXPECT_EQ(0, std::memcmp(&preset, &g_SROMInfo, sizeof preset));
    uint8_t data[4] = {1, 2, 3, 4};
    // The preset values are in place, but without the valid flag they do not permit a write or an
    // erase.
    EXPECT_EQ(-55, xHcWriteSerialROM(kAddr, 4, data, 0));
    EXPECT_EQ(-55, xHcEraseSerialROM(kAddr, 0));

    auto opens = Requests("OPEN_DEVICE");
    ASSERT_EQ(2u, opens.size());
    EXPECT_EQ("0x0400", opens[0].fields.at("addr"));
    // The request carries just the 4-byte address word; mode and description stay in the library.
    EXPECT_EQ(4, testutil::Num(opens[0].fields, "in"));
    EXPECT_EQ(0, testutil::Num(opens[0].fields, "out"));
}

TEST_F(Opening, OpenWhileOpenCleansUpByTheAddressGiven)
{
    Start(OneController().Controller("05-00-00"));
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3));
    g_bSROMInfo = true;
    EXPECT_EQ(-13, xHcOpenDevice(0x0500, 2, nullptr, 3));
    EXPECT_EQ(kAddr, g_DevAddr); // another address: the open controller stays open
    EXPECT_FALSE(g_bSROMInfo);
    EXPECT_TRUE(Requests("CLOSE_DEVICE").empty());

    EXPECT_EQ(-13, xHcOpenDevice(kAddr, 2, nullptr, 3));
    EXPECT_EQ(xhclib::kNoDevice, g_DevAddr); // its own address: closed
    // The failed second open closes the controller and sends no new open request. The caller ends
    // with nothing open and has to open again.
    EXPECT_EQ(1u, Requests("CLOSE_DEVICE").size());
    EXPECT_EQ(1u, Requests("OPEN_DEVICE").size());
}

TEST_F(Opening, DriverRefusals)
{
    // Each refusal applies to the first request of its kind, so the second open of 04-00-00
    // succeeds.
    Start(OneController()
              .Fault(Refusal("OPEN_DEVICE", 1, 35))
              .Fault(Refusal("CLOSE_DEVICE", 1, 6))
              .Fault(Refusal("RESET_DEVICE", 1, 87)));
    g_bSROMInfo = true;
    EXPECT_EQ(-13, xHcOpenDevice(kAddr, 2, nullptr, 3)); // error 35 translated
    EXPECT_EQ(xhclib::kNoDevice, g_DevAddr);
    EXPECT_FALSE(g_bSROMInfo);
    EXPECT_EQ(-1, xHcOpenDevice(0x0700, 2, nullptr, 3)); // no such controller on the bus

    ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3));
    // A refused reset has its own status: error 87 gives -22 here, not the translated -15. The
    // mode stays 2, because no reset took place.
    EXPECT_EQ(-22, xHcResetDevice(kAddr));
    EXPECT_EQ(2, g_OpMode);
    EXPECT_EQ(0, xHcCloseDevice(kAddr)); // refused by the driver, forgotten all the same
    EXPECT_EQ(xhclib::kNoDevice, g_DevAddr);
    // The close returned 0, so this number is the one sign that the driver refused it.
    EXPECT_EQ(6u, g_lastError);
}

TEST_F(Opening, CloseAndResetNeedTheOpenAddress)
{
    Start(OneController());
    EXPECT_EQ(-12, xHcCloseDevice(kAddr));
    EXPECT_EQ(-12, xHcResetDevice(kAddr));
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3));
    EXPECT_EQ(-12, xHcCloseDevice(0x0401));
    // While another controller is open, the value for none is a wrong address like any other.
    EXPECT_EQ(-12, xHcCloseDevice(xhclib::kNoDevice));
    EXPECT_EQ(-12, xHcResetDevice(0x0401));
    EXPECT_EQ(kAddr, g_DevAddr);
    EXPECT_TRUE(Requests("CLOSE_DEVICE").empty());
}

// FF-1F-07 is the address word 0xFFFF, which also records that none is open:
// a controller there is used and closed like any other, so the next one can
// be opened.
TEST_F(Opening, ControllerAtFF1F07IsOpenedUsedAndClosed)
{
    // Given the same keys as the first controller, so that detection finds the same part ID here.
    Start(OneController().Controller("FF-1F-07", OneControllerKeys()));
    // From here on g_DevAddr equals kNoDevice although a controller is open, so that value alone
    // does not prove that none is.
    ASSERT_EQ(0, xHcOpenDevice(0xFFFF, 2, nullptr, 3));
    _XHC_SROM_INFO info = {};
    EXPECT_EQ(0, xHcDetectSerialROM(0xFFFF, &info));
    EXPECT_EQ(0x00C22010u, uint32_t{info.Parameter}); // a copy: the record is packed
    EXPECT_EQ(0, xHcSetExtROMAccessEnable(0xFFFF, 1));
    EXPECT_EQ(0, xHcSetExtROMAccessEnable(0xFFFF, 0));
    EXPECT_EQ(0, xHcResetDevice(0xFFFF));
    EXPECT_EQ(0, xHcCloseDevice(0xFFFF));
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3)); // the driver closed FF-1F-07
    EXPECT_EQ(0, xHcCloseDevice(kAddr));

    auto closes = Requests("CLOSE_DEVICE");
    ASSERT_EQ(2u, closes.size());
    EXPECT_EQ("0xFFFF", closes[0].fields.at("addr"));
    EXPECT_TRUE(closes[0].ok);
    EXPECT_EQ("0x0400", closes[1].fields.at("addr"));
}

// With none open, a close naming 0xFFFF reaches the driver, which refuses a
// controller it has not opened; the close forgets it all the same.
TEST_F(Opening, CloseOfFF1F07WithNoneOpenGoesToTheDriver)
{
    Start(OneController());
    // The recorded address is kNoDevice too, so the address test passes and the request goes out.
    // The driver's refusal does not change the result 0.
    EXPECT_EQ(0, xHcCloseDevice(xhclib::kNoDevice));
    auto closes = Requests("CLOSE_DEVICE");
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ("0xFFFF", closes[0].fields.at("addr"));
    EXPECT_FALSE(closes[0].ok);
    EXPECT_EQ(xhclib::kNoDevice, g_DevAddr);
    EXPECT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3));
}

TEST_F(Opening, ResetLeavesModeOneUntilReopened)
{
    Start(OneController());
    _XHC_SROM_INFO info = {0x8000, 0x80, 0x700};
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, &info, 3));
    ASSERT_EQ(0, xHcResetDevice(kAddr));
    // The reset lowers the mode to 1 but keeps the address and the description. The calls that
    // need mode 2 fail until the controller is closed and opened again.
    EXPECT_EQ(1, g_OpMode);
    EXPECT_TRUE(g_bSROMInfo);
    EXPECT_EQ(kAddr, g_DevAddr);
    EXPECT_EQ(-17, xHcResetDevice(kAddr));
    EXPECT_EQ(-17, xHcSetExtROMAccessEnable(kAddr, 1));
    ASSERT_EQ(0, xHcCloseDevice(kAddr));
    EXPECT_EQ(1, g_OpMode); // a close keeps the mode
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, nullptr, 3));
    EXPECT_EQ(0, xHcSetExtROMAccessEnable(kAddr, 1));
    // The second reset was stopped by the mode test and did not reach the driver.
    EXPECT_EQ(1u, Requests("RESET_DEVICE").size());
}
