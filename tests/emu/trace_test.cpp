// The trace format, line by line, for a short session on virtual time.
#include "fixture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace emutest {
namespace {

// Runs short sessions against the emulated node and compares the whole trace, as raw text, with an
// expected list. Each test configures the emulator, opens the node, issues requests through the
// fixture's helpers, closes the node and only then reads the trace. Time is virtual, so the
// microsecond stamp that starts each line is exact and moves only with the test's own sleeps. One
// test walks through a successful session that ends with an unknown request code; the other covers
// refusals and injected faults.
class TraceTest : public NodeTest {
protected:
    // Takes the unparsed text of each trace entry in order, so a comparison also catches changes
    // in spacing, field order and number width.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> raw;
        for (const auto& l : Trace()) raw.push_back(l.raw);
        return raw;
    }
};

// The expected list fixes an order too: a request's REQ line, outcome included, comes before the
// STATE or VIOLATION lines it causes.
TEST_F(TraceTest, OneLinePerRequestAndStateChange)
{
    Configure(VirtualTimeConfig().Controller("04-00-00", {"flash_size = 0x1000"}));
    ASSERT_GE(OpenNode(), 0);
    ASSERT_EQ(FindDevice(fd(), 0x1C3A, 0x0014, 0).ret, 0);
    // Room for one entry doubles the output from 12 to 24 bytes; with a maximum of 0 the device is
    // still counted, but no entry is returned.
    ASSERT_EQ(FindDevice(fd(), 0x1C3A, 0x0014, 1).ret, 0);
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    SromRecord id = Record(kAddr);
    ASSERT_EQ(Srom(fd(), GET_SROM_ID, id, true).ret, 0);
    SromRecord set = Record(kAddr, 0, 0x1000, 0x80, 0x700);
    ASSERT_EQ(Srom(fd(), SET_SROM_ID, set, false).ret, 0);
    // Moves the stamps from 0 to 100000; the 250 ms sleep further down takes them to 350000.
    usleep(100000);
    SromRecord on = Record(kAddr);
    ASSERT_EQ(Srom(fd(), EXTROM_ENABLE, on, false).ret, 0);
    // One helper call leaves three requests in the trace: READ_SROM, READ_STATUS and READ_DATA.
    ASSERT_EQ(ReadRom(fd(), kAddr, 0, 4).fetch.ret, 0);
    // Exactly one poll is required because each poll adds a WRITE_STATUS line. The request's in=39
    // is the 23-byte record plus 16 data bytes.
    ASSERT_EQ(WriteRom(fd(), kAddr, 0, Pattern(16)).polls.size(), 1u);
    usleep(250000);
    EXPECT_EQ(WriteResult(fd(), kAddr), 1u);
    ASSERT_EQ(EraseRom(fd(), kAddr, 0, 0).start.ret, 0);
    SromRecord off = Record(kAddr);
    ASSERT_EQ(Srom(fd(), EXTROM_DISABLE, off, false).ret, 0);
    uint8_t junk[23] = {};
    // The caller sees ENOTTY, while the trace records err=-1 followed by a violation line.
    EXPECT_EQ(Call(fd(), Code(0x7F), junk, 23, nullptr, 0).err, ENOTTY);
    ASSERT_EQ(AddressRequest(fd(), CLOSE_DEVICE, kAddr).ret, 0);
    CloseNode();

    char unknown[64];
    // The full request code is computed here, not written out in the expected text, so both lines
    // that quote it follow whatever Code() yields.
    std::snprintf(unknown, sizeof unknown, "0x%08X", Code(0x7F));
    const std::string none = "off=0x00000000 len=0x00000000 attr=0x00000000 param=0x00000000";
    const std::vector<std::string> expected = {
        "0 STATE node open",
        "0 REQ FIND_DEVICE vendor=0x1C3A device=0x0014 max=0 in=12 out=12 -> ok found=1 entries=0 returned=12",
        "0 REQ FIND_DEVICE vendor=0x1C3A device=0x0014 max=1 in=12 out=24 -> ok found=1 entries=1 returned=24",
        "0 REQ OPEN_DEVICE addr=0x0400 in=4 out=0 -> ok",
        "0 STATE open 0x0400",
        "0 REQ GET_SROM_ID addr=0x0400 " + none + " in=23 out=23 -> ok id=0x00C22010",
        "0 REQ SET_SROM_ID addr=0x0400 off=0x00000000 len=0x00001000 attr=0x00000080 param=0x00000700 in=23 out=0"
        " -> ok",
        "0 STATE srom set 0x0400 size=0x00001000 attr=0x00000080 param=0x00000700",
        "100000 REQ EXTROM_ENABLE addr=0x0400 " + none + " in=23 out=0 -> ok",
        "100000 STATE extrom on 0x0400",
        "100000 REQ READ_SROM addr=0x0400 off=0x00000000 len=0x00000004 attr=0x00000080 param=0x000000E0 in=23"
        " out=0 -> ok",
        "100000 STATE read start 0x0400 off=0x00000000 len=0x00000004",
        "100000 STATE read end 0x0400 bytes=4",
        "100000 REQ READ_STATUS addr=0x0400 " + none + " in=23 out=23 -> ok word=0x00000000 count=4",
        "100000 REQ READ_DATA addr=0x0400 off=0x00000000 len=0x00000004 attr=0x00000000 param=0x00000000 in=23"
        " out=4 -> ok returned=4",
        "100000 REQ WRITE_SROM addr=0x0400 off=0x00000000 len=0x00000010 attr=0x00000000 param=0x00000000 in=39"
        " out=0 -> ok",
        "100000 STATE write start 0x0400 off=0x00000000 len=0x00000010",
        "100000 STATE write end 0x0400 result=1",
        "100000 REQ WRITE_STATUS addr=0x0400 " + none + " in=23 out=23 -> ok word=0x00000000 count=16",
        "350000 REQ WRITE_RESULT addr=0x0400 " + none + " in=23 out=23 -> ok code=1",
        "350000 REQ ERASE_SROM addr=0x0400 off=0x00000000 len=0x00000000 attr=0x00000080 param=0x000000E0 in=23"
        " out=0 -> ok",
        "350000 STATE erase start 0x0400 len=0x00000000",
        "350000 STATE erase end 0x0400",
        "350000 REQ EXTROM_DISABLE addr=0x0400 " + none + " in=23 out=0 -> ok",
        "350000 STATE extrom off 0x0400",
        "350000 REQ UNKNOWN code=" + std::string(unknown) + " in=23 out=0 -> err=-1",
        "350000 VIOLATION unknown request code " + std::string(unknown),
        "350000 REQ CLOSE_DEVICE addr=0x0400 in=4 out=0 -> ok",
        "350000 STATE close 0x0400",
        "350000 STATE node close",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(TraceTest, RefusalsAndFaultsAreTraced)
{
    // The two refusals differ in kind: 1169 comes back as the request's return value, while -1
    // makes the call itself fail with EIO.
    Configure(TracedConfig()
                  .Emulator("virtual_time = on")
                  .Controller("04-00-00")
                  .Fault(testutil::Refusal("GET_SROM_ID", 1, 1169))
                  .Fault(testutil::Refusal("READ_STATUS", 1, -1)));
    ASSERT_GE(OpenNode(), 0);
    SromRecord id = Record(kAddr);
    EXPECT_EQ(Srom(fd(), GET_SROM_ID, id, true).ret, 6); // not open yet: a violation, not the fault
    ASSERT_EQ(AddressRequest(fd(), OPEN_DEVICE, kAddr).ret, 0);
    // This is the second GET_SROM_ID sent, yet the trace says call=1: the earlier one, refused as
    // a violation, did not use up the fault.
    EXPECT_EQ(Srom(fd(), GET_SROM_ID, id, true).ret, 1169);
    EXPECT_EQ(ReadStatus(fd(), kAddr).reply.err, EIO);
    // The trace then shows the controller's close before the node's, with no CLOSE_DEVICE request.
    CloseNode(); // with the controller still open

    const std::string none = "off=0x00000000 len=0x00000000 attr=0x00000000 param=0x00000000";
    const std::vector<std::string> expected = {
        "0 STATE node open",
        "0 REQ GET_SROM_ID addr=0x0400 " + none + " in=23 out=23 -> err=6",
        "0 VIOLATION GET_SROM_ID names controller 0x0400, but no controller is open",
        "0 REQ OPEN_DEVICE addr=0x0400 in=4 out=0 -> ok",
        "0 STATE open 0x0400",
        "0 REQ GET_SROM_ID addr=0x0400 " + none + " in=23 out=23 -> err=1169",
        "0 STATE fault refuse GET_SROM_ID call=1",
        "0 REQ READ_STATUS addr=0x0400 " + none + " in=23 out=23 -> err=-1",
        "0 STATE fault refuse READ_STATUS call=1",
        "0 STATE close 0x0400",
        "0 STATE node close",
    };
    EXPECT_EQ(Lines(), expected);
}

} // namespace
} // namespace emutest
