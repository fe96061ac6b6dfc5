// Strict mode: what xhc410(4) asks of a client. The flash is read, written
// and erased only while the controller's external ROM access is on, an
// operation starts (and access is switched on) only once the last one has
// ended, and the fields a request does not use are 0; any other such request
// is a violation that has no effect.
#include "fixture.h"

#include <unistd.h>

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

// The requests a client must not send while an operation runs: each is
// sent while a read runs, then again once the read has ended.
TEST_F(StrictTest, NothingStartsAndAccessIsNotSwitchedOnWhileAnOperationRuns)
{
    struct Request {
        const char* name;
        Reply (*send)(int fd);
    };
    const Request requests[] = {
        {"READ_SROM",
         [](int fd) {
             SromRecord r = Record(kAddr, 0, 4);
             return Srom(fd, READ_SROM, r, false);
         }},
        {"WRITE_SROM", [](int fd) { return WriteSrom(fd, kAddr, 0x200, std::vector<uint8_t>(4, 0x00)); }},
        {"ERASE_SROM",
         [](int fd) {
             SromRecord r = Record(kAddr, 0, 0x1000);
             return Srom(fd, ERASE_SROM, r, false);
         }},
        {"EXTROM_ENABLE",
         [](int fd) {
             SromRecord r = Record(kAddr);
             return Srom(fd, EXTROM_ENABLE, r, false);
         }},
    };
    const std::vector<uint8_t> flash = Pattern(kSize);
    for (bool strict : {false, true})
        for (const Request& request : requests) {
            SCOPED_TRACE(std::string(strict ? "strict = on / " : "strict = off / ") + request.name);
            Start({strict ? "strict = on" : "strict = off", "busy_polls = 2"});
            ASSERT_EQ(Step(EXTROM_ENABLE).ret, 0);
            SromRecord read = Record(kAddr, 0x100, 16);
            ASSERT_EQ(Srom(fd(), READ_SROM, read, false).ret, 0);

            EXPECT_EQ(request.send(fd()).ret, strict ? 87 : 170);
            auto violations = Select(Trace(), "VIOLATION");
            if (strict) {
                ASSERT_EQ(violations.size(), 1u);
                EXPECT_EQ(violations[0].text,
                          std::string(request.name) + " while an operation runs on controller 0x0400");
            } else {
                EXPECT_TRUE(violations.empty());
            }
            // The read goes on to its end with its own bytes, from 0x100.
            Status s;
            for (int i = 0; i < 3; ++i) s = ReadStatus(fd(), kAddr);
            EXPECT_EQ(s.word, 0u);
            std::vector<uint8_t> data;
            ASSERT_EQ(ReadData(fd(), kAddr, 16, data).ret, 0);
            EXPECT_EQ(data, std::vector<uint8_t>(flash.begin() + 0x100, flash.begin() + 0x110));

            EXPECT_EQ(request.send(fd()).ret, 0) << "once the read has ended";
            EXPECT_EQ(Select(Trace(), "VIOLATION").size(), violations.size());
            CloseNode();
        }
}

// On the part's own timing an operation has ended once its time is over,
// whether or not a status request has said so.
TEST_F(StrictTest, AnOperationWhoseTimeIsOverHasEnded)
{
    // 0x8000 bytes at the default 2 MHz read clock: 131072 us.
    Start({"strict = on", "virtual_time = on", "timing = part"});
    ASSERT_EQ(Step(EXTROM_ENABLE).ret, 0);
    SromRecord read = Record(kAddr, 0, kSize);
    ASSERT_EQ(Srom(fd(), READ_SROM, read, false).ret, 0);
    SromRecord erase = Record(kAddr);
    EXPECT_EQ(Srom(fd(), ERASE_SROM, erase, false).ret, 87);
    usleep(140000);
    EXPECT_EQ(Srom(fd(), ERASE_SROM, erase, false).ret, 0);
    EXPECT_EQ(Select(Trace(), "VIOLATION").size(), 1u);
    EXPECT_EQ(StateLines(Trace(), "read end").size(), 1u);
}

// Each request with a nonzero value in a field it does not use, and with
// nonzero values only in the fields it uses.
TEST_F(StrictTest, FieldsARequestDoesNotUseAreZero)
{
    struct Request {
        uint32_t number;
        const char* name;
        SromRecord breach, used;
        const char* field; // the field set in the breach, as the violation names it
    };
    const Request requests[] = {
        {GET_SROM_ID, "GET_SROM_ID", Record(kAddr, 0, 4), Record(kAddr), "len=0x00000004"},
        {EXTROM_ENABLE, "EXTROM_ENABLE", Record(kAddr, 0, 0, 0x80), Record(kAddr), "attr=0x00000080"},
        {EXTROM_DISABLE, "EXTROM_DISABLE", Record(kAddr, 0, 0, 0, 0xE0), Record(kAddr), "param=0x000000E0"},
        {WRITE_RESULT, "WRITE_RESULT", Record(kAddr, 0x10), Record(kAddr), "off=0x00000010"},
        {SET_SROM_ID, "SET_SROM_ID", Record(kAddr, 0x10, 0x8000, 0x80, 0x700), Record(kAddr, 0, 0x8000, 0x80, 0x700),
         "off=0x00000010"},
        {ERASE_SROM, "ERASE_SROM", Record(kAddr, 0x10, 0x1000, 0x80, 0xE0), Record(kAddr, 0, 0x1000, 0x80, 0xE0),
         "off=0x00000010"},
        // Fetching the 16 bytes of the read made before.
        {READ_DATA, "READ_DATA", Record(kAddr, 4, 16), Record(kAddr, 0, 16, 0x80, 0x10), "off=0x00000004"},
    };
    const auto send = [this](const Request& request, SromRecord record) {
        if (request.number == READ_DATA) {
            uint8_t data[16];
            return Call(fd(), Code(READ_DATA), &record, kSromSent, data, sizeof data);
        }
        const bool answers = request.number == GET_SROM_ID || request.number == WRITE_RESULT;
        return Srom(fd(), request.number, record, answers);
    };
    for (bool strict : {false, true})
        for (const Request& request : requests) {
            SCOPED_TRACE(std::string(strict ? "strict = on / " : "strict = off / ") + request.name);
            Start({strict ? "strict = on" : "strict = off"});
            ASSERT_EQ(Step(EXTROM_ENABLE).ret, 0);
            ASSERT_EQ(ReadRom(fd(), kAddr, 0, 16).fetch.ret, 0);
            const size_t before = Trace().size();
            EXPECT_EQ(send(request, request.breach).ret, strict ? 87 : 0);
            auto trace = Trace();
            auto violations = Select(trace, "VIOLATION");
            if (strict) {
                ASSERT_EQ(violations.size(), 1u);
                EXPECT_EQ(violations[0].text, std::string(request.name) + " " + request.field +
                                                  " in a field it does not use, which must be 0");
                // The REQ line and the violation, and nothing the request did.
                EXPECT_EQ(trace.size(), before + 2);
                EXPECT_EQ(ReadBytes(FlashPath()), Pattern(kSize));
            } else {
                EXPECT_TRUE(violations.empty());
            }
            EXPECT_EQ(send(request, request.used).ret, 0);
            EXPECT_EQ(Select(Trace(), "VIOLATION").size(), violations.size());
            CloseNode();
        }
}

} // namespace
} // namespace emutest
