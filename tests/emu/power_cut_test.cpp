// Power cuts: at a request, and inside an erase or a write at a byte of it,
// with the flash file as the part holds it at that moment, byte for byte. A
// cut ends the process by SIGKILL, so each client runs in a child process.
#include "fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace emutest {
namespace {

using testutil::ReadBytes;
using testutil::Select;

constexpr uint32_t kSize = 0x8000;
// What a child that the power did not cut exits with.
constexpr int kSurvived = 42;

// "killed by signal 9", "exited with 42", for a wait status.
std::string Ended(int status)
{
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

const std::string kKilled = "killed by signal " + std::to_string(SIGKILL);
const std::string kLived = "exited with " + std::to_string(kSurvived);

class PowerCutTest : public NodeTest {
protected:
    // The flash holds before; one controller at 04-00-00 with the faults.
    void Start(const std::vector<uint8_t>& before, const std::vector<std::vector<std::string>>& faults)
    {
        testutil::WriteBytes(FlashPath(), before);
        EmuConfig config = TracedConfig().Controller("04-00-00");
        for (const auto& fault : faults) config.Fault(fault);
        Configure(config);
    }

    // Runs client(fd) in a child on the opened node and controller; returns
    // how the child ended.
    template <typename Client>
    std::string InChild(Client client)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int node = ::open("./xhc410", O_RDWR);
            if (node < 0 || AddressRequest(node, OPEN_DEVICE, kAddr).ret != 0) ::_exit(1);
            client(node);
            ::_exit(kSurvived);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return "not started";
        return Ended(status);
    }

    std::string LastTraceLine() const
    {
        const auto trace = Trace();
        return trace.empty() ? "" : trace.back().text;
    }
};

// What the part holds after a cut at byte at of an erase of [0, span) or a
// write of data at pos, from the contents before.
std::vector<uint8_t> ErasedUpTo(std::vector<uint8_t> flash, uint32_t span, uint32_t at)
{
    for (uint32_t i = 0; i < span && i < at; ++i) flash[i] = 0xFF;
    return flash;
}

std::vector<uint8_t> WrittenUpTo(std::vector<uint8_t> flash, uint32_t pos, const std::vector<uint8_t>& data,
                                 uint32_t at)
{
    for (uint32_t i = 0; i < data.size() && i <= at; ++i) {
        uint8_t& b = flash[(pos + i) % flash.size()];
        b &= i < at ? data[i] : static_cast<uint8_t>(data[i] | 0xF0); // the byte at the cut: its low half
    }
    return flash;
}

TEST_F(PowerCutTest, AnEraseCutLeavesTheBytesBeforeTheCutErased)
{
    struct Case {
        const char* what;
        uint32_t length; // the request's Length
        uint32_t span;   // what it erases
        uint32_t at;
    };
    const Case cases[] = {
        {"whole part, at its first byte", 0, kSize, 0},
        {"whole part, at its last byte", 0, kSize, kSize - 1},
        {"whole part, inside a page", 0, kSize, 0x1234},
        {"one sector, at its last byte", 0x100, 0x1000, 0xFFF},
        {"whole part, past its end", kSize, kSize, kSize},
    };
    const std::vector<uint8_t> before = Pattern(kSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(before, {testutil::PowerCutInside("ERASE_SROM", 1, c.at)});
        EXPECT_EQ(kKilled, InChild([&](int node) { EraseRom(node, kAddr, c.length); }));
        EXPECT_EQ(ErasedUpTo(before, c.span, c.at), ReadBytes(FlashPath()));
        char line[96];
        std::snprintf(line, sizeof line, "fault power_cut ERASE_SROM call=1 offset=0x%08X len=0x%08X", c.at, c.span);
        EXPECT_EQ(line, LastTraceLine());
        EXPECT_EQ(0u, Select(Trace(), "REQ", "ERASE_SROM").size()) << "the cut request is never answered";
    }
}

TEST_F(PowerCutTest, AWriteCutLeavesTheByteAtTheCutWithItsLowHalfProgrammed)
{
    struct Case {
        const char* what;
        uint8_t old;  // every byte of the flash before
        uint32_t pos; // the write's Offset
        uint32_t at;
    };
    const std::vector<uint8_t> data = Pattern(0x300, 0x5A);
    const Case cases[] = {
        {"at its first byte", 0xFF, 0, 0},
        {"at its last byte", 0xFF, 0, 0x2FF},
        {"inside a page", 0xFF, 0, 0x180},
        {"over old contents", 0x7E, 0, 0x95}, // 0x6D there: both halves clear bits of 0x7E
        {"from an offset", 0xFF, 0x1000, 0x10},
        {"ending at the last byte of the part", 0xFF, kSize - 0x300, 0x120},
        {"past its end", 0xFF, 0, 0x300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> before(kSize, c.old);
        Start(before, {testutil::PowerCutInside("WRITE_SROM", 1, c.at)});
        EXPECT_EQ(kKilled, InChild([&](int node) { WriteRom(node, kAddr, c.pos, data); }));
        const std::vector<uint8_t> after = ReadBytes(FlashPath());
        EXPECT_EQ(WrittenUpTo(before, c.pos, data, c.at), after);
        if (c.at < data.size()) {
            // The row tells a torn byte from one left alone and from one
            // programmed whole.
            const uint8_t want = data[c.at], torn = after[(c.pos + c.at) % kSize];
            EXPECT_NE(c.old, torn);
            EXPECT_NE(c.old & want, torn);
        }
        char line[96];
        std::snprintf(line, sizeof line, "fault power_cut WRITE_SROM call=1 offset=0x%08X len=0x00000300", c.at);
        EXPECT_EQ(line, LastTraceLine());
    }
}

// The client's run: erase, write, the verdict and the close; a cut at one of
// its requests leaves the flash as the requests before it left it.
TEST_F(PowerCutTest, ACutAsARequestArrivesLeavesItUnserved)
{
    const std::vector<uint8_t> before = Pattern(kSize, 7);
    const std::vector<uint8_t> image = Pattern(kSize, 0x21);
    const std::vector<uint8_t> erased(kSize, 0xFF);
    struct Case {
        const char* request;
        int call;
        const std::vector<uint8_t>& flash;
    };
    const Case cases[] = {
        {"ERASE_SROM", 1, before}, {"WRITE_STATUS", 1, erased}, {"WRITE_SROM", 1, erased},
        {"WRITE_STATUS", 2, image}, {"CLOSE_DEVICE", 1, image},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " call " + std::to_string(c.call));
        Start(before, {testutil::PowerCut(c.request, c.call)});
        EXPECT_EQ(kKilled, InChild([&](int node) {
            EraseRom(node, kAddr, 0);
            WriteRom(node, kAddr, 0, image);
            WriteResult(node, kAddr);
            AddressRequest(node, CLOSE_DEVICE, kAddr);
        }));
        EXPECT_EQ(c.flash, ReadBytes(FlashPath()));
        EXPECT_EQ(std::string("fault power_cut ") + c.request + " call=" + std::to_string(c.call), LastTraceLine());
        EXPECT_EQ(static_cast<size_t>(c.call - 1), Select(Trace(), "REQ", c.request).size());
    }
}

TEST_F(PowerCutTest, WhatElseFiresOnTheCallOfACut)
{
    const std::vector<uint8_t> before = Pattern(kSize, 3);
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> faults;
        std::string ended;
        std::vector<uint8_t> flash;
    };
    const Case cases[] = {
        // As the request arrives the cut comes before a refusal and a signal.
        {"a cut as the request arrives",
         {testutil::Refusal("ERASE_SROM", 1, 87), testutil::SignalFault("ERASE_SROM", 1, "SIGUSR1"),
          testutil::PowerCut("ERASE_SROM", 1)},
         kKilled, before},
        // Inside an operation it needs the operation: a refused request
        // starts none, and the next erase runs whole.
        {"a cut inside a refused erase",
         {testutil::Refusal("ERASE_SROM", 1, 87), testutil::PowerCutInside("ERASE_SROM", 1, 0x10)},
         kLived, std::vector<uint8_t>(kSize, 0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(before, c.faults);
        EXPECT_EQ(c.ended, InChild([](int node) {
            EraseRom(node, kAddr, 0);
            EraseRom(node, kAddr, 0);
        }));
        EXPECT_EQ(c.flash, ReadBytes(FlashPath()));
        EXPECT_TRUE(StateLines(Trace(), "fault signal").empty());
    }
}

} // namespace
} // namespace emutest
