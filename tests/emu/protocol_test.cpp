// The protocol, strictly: requests that break it are refused, have no effect
// and are recorded as violations.
#include "fixture.h"

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emutest {
namespace {

using testutil::Select;

// The code of a request as a build with the other pointer width would send it.
constexpr uint32_t OtherWidthCode(uint32_t number)
{
    // The size field in bits 16 to 29 is what differs between the widths: two pointers and three
    // 32-bit words take 20 bytes with 4-byte pointers and 28 with 8-byte ones. A 64-bit build
    // therefore gets 0xC014D000 with the request number in its low byte, a 32-bit build
    // 0xC01CD000.
    return 0xC0000000u | ((sizeof(void*) == 8 ? 20u : 28u) << 16) | 0xD000u | number;
}

// Each test starts with one open controller, so a refusal can be told apart from a request that
// fails because nothing is open.
class ProtocolTest : public NodeTest {
protected:
    void SetUp() override
    {
        // The second controller stays closed. It gives the tests an address, 0x0500, that exists
        // on the bus but is not the open one.
        Configure(TracedConfig().Controller("04-00-00").Controller("05-00-00"));
        OpenController();
    }
};

// Sends one malformed request per row on the same open descriptor and checks the return value,
// errno and the exact trace lines. State is checked once after the loop, because an effect of any
// row would still show there.
TEST_F(ProtocolTest, BrokenRequestsAreRefusedAndRecorded)
{
    struct Case {
        const char* what;
        uint32_t code;
        uint32_t inSize;  // of a 23-byte record (a FIND_DEVICE header, an address word) unless changed
        uint32_t outSize;
        bool nullIn, nullOut;
        // For FIND_DEVICE this value is sent as MaxCount instead, and the CLOSE_DEVICE rows do not
        // use it.
        uint32_t length;  // the record's Length
        // Two kinds of refusal: a code that is not recognised fails the ioctl with -1 and ENOTTY,
        // while a known request with wrong sizes or pointers returns 87 and leaves errno at 0.
        int ret;
        int err;
        const char* name; // of the REQ line
    };
    // The last rows aim at 32-bit overflow. 23 + 0xFFFFFFFF wraps to 22, so an InSize of 22 would
    // match a size check done in 32 bits. Likewise 12 + 12 x 0xFFFFFFFF wraps to 0. For an
    // ordinary MaxCount of 2 the right OutSize is 12 + 24 = 36, which is why 12 is refused.
    const Case cases[] = {
        {"unknown code", 0xC0DE0001u, 23, 0, false, true, 0, -1, ENOTTY, "UNKNOWN"},
        {"unknown request number", Code(0x40), 23, 0, false, true, 0, -1, ENOTTY, "UNKNOWN"},
        {"size field of the other width", OtherWidthCode(READ_SROM), 23, 0, false, true, 4, -1, ENOTTY, "UNKNOWN"},
        {"read-only direction", (Code(READ_SROM) & 0x3FFFFFFFu) | 0x80000000u, 23, 0, false, true, 4, -1, ENOTTY,
         "UNKNOWN"},
        {"READ_SROM InSize 24", Code(READ_SROM), 24, 0, false, true, 4, 87, 0, "READ_SROM"},
        {"READ_SROM InSize 20", Code(READ_SROM), 20, 0, false, true, 4, 87, 0, "READ_SROM"},
        {"READ_SROM with an answer buffer", Code(READ_SROM), 23, 23, false, false, 4, 87, 0, "READ_SROM"},
        {"READ_SROM null InBuffer", Code(READ_SROM), 23, 0, true, true, 4, 87, 0, "READ_SROM"},
        {"READ_STATUS OutSize 24", Code(READ_STATUS), 23, 24, false, false, 0, 87, 0, "READ_STATUS"},
        {"READ_STATUS OutSize 0", Code(READ_STATUS), 23, 0, false, true, 0, 87, 0, "READ_STATUS"},
        {"READ_STATUS null OutBuffer", Code(READ_STATUS), 23, 23, false, true, 0, 87, 0, "READ_STATUS"},
        {"READ_DATA OutSize not its Length", Code(READ_DATA), 23, 8, false, false, 4, 87, 0, "READ_DATA"},
        {"WRITE_SROM InSize not 23 + Length", Code(WRITE_SROM), 23 + 7, 0, false, true, 8, 87, 0, "WRITE_SROM"},
        {"WRITE_SROM InSize 23 for 8 bytes", Code(WRITE_SROM), 23, 0, false, true, 8, 87, 0, "WRITE_SROM"},
        {"ERASE_SROM InSize 24", Code(ERASE_SROM), 24, 0, false, true, 0, 87, 0, "ERASE_SROM"},
        {"GET_SROM_ID without answer room", Code(GET_SROM_ID), 23, 0, false, true, 0, 87, 0, "GET_SROM_ID"},
        {"WRITE_RESULT OutSize 4", Code(WRITE_RESULT), 23, 4, false, false, 0, 87, 0, "WRITE_RESULT"},
        {"EXTROM_ENABLE InSize 24", Code(EXTROM_ENABLE), 24, 0, false, true, 0, 87, 0, "EXTROM_ENABLE"},
        {"FIND_DEVICE OutSize not 12 + 12 x MaxCount", Code(FIND_DEVICE), 12, 12, false, false, 2, 87, 0,
         "FIND_DEVICE"},
        {"FIND_DEVICE InSize 16", Code(FIND_DEVICE), 16, 36, false, false, 2, 87, 0, "FIND_DEVICE"},
        {"FIND_DEVICE null OutBuffer", Code(FIND_DEVICE), 12, 36, false, true, 2, 87, 0, "FIND_DEVICE"},
        {"CLOSE_DEVICE InSize 2", Code(CLOSE_DEVICE), 2, 0, false, true, 0, 87, 0, "CLOSE_DEVICE"},
        {"CLOSE_DEVICE with an answer buffer", Code(CLOSE_DEVICE), 4, 4, false, false, 0, 87, 0, "CLOSE_DEVICE"},
        {"FIND_DEVICE MaxCount 0xFFFFFFFF", Code(FIND_DEVICE), 12, 0xFFFFFFF0u, false, false, 0xFFFFFFFFu, 87, 0,
         "FIND_DEVICE"},
        {"WRITE_SROM Length 0xFFFFFFFF, InSize wrapped to 22", Code(WRITE_SROM), 22, 0, false, true, 0xFFFFFFFFu, 87,
         0, "WRITE_SROM"},
        {"READ_SROM Length 0xFFFFFFFF", Code(READ_SROM), 23, 0, false, true, 0xFFFFFFFFu, 87, 0, "READ_SROM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A buffer big enough for every case; its first bytes are the record.
        uint8_t in[64] = {}, out[64] = {};
        // The request number sits in the low byte, so a row that alters just the size or direction
        // bits still gets the record layout of its request.
        uint32_t number = c.code & 0xFF;
        if (number == FIND_DEVICE) {
            // The header is laid out by hand: vendor at offset 0, device at 2, MaxCount at 4. The
            // rest of its 12 bytes stay zero.
            uint16_t vendor = 0x1C3A, device = 0x0014;
            std::memcpy(in, &vendor, 2);
            std::memcpy(in + 2, &device, 2);
            std::memcpy(in + 4, &c.length, 4); // MaxCount
        } else if (number == CLOSE_DEVICE) {
            // The address is that of the open controller, so the sizes are what is wrong with the
            // request, and a close carried out by mistake would be noticed at the end of the test.
            uint32_t address = kAddr;
            std::memcpy(in, &address, 4);
        } else {
            // Only the first 20 bytes are copied. Bytes 20 to 22 of the 23 that are sent stay zero
            // from the buffer's initialisation.
            SromRecord r = Record(kAddr, 0, c.length);
            std::memcpy(in, &r, 20);
        }
        // The trace grows across the rows, so the lines of this request are found by their
        // position after the earlier ones.
        size_t before = Trace().size();
        // The declared sizes may exceed the 64-byte buffers: one row claims an OutSize of
        // 0xFFFFFFF0. The refusal has to come before the buffers are accessed to that extent.
        Reply reply = Call(fd(), c.code, c.nullIn ? nullptr : in, c.inSize, c.nullOut ? nullptr : out, c.outSize);
        EXPECT_EQ(reply.ret, c.ret);
        EXPECT_EQ(reply.err, c.err);

        auto trace = Trace();
        // An ASSERT, because the checks below index both new lines.
        ASSERT_EQ(trace.size(), before + 2) << "a REQ line and a VIOLATION line";
        EXPECT_EQ(trace[before].kind, "REQ");
        EXPECT_EQ(trace[before].name, c.name);
        EXPECT_FALSE(trace[before].ok);
        // The REQ line's err holds the value the request returned, -1 or 87, and not errno.
        EXPECT_EQ(trace[before].err, c.ret);
        EXPECT_EQ(trace[before + 1].kind, "VIOLATION");
    }
    // None of them had an effect: no operation started, the controller is still open.
    auto trace = Trace();
    EXPECT_TRUE(StateLines(trace, "read").empty());
    EXPECT_TRUE(StateLines(trace, "write").empty());
    EXPECT_TRUE(StateLines(trace, "erase").empty());
    EXPECT_TRUE(StateLines(trace, "close").empty());
    // A status request needs an open controller, so this fails if one of the refused CLOSE_DEVICE
    // rows closed it after all.
    EXPECT_EQ(ReadStatus(fd(), kAddr).reply.ret, 0);
}

TEST_F(ProtocolTest, UnknownCodeIsTracedWithItsSizes)
{
    uint8_t in[23] = {};
    Call(fd(), 0xC0DE0001u, in, 23, nullptr, 0);
    auto unknown = Select(Trace(), "REQ", "UNKNOWN");
    ASSERT_EQ(unknown.size(), 1u);
    // An unrecognised request has no name of its own in the trace, so the code field, with all
    // eight hex digits, is what tells which one was sent.
    EXPECT_EQ(unknown[0].fields.at("code"), "0xC0DE0001");
}

// Covers both ways of not being open: another controller on the bus while kAddr is open, then
// kAddr itself after its close. Both give 6, unlike the 87 of a malformed request.
TEST_F(ProtocolTest, SerialRomRequestsForAControllerNotOpenAreViolations)
{
    const uint32_t requests[] = {READ_SROM, READ_STATUS, WRITE_STATUS, ERASE_SROM, GET_SROM_ID, SET_SROM_ID,
                                 EXTROM_ENABLE, EXTROM_DISABLE, WRITE_RESULT};
    // Runs parallel to requests: true where the request returns its record as the answer. A wrong
    // flag would send the wrong OutSize and get 87 instead of 6, so a request added above needs
    // its flag at the same position.
    const bool answers[] = {false, true, true, false, true, false, false, false, true};
    for (size_t i = 0; i < sizeof requests / sizeof requests[0]; ++i) {
        SCOPED_TRACE(testing::Message() << "request 0x" << std::hex << requests[i]);
        SromRecord r = Record(0x0500, 0, 4); // on the bus, but not the open one
        EXPECT_EQ(Srom(fd(), requests[i], r, answers[i]).ret, 6);
    }
    // These two are outside the loop because they carry data besides the record: READ_DATA has an
    // answer buffer of Length bytes, WRITE_SROM appends its bytes to the request.
    std::vector<uint8_t> data;
    EXPECT_EQ(ReadData(fd(), 0x0500, 4, data).ret, 6);
    EXPECT_EQ(WriteSrom(fd(), 0x0500, 0, {1, 2}).ret, 6);
    // With no controller open at all.
    ASSERT_EQ(AddressRequest(fd(), CLOSE_DEVICE, kAddr).ret, 0);
    // The same address was valid until the close, so this refusal depends on the open state and
    // not on the address.
    SromRecord r = Record(kAddr, 0, 4);
    EXPECT_EQ(Srom(fd(), READ_SROM, r, false).ret, 6);

    auto trace = Trace();
    // Nine from the loop, one each from READ_DATA and WRITE_SROM, and one after the close. The
    // close itself is valid and adds none.
    EXPECT_EQ(Select(trace, "VIOLATION").size(), 12u);
    EXPECT_TRUE(StateLines(trace, "read start").empty());
    EXPECT_TRUE(StateLines(trace, "erase").empty());
}

TEST_F(ProtocolTest, ReadLongerThanOneRequestMoves)
{
    // 0x40000 bytes (256 KiB) is the largest Length a read may have. One byte more is refused with
    // 87, and the limit itself is accepted, so the single violation counted below belongs to the
    // first request.
    SromRecord r = Record(kAddr, 0, 0x40001);
    EXPECT_EQ(Srom(fd(), READ_SROM, r, false).ret, 87);
    r = Record(kAddr, 0, 0x40000);
    EXPECT_EQ(Srom(fd(), READ_SROM, r, false).ret, 0);
    EXPECT_EQ(Select(Trace(), "VIOLATION").size(), 1u);
}

// Memory whose last byte is followed by an inaccessible page: an emulator
// that reads or writes one byte more than a request declares crashes here.
class Guarded {
public:
    // Maps two adjacent pages and takes all access from the second. The object owns the mapping
    // until its destructor runs.
    Guarded()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not null. Turning it into nullptr lets
        // ok() and the destructor test one value.
        base_ = map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
        if (base_) mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~Guarded()
    {
        if (base_) munmap(base_, 2 * page_);
    }
    bool ok() const { return base_ != nullptr; }
    // Places the bytes so that the last one is the last accessible byte.
    uint8_t* Flush(const std::vector<uint8_t>& bytes)
    {
        // The bytes must fit in one page. With 4096-byte pages, 23 bytes start at offset 4073 and
        // end at 4095, so offset 4096 is the first that faults. An empty vector yields the start
        // of the inaccessible page.
        uint8_t* at = base_ + page_ - bytes.size();
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
};

// Copies the raw memory in host byte order. The caller must pass at least n readable bytes, and a
// smaller n than the object's size gives a deliberately truncated request.
std::vector<uint8_t> Bytes(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}
std::vector<uint8_t> FindBuffer(uint32_t max)
{
    // Room for the 12-byte header and 12 bytes per entry, so the answer can be written over the
    // request: 12 bytes for max 0, 36 for max 2. InSize is still 12 in both cases.
    std::vector<uint8_t> h(12 + 12 * max, 0);
    const FindHeader header = {0x1C3A, 0x0014, max, 0};
    std::memcpy(h.data(), &header, sizeof header);
    return h;
}
// By default takes the part of the record that is sent, 23 bytes, which leaves out any padding at
// the end of the struct. Passing 22 makes a record that is one byte short.
std::vector<uint8_t> RecordBytes(const SromRecord& r, size_t n = kSromSent) { return Bytes(&r, n); }
std::vector<uint8_t> Word(uint32_t address) { return Bytes(&address, 4); }

// Packet, request and answer each end right at an inaccessible page, so an access past a declared
// size faults instead of going unnoticed. The steps share one controller and depend on their
// order: those that need it open come before CLOSE_DEVICE, and OPEN_DEVICE follows the close.
TEST_F(ProtocolTest, RequestsTouchNoByteBeyondTheirDeclaredSizes)
{
    std::vector<uint8_t> write = RecordBytes(Record(kAddr, 0, 4));
    // The data goes before the record's last three bytes, at offset 20: 20 + 4 + 3 = 27 bytes, the
    // InSize used for WRITE_SROM below.
    write.insert(write.end() - 3, {0x12, 0x34, 0x56, 0x78});
    struct Step {
        const char* what;
        uint32_t code;
        size_t packetSize;          // the envelope as the client lays it out
        std::vector<uint8_t> in;    // request bytes (and room for an answer in place)
        // Kept apart from in.size(), which can be larger when the answer shares the buffer:
        // fetching two devices sends 12 bytes but needs 36 for the answer.
        uint32_t inSize;
        uint32_t outSize;           // the answer: into the request bytes, or a buffer of its own
        bool answerInPlace;
        int ret;
    };
    // On a 64-bit build the other packet has 20 bytes, so reading it as one of ours would run into
    // the guard page. It has to be refused by its code alone.
    const size_t ours = sizeof(Packet), other = sizeof(void*) == 8 ? 20 : 28;
    const Step steps[] = {
        {"FIND_DEVICE counting", Code(FIND_DEVICE), ours, FindBuffer(0), 12, 12, true, 0},
        {"FIND_DEVICE fetching", Code(FIND_DEVICE), ours, FindBuffer(2), 12, 36, true, 0},
        {"READ_SROM", Code(READ_SROM), ours, RecordBytes(Record(kAddr, 0, 8)), 23, 0, false, 0},
        {"READ_STATUS", Code(READ_STATUS), ours, RecordBytes(Record(kAddr)), 23, 23, true, 0},
        {"READ_DATA", Code(READ_DATA), ours, RecordBytes(Record(kAddr, 0, 8)), 23, 8, false, 0},
        {"WRITE_SROM", Code(WRITE_SROM), ours, write, 27, 0, false, 0},
        {"WRITE_STATUS", Code(WRITE_STATUS), ours, RecordBytes(Record(kAddr)), 23, 23, true, 0},
        {"GET_SROM_ID", Code(GET_SROM_ID), ours, RecordBytes(Record(kAddr)), 23, 23, true, 0},
        {"SET_SROM_ID", Code(SET_SROM_ID), ours, RecordBytes(Record(kAddr, 0, 0x8000, 0x80, 0xE0)), 23, 0, false, 0},
        {"WRITE_RESULT", Code(WRITE_RESULT), ours, RecordBytes(Record(kAddr)), 23, 23, true, 0},
        {"READ_SROM InSize 22", Code(READ_SROM), ours, RecordBytes(Record(kAddr, 0, 8), 22), 22, 0, false, 87},
        {"READ_STATUS OutSize 22", Code(READ_STATUS), ours, RecordBytes(Record(kAddr), 22), 22, 22, true, 87},
        {"FIND_DEVICE InSize 11", Code(FIND_DEVICE), ours, Bytes(FindBuffer(0).data(), 11), 11, 11, true, 87},
        {"RESET_DEVICE", Code(RESET_DEVICE), ours, Word(kAddr), 4, 0, false, 0},
        {"CLOSE_DEVICE", Code(CLOSE_DEVICE), ours, Word(kAddr), 4, 0, false, 0},
        {"OPEN_DEVICE", Code(OPEN_DEVICE), ours, Word(kAddr), 4, 0, false, 0},
        {"OPEN_DEVICE InSize 3", Code(OPEN_DEVICE), ours, Bytes(&kAddr, 3), 3, 0, false, 87},
        {"a packet of the other width", OtherWidthCode(FIND_DEVICE), other, FindBuffer(0), 12, 12, true, -1},
        {"an unknown request number", Code(0x7F), ours, RecordBytes(Record(kAddr)), 23, 0, false, -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // New mappings for each step, and one per buffer, so that an overrun of one cannot land in
        // another.
        Guarded packetPage, inPage, outPage;
        ASSERT_TRUE(packetPage.ok() && inPage.ok() && outPage.ok());
        uint8_t* in = inPage.Flush(s.in);
        // A request without an answer gets a null OutBuffer to go with its OutSize of 0, as the
        // protocol demands.
        uint8_t* out = s.outSize == 0 ? nullptr
                       : s.answerInPlace ? in
                                         : outPage.Flush(std::vector<uint8_t>(s.outSize, 0));
        std::vector<uint8_t> envelope(s.packetSize, 0);
        // The packet of the other width stays zeroed: our Packet may not fit in it, and the
        // refusal must not depend on its contents.
        if (s.packetSize == ours) {
            Packet p = {in, s.inSize, out, s.outSize, 0};
            std::memcpy(envelope.data(), &p, sizeof p);
        }
        uint8_t* packet = packetPage.Flush(envelope);
        errno = 0;
        // The ioctl is called directly because the packet itself has to lie against the guard
        // page.
        int ret = ioctl(fd(), s.code, packet);
        EXPECT_EQ(ret, s.ret);
        // The 87 refusals are return values and say nothing through errno, so errno is checked for
        // the unrecognised codes alone.
        if (ret == -1) {
            EXPECT_EQ(errno, ENOTTY);
        }
    }
}

// Three pages: one the process can read and write, one it can only read, one
// it cannot touch. Bytes are placed so that they start at a page, or end one
// byte into the next.
class Pages {
public:
    // The two Into values put all bytes but the last in the page before the named one, to catch a
    // check that looks only at where a buffer starts.
    enum Where { ReadWrite, ReadOnly, None, IntoReadOnly, IntoNone };
    Pages()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* map = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
    }
    ~Pages()
    {
        if (base_) munmap(base_, 3 * page_);
    }
    bool ok() const { return base_ != nullptr; }
    // Where the bytes go; what falls into an accessible page is copied there.
    uint8_t* Place(const std::vector<uint8_t>& bytes, Where where)
    {
        uint8_t* readOnly = base_ + page_;
        uint8_t* none = base_ + 2 * page_;
        // For the Into cases, 23 bytes start 22 bytes before the boundary, so the last one is the
        // first byte of the next page.
        uint8_t* at = where == ReadWrite      ? base_
                      : where == ReadOnly     ? readOnly
                      : where == None         ? none
                      : where == IntoReadOnly ? readOnly - bytes.size() + 1
                                              : none - bytes.size() + 1;
        // Writes into the page that later becomes read-only, so Place has to run before Protect.
        // Bytes that would fall in the last page are skipped.
        for (size_t i = 0; i < bytes.size() && at + i < none; ++i) at[i] = bytes[i];
        return at;
    }
    // Once everything is placed.
    void Protect()
    {
        mprotect(base_ + page_, page_, PROT_READ);
        mprotect(base_ + 2 * page_, page_, PROT_NONE);
    }

private:
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
};

// Sizes and addresses are valid in each row; what varies is the memory behind the three pointers.
// An unreachable buffer gives -1 with EFAULT, not 87, and must leave the controller's state alone.
TEST_F(ProtocolTest, MemoryTheProcessCannotReachGetsEfault)
{
    std::vector<uint8_t> write = RecordBytes(Record(kAddr, 0, 4));
    write.insert(write.end() - 3, {0x12, 0x34, 0x56, 0x78});
    using W = Pages::Where;
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t outSize;   // a buffer of its own, or the request's bytes when answerInPlace
        bool answerInPlace;
        // outAt matters only when the answer has a buffer of its own. Otherwise OutBuffer is null
        // or follows inAt.
        W packet, inAt, outAt;
        int ret;            // -1: EFAULT, or ENOTTY for the unknown code
        // Null where the text is not compared: for the unknown code and for the rows that succeed.
        const char* violation;
    };
    // The row with an unknown code and an unreachable packet fixes the order of the checks: the
    // code is judged first, so the result is ENOTTY and not EFAULT. The BytesReturned row has a
    // readable packet whose last byte cannot be written, which is refused before the request is
    // served.
    const Case cases[] = {
        {"packet out of reach", Code(READ_STATUS), RecordBytes(Record(kAddr)), 23, true, W::None, W::ReadWrite,
         W::ReadWrite, -1, "READ_STATUS with a packet that the process cannot read and write"},
        {"packet read-only", Code(READ_STATUS), RecordBytes(Record(kAddr)), 23, true, W::ReadOnly, W::ReadWrite,
         W::ReadWrite, -1, "READ_STATUS with a packet that the process cannot read and write"},
        {"packet ending in reach of nothing", Code(OPEN_DEVICE), Word(kAddr), 0, false, W::IntoNone, W::ReadWrite,
         W::ReadWrite, -1, "OPEN_DEVICE with a packet that the process cannot read and write"},
        {"BytesReturned read-only", Code(FIND_DEVICE), FindBuffer(0), 12, true, W::IntoReadOnly, W::ReadWrite,
         W::ReadWrite, -1, "FIND_DEVICE with a packet that the process cannot read and write"},
        {"unknown code, packet out of reach", Code(0x7F), RecordBytes(Record(kAddr)), 0, false, W::None,
         W::ReadWrite, W::ReadWrite, -2, nullptr},
        {"InBuffer out of reach", Code(READ_SROM), RecordBytes(Record(kAddr, 0, 8)), 0, false, W::ReadWrite, W::None,
         W::ReadWrite, -1, "READ_SROM InBuffer cannot be read (23 bytes)"},
        {"record's last byte out of reach", Code(ERASE_SROM), RecordBytes(Record(kAddr)), 0, false, W::ReadWrite,
         W::IntoNone, W::ReadWrite, -1, "ERASE_SROM InBuffer cannot be read (23 bytes)"},
        {"write data's last byte out of reach", Code(WRITE_SROM), write, 0, false, W::ReadWrite, W::IntoNone,
         W::ReadWrite, -1, "WRITE_SROM InBuffer cannot be read (27 bytes)"},
        {"address word out of reach", Code(CLOSE_DEVICE), Word(kAddr), 0, false, W::ReadWrite, W::None,
         W::ReadWrite, -1, "CLOSE_DEVICE InBuffer cannot be read (4 bytes)"},
        {"answer into read-only memory", Code(WRITE_RESULT), RecordBytes(Record(kAddr)), 23, true, W::ReadWrite,
         W::ReadOnly, W::ReadWrite, -1, "WRITE_RESULT OutBuffer cannot be written (23 bytes)"},
        {"answer's last byte read-only", Code(GET_SROM_ID), RecordBytes(Record(kAddr)), 23, false, W::ReadWrite,
         W::ReadWrite, W::IntoReadOnly, -1, "GET_SROM_ID OutBuffer cannot be written (23 bytes)"},
        {"entries out of reach", Code(FIND_DEVICE), Bytes(FindBuffer(2).data(), 12), 36, false, W::ReadWrite,
         W::ReadWrite, W::None, -1, "FIND_DEVICE OutBuffer cannot be written (36 bytes)"},
        {"read data's last byte out of reach", Code(READ_DATA), RecordBytes(Record(kAddr, 0, 8)), 8, false,
         W::ReadWrite, W::ReadWrite, W::IntoNone, -1, "READ_DATA OutBuffer cannot be written (8 bytes)"},
        // What the driver only reads may be read-only.
        {"request read-only", Code(SET_SROM_ID), RecordBytes(Record(kAddr, 0, 0x8000, 0x80, 0xE0)), 0, false,
         W::ReadWrite, W::ReadOnly, W::ReadWrite, 0, nullptr},
        {"write data read-only", Code(WRITE_SROM), write, 0, false, W::ReadWrite, W::IntoReadOnly, W::ReadWrite, 0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pages packetPages, inPages, outPages;
        ASSERT_TRUE(packetPages.ok() && inPages.ok() && outPages.ok());
        uint8_t* in = inPages.Place(c.in, c.inAt);
        uint8_t* out = c.outSize == 0 ? nullptr
                       : c.answerInPlace ? in
                                         : outPages.Place(std::vector<uint8_t>(c.outSize, 0), c.outAt);
        // InSize follows the bytes really placed, so the size checks pass and the memory is what
        // gets the request refused. The row that fetches entries passes 12 bytes, not the 36 of
        // the whole buffer.
        Packet p = {in, static_cast<uint32_t>(c.in.size()), out, c.outSize, 0};
        uint8_t* packet = packetPages.Place(Bytes(&p, sizeof p), c.packet);
        // Protection comes after all three buffers are in place, since filling a read-only page
        // would fault once it is set.
        for (Pages* pages : {&packetPages, &inPages, &outPages}) pages->Protect();
        size_t before = Trace().size();
        errno = 0;
        int ret = ioctl(fd(), c.code, packet);
        // The rows that succeed show that read-only request memory is enough. They skip the checks
        // below, which expect a violation.
        if (c.ret == 0) {
            EXPECT_EQ(ret, 0);
            continue;
        }
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(errno, c.ret == -1 ? EFAULT : ENOTTY);
        // No effect: a REQ line and a VIOLATION line, no change of state.
        auto trace = Trace();
        ASSERT_EQ(trace.size(), before + 2);
        EXPECT_EQ(trace[before].kind, "REQ");
        // The REQ line shows -1 for both errors; errno is what tells EFAULT from ENOTTY.
        EXPECT_EQ(trace[before].err, -1);
        EXPECT_EQ(trace[before + 1].kind, "VIOLATION");
        if (c.violation) {
            EXPECT_EQ(trace[before + 1].text, c.violation);
        }
    }
    EXPECT_EQ(ReadStatus(fd(), kAddr).reply.ret, 0) << "the controller is still open";
}

// Null gets a violation text of its own, different from that of a packet at an unreachable
// address, though both end in EFAULT.
TEST_F(ProtocolTest, NullPacketIsRefused)
{
    errno = 0;
    EXPECT_EQ(ioctl(fd(), Code(READ_STATUS), nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    auto trace = Trace();
    ASSERT_EQ(Select(trace, "VIOLATION").size(), 1u);
    EXPECT_EQ(Select(trace, "VIOLATION")[0].text, "READ_STATUS with a null packet");
}

TEST_F(ProtocolTest, CodeIsTakenAsTheThirtyTwoBitsTheKernelPasses)
{
    // The kernel hands a driver the code as an unsigned int, so a code held in
    // a signed int and sign-extended on its way to ioctl works all the same.
    std::vector<uint8_t> header = FindBuffer(0);
    Packet p = {header.data(), 12, header.data(), 12, 0};
    // The code has its top bit set, so as an int32_t it is negative, and widening it to a 64-bit
    // long fills the upper half with ones. The request is recognised only if those bits are
    // dropped before the code is compared.
    const int32_t code = static_cast<int32_t>(Code(FIND_DEVICE));
    EXPECT_EQ(ioctl(fd(), static_cast<unsigned long>(static_cast<long>(code)), &p), 0);
    // With MaxCount 0 the answer is the 12-byte header alone, so this shows the request was really
    // served and not merely accepted.
    EXPECT_EQ(p.BytesReturned, 12u);
    EXPECT_TRUE(Select(Trace(), "VIOLATION").empty());
}

} // namespace
} // namespace emutest
