// CRC-16 of the configuration block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fileio_test_util.h"
#include "crc16.h"

namespace {

using testutil::ReferenceCrc16;

// Checks update_crc16 against fixed results, against a bitwise reference and against its own
// result when one text is fed in two pieces. The value returned for one piece is the start value
// for the next. This helper starts from 0 and stops at the first NUL.
uint16_t Crc(const char* text)
{
    return update_crc16(0, reinterpret_cast<const uint8_t*>(text), static_cast<int>(std::strlen(text)));
}

TEST(Crc16, CheckValues)
{
    EXPECT_EQ(Crc("123456789"), 0x906E);
    EXPECT_EQ(Crc("abc"), 0x9E25);
    EXPECT_EQ(Crc(""), 0x0000);
}

TEST(Crc16, NoBytesReturnsInit)
{
    const uint8_t byte = 0x5A;
    for (uint16_t init : {0x0000, 0x1234, 0xFFFF}) {
        EXPECT_EQ(update_crc16(init, &byte, 0), init);
        // A negative length counts as no bytes, like zero.
        EXPECT_EQ(update_crc16(init, &byte, -3), init);
    }
}

TEST(Crc16, ContinuesOverConsecutiveRanges)
{
    const uint8_t* text = reinterpret_cast<const uint8_t*>("123456789");
    for (int split = 0; split <= 9; ++split)
        EXPECT_EQ(update_crc16(update_crc16(0, text, split), text + split, 9 - split), 0x906E)
            << "split at " << split;
}

TEST(Crc16, MatchesBitwiseReferenceOnEveryByteValue)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < 256; ++i) {
        // 37 is odd, so the 256 steps give each byte value once: 11, 48, 85 and so on.
        data.push_back(static_cast<uint8_t>(i * 37 + 11));
        EXPECT_EQ(update_crc16(0, data.data(), static_cast<int>(data.size())), ReferenceCrc16(data.data(), data.size()))
            << "length " << data.size();
    }
}

TEST(Crc16, NibbleTable)
{
    for (int k = 0; k < 16; ++k) EXPECT_EQ(crc_table[k], k * 0x1081) << "entry " << k;
}

} // namespace
