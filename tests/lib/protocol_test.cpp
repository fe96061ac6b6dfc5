// The serial ROM request protocol: records, start and poll, status words,
// length limits and the poll limit.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <iterator>

#include "emu_session.h"
#include "fixtures.h"
#include "sromio.h"

using namespace libtest;
using testutil::Num;

namespace {

using testutil::Pattern;

// One controller whose operations answer "still running" n times first.
EmuConfig Busy(int n) { return OneController().Emulator("busy_polls = " + std::to_string(n)); }

} // namespace

using Protocol = LibTest;

TEST_F(Protocol, WholeReadPollsEvery100msThenFetches)
{
    auto flash = Pattern(0x8000);
    // Three "still running" answers make four status requests: three that keep the wait going and
    // one that ends it.
    StartOpen(Busy(3), flash);
    std::vector<uint8_t> data(0x8000);
    uint32_t count = 0;
    ASSERT_EQ(0, xHcReadSerialROM(kAddr, 0, 0x8000, data.data(), &count, 0));
    EXPECT_EQ(0x8000u, count);
    EXPECT_EQ(flash, data);

    auto reqs = Requests();
    std::vector<std::string> names;
    for (auto& r : reqs) names.push_back(r.name);
    std::vector<std::string> expected = {"OPEN_DEVICE", "READ_SROM",   "READ_STATUS", "READ_STATUS",
                                         "READ_STATUS", "READ_STATUS", "READ_DATA"};
    EXPECT_EQ(expected, names);
    // The request record takes 23 bytes. A read start sends just that and expects no answer bytes,
    // hence out 0.
    EXPECT_EQ(23, Num(reqs[1].fields, "in"));
    EXPECT_EQ(0, Num(reqs[1].fields, "out"));
    EXPECT_EQ(0x8000, Num(reqs[1].fields, "len"));
    EXPECT_EQ("0x00000080", reqs[1].fields.at("attr")); // the open's default description
    EXPECT_EQ("0x000000E0", reqs[1].fields.at("param"));
    EXPECT_EQ(reqs[1].t, reqs[2].t); // the first status request at once
    // Trace times are in microseconds, so 100000 is the 100 ms between polls. Indexes 2 to 5 are
    // the four status requests.
    for (int i = 3; i <= 5; ++i) EXPECT_EQ(reqs[i - 1].t + 100000, reqs[i].t);
    // The status requests reuse the read's record: the first as the start sent
    // it, each later one (and the fetch) as the previous answer left it.
    EXPECT_EQ(0x8000, Num(reqs[2].fields, "len"));
    EXPECT_EQ(0x80, Num(reqs[2].fields, "attr"));
    EXPECT_EQ(0xE0, Num(reqs[2].fields, "param"));
    for (int i = 3; i <= 6; ++i) {
        EXPECT_EQ(Num(reqs[i - 1].answer, "word"), Num(reqs[i].fields, "attr")) << i;
        EXPECT_EQ(Num(reqs[i - 1].answer, "count"), Num(reqs[i].fields, "param")) << i;
    }
    // Without this check the loop above would also pass if every status word were zero.
    EXPECT_NE(0, Num(reqs[3].fields, "attr")); // a "still running" word travels on
    // The fetch asks for the bytes reported read, from offset 0.
    EXPECT_EQ(0x8000, Num(reqs[6].fields, "len"));
    EXPECT_EQ(0, Num(reqs[6].fields, "off"));
    // The fetch is answered with the bare data, with no 23-byte record in front of it.
    EXPECT_EQ(0x8000, Num(reqs[6].fields, "out"));
}

TEST_F(Protocol, EveryRequestRecordAsSent)
{
    // Opened with a description; each operation's requests, field by field.
    Start(OneController());
    _XHC_SROM_INFO opened = {0x10000, 0x81, 0x760};
    ASSERT_EQ(0, xHcOpenDevice(kAddr, 2, &opened, 3));
    uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t back[8];
    uint32_t count = 0, code = 0;
    // Differs from the opened description in every field, so the table below shows which of the
    // two a request carries.
    _XHC_SROM_INFO set = {0x4000, 0x82, 0x123}, detected;
    ASSERT_EQ(0, xHcSetExtROMAccessEnable(kAddr, 1));
    ASSERT_EQ(0, xHcSetSerialROMInfo(kAddr, &set));
    // The last argument 1 means start only. The status calls are then made by hand, so the trace
    // holds exactly one poll for each operation.
    ASSERT_EQ(0, xHcEraseSerialROM(kAddr, 1));
    ASSERT_EQ(0, xHcGetWriteStatus(kAddr, &count));
    ASSERT_EQ(0, xHcWriteSerialROM(kAddr, 16, data, 1));
    ASSERT_EQ(0, xHcGetWriteStatus(kAddr, &count));
    ASSERT_EQ(0, xHcGetROMWriteResultCode(kAddr, &code));
    ASSERT_EQ(0, xHcReadSerialROM(kAddr, 8, 8, nullptr, nullptr, 1));
    // Sends two requests, a status request and then the fetch, which is why the 11 calls here give
    // 12 rows.
    ASSERT_EQ(0, xHcGetReadData(kAddr, 8, back, &count));
    ASSERT_EQ(0, xHcSetExtROMAccessEnable(kAddr, 0));
    // Detection comes last because it replaces the description that the erase, write and read
    // above carry.
    ASSERT_EQ(0, xHcDetectSerialROM(kAddr, &detected));

    struct Row {
        const char* name;
        long long off, len, attr, param, in, out;
    } rows[] = {
        {"EXTROM_ENABLE", 0, 0, 0, 0, 23, 0},
        {"SET_SROM_ID", 0, 0x4000, 0x82, 0x123, 23, 0},
        {"ERASE_SROM", 0, 0x10000, 0x81, 0x760, 23, 0}, // the open's description
        {"WRITE_STATUS", 0, 0, 0, 0, 23, 23},
        {"WRITE_SROM", 0, 16, 0x81, 0x760, 23 + 16, 0},
        {"WRITE_STATUS", 0, 0, 0, 0, 23, 23},
        {"WRITE_RESULT", 0, 0, 0, 0, 23, 23},
        {"READ_SROM", 8, 8, 0x81, 0x760, 23, 0},
        {"READ_STATUS", 0, 8, 0, 0, 23, 23},
        {"READ_DATA", 0, 8, 0, 8, 23, 8}, // as the status answer left the record
        {"EXTROM_DISABLE", 0, 0, 0, 0, 23, 0},
        {"GET_SROM_ID", 0, 0, 0, 0, 23, 23},
    };
    auto reqs = Requests();
    // The extra request is the open at index 0, so row i is compared with request i + 1. A wrong
    // count has to stop the test here, before the loop indexes past the end.
    ASSERT_EQ(1 + std::size(rows), reqs.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const auto& f = reqs[i + 1].fields;
        SCOPED_TRACE(reqs[i + 1].raw);
        EXPECT_EQ(row.name, reqs[i + 1].name);
        EXPECT_EQ("0x0400", f.at("addr"));
        EXPECT_EQ(row.off, Num(f, "off"));
        EXPECT_EQ(row.len, Num(f, "len"));
        EXPECT_EQ(row.attr, Num(f, "attr"));
        EXPECT_EQ(row.param, Num(f, "param"));
        EXPECT_EQ(row.in, Num(f, "in"));
        EXPECT_EQ(row.out, Num(f, "out"));
    }
    // The write put data at offset 0 and the read began at offset 8, so back holds the values 9 to
    // 16.
    EXPECT_EQ(0, std::memcmp(data + 8, back, 8));
}

TEST_F(Protocol, StartOnlyThenGetReadDataWithFreshRecords)
{
    auto flash = Pattern(0x8000);
    StartOpen(Busy(2), flash);
    uint8_t data[64] = {};
    uint32_t count = 99;
    // With start only, the buffer and count may be null, because the data is collected later by
    // xHcGetReadData.
    ASSERT_EQ(0, xHcReadSerialROM(kAddr, 0x100, 64, nullptr, nullptr, 1));
    EXPECT_EQ(1u, Requests("READ_SROM").size());
    EXPECT_TRUE(Requests("READ_STATUS").empty());

    // Status 1 means still running, and each such answer also stores a progress count. Busy(2)
    // gives two of them, growing but below 64, before the call that returns 0 and fills data.
    int status;
    std::vector<uint32_t> counts;
    while ((status = xHcGetReadData(kAddr, 64, data, &count)) == 1) counts.push_back(count);
    ASSERT_EQ(0, status);
    EXPECT_EQ(64u, count);
    EXPECT_EQ(0, std::memcmp(flash.data() + 0x100, data, 64));
    ASSERT_EQ(2u, counts.size());
    EXPECT_LT(counts[0], counts[1]);
    EXPECT_LT(counts[1], 64u);
    // Each xHcGetReadData call builds its record anew: len is the caller's 64, but the start's
    // offset 0x100 is not repeated. In the waiting read, by contrast, the polls pass one record
    // along.
    for (auto& r : Requests("READ_STATUS")) {
        EXPECT_EQ(64, Num(r.fields, "len"));
        EXPECT_EQ(0, Num(r.fields, "off"));
        EXPECT_EQ("0x00000000", r.fields.at("attr"));
        EXPECT_EQ("0x00000000", r.fields.at("param"));
        EXPECT_EQ(23, Num(r.fields, "out"));
    }
}

TEST_F(Protocol, ReadLengthLimit)
{
    StartOpen(OneController());
    std::vector<uint8_t> data(0x40001);
    uint32_t count = 99;
    // One byte over the limit of 0x40000 is refused before any request goes out, and count is
    // reset from 99 to 0.
    EXPECT_EQ(-15, xHcReadSerialROM(kAddr, 0, 0x40001, data.data(), &count, 0));
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(Requests("READ_SROM").empty());
    EXPECT_EQ(0, xHcReadSerialROM(kAddr, 0, 0x40000, data.data(), &count, 0));
    EXPECT_EQ(0x40000u, count); // wraps around the 32 KiB part
    // 0x40000 bytes cover the 0x8000-byte part eight times; the first two copies are compared.
    EXPECT_EQ(0, std::memcmp(data.data(), data.data() + 0x8000, 0x8000));
}

TEST_F(Protocol, ReadStatusWordsAreDecodedLowerHalfFirst)
{
    // A lower half of 1 means still running, whatever the upper half says. With a lower half of 0,
    // the upper half decides: 0xFFF6 gives -55, 0x0001 gives -1 and 0 means done.
    struct Row {
        const char* word;
        int status;
    } rows[] = {{"0xFFF60001", 1}, {"0xFFF60000", -55}, {"0x00010000", -1}, {"0x00000000", 0}};
    for (const auto& row : rows) {
        StartOpen(Busy(5).Fault(FaultKeys("READ_STATUS", 1, "status", {std::string("word = ") + row.word})));
        uint8_t data[16];
        uint32_t count = 99;
        ASSERT_EQ(0, xHcReadSerialROM(kAddr, 0, 16, nullptr, nullptr, 1));
        EXPECT_EQ(row.status, xHcGetReadData(kAddr, 16, data, &count)) << row.word;
        EXPECT_NE(99u, count); // the count is stored whatever the word says
        // The next row starts a session with another fault, so this one has to be shut down first.
        xHcCloseDevice(kAddr);
        xHcTerminate();
    }
}

TEST_F(Protocol, WriteStatusWordFFF6IsAFailureNotMinus55)
{
    // The same word makes xHcGetReadData return -55. The write side has no special case for it and
    // reports the general -1.
    StartOpen(Busy(2).Fault(FaultKeys("WRITE_STATUS", 1, "status", {"word = 0xFFF60000"})));
    _XHC_SROM_INFO info = {0x8000, 0x80, 0x700};
    ASSERT_EQ(0, xHcSetSerialROMInfo(kAddr, &info));
    ASSERT_EQ(0, xHcEraseSerialROM(kAddr, 1));
    uint32_t count = 99;
    EXPECT_EQ(-1, xHcGetWriteStatus(kAddr, &count));
    auto polls = Requests("WRITE_STATUS");
    // xHcGetWriteStatus sends one request and returns; repeating it is left to the caller.
    ASSERT_EQ(1u, polls.size());
    EXPECT_EQ(0, Num(polls[0].fields, "len")); // a fresh record: all zero but the address
    EXPECT_EQ("0x00000000", polls[0].fields.at("attr"));
}

TEST_F(Protocol, RefusedStatusRequestReportsCountZero)
{
    StartOpen(Busy(2).Fault(Refusal("WRITE_STATUS", 0, 87)));
    uint32_t count = 99;
    EXPECT_EQ(-15, xHcGetWriteStatus(kAddr, &count));
    // The old 99 is overwritten, so a caller cannot mistake a stale count for progress.
    EXPECT_EQ(0u, count);
}

TEST_F(Protocol, WriteSizeLimitAndNorResultCodes)
{
    StartOpen(Busy(1));
    _XHC_SROM_INFO info = {0x8000, 0x80, 0x700};
    ASSERT_EQ(0, xHcSetSerialROMInfo(kAddr, &info));
    // One byte longer than the largest write, so even the refused call below gets a buffer as long
    // as it claims.
    auto image = Pattern(0x8001);
    EXPECT_EQ(-15, xHcWriteSerialROM(kAddr, 0x8001, image.data(), 0));
    EXPECT_EQ(-15, xHcWriteSerialROM(kAddr, 0, image.data(), 0));
    // The last argument is checked as well: 0 waits, 1 only starts, and 2 is refused like a bad
    // length.
    EXPECT_EQ(-15, xHcWriteSerialROM(kAddr, 16, image.data(), 2));
    EXPECT_TRUE(Requests("WRITE_SROM").empty());

    ASSERT_EQ(0, xHcWriteSerialROM(kAddr, 0x8000, image.data(), 0)); // onto the erased part
    auto writes = Requests("WRITE_SROM");
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(23 + 0x8000, Num(writes[0].fields, "in"));
    EXPECT_EQ(0x8000, Num(writes[0].fields, "len"));
    EXPECT_EQ("0x000000E0", writes[0].fields.at("param")); // the open's description, not the set one
    uint32_t code = 0;
    ASSERT_EQ(0, xHcGetROMWriteResultCode(kAddr, &code));
    EXPECT_EQ(1u, code);
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 0x8000),
              testutil::ReadBytes(FlashPath()));

    auto other = Pattern(0x8000);
    // Inverting every byte asks for a 1 wherever the part now holds a 0. Programming NOR flash can
    // only clear bits, so this image cannot be stored without an erase.
    for (auto& b : other) b = static_cast<uint8_t>(~b);
    ASSERT_EQ(0, xHcWriteSerialROM(kAddr, 0x8000, other.data(), 0)); // over old contents
    ASSERT_EQ(0, xHcGetROMWriteResultCode(kAddr, &code));
    // The write call itself returned 0. Only the result code tells the failed write (2) from a
    // good one (1), so a caller has to ask for it after each write.
    EXPECT_EQ(2u, code);

    // The erase sets all bits to 1 again, after which the same image goes in with result code 1.
    ASSERT_EQ(0, xHcEraseSerialROM(kAddr, 0));
    ASSERT_EQ(0, xHcWriteSerialROM(kAddr, 0x8000, other.data(), 0));
    ASSERT_EQ(0, xHcGetROMWriteResultCode(kAddr, &code));
    EXPECT_EQ(1u, code);
    EXPECT_EQ(other, testutil::ReadBytes(FlashPath()));
}

TEST_F(Protocol, EraseCarriesTheDescriptionSizeAndWaitsOnlyWhenAsked)
{
    StartOpen(Busy(2), Pattern(0x8000));
    _XHC_SROM_INFO detected;
    ASSERT_EQ(0, xHcDetectSerialROM(kAddr, &detected)); // Size 0 from now on
    ASSERT_EQ(0, xHcEraseSerialROM(kAddr, 1));
    // Start only: the library has not polled by itself, so the status requests counted later come
    // from the loop below.
    EXPECT_TRUE(Requests("WRITE_STATUS").empty());
    auto erases = Requests("ERASE_SROM");
    ASSERT_EQ(1u, erases.size());
    EXPECT_EQ(0, Num(erases[0].fields, "len"));
    // The record now carries the detected parameter instead of the open's 0xE0.
    EXPECT_EQ("0x00C22010", erases[0].fields.at("param"));
    uint32_t count = 0;
    int status;
    // Counts only the answers 1. The third status call returns 0 and ends the loop, so Busy(2)
    // gives 2.
    int polls = 0;
    while ((status = xHcGetWriteStatus(kAddr, &count)) == 1) ++polls;
    EXPECT_EQ(0, status);
    EXPECT_EQ(2, polls);
    // The whole part reads 0xFF although the erase request carried length 0.
    EXPECT_EQ(std::vector<uint8_t>(0x8000, 0xFF), testutil::ReadBytes(FlashPath()));

    // The trace covers the whole session, including the three polls of the loop above, so only the
    // difference belongs to the second erase.
    size_t before = Requests("WRITE_STATUS").size();
    ASSERT_EQ(0, xHcEraseSerialROM(kAddr, 0)); // waits: two answers 1, then done
    EXPECT_EQ(before + 3, Requests("WRITE_STATUS").size());
}

// The three operations the library waits for, with the status request that
// polls each, and how the wait gives up: after how many answers "still
// running", with what status. A whole-chip erase of a large part takes
// minutes: its wait lasts 10 minutes.
struct WaitedOperation {
    const char* request;
    const char* status;
    // At 100 ms between polls, 600 answers span 599 gaps, or 59.9 seconds, and 6000 answers span
    // 599.9 seconds.
    int maxAnswers;
    int giveUp;
};
// Only the erase gives up with a timeout status of its own; reads and writes end with the general
// -1.
const WaitedOperation kWaitedOperations[] = {{"READ_SROM", "READ_STATUS", 600, -1},
                                             {"WRITE_SROM", "WRITE_STATUS", 600, -1},
                                             {"ERASE_SROM", "WRITE_STATUS", 6000, XHC_ERR_TIMEOUT}};

// Sets a description, then runs the operation with the library waiting for its end.
int RunWaited(const WaitedOperation& op)
{
    _XHC_SROM_INFO info = {0x8000, 0x80, 0x700};
    // EXPECT and not ASSERT, since ASSERT_EQ returns without a value and cannot be used in a
    // function that returns int.
    EXPECT_EQ(0, xHcSetSerialROMInfo(kAddr, &info));
    std::vector<uint8_t> data(64, 0);
    // A waiting read needs its buffer but may leave out the count.
    if (std::string(op.request) == "READ_SROM") return xHcReadSerialROM(kAddr, 0, 64, data.data(), nullptr, 0);
    if (std::string(op.request) == "WRITE_SROM") return xHcWriteSerialROM(kAddr, 64, data.data(), 0);
    return xHcEraseSerialROM(kAddr, 0);
}

TEST_F(Protocol, PollLimitGivesUpAfterItsStillRunningAnswers)
{
    for (const auto& row : kWaitedOperations) {
        // The hang fault keeps the operation at "still running" for good, so only the poll limit
        // can end the wait.
        StartOpen(OneController().Fault(FaultKeys(row.request, 1, "hang")));
        EXPECT_EQ(row.giveUp, RunWaited(row)) << row.request;
        auto polls = Requests(row.status);
        ASSERT_EQ(static_cast<size_t>(row.maxAnswers), polls.size()) << row.request;
        // n polls have n - 1 gaps between them: for 600 polls that is 59900000 microseconds from
        // first to last.
        EXPECT_EQ((row.maxAnswers - 1) * 100000LL, polls.back().t - polls.front().t);
        // The first poll at once, with the operation's own record.
        auto start = Requests(row.request).at(0);
        EXPECT_EQ(start.t, polls.front().t) << row.request;
        EXPECT_EQ(Num(start.fields, "len"), Num(polls.front().fields, "len")) << row.request;
        EXPECT_EQ(Num(start.fields, "param"), Num(polls.front().fields, "param")) << row.request;
        xHcCloseDevice(kAddr);
        xHcTerminate();
    }
}

// What a signal handler of the caller does to end the waits.
void StopWaiting(int) { xHcStopWaiting(); }

TEST_F(Protocol, AWaitEndsAtOnceWhenTheCallerSaysStop)
{
    // The emulator raises SIGUSR1 as the third status request arrives; its
    // handler calls xHcStopWaiting, and the wait makes no further request.
    struct sigaction stop = {}, saved = {};
    stop.sa_handler = StopWaiting;
    // The previous handler is saved here and put back at the end, so later tests in this process
    // do not inherit this one.
    ASSERT_EQ(0, sigaction(SIGUSR1, &stop, &saved));
    for (const auto& row : kWaitedOperations) {
        // Clears the stop left by the previous row; otherwise this row's wait could end before its
        // third poll.
        xHcResumeWaiting();
        StartOpen(OneController()
                      .Fault(FaultKeys(row.request, 1, "hang"))
                      .Fault(testutil::SignalFault(row.status, 3, "SIGUSR1")));
        EXPECT_EQ(XHC_ERR_INTERRUPTED, RunWaited(row)) << row.request;
        EXPECT_EQ(3u, Requests(row.status).size()) << row.request;
        // An interrupted read must not go on to fetch data from an operation that has not
        // finished.
        EXPECT_TRUE(Requests("READ_DATA").empty()) << row.request;
        // Single requests are still served: the caller can clean up.
        EXPECT_EQ(0, xHcSetExtROMAccessEnable(kAddr, 0));
        EXPECT_EQ(0, xHcCloseDevice(kAddr));
        xHcTerminate();
    }
    // Leaves the library able to wait again for tests that run later in the same process.
    xHcResumeWaiting();
    sigaction(SIGUSR1, &saved, nullptr);
}

TEST_F(Protocol, IdentifySetAndAccessRequests)
{
    StartOpen(OneController({"flash_id = 0x00BF2541"}));
    // All fields start out nonzero, so the zeros expected below prove that the identify call
    // stored them.
    _XHC_SROM_INFO info = {0x1234, 0x56, 0x789};
    ASSERT_EQ(0, GetSROMIdentify(kAddr, &info, true));
    // The unary plus passes a promoted copy of the field to EXPECT_EQ, which otherwise binds a
    // reference to the field itself.
    EXPECT_EQ(0u, +info.Size);
    EXPECT_EQ(0, +info.Attribute);
    EXPECT_EQ(0x00BF2541u, +info.Parameter);

    _XHC_SROM_INFO set = {0x8000, 0x80, 0x10792};
    ASSERT_EQ(0, SetSROMIdentify(kAddr, &set));
    auto sets = Requests("SET_SROM_ID");
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(0x8000, Num(sets[0].fields, "len"));
    EXPECT_EQ("0x00000080", sets[0].fields.at("attr"));
    EXPECT_EQ("0x00010792", sets[0].fields.at("param"));
    EXPECT_EQ(0, Num(sets[0].fields, "out"));

    // Only 1 is sent as enable; 2 goes out as disable, just as 0 does.
    for (uint16_t enable : {1, 0, 2}) ASSERT_EQ(0, SetExtROMAccessEnable(kAddr, enable));
    auto names = testutil::RequestNames(Trace());
    // Earlier requests of this test are in the trace too, so only the last three names are
    // compared.
    std::vector<std::string> tail(names.end() - 3, names.end());
    EXPECT_EQ((std::vector<std::string>{"EXTROM_ENABLE", "EXTROM_DISABLE", "EXTROM_DISABLE"}), tail);
}

TEST_F(Protocol, FailedIdentifyAndResultCodeLeaveTheirOutputs)
{
    // The refusal applies to the first result request only, which lets the second call below
    // succeed on the same session.
    StartOpen(OneController({"flash_id = none"}).Fault(Refusal("WRITE_RESULT", 1, 22)));
    _XHC_SROM_INFO info = {0x1234, 0x56, 0x789};
    EXPECT_EQ(-55, GetSROMIdentify(kAddr, &info, true));
    // A failed identify writes nothing, so the caller's description survives, unlike the counts
    // that failed status calls reset to 0.
    EXPECT_EQ(0x1234u, +info.Size);
    EXPECT_EQ(0x789u, +info.Parameter);
    uint32_t code = 77;
    EXPECT_EQ(-17, xHcGetROMWriteResultCode(kAddr, &code));
    EXPECT_EQ(77u, code);
    ASSERT_EQ(0, xHcGetROMWriteResultCode(kAddr, &code));
    EXPECT_EQ(0u, code); // no write yet
}

TEST(SromSize, UsableSizeOfADescription)
{
    _XHC_SROM_INFO zero = {0, 0, 0}, big = {0x10000, 0, 0}, small = {0x2000, 0, 0};
    // Size 0 counts as unknown and gives the default 0x8000. Larger sizes are cut to 0x8000, as
    // with 0x10000, and smaller ones such as 0x2000 are kept.
    EXPECT_EQ(0x8000u, GetSROMSize(&zero, true));
    EXPECT_EQ(0x8000u, GetSROMSize(&big, false));
    EXPECT_EQ(0x2000u, GetSROMSize(&small, false));
    EXPECT_EQ(0x8000u, GetSROMSize(nullptr, false));
    // With a null description and true, the library's own description is used, but only while
    // g_bSROMInfo is set; otherwise the result is 0x8000. With false, it is ignored even when set.
    xhclib::g_SROMInfo = small;
    g_bSROMInfo = false;
    EXPECT_EQ(0x8000u, GetSROMSize(nullptr, true));
    g_bSROMInfo = true;
    EXPECT_EQ(0x2000u, GetSROMSize(nullptr, true));
    EXPECT_EQ(0x8000u, GetSROMSize(nullptr, false));
    // The flag is global, so it is cleared to keep this description from reaching later tests.
    g_bSROMInfo = false;
}
