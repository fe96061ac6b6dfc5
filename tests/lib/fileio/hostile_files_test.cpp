// Every file reader on files that are not what it expects: long lines, NUL
// bytes, binary garbage, empty files, odd line ends. Run under the sanitizers,
// these show that no reader reads or writes out of bounds.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <string>
#include <vector>

#include "fileio_test_util.h"

namespace {

using fileio_test::FileTest;
using fileio_test::Presets;

const std::string kIds = testutil::kExampleIni;
const std::string kEuiLine = testutil::kExampleEuiText;

std::string Garbage(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

std::string Blanks(size_t n) { return std::string(n, ' '); }

// The whole literal, NUL bytes included.
template <size_t N>
std::string Literal(const char (&text)[N])
{
    return std::string(text, N - 1);
}

struct HostileCase {
    const char* what;
    std::string content;
    int cfgStatus; // as a configuration file
    int euiStatus; // as an EUI-64 file
};

const HostileCase kCases[] = {
    {"empty file", "", XHC_ERR_CFG_INVALID, XHC_ERR_EUI_INVALID},
    {"no final newline, configuration", kIds.substr(0, kIds.size() - 1), 0, XHC_ERR_EUI_INVALID},
    {"no final newline, EUI-64", kEuiLine.substr(0, kEuiLine.size() - 1), XHC_ERR_CFG_INVALID, 0},
    {"carriage returns only", "[SubSystemVendorID]\r1234\r[SubSystemID]\r5678\r", XHC_ERR_CFG_INVALID,
     XHC_ERR_EUI_INVALID},
    {"carriage return ends the EUI-64", "00-11-22-33-44-55-66-77\r", XHC_ERR_CFG_INVALID, 0},
    {"5000 hex digits on one line", std::string(5000, 'A') + "\n" + kIds + kEuiLine, XHC_ERR_CFG_INVALID,
     XHC_ERR_EUI_INVALID},
    // Exactly one 4095-character piece, then the newline as an empty line.
    {"4095 blanks, then the IDs", Blanks(4095) + "\n" + kIds, 0, XHC_ERR_EUI_INVALID},
    {"4095 blanks, then the EUI-64", Blanks(4095) + "\n" + kEuiLine, XHC_ERR_CFG_INVALID, 0},
    // The piece boundary cuts the text: "[Sub" and "00-11" end the first piece.
    {"header cut by the piece boundary", Blanks(4091) + kIds, XHC_ERR_CFG_INVALID, XHC_ERR_EUI_INVALID},
    {"EUI-64 cut by the piece boundary", Blanks(4090) + kEuiLine, XHC_ERR_CFG_INVALID, XHC_ERR_EUI_INVALID},
    // The second piece of a long comment is no comment.
    {"5000-character comment", ";" + std::string(4999, 'x') + "\n" + kIds + kEuiLine, XHC_ERR_CFG_INVALID,
     XHC_ERR_EUI_INVALID},
    {"header with a 5000-character tail", "[SubSystemID]" + std::string(5000, 'z') + "\n5678\n",
     XHC_ERR_CFG_INVALID, XHC_ERR_EUI_INVALID},
    {"only NUL bytes", std::string(10000, '\0'), XHC_ERR_CFG_INVALID, XHC_ERR_EUI_INVALID},
    // The line ends at its first NUL: nothing behind it is read.
    {"NUL in front of a value", Literal("[SubSystemVendorID]\n\0" "1234\n[SubSystemID]\n5678\n"),
     XHC_ERR_CFG_INVALID, XHC_ERR_EUI_INVALID},
    {"NUL inside a value", Literal("[SubSystemVendorID]\n12\0" "34\n[SubSystemID]\n56\n"), 0,
     XHC_ERR_EUI_INVALID},
    {"NUL in front of the EUI-64", Literal("\0" "00-11-22-33-44-55-66-77\n"), XHC_ERR_CFG_INVALID,
     XHC_ERR_EUI_INVALID},
    {"NUL inside the EUI-64", Literal("00-11-22-33\0-44-55-66-77\n"), XHC_ERR_CFG_INVALID,
     XHC_ERR_EUI_INVALID},
    {"NUL after the EUI-64", Literal("00-11-22-33-44-55-66-77\0zz\n"), XHC_ERR_CFG_INVALID, 0},
    {"bytes above 0x7F and DEL", "[Sub\x7fSystemVendorID]\xff\xfe\n12\x80\n[SubSystemID]\n34\xff\n",
     0, XHC_ERR_EUI_INVALID},
    {"EUI-64 with bytes above 0x7F", "00-11-22-33-44-55-66-77\xff\xfe\n", XHC_ERR_CFG_INVALID, 0},
    {"binary garbage", Garbage(20000), XHC_ERR_CFG_INVALID, XHC_ERR_EUI_INVALID},
    {"garbage after the EUI-64", kEuiLine + Garbage(20000), XHC_ERR_CFG_INVALID, 0},
};

class HostileFile : public FileTest {};

TEST_F(HostileFile, ConfigurationReader)
{
    for (const HostileCase& c : kCases) {
        uint16_t ssid = 0, ssvid = 0;
        _XHC_CFG_SETTING_INFO settings = Presets(0);
        bool fw = false;
        std::string path = Write("hostile.ini", c.content);
        EXPECT_EQ(ReadVendorSpecificConfigInfo(path.c_str(), &ssid, &ssvid, &settings, &fw), c.cfgStatus)
            << c.what;
    }
}

TEST_F(HostileFile, EuiReader)
{
    for (const HostileCase& c : kCases) {
        uint8_t eui[8];
        std::string path = Write("hostile.eui", c.content);
        EXPECT_EQ(ReadEui64(path.c_str(), eui, 1), c.euiStatus) << c.what;
    }
}

// As firmware, any bytes are copied unchanged; as a configuration or EUI-64
// file, the builder passes the reader's status on and leaves the image alone.
TEST_F(HostileFile, ImageBuilder)
{
    std::string goodCfg = Write("good.ini", kIds);
    std::string goodEui = Write("good.eui", kEuiLine);
    std::string goodFw = Path("good.mem");
    testutil::WriteBytes(goodFw, testutil::Firmware(0x2026, 4));
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string hostile = Write("hostile", c.content);
        std::vector<uint8_t> image(0x8000 + 16, 0xC3);

        ASSERT_EQ(UpdateSROMImageFromFile(hostile.c_str(), nullptr, nullptr, nullptr, image.data()), 0);
        ASSERT_LE(c.content.size(), 0x8000u);
        EXPECT_TRUE(std::equal(c.content.begin(), c.content.end(), image.begin(),
                               [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
        EXPECT_EQ(image[0x7FFF], c.content.size() == 0x8000 ? static_cast<uint8_t>(c.content.back()) : 0xFF);
        EXPECT_EQ(image[0x8000], 0xC3);

        const struct {
            const char* cfg;
            const char* eui;
            int status;
        } uses[] = {
            {hostile.c_str(), nullptr, c.cfgStatus},
            {goodCfg.c_str(), hostile.c_str(), c.euiStatus},
        };
        for (const auto& u : uses) {
            std::vector<uint8_t> untouched(0x8000, 0xC3);
            EXPECT_EQ(UpdateSROMImageFromFile(goodFw.c_str(), u.cfg, u.eui, nullptr, untouched.data()), u.status);
            if (u.status != 0) {
                EXPECT_EQ(untouched, std::vector<uint8_t>(0x8000, 0xC3));
            }
        }
    }
}

// Names that are not regular files, after symbolic links: each reader fails
// them as a file it could not open, before reading anything. A FIFO with no
// writer would block an open for reading; it must not.
TEST_F(HostileFile, OnlyRegularFilesAreOpened)
{
    const std::string fifo = Path("fifo"), socketPath = Path("socket"), link = Path("random.mem");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/urandom", link.c_str()), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const std::string goodFw = Path("good.mem");
    testutil::WriteBytes(goodFw, testutil::Firmware(0x2026, 4));
    const std::string goodCfg = Write("good.ini", kIds);
    for (const std::string& name : {dir_.path(), std::string("/dev/null"), std::string("/dev/zero"), fifo, socketPath, link}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> image(0x8000, 0xC3);
        EXPECT_EQ(UpdateSROMImageFromFile(name.c_str(), nullptr, nullptr, nullptr, image.data()), XHC_ERR_FW_OPEN);
        EXPECT_EQ(UpdateSROMImageFromFile(goodFw.c_str(), name.c_str(), nullptr, nullptr, image.data()),
                  XHC_ERR_CFG_OPEN);
        EXPECT_EQ(UpdateSROMImageFromFile(goodFw.c_str(), goodCfg.c_str(), name.c_str(), nullptr, image.data()),
                  XHC_ERR_EUI_OPEN);
        EXPECT_EQ(image, std::vector<uint8_t>(0x8000, 0xC3));
        long size = -1;
        EXPECT_EQ(OpenImage(name.c_str(), &size), XHC_ERR_FW_OPEN);
        EXPECT_EQ(OpenFwData(name.c_str(), &size), XHC_ERR_FWDATA_OPEN);
        EXPECT_EQ(size, -1);
    }
    ::close(sock);
}

} // namespace
