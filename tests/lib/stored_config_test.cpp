// The stored configuration reader, walking flashes in the emulator word by word.
#include <gtest/gtest.h>

#include <cstring>

#include "emu_session.h"
#include "crc16.h"
#include "sromio.h"
#include "stored_config.h"

using namespace libtest;

namespace {

constexpr uint32_t kSlot = 0x4000;

// A firmware of our own: signature, version pointer at bytes 4-5, the version
// (low byte first) at the pointer.
std::vector<uint8_t> Firmware(uint16_t pointer, uint16_t version, size_t size = 0x200)
{
    std::vector<uint8_t> fw(size, 0x11);
    fw[0] = 0xAA;
    fw[1] = 0x55;
    fw[4] = static_cast<uint8_t>(pointer);
    fw[5] = static_cast<uint8_t>(pointer >> 8);
    fw[pointer] = static_cast<uint8_t>(version);
    fw[pointer + 1] = static_cast<uint8_t>(version >> 8);
    return fw;
}

// A configuration block with the given pairs and its CRC.
std::vector<uint8_t> Block(const std::vector<std::pair<uint8_t, uint8_t>>& pairs)
{
    std::vector<uint8_t> b = {static_cast<uint8_t>(pairs.size() * 2), 0};
    for (auto& p : pairs) {
        b.push_back(p.first);
        b.push_back(p.second);
    }
    uint16_t crc = update_crc16(0, b.data(), static_cast<int>(b.size()));
    b.push_back(static_cast<uint8_t>(crc));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

// The example block of the image layout: SSVID 0x1234, SSID 0x5678, the
// TZ4410 default settings, no EUI-64.
const std::vector<uint8_t> kExampleBlock = {
    0x28, 0x00, 0x00, 0x34, 0x01, 0x12, 0x02, 0x78, 0x03, 0x56, 0x0C, 0x00, 0x0D, 0x00, 0x0E,
    0x00, 0x0F, 0x00, 0x10, 0x00, 0x11, 0x00, 0x12, 0x00, 0x13, 0x00, 0x14, 0x00, 0x15, 0x00,
    0x16, 0x55, 0x17, 0x00, 0x18, 0x00, 0x19, 0x00, 0x1A, 0x01, 0x1B, 0x05, 0x03, 0xD7};

std::vector<uint8_t> Flash(std::initializer_list<std::pair<uint32_t, std::vector<uint8_t>>> parts,
                           size_t size = 0x8000)
{
    std::vector<uint8_t> flash(size, 0xFF);
    for (auto& p : parts) std::memcpy(flash.data() + p.first, p.second.data(), p.second.size());
    return flash;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

class StoredConfig : public EmuTest {
protected:
    _XHC_DEVICE_INFO info;

    int Walk(const std::vector<uint8_t>& flash, uint32_t romSize = kSlot, const std::string& extra = "")
    {
        StartOpen(OneController() + extra, flash);
        std::memset(&info, 0, sizeof info);
        info.RomSize = romSize;
        return xHcGetDeviceInfo(kAddr, &info);
    }
    size_t Reads() { return Requests("READ_SROM").size(); }
};

TEST_F(StoredConfig, ErasedFlashStopsAfterOneWord)
{
    EXPECT_EQ(0, Walk(Flash({})));
    EXPECT_EQ(1u, Reads());
    EXPECT_TRUE(Requests("GET_SROM_ID").empty());
    _XHC_DEVICE_INFO zero;
    std::memset(&zero, 0, sizeof zero);
    zero.RomSize = kSlot;
    EXPECT_EQ(0, std::memcmp(&zero, &info, sizeof info));
}

TEST_F(StoredConfig, ExampleImageInSlotZero)
{
    EXPECT_EQ(0, Walk(Flash({{0, Concat(kExampleBlock, Firmware(0x130, 0x2026))}})));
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
    auto image = Concat(kExampleBlock, Firmware(0x130, 0x2026));
    image[31] ^= 0x01; // the value of setting pair 0x16
    EXPECT_EQ(-51, Walk(Flash({{0, image}})));
    EXPECT_EQ(1, info.CfgExist[0]);
    EXPECT_EQ(0x1234, +info.SubSystemVendorID[0]); // the pairs decoded before the check
}

TEST_F(StoredConfig, FirmwareOnlySlotsAndVersionPointers)
{
    // A pointer of 8 or more gives the first two bytes of the word it lies in;
    // a pointer below 8 gives firmware bytes 4 and 5 (the pointer itself).
    auto slot0 = Firmware(0x0A, 0x3141);
    slot0[8] = 0xB8;
    slot0[9] = 0xB9;
    EXPECT_EQ(0, Walk(Flash({{0, slot0}, {kSlot, Firmware(0x06, 0x2718)}})));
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
    EXPECT_EQ(0, Walk(Flash({{0, Concat(Block(pairs), Firmware(8, 0x2001))}})));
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
    auto slot0 = Concat(Block({{0, 0x34}, {1, 0x12}, {2, 0x78}}), Firmware(8, 0x2001));
    EXPECT_EQ(0, Walk(Flash({{0, slot0}, {kSlot, Firmware(8, 0x3002)}})));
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
    auto fw = Firmware(8, 0x2001, 12);
    EXPECT_EQ(0, Walk(Flash({{0, fw}}), 0));
    EXPECT_EQ(4u, Reads());
    EXPECT_EQ(1u, Requests("GET_SROM_ID").size());
    EXPECT_EQ(0x01, info.FwVersion[0][2]);
}

TEST_F(StoredConfig, LengthWordZeroIsABlockWithoutPairs)
{
    EXPECT_EQ(0, Walk(Flash({{0, Concat(Block({}), Firmware(8, 0x2001))}})));
    EXPECT_EQ(1, info.CfgExist[0]);
    EXPECT_EQ(0, info.SSVIDExist[0]);
    EXPECT_EQ(0x01, info.FwVersion[0][2]);
}

TEST_F(StoredConfig, BlockTooLongToCheckIsMinus51AtOnce)
{
    for (uint16_t length : {255, 0x100, 0x3FFF}) {
        std::vector<uint8_t> head = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0x34};
        EXPECT_EQ(-51, Walk(Flash({{0, head}}))) << length;
        EXPECT_EQ(1u, Reads());
        xHcCloseDevice(kAddr);
        xHcTerminate();
    }
    // 254 bytes of pairs is the longest block that is checked (its firmware
    // then starts two bytes off a word, so it shows no version).
    std::vector<std::pair<uint8_t, uint8_t>> pairs(127, {0x20, 0x00});
    EXPECT_EQ(0, Walk(Flash({{0, Concat(Block(pairs), Firmware(8, 0x2001))}})));
    EXPECT_EQ(1, info.CfgExist[0]);
    EXPECT_EQ(4097u, Reads()); // every word of slot 0, then the first of slot 1
}

TEST_F(StoredConfig, FailedReadsReturnTheirStatus)
{
    auto flash = Flash({{0, Concat(kExampleBlock, Firmware(0x130, 0x2026))}});
    // The third read lies in the block walk: its status is returned at once.
    EXPECT_EQ(-15, Walk(flash, kSlot, "[fault]\nrequest = READ_SROM\ncall = 3\naction = refuse\nerror = 87\n"));
    EXPECT_EQ(3u, Requests("READ_SROM").size());
    xHcCloseDevice(kAddr);
    xHcTerminate();
    // The last read of the skip phase fails and no read follows that succeeds:
    // slot 1's first read succeeds, so the walk goes on and identifies.
    EXPECT_EQ(0, Walk(flash, kSlot, "[fault]\nrequest = READ_SROM\ncall = 4096\naction = refuse\nerror = 87\n"));
}

TEST_F(StoredConfig, FailedReadInTheVersionSearchStillCountsItsWord)
{
    // The fourth read (slot bytes 12 to 15) lies in slot 0's version search and
    // its fetch is refused after the driver has moved on: the search stops
    // there, the slot still takes exactly RomSize / 4 reads, and slot 1 is read
    // from its first byte.
    auto flash = Flash({{0, Firmware(0x130, 0x2026)}, {kSlot, Firmware(0x40, 0x3141)}});
    EXPECT_EQ(0, Walk(flash, kSlot, "[fault]\nrequest = READ_DATA\ncall = 4\naction = refuse\nerror = 87\n"));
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
    const auto flash = Flash({{0, Concat(kExampleBlock, Firmware(0x130, 0x2026))}});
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
        const std::string at = "[fault]\nrequest = READ_SROM\ncall = " + std::to_string(row.call);
        EXPECT_EQ(row.refusedStatus, Walk(flash, kSlot, at + "\naction = refuse\nerror = 87\n"));
        const _XHC_DEVICE_INFO refused = info;
        xHcCloseDevice(kAddr);
        xHcTerminate();
        EXPECT_EQ(row.shortStatus, Walk(flash, kSlot, at + "\naction = short\nbytes = 2\n"));
        EXPECT_EQ(row.reads, Reads());
        EXPECT_EQ(0, std::memcmp(&refused, &info, sizeof info));
        xHcCloseDevice(kAddr);
        xHcTerminate();
    }
    // A version word cut short shows the last word read in full (filler 0x11),
    // not the two bytes that did arrive.
    EXPECT_EQ(0, Walk(flash, kSlot, "[fault]\nrequest = READ_SROM\ncall = 88\naction = short\nbytes = 2\n"));
    EXPECT_EQ(0x11, info.FwVersion[0][2]);
    EXPECT_EQ(0x11, info.FwVersion[0][3]);
}
