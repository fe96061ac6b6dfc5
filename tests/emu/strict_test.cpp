// Strict mode: the flash is read, written and erased only while the
// controller's external ROM access is on; any other such request is a
// violation that has no effect.
#include "fixture.h"

namespace emutest {
namespace {

using testutil::ReadBytes;
using testutil::Select;
using Keys = std::vector<std::string>;

constexpr uint32_t kSize = 0x8000;

// One controller at 04-00-00 whose flash holds a known pattern; the node and
// the controller opened.
class StrictTest : public NodeTest {
protected:
    void Start(const Keys& emulatorKeys, const std::vector<Keys>& faults = {})
    {
        testutil::WriteBytes(FlashPath(), Pattern(kSize));
        EmuConfig config = TracedConfig().Controller("04-00-00");
        for (const auto& key : emulatorKeys) config.Emulator(key);
        for (const auto& fault : faults) config.Fault(fault);
        Configure(config);
        OpenController();
    }
    // Open, close, reset, or external ROM access on or off.
    Reply Step(uint32_t number)
    {
        if (number == OPEN_DEVICE || number == CLOSE_DEVICE || number == RESET_DEVICE)
            return AddressRequest(fd(), number, kAddr);
        SromRecord r = Record(kAddr);
        return Srom(fd(), number, r, false);
    }
};

std::vector<uint8_t> Erased() { return std::vector<uint8_t>(kSize, 0xFF); }
std::vector<uint8_t> Written()
{
    std::vector<uint8_t> flash = Pattern(kSize);
    std::fill(flash.begin() + 0x100, flash.begin() + 0x110, 0x00);
    return flash;
}

TEST_F(StrictTest, FlashRequestsNeedExternalRomAccessOn)
{
    struct Request {
        const char* name;
        Reply (*run)(int fd); // starts the request and, once it is accepted, polls it to its end
        std::vector<uint8_t> (*served)(); // the flash once it has run
    };
    const Request requests[] = {
        {"READ_SROM",
         [](int fd) {
             ReadOutcome r = ReadRom(fd, kAddr, 0x100, 16);
             if (r.start.ret == 0) {
                 const std::vector<uint8_t> flash = Pattern(kSize);
                 EXPECT_EQ(r.data, std::vector<uint8_t>(flash.begin() + 0x100, flash.begin() + 0x110));
             }
             return r.start;
         },
         [] { return Pattern(kSize); }},
        {"WRITE_SROM", [](int fd) { return WriteRom(fd, kAddr, 0x100, std::vector<uint8_t>(16, 0x00)).start; },
         Written},
        {"ERASE_SROM", [](int fd) { return EraseRom(fd, kAddr, 0).start; }, Erased},
    };
    struct Access {
        const char* what;
        std::vector<uint32_t> steps; // after the controller is opened
        bool on;
    };
    const Access accesses[] = {
        {"never switched on", {}, false},
        {"switched on", {EXTROM_ENABLE}, true},
        {"switched off again", {EXTROM_ENABLE, EXTROM_DISABLE}, false},
        {"on, then the controller closed and opened", {EXTROM_ENABLE, CLOSE_DEVICE, OPEN_DEVICE}, false},
        {"on, then the controller reset", {EXTROM_ENABLE, RESET_DEVICE}, false},
        {"on again after a close and open", {EXTROM_ENABLE, CLOSE_DEVICE, OPEN_DEVICE, EXTROM_ENABLE}, true},
    };
    const struct {
        const char* key; // of [emulator], none when empty
        bool strict;
    } modes[] = {{"", false}, {"strict = off", false}, {"strict = on", true}};

    for (const auto& mode : modes)
        for (const Access& access : accesses)
            for (const Request& request : requests) {
                SCOPED_TRACE(std::string(mode.key) + " / " + access.what + " / " + request.name);
                Start(*mode.key ? Keys{mode.key} : Keys{});
                for (uint32_t step : access.steps) ASSERT_EQ(Step(step).ret, 0);
                Reply reply = request.run(fd());
                auto trace = Trace();
                auto violations = Select(trace, "VIOLATION");
                auto sent = Select(trace, "REQ", request.name);
                ASSERT_EQ(sent.size(), 1u);
                if (mode.strict && !access.on) {
                    EXPECT_EQ(reply.ret, 87);
                    EXPECT_EQ(sent[0].err, 87);
                    ASSERT_EQ(violations.size(), 1u);
                    EXPECT_EQ(violations[0].text,
                              std::string(request.name) + " while external ROM access is off on controller 0x0400");
                    EXPECT_TRUE(StateLines(trace, "read").empty());
                    EXPECT_TRUE(StateLines(trace, "write").empty());
                    EXPECT_TRUE(StateLines(trace, "erase").empty());
                    EXPECT_EQ(ReadBytes(FlashPath()), Pattern(kSize));
                } else {
                    EXPECT_EQ(reply.ret, 0);
                    EXPECT_TRUE(sent[0].ok);
                    EXPECT_TRUE(violations.empty());
                    EXPECT_EQ(ReadBytes(FlashPath()), request.served());
                }
                CloseNode();
            }
}

TEST_F(StrictTest, ARefusalLeavesTheRunningOperationAndTheFaultCountsAlone)
{
    Start({"strict = on", "busy_polls = 2"}, {testutil::Refusal("ERASE_SROM", 1, 1117)});
    ASSERT_EQ(Step(EXTROM_ENABLE).ret, 0);
    SromRecord r = Record(kAddr, 0x100, 16);
    ASSERT_EQ(Srom(fd(), READ_SROM, r, false).ret, 0);
    ASSERT_EQ(Step(EXTROM_DISABLE).ret, 0);
    EXPECT_EQ(EraseRom(fd(), kAddr, 0).start.ret, 87);
    EXPECT_TRUE(StateLines(Trace(), "fault").empty()) << "a violation is no call of the fault's";

    // The read runs on to its end and delivers the flash's bytes.
    Status s;
    for (int i = 0; i < 3; ++i) s = ReadStatus(fd(), kAddr);
    ASSERT_EQ(s.reply.ret, 0);
    EXPECT_EQ(s.word, 0u);
    std::vector<uint8_t> data;
    ASSERT_EQ(ReadData(fd(), kAddr, 16, data).ret, 0);
    const std::vector<uint8_t> flash = Pattern(kSize);
    EXPECT_EQ(data, std::vector<uint8_t>(flash.begin() + 0x100, flash.begin() + 0x110));

    // The first erase that keeps to the protocol is the fault's first call.
    ASSERT_EQ(Step(EXTROM_ENABLE).ret, 0);
    EXPECT_EQ(EraseRom(fd(), kAddr, 0).start.ret, 1117);
    auto fired = StateLines(Trace(), "fault");
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].text, "fault refuse ERASE_SROM call=1");
    EXPECT_EQ(EraseRom(fd(), kAddr, 0).start.ret, 0);
    EXPECT_EQ(ReadBytes(FlashPath()), Erased());
}

} // namespace
} // namespace emutest
