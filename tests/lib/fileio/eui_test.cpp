// EUI-64 file reader.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fileio_test_util.h"

namespace {

using fileio_test::FileTest;
using Eui = std::array<uint8_t, 8>;

// Writes small texts to a file, reads them with ReadEui64 and compares both the status and all
// eight bytes of the buffer. The buffer is filled with 0xEE before a read, so a failed read also
// shows how many bytes it had stored by then. The fixture supplies the temporary directory and
// checks afterwards that no loader file was left open.
constexpr Eui kUnwritten{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
constexpr Eui kPlain{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

struct EuiCase {
    const char* text;
    int status;
    Eui bytes; // the buffer afterwards, starting from kUnwritten
};

class EuiFile : public FileTest {
protected:
    int Read(const std::string& text, Eui* eui, unsigned count = 1)
    {
        *eui = kUnwritten;
        // The temporary path string lives until the end of this statement, so its c_str() stays
        // valid during the call.
        return ReadEui64(Write("board.eui", text).c_str(), eui->data(), count);
    }
};

TEST_F(EuiFile, LinesAndTheirBytes)
{
    // Bytes are stored group by group, so a refused line leaves those before the bad group:
    // 00-1FF-... stores 0 and stops. The value is limited, not the number of digits: 011 is
    // accepted as 0x11, 1FF is refused. A short line fails the read even if a good line follows.
    const EuiCase cases[] = {
        {"00-11-22-33-44-55-66-77\n", 0, kPlain},
        {"0-1-2-3-4-5-6-7\n", 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"aa-BB-0xCc-dd-ee-ff-00-01\n", 0, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x01}},
        {"00-11x-22-33-44-55-66-77\n", 0, kPlain},
        {"00 - 11 - 22 - 33 - 44 - 55 - 66 - 77 ; board 3\r\n", 0, kPlain},
        {"00--11-22-33-44-55-66-77\n", 0, kPlain},
        {"-00-11-22-33-44-55-66-77\n", 0, kPlain},
        {"00-11-22-33-44-55-66-77-88\n", 0, kPlain},
        {"00-11-22-33-44-55-66-77", 0, kPlain}, // no final newline
        {"; serial numbers\n\n   \n00-11-22-33-44-55-66-77\n", 0, kPlain},
        {"000-011-22-33-44-55-66-77\n", 0, kPlain}, // leading zeros
        {"00-11-22-33-44-55-66\n", XHC_ERR_EUI_INVALID, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xEE}},
        {"00-11-22-33-44-55-66-\n", XHC_ERR_EUI_INVALID, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xEE}},
        {"00-11-22-33-44-55-66--77\n", XHC_ERR_EUI_INVALID,   // the eighth group is "-77"
         {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xEE}},
        {"00-1FF-22-33-44-55-66-77\n", XHC_ERR_EUI_INVALID, {0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"zz-11-22-33-44-55-66-77\n", XHC_ERR_EUI_INVALID, kUnwritten},
        {"00-11-22\n00-11-22-33-44-55-66-77\n", XHC_ERR_EUI_INVALID, {0, 0x11, 0x22, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"", XHC_ERR_EUI_INVALID, kUnwritten},
        {"; nothing but a comment\n", XHC_ERR_EUI_INVALID, kUnwritten},
    };
    for (const EuiCase& c : cases) {
        Eui eui;
        EXPECT_EQ(Read(c.text, &eui), c.status) << c.text;
        EXPECT_EQ(eui, c.bytes) << c.text;
    }
}

TEST_F(EuiFile, SeveralLinesKeepTheLastOne)
{
    Eui eui;
    // The blank line does not count towards the two, and the second address replaces the first in
    // the same eight bytes.
    EXPECT_EQ(Read("00-11-22-33-44-55-66-77\n\n08-09-0A-0B-0C-0D-0E-0F\n", &eui, 2), 0);
    EXPECT_EQ(eui, (Eui{8, 9, 10, 11, 12, 13, 14, 15}));

    // Only the lines asked for are read: a bad third line does not matter.
    EXPECT_EQ(Read("00-11-22-33-44-55-66-77\n08-09-0A-0B-0C-0D-0E-0F\nzz\n", &eui, 2), 0);

    // The file ends before the second line, so the read fails, yet the first address stays in the
    // buffer.
    EXPECT_EQ(Read("00-11-22-33-44-55-66-77\n", &eui, 2), XHC_ERR_EUI_INVALID);
    EXPECT_EQ(eui, kPlain);
}

TEST_F(EuiFile, ArgumentAndOpenFailures)
{
    Eui eui = kUnwritten;
    std::string good = Write("good.eui", "00-11-22-33-44-55-66-77\n");
    EXPECT_EQ(ReadEui64(good.c_str(), nullptr, 1), -1);
    EXPECT_EQ(ReadEui64(good.c_str(), eui.data(), 0), -1);
    EXPECT_EQ(eui, kUnwritten);
    EXPECT_EQ(ReadEui64(Path("missing.eui").c_str(), eui.data(), 1), XHC_ERR_EUI_OPEN);
    // The open succeeds here, so the status is the one for a file without a usable line, not the
    // open error.
    EXPECT_EQ(ReadEui64("/proc/self/mem", eui.data(), 1), XHC_ERR_EUI_INVALID); // reading fails
}

} // namespace
