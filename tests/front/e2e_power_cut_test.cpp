// Power cuts of a /write: the board's image (a configuration block and an
// EUI-64) written over an older one, the power cut at every request of the
// run and at offsets spread over its erase and over its write. After each
// cut, with the flash as the cut left it, the listing ends with the program's
// own messages, a second /write mends the board and /verify finds the image.
// Each sweep prints its table of cut points and outcomes.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"

using namespace e2e;
using testutil::RunResult;

namespace {

const std::vector<std::string> kListing = {"/srom", "0"};
const std::vector<std::string> kVerify = {"/srom", "0", "/verify", "K2026.mem", "cfg.ini", "id.eui"};
const std::string T = TargetLines(4, 0, 0, 0, 3);

// What the flash held before: another firmware, of another size, with other
// IDs and another EUI-64 in its block.
constexpr uint16_t kOldPointer = 0x20;
constexpr size_t kOldFirmwareSize = 0x600;
std::vector<uint8_t> OldImage()
{
    ImageContents contents;
    contents.firmware = Firmware(0x2025, kOldFirmwareSize, kOldPointer);
    contents.withCfg = true;
    contents.ssvid = 0x1111;
    contents.ssid = 0x2222;
    contents.withEui = true;
    const uint8_t eui[8] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x99};
    std::copy(eui, eui + 8, contents.eui);
    return ExpectedImage(contents);
}

// 16 offsets over an image of size bytes whose firmware of fwSize bytes keeps
// its version at pointer: its first five bytes, the middle of the block, the
// block's CRC, the firmware's signature, its version pointer and its version,
// the end of the firmware, and the last byte.
std::vector<uint32_t> OffsetsOver(const std::vector<uint8_t>& image, uint32_t fwSize, uint32_t pointer)
{
    const uint32_t fw = 4u + (image[0] | image[1] << 8); // after the length word, the pairs and the CRC
    const uint32_t end = fw + fwSize;
    const uint32_t last = static_cast<uint32_t>(image.size()) - 1;
    return {0, 1, 2, 3, 4, fw / 2, fw - 2, fw - 1, fw, fw + 1, fw + 4, fw + pointer, fw + pointer + 1,
            end - 1, end, last};
}

// Under qemu, where each run costs many times its native time: the first,
// the CRC's, the version's and the last offset.
std::vector<uint32_t> Sampled(const std::vector<uint32_t>& offsets)
{
    if (!testutil::UnderTargetRunner()) return offsets;
    return {offsets[0], offsets[6], offsets[11], offsets[15]};
}

struct Cut {
    std::string where;
    std::vector<std::string> fault;
};

class PowerCut : public ProgramTest {
protected:
    void SetUp() override { WriteBoardInputs(); }

    static EmuConfig Base() { return VirtualTimeConfig().Controller("04-00-00", "rom0.bin"); }

    // A run of the program on the board, with a trace of its own.
    RunResult RunOn(const EmuConfig& config, const std::vector<std::string>& args)
    {
        ConfigureRun(config);
        return Run(args);
    }

    // Each cut of a /write over the old image, then the listing, a second
    // /write and /verify; prints the table.
    void Sweep(const char* title, const std::vector<Cut>& cuts)
    {
        std::printf("Power cuts %s of /srom 0 /write K2026.mem cfg.ini id.eui over an older image:\n", title);
        std::printf("%-28s %-8s %-36s %-6s %s\n", "cut at", "listing", "listing says", "write", "verify");
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(cut.where);
            SetFlash("rom0.bin", OldImage());
            const RunResult cutRun = RunOn(EmuConfig(Base()).Fault(cut.fault), kWrite);
            EXPECT_EQ(SIGKILL, cutRun.termSignal);
            const TraceLines cutTrace = Trace();
            ASSERT_FALSE(cutTrace.empty());
            EXPECT_EQ(0u, cutTrace.back().text.rfind("fault power_cut ", 0)) << cutTrace.back().raw;

            const RunResult listing = RunOn(Base(), kListing);
            EXPECT_TRUE(listing.exitCode == 0 || listing.exitCode == Exit(-1)) << listing.exitCode;
            EXPECT_EQ(0, listing.termSignal);
            EXPECT_EQ("", listing.err);
            const std::string head = ListingLines(4, 0, 0, 0, 3);
            EXPECT_EQ(head, listing.out.substr(0, head.size()));
            ExpectCleanEnd(Trace());
            std::string says = listing.out.size() > head.size() ? listing.out.substr(head.size()) : "";
            says = says.substr(0, says.find('\n'));
            says.erase(0, says.find_first_not_of(' '));

            const RunResult write = RunOn(Base(), kWrite);
            EXPECT_EQ(0, write.exitCode);
            EXPECT_EQ(T + EraseLines() + WriteLines(), write.out);
            EXPECT_EQ("", write.err);
            EXPECT_EQ(BoardImage(), Flash("rom0.bin"));
            ExpectCleanEnd(Trace());

            const RunResult verify = RunOn(Base(), kVerify);
            EXPECT_EQ(0, verify.exitCode);
            EXPECT_EQ(T + ProgressLine("Verify", {100}) + "\nVerify complete\n", verify.out);
            EXPECT_EQ("", verify.err);
            ExpectCleanEnd(Trace());

            std::printf("%-28s %-8d %-36s %-6d %d\n", cut.where.c_str(), static_cast<signed char>(listing.exitCode),
                        says.c_str(), static_cast<signed char>(write.exitCode),
                        static_cast<signed char>(verify.exitCode));
        }
        std::fflush(stdout);
    }
};

// Every request of an uncut run, each as the n-th call of its name; under
// qemu, the first erase and write, the wait for the verdict and the close.
TEST_F(PowerCut, AtEveryRequestOfTheWrite)
{
    SetFlash("rom0.bin", OldImage());
    const RunResult uncut = RunOn(Base(), kWrite);
    ASSERT_EQ(0, uncut.exitCode);
    std::vector<Cut> cuts;
    std::vector<std::pair<std::string, int>> seen;
    for (const std::string& name : testutil::RequestNames(Trace())) {
        int call = 1;
        for (const auto& s : seen) call += s.first == name;
        seen.push_back({name, call});
        const bool sampled = call == 1 && (name == "ERASE_SROM" || name == "WRITE_SROM" || name == "WRITE_RESULT" ||
                                           name == "CLOSE_DEVICE");
        if (testutil::UnderTargetRunner() && !sampled) continue;
        cuts.push_back({name + " call=" + std::to_string(call), testutil::PowerCut(name, call)});
    }
    ASSERT_GE(cuts.size(), 4u);
    Sweep("at a request", cuts);
}

TEST_F(PowerCut, InsideTheErase)
{
    std::vector<Cut> cuts;
    for (uint32_t at : Sampled(OffsetsOver(OldImage(), kOldFirmwareSize, kOldPointer))) {
        char where[40];
        std::snprintf(where, sizeof where, "ERASE_SROM offset=0x%04X", at);
        cuts.push_back({where, testutil::PowerCutInside("ERASE_SROM", 1, at)});
    }
    Sweep("inside the erase", cuts);
}

TEST_F(PowerCut, InsideTheWrite)
{
    std::vector<Cut> cuts;
    for (uint32_t at : Sampled(OffsetsOver(BoardImage(), 0x400, 0x10))) { // the kit's firmware
        char where[40];
        std::snprintf(where, sizeof where, "WRITE_SROM offset=0x%04X", at);
        cuts.push_back({where, testutil::PowerCutInside("WRITE_SROM", 1, at)});
    }
    Sweep("inside the write", cuts);
}

} // namespace
