// The stored configuration reader, walking flashes in the emulator word by word.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "emu_session.h"
#include "fixtures.h"
#include "sromio.h"
#include "stored_config.h"

using namespace libtest;

namespace {

constexpr uint32_t kSlot = 0x4000;

using testutil::Concat;
using testutil::ConfigBlock;
using testutil::ExampleBlock;
using testutil::Firmware;
using testutil::FlashContents;

// The firmwares here: 0x200 bytes, every byte but the signature, the pointer
// and the version 0x11, which a version read from another word shows.
constexpr size_t kFw = 0x200;
constexpr int kFiller = 0x11;

} // namespace

class StoredConfig : public LibTest {
protected:
    _XHC_DEVICE_INFO info;

    // Walks the flash with a fault when its key lines are given.
    int Walk(const std::vector<uint8_t>& flash, uint32_t romSize = kSlot, const std::vector<std::string>& fault = {})
    {
        EmuConfig config = OneController();
        if (!fault.empty()) config.Fault(fault);
        StartOpen(config, flash);
        std::memset(&info, 0, sizeof info);
        info.RomSize = romSize;
        return xHcGetDeviceInfo(kAddr, &info);
    }
    size_t Reads() { return Requests("READ_SROM").size(); }
};

TEST_F(StoredConfig, ErasedFlashStopsAfterOneWord)
{
    EXPECT_EQ(0, Walk(FlashContents({})));
    EXPECT_EQ(1u, Reads());
    EXPECT_TRUE(Requests("GET_SROM_ID").empty());
    _XHC_DEVICE_INFO zero;
    std::memset(&zero, 0, sizeof zero);
    zero.RomSize = kSlot;
    EXPECT_EQ(0, std::memcmp(&zero, &info, sizeof info));
}

TEST_F(StoredConfig, ExampleImageInSlotZero)
{
    EXPECT_EQ(0, Walk(FlashContents({{0, Concat(ExampleBlock(), Firmware(0x2026, kFw, 0x130, kFiller))}})));
    EXPECT_EQ(1, info.CfgExist[0]);
    EXPECT_EQ(1, info.SSVIDExist[0]);
    EXPECT_EQ(1, info.SSIDExist[0]);
    EXPECT_EQ(0, info.Eui64Exist[0]);
    EXPECT_EQ(0x1234, +info.SubSystemVendorID[0]);
    EXPECT_EQ(0x5678, +info.SubSystemID[0]);
    EXPECT_EQ(0x26, info.FwVersion[0][2]);
    EXPECT_EQ(0x20, info.FwVersion[0][3]);
    EXPECT_EQ(0, info.FwVersion[0][0]);
    EXPECT_EQ(0, info.CfgExist[1]);
    EXPECT_EQ(0x00C22010u, +info.SRomInfo.Parameter);
    EXPECT_EQ(4097u, Reads()); // slot 0 word by word, then the first word of slot 1
    auto reads = Requests("READ_SROM");
    for (auto& r : reads) {
        ASSERT_EQ(0, testutil::Num(r.fields, "off"));
        ASSERT_EQ(4, testutil::Num(r.fields, "len"));
    }
}

TEST_F(StoredConfig, DamagedBlockIsMinus51)
{
    auto image = Concat(ExampleBlock(), Firmware(0x2026, kFw, 0x130, kFiller));
    image[31] ^= 0x01; // the value of setting pair 0x16
    EXPECT_EQ(-51, Walk(FlashContents({{0, image}})));
    EXPECT_EQ(1, info.CfgExist[0]);
    EXPECT_EQ(0x1234, +info.SubSystemVendorID[0]); // the pairs decoded before the check
}

TEST_F(StoredConfig, FirmwareOnlySlotsAndVersionPointers)
{
    // A pointer of 8 or more gives the first two bytes of the word it lies in;
    // a pointer below 8 gives firmware bytes 4 and 5 (the pointer itself).
    auto slot0 = Firmware(0x3141, kFw, 0x0A, kFiller);
    slot0[8] = 0xB8;
    slot0[9] = 0xB9;
    EXPECT_EQ(0, Walk(FlashContents({{0, slot0}, {kSlot, Firmware(0x2718, kFw, 0x06, kFiller)}})));
    EXPECT_EQ(0, info.CfgExist[0]);
    EXPECT_EQ(0xB8, info.FwVersion[0][2]);
    EXPECT_EQ(0xB9, info.FwVersion[0][3]);
    EXPECT_EQ(0x06, info.FwVersion[1][2]);
    EXPECT_EQ(0x00, info.FwVersion[1][3]);
    EXPECT_EQ(2 * kSlot / 4, Reads());
}

TEST_F(StoredConfig, EuiOnlyBlockLeavesTheFirstPairUndecoded)
{
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (uint8_t n = 0; n < 8; ++n) pairs.push_back({static_cast<uint8_t>(4 + n), static_cast<uint8_t>(0xA0 + n)});
    EXPECT_EQ(0, Walk(FlashContents({{0, Concat(ConfigBlock(pairs), Firmware(0x2001, kFw, 8, kFiller))}})));
    EXPECT_EQ(1, info.CfgExist[0]);
    EXPECT_EQ(0, info.SSVIDExist[0]);
    EXPECT_EQ(0, info.Eui64Exist[0]);
    EXPECT_EQ(0, info.Eui64[0][0]);
    for (int n = 1; n < 8; ++n) EXPECT_EQ(0xA0 + n, info.Eui64[0][n]);
    EXPECT_EQ(0x01, info.FwVersion[0][2]);
    EXPECT_EQ(0x20, info.FwVersion[0][3]);
}

TEST_F(StoredConfig, OddNumberOfPairsPutsTheFirmwareTwoBytesOff)
{
    auto slot0 = Concat(ConfigBlock({{0, 0x34}, {1, 0x12}, {2, 0x78}}), Firmware(0x2001, kFw, 8, kFiller));
    EXPECT_EQ(0, Walk(FlashContents({{0, slot0}, {kSlot, Firmware(0x3002, kFw, 8, kFiller)}})));
    EXPECT_EQ(1, info.SSIDExist[0]);
    EXPECT_EQ(0x1234, +info.SubSystemVendorID[0]);
    EXPECT_EQ(0, info.FwVersion[0][2]);
    EXPECT_EQ(0, info.FwVersion[0][3]);
    EXPECT_EQ(0x02, info.FwVersion[1][2]); // slot 1 finds its version on its own
    EXPECT_EQ(0x30, info.FwVersion[1][3]);
}

TEST_F(StoredConfig, RomSizeZeroReadsSlotOneWhereSlotZeroStopped)
{
    // Slot 0: words 0, 1 and the version word 2; slot 1 begins at word 3.
    auto fw = Firmware(0x2001, 12, 8, kFiller);
    EXPECT_EQ(0, Walk(FlashContents({{0, fw}}), 0));
    EXPECT_EQ(4u, Reads());
    EXPECT_EQ(1u, Requests("GET_SROM_ID").size());
    EXPECT_EQ(0x01, info.FwVersion[0][2]);
}

TEST_F(StoredConfig, LengthWordZeroIsABlockWithoutPairs)
{
    EXPECT_EQ(0, Walk(FlashContents({{0, Concat(ConfigBlock({}), Firmware(0x2001, kFw, 8, kFiller))}})));
    EXPECT_EQ(1, info.CfgExist[0]);
    EXPECT_EQ(0, info.SSVIDExist[0]);
    EXPECT_EQ(0x01, info.FwVersion[0][2]);
}

TEST_F(StoredConfig, BlockTooLongToCheckIsMinus51AtOnce)
{
    for (uint16_t length : {255, 0x100, 0x3FFF}) {
        std::vector<uint8_t> head = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0x34};
        EXPECT_EQ(-51, Walk(FlashContents({{0, head}}))) << length;
        EXPECT_EQ(1u, Reads());
        xHcCloseDevice(kAddr);
        xHcTerminate();
    }
    // 254 bytes of pairs is the longest block that is checked (its firmware
    // then starts two bytes off a word, so it shows no version).
    std::vector<std::pair<uint8_t, uint8_t>> pairs(127, {0x20, 0x00});
    EXPECT_EQ(0, Walk(FlashContents({{0, Concat(ConfigBlock(pairs), Firmware(0x2001, kFw, 8, kFiller))}})));
    EXPECT_EQ(1, info.CfgExist[0]);
    EXPECT_EQ(4097u, Reads()); // every word of slot 0, then the first of slot 1
}

TEST_F(StoredConfig, FailedReadsReturnTheirStatus)
{
    auto flash = FlashContents({{0, Concat(ExampleBlock(), Firmware(0x2026, kFw, 0x130, kFiller))}});
    // The third read lies in the block walk: its status is returned at once.
    EXPECT_EQ(-15, Walk(flash, kSlot, Refusal("READ_SROM", 3, 87)));
    EXPECT_EQ(3u, Requests("READ_SROM").size());
    xHcCloseDevice(kAddr);
    xHcTerminate();
    // The last read of the skip phase fails and no read follows that succeeds:
    // slot 1's first read succeeds, so the walk goes on and identifies.
    EXPECT_EQ(0, Walk(flash, kSlot, Refusal("READ_SROM", 4096, 87)));
}

TEST_F(StoredConfig, FailedReadInTheVersionSearchStillCountsItsWord)
{
    // The fourth read (slot bytes 12 to 15) lies in slot 0's version search and
    // its fetch is refused after the driver has moved on: the search stops
    // there, the slot still takes exactly RomSize / 4 reads, and slot 1 is read
    // from its first byte.
    auto flash = FlashContents(
        {{0, Firmware(0x2026, kFw, 0x130, kFiller)}, {kSlot, Firmware(0x3141, kFw, 0x40, kFiller)}});
    EXPECT_EQ(0, Walk(flash, kSlot, Refusal("READ_DATA", 4, 87)));
    EXPECT_EQ(2 * kSlot / 4, Reads());
    EXPECT_EQ(0x11, info.FwVersion[0][2]); // the last word read before the failure
    EXPECT_EQ(0x41, info.FwVersion[1][2]);
    EXPECT_EQ(0x31, info.FwVersion[1][3]);
    EXPECT_EQ(1u, Requests("GET_SROM_ID").size());
}

TEST_F(StoredConfig, ShortReadFailsAsARefusedReadAtTheSameStep)
{
    // Slot 0 holds the example image: read 1 is the block's first word, reads 2
    // to 12 walk the block, read 13 holds the version pointer and read 88 the
    // version; the skip phase follows. A read that answers success but
    // delivers 2 bytes of 4 is a failed read (-1) and leaves the record as a
    // refused read (-15) at that step does.
    const auto flash = FlashContents({{0, Concat(ExampleBlock(), Firmware(0x2026, kFw, 0x130, kFiller))}});
    struct Row {
        int call;
        int shortStatus, refusedStatus;
        size_t reads;
    };
    const Row rows[] = {
        {1, -1, -15, 1},       // the first word: returned at once
        {3, -1, -15, 3},       // the block walk: returned at once
        {88, 0, 0, 4097},      // the version word: the walk goes on
        {4096, 0, 0, 4097},    // the last word of the skip phase
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        EXPECT_EQ(row.refusedStatus, Walk(flash, kSlot, Refusal("READ_SROM", row.call, 87)));
        const _XHC_DEVICE_INFO refused = info;
        xHcCloseDevice(kAddr);
        xHcTerminate();
        EXPECT_EQ(row.shortStatus, Walk(flash, kSlot, FaultKeys("READ_SROM", row.call, "short", {"bytes = 2"})));
        EXPECT_EQ(row.reads, Reads());
        EXPECT_EQ(0, std::memcmp(&refused, &info, sizeof info));
        xHcCloseDevice(kAddr);
        xHcTerminate();
    }
    // A version word cut short shows the last word read in full (filler 0x11),
    // not the two bytes that did arrive.
    EXPECT_EQ(0, Walk(flash, kSlot, FaultKeys("READ_SROM", 88, "short", {"bytes = 2"})));
    EXPECT_EQ(0x11, info.FwVersion[0][2]);
    EXPECT_EQ(0x11, info.FwVersion[0][3]);
}

// What a signal handler of the caller does to end the waits.
void StopTheWalk(int) { xHcStopWaiting(); }

TEST_F(StoredConfig, TheWalkReadsNoFurtherOnceTheCallerSaysStop)
{
    // The emulator raises SIGUSR1 as the tenth read starts; its handler sets
    // g_StopWaiting. That read ends without a status request or a fetch, and
    // the walk makes no further read and no identification.
    struct sigaction stop = {}, saved = {};
    stop.sa_handler = StopTheWalk;
    ASSERT_EQ(0, sigaction(SIGUSR1, &stop, &saved));
    xHcResumeWaiting();
    const auto flash = FlashContents({{0, Concat(ExampleBlock(), Firmware(0x2026, kFw, 0x130, kFiller))}});
    EXPECT_EQ(XHC_ERR_INTERRUPTED,
              Walk(flash, kSlot, testutil::SignalFault("READ_SROM", 10, "SIGUSR1")));
    EXPECT_EQ(10u, Reads());
    EXPECT_EQ(9u, Requests("READ_STATUS").size());
    EXPECT_TRUE(Requests("GET_SROM_ID").empty());
    xHcResumeWaiting();
    sigaction(SIGUSR1, &saved, nullptr);
}
