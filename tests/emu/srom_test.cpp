// The serial ROM model: reads, NOR writes and their result code, erases,
// identification, busy answers and the flash's backing file.
#include "fixture.h"

#include <cstring>

namespace emutest {
namespace {

using testutil::Num;
using testutil::ReadBytes;
using testutil::Select;

constexpr uint32_t kSize = 0x8000;

// One controller at 04-00-00 whose flash holds a known pattern.
class SromTest : public NodeTest {
protected:
    void Start(const std::vector<std::string>& controllerKeys = {},
               const std::vector<std::string>& emulatorKeys = {})
    {
        rom = Pattern(kSize);
        testutil::WriteBytes(FlashPath(), rom);
        EmuConfig config = TracedConfig().Controller("04-00-00", controllerKeys);
        for (const auto& key : emulatorKeys) config.Emulator(key);
        Configure(config);
        OpenController();
    }
    Reply Extrom(bool on)
    {
        SromRecord r = Record(kAddr);
        return Srom(fd(), on ? EXTROM_ENABLE : EXTROM_DISABLE, r, false);
    }
    std::vector<uint8_t> Slice(uint32_t from, uint32_t length) const
    {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < length; ++i) out.push_back(rom[(from + i) % kSize]);
        return out;
    }
    std::vector<uint8_t> rom;
};

TEST_F(SromTest, ReadsAtOffsetZeroContinueWordByWord)
{
    Start();
    ASSERT_EQ(Extrom(true).ret, 0);
    for (uint32_t word = 0; word < 6; ++word) {
        ReadOutcome r = ReadRom(fd(), kAddr, 0, 4);
        ASSERT_EQ(r.fetch.ret, 0) << "word " << word;
        EXPECT_EQ(r.fetch.returned, 4u);
        EXPECT_EQ(r.data, Slice(word * 4, 4)) << "word " << word;
    }
    // Switching external ROM access on again starts over at byte 0.
    ASSERT_EQ(Extrom(true).ret, 0);
    EXPECT_EQ(ReadRom(fd(), kAddr, 0, 4).data, Slice(0, 4));

    // After a new open, one whole read returns the flash from its first byte.
    ASSERT_EQ(AddressRequest(fd(), CLOSE_DEVICE, kAddr).ret, 0);
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    ReadOutcome whole = ReadRom(fd(), kAddr, 0, kSize);
    ASSERT_EQ(whole.fetch.ret, 0);
    ASSERT_EQ(whole.polls.size(), 1u);
    EXPECT_EQ(whole.polls[0].count, kSize);
    EXPECT_EQ(whole.fetch.returned, kSize);
    EXPECT_EQ(whole.data, rom);
}

TEST_F(SromTest, AbsoluteOffsetsAndWrapAround)
{
    Start();
    struct Case {
        uint32_t offset, length;
        uint32_t from; // flash byte the data starts at
    };
    const Case cases[] = {
        {0x0100, 16, 0x0100},
        {0, 8, 0x0110},            // continues after the previous read
        {0x7FF8, 16, 0x7FF8},      // wraps: 8 bytes from the end, 8 from the start
        {0, 4, 0x0008},            // continues after the wrap
        {kSize + 0x20, 4, 0x0020}, // an offset past the end wraps as well
        {0, 0, 0x0024},            // a read of no bytes leaves the position
        {0, 4, 0x0024},
        {0x0300, 0, 0x0300},       // ... but one at an offset moves it there
        {0, 4, 0x0300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << c.offset);
        ReadOutcome r = ReadRom(fd(), kAddr, c.offset, c.length);
        ASSERT_EQ(r.fetch.ret, 0);
        EXPECT_EQ(r.data, Slice(c.from, c.length));
    }
    auto starts = StateLines(Trace(), "read start");
    ASSERT_EQ(starts.size(), 9u);
    EXPECT_EQ(starts[2].text, "read start 0x0400 off=0x00007FF8 len=0x00000010");
}

TEST_F(SromTest, NorWriteAndTheControllersVerdict)
{
    Start();
    EXPECT_EQ(WriteResult(fd(), kAddr), 0u); // no write yet
    ASSERT_EQ(EraseRom(fd(), kAddr, 0).polls.back().word, 0u);

    const std::vector<uint8_t> image = Pattern(0x300, 0x5A);
    WriteOutcome w = WriteRom(fd(), kAddr, 0, image);
    ASSERT_EQ(w.start.ret, 0);
    ASSERT_FALSE(w.polls.empty());
    EXPECT_EQ(w.polls.back().word, 0u);
    EXPECT_EQ(w.polls.back().count, image.size());
    EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
    std::vector<uint8_t> file = ReadBytes(FlashPath());
    ASSERT_EQ(file.size(), kSize);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin()));
    EXPECT_EQ(file[0x300], 0xFF);

    // Writing over old contents without an erase can only clear bits.
    const std::vector<uint8_t> other = Pattern(0x300, 0x33);
    ASSERT_EQ(WriteRom(fd(), kAddr, 0, other).polls.back().word, 0u);
    EXPECT_EQ(WriteResult(fd(), kAddr), 2u);
    file = ReadBytes(FlashPath());
    for (size_t i = 0; i < other.size(); ++i) ASSERT_EQ(file[i], image[i] & other[i]) << "byte " << i;

    auto ends = StateLines(Trace(), "write end");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].text, "write end 0x0400 result=1");
    EXPECT_EQ(ends[1].text, "write end 0x0400 result=2");

    // An erase voids the verdict: none until the next write has been checked.
    ASSERT_EQ(WriteRom(fd(), kAddr, 0, image).polls.back().word, 0u);
    ASSERT_EQ(EraseRom(fd(), kAddr, 0).polls.back().word, 0u);
    EXPECT_EQ(WriteResult(fd(), kAddr), 0u);
    ASSERT_EQ(WriteRom(fd(), kAddr, 0, image).polls.back().word, 0u);
    EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
}

// A write programs bytes that lie in the part from its Offset: one of no
// bytes, or one that would run past the last byte (and wrap round onto the
// first), is refused as a violation and has no effect.
TEST_F(SromTest, WritesFitInThePartFromTheirOffset)
{
    struct Case {
        uint32_t offset, length;
        bool accepted;
    };
    const Case cases[] = {
        {0, kSize, true},          {kSize - 16, 16, true},   {0x100, 0, false},
        {kSize - 16, 17, false},   {0, kSize + 1, false},    {kSize, 1, false},
        {0xFFFFFFF0u, 0x20, false}, // Offset + Length beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << c.offset << " length 0x" << c.length);
        Start();
        ASSERT_EQ(EraseRom(fd(), kAddr, 0).polls.back().word, 0u);
        WriteOutcome w = WriteRom(fd(), kAddr, c.offset, std::vector<uint8_t>(c.length, 0x00));
        auto trace = Trace();
        auto violations = Select(trace, "VIOLATION");
        std::vector<uint8_t> file = ReadBytes(FlashPath());
        if (c.accepted) {
            EXPECT_EQ(w.start.ret, 0);
            EXPECT_TRUE(violations.empty());
            EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
            for (uint32_t i = 0; i < kSize; ++i)
                ASSERT_EQ(file[i], i >= c.offset && i - c.offset < c.length ? 0x00 : 0xFF)
                    << "byte 0x" << std::hex << i;
        } else {
            EXPECT_EQ(w.start.ret, 87);
            ASSERT_EQ(violations.size(), 1u);
            EXPECT_EQ(violations[0].text.rfind("WRITE_SROM ", 0), 0u) << violations[0].text;
            EXPECT_TRUE(StateLines(trace, "write start").empty());
            EXPECT_EQ(WriteResult(fd(), kAddr), 0u);
            EXPECT_EQ(file, std::vector<uint8_t>(kSize, 0xFF));
        }
        CloseNode();
    }
}

TEST_F(SromTest, WriteAtAnOffset)
{
    Start();
    ASSERT_EQ(EraseRom(fd(), kAddr, 0).polls.back().word, 0u);
    const std::vector<uint8_t> data = Pattern(64, 9);
    ASSERT_EQ(WriteRom(fd(), kAddr, 0x1000, data).polls.back().word, 0u);
    EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
    std::vector<uint8_t> file = ReadBytes(FlashPath());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 0x1000));
    EXPECT_EQ(file[0xFFF], 0xFF);
    EXPECT_EQ(file[0x1040], 0xFF);
}

TEST_F(SromTest, ResultCodeIsZeroWhileTheCheckRuns)
{
    Start({}, {"result_delay = 2"});
    ASSERT_EQ(EraseRom(fd(), kAddr, 0).polls.back().word, 0u);
    ASSERT_EQ(WriteRom(fd(), kAddr, 0, Pattern(16)).polls.back().word, 0u);
    EXPECT_EQ(WriteResult(fd(), kAddr), 0u);
    EXPECT_EQ(WriteResult(fd(), kAddr), 0u);
    EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
    EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
}

TEST_F(SromTest, EraseWholeAndPartial)
{
    struct Case {
        uint32_t length;
        uint32_t erased; // bytes from 0 set to 0xFF
    };
    const Case cases[] = {
        {0, kSize}, {kSize, kSize}, {0x10000, kSize}, {1, 0x1000}, {0x1000, 0x1000}, {0x1001, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length 0x" << std::hex << c.length);
        Start();
        WriteOutcome e = EraseRom(fd(), kAddr, c.length);
        ASSERT_EQ(e.start.ret, 0);
        EXPECT_EQ(e.polls.back().word, 0u);
        EXPECT_LE(e.polls.back().count, c.length == 0 ? kSize : c.length);
        std::vector<uint8_t> file = ReadBytes(FlashPath());
        ASSERT_EQ(file.size(), kSize);
        for (uint32_t i = 0; i < kSize; ++i)
            ASSERT_EQ(file[i], i < c.erased ? 0xFF : rom[i]) << "byte 0x" << std::hex << i;
        // The model answers reads from the erased flash too.
        ReadOutcome r = ReadRom(fd(), kAddr, 0, kSize);
        EXPECT_EQ(r.data, file);
        CloseNode();
    }
}

TEST_F(SromTest, Identification)
{
    struct Case {
        const char* flashId;
        int ret;
        uint32_t id;
    };
    const Case cases[] = {
        {"", 0, 0x00C22010},          // the default part
        {"0x00BF2541", 0, 0x00BF2541},
        {"none", 1169, 0},            // the part does not identify itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flashId);
        Start(*c.flashId ? std::vector<std::string>{std::string("flash_id = ") + c.flashId}
                         : std::vector<std::string>{});
        SromRecord r = Record(kAddr);
        EXPECT_EQ(Srom(fd(), GET_SROM_ID, r, true).ret, c.ret);
        if (c.ret == 0) {
            EXPECT_EQ(r.Parameter, c.id);
        }
        CloseNode();
    }
}

TEST_F(SromTest, SetSromIdAndExternalAccessAreRecorded)
{
    Start();
    SromRecord set = Record(kAddr, 0, 0x8000, 0x80, 0x700);
    ASSERT_EQ(Srom(fd(), SET_SROM_ID, set, false).ret, 0);
    ASSERT_EQ(Extrom(true).ret, 0);
    ASSERT_EQ(Extrom(false).ret, 0);
    auto trace = Trace();
    EXPECT_EQ(StateLines(trace, "srom set").at(0).text,
              "srom set 0x0400 size=0x00008000 attr=0x00000080 param=0x00000700");
    EXPECT_EQ(StateLines(trace, "extrom on").size(), 1u);
    EXPECT_EQ(StateLines(trace, "extrom off").size(), 1u);
}

TEST_F(SromTest, BusyAnswersCountUpBeforeTheEnd)
{
    Start({}, {"busy_polls = 3"});
    struct Case {
        const char* what;
        uint32_t length;
    };
    for (const Case& c : {Case{"read", 0x1000}, Case{"erase", 0x2000}, Case{"write", 0x800}}) {
        SCOPED_TRACE(c.what);
        std::vector<Status> polls;
        if (std::string(c.what) == "read") {
            SromRecord r = Record(kAddr, 0x100, c.length);
            ASSERT_EQ(Srom(fd(), READ_SROM, r, false).ret, 0);
            std::vector<uint8_t> data;
            EXPECT_EQ(ReadData(fd(), kAddr, c.length, data).ret, 21); // not finished yet
            for (int i = 0; i < 4; ++i) polls.push_back(ReadStatus(fd(), kAddr));
            ASSERT_EQ(ReadData(fd(), kAddr, c.length, data).ret, 0);
            EXPECT_EQ(data, Slice(0x100, c.length));
        } else if (std::string(c.what) == "erase") {
            ASSERT_EQ(EraseRom(fd(), kAddr, c.length, 0).start.ret, 0);
            for (int i = 0; i < 4; ++i) polls.push_back(WriteStatus(fd(), kAddr));
        } else {
            ASSERT_EQ(WriteRom(fd(), kAddr, 0, Pattern(c.length), 0).start.ret, 0);
            for (int i = 0; i < 3; ++i) {
                polls.push_back(WriteStatus(fd(), kAddr));
                EXPECT_EQ(WriteResult(fd(), kAddr), 0u); // no verdict while it runs
            }
            polls.push_back(WriteStatus(fd(), kAddr));
        }
        uint32_t last = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(polls[i].reply.ret, 0);
            EXPECT_NE(polls[i].word & 0xFFFF, 0u) << "poll " << i;
            EXPECT_EQ(polls[i].word >> 16, 0u);
            EXPECT_GT(polls[i].count, last) << "poll " << i;
            EXPECT_LT(polls[i].count, c.length);
            last = polls[i].count;
        }
        EXPECT_EQ(polls[3].word, 0u);
        EXPECT_EQ(polls[3].count, c.length);
        // A finished operation keeps answering its end.
        Status again = std::string(c.what) == "read" ? ReadStatus(fd(), kAddr) : WriteStatus(fd(), kAddr);
        EXPECT_EQ(again.word, 0u);
        EXPECT_EQ(again.count, c.length);
    }
}

TEST_F(SromTest, TheLargestBusyCountKeepsTheOperationRunning)
{
    Start({}, {"busy_polls = 0xFFFFFFFF"});
    ASSERT_EQ(EraseRom(fd(), kAddr, 0, 0).start.ret, 0);
    for (int i = 0; i < 3; ++i) {
        Status s = WriteStatus(fd(), kAddr);
        EXPECT_EQ(s.word, 1u);
        EXPECT_LT(s.count, kSize);
    }
}

// While an operation runs, no other starts and access is not switched on;
// switching it off leaves the operation running to its end.
TEST_F(SromTest, ANewOperationWaitsForTheRunningOne)
{
    Start({}, {"busy_polls = 1"});
    ASSERT_EQ(Extrom(true).ret, 0);
    const std::vector<uint8_t> zeros(16, 0x00);
    ASSERT_EQ(WriteRom(fd(), kAddr, 0, zeros, 0).start.ret, 0);
    SromRecord read = Record(kAddr, 0, 4);
    EXPECT_EQ(Srom(fd(), READ_SROM, read, false).ret, 170);
    EXPECT_EQ(EraseRom(fd(), kAddr, 0, 0).start.ret, 170);
    EXPECT_EQ(WriteRom(fd(), kAddr, 0x100, zeros, 0).start.ret, 170);
    EXPECT_EQ(Extrom(true).ret, 170);
    EXPECT_EQ(Extrom(false).ret, 0);
    EXPECT_EQ(WriteStatus(fd(), kAddr).word, 1u);
    Status end = WriteStatus(fd(), kAddr);
    EXPECT_EQ(end.word, 0u);
    EXPECT_EQ(end.count, zeros.size());
    EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
    EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), ReadBytes(FlashPath()).begin()));
    EXPECT_EQ(Extrom(true).ret, 0);
    EXPECT_EQ(Srom(fd(), READ_SROM, read, false).ret, 0);
}

// Before any operation both status requests answer an end with no bytes;
// each then answers on its own last operation, and the bytes of the last
// read can be fetched again until the next read starts.
TEST_F(SromTest, EachStatusAnswersItsOwnLastOperation)
{
    Start();
    for (Status s : {ReadStatus(fd(), kAddr), WriteStatus(fd(), kAddr)}) {
        EXPECT_EQ(s.reply.ret, 0);
        EXPECT_EQ(s.word, 0u);
        EXPECT_EQ(s.count, 0u);
    }
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadData(fd(), kAddr, 4, data).ret, 21); // no read to deliver
    EXPECT_EQ(WriteResult(fd(), kAddr), 0u);

    ASSERT_EQ(ReadRom(fd(), kAddr, 0x100, 16).fetch.ret, 0);
    EXPECT_EQ(WriteStatus(fd(), kAddr).count, 0u);
    ASSERT_EQ(EraseRom(fd(), kAddr, 0).polls.back().word, 0u);
    EXPECT_EQ(ReadStatus(fd(), kAddr).count, 16u);
    EXPECT_EQ(WriteStatus(fd(), kAddr).count, kSize);
    for (int fetch = 0; fetch < 2; ++fetch) {
        ASSERT_EQ(ReadData(fd(), kAddr, 16, data).ret, 0) << "fetch " << fetch;
        EXPECT_EQ(data, Slice(0x100, 16)) << "fetch " << fetch << ": the bytes as read, before the erase";
    }
    ASSERT_EQ(ReadRom(fd(), kAddr, 0, 4).fetch.ret, 0);
    ASSERT_EQ(ReadData(fd(), kAddr, 4, data).ret, 0);
    EXPECT_EQ(data, std::vector<uint8_t>(4, 0xFF));
}

TEST_F(SromTest, FlashPersistsAcrossSessions)
{
    // A missing backing file is created erased.
    Configure(TracedConfig().Controller("04-00-00", {"flash_size = 0x4000"}));
    ASSERT_FALSE(testutil::FileExists(FlashPath()));
    OpenController();
    EXPECT_EQ(ReadBytes(FlashPath()), std::vector<uint8_t>(0x4000, 0xFF));
    const std::vector<uint8_t> image = Pattern(0x4000, 77);
    ASSERT_EQ(WriteRom(fd(), kAddr, 0, image).polls.back().word, 0u);
    CloseNode();

    // The next session, on the same file, reads what the last one wrote.
    OpenController();
    ReadOutcome r = ReadRom(fd(), kAddr, 0, 0x4000);
    ASSERT_EQ(r.fetch.ret, 0);
    EXPECT_EQ(r.data, image);
    CloseNode();
    EXPECT_EQ(ReadBytes(FlashPath()), image);
}

} // namespace
} // namespace emutest
