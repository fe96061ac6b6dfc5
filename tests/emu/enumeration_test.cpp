// Enumeration, open, close and reset.
#include "fixture.h"

#include <cstring>

namespace emutest {
namespace {

using testutil::Num;
using testutil::Select;

class EnumerationTest : public NodeTest {};

TEST_F(EnumerationTest, CountsThenFetchesTheControllersOfOneVariant)
{
    Configure(TracedConfig()
                  .Controller("04-00-00", {"revision = 2"})
                  .Controller("05-01-02", {"# a TZ4420", "device = 0x0015"})
                  .Controller("0A-1F-07", {"vendor = 0x1C3A", "device = 20", "revision = 0x3"}));
    ASSERT_GE(OpenNode(), 0);

    // Counting: no room for entries, only the number.
    Found found;
    Reply count = FindDevice(fd(), 0x1C3A, 0x0014, 0, &found);
    ASSERT_EQ(count.ret, 0);
    EXPECT_EQ(found.found, 2u);
    EXPECT_EQ(count.returned, 12u);
    EXPECT_TRUE(found.entries.empty());

    // Fetching with room for all of them, in bus order.
    Reply fetch = FindDevice(fd(), 0x1C3A, 0x0014, 2, &found);
    ASSERT_EQ(fetch.ret, 0);
    EXPECT_EQ(fetch.returned, 36u);
    ASSERT_EQ(found.entries.size(), 2u);
    EXPECT_EQ(found.entries[0].DevAddr, 0x0400u);
    EXPECT_EQ(found.entries[0].VendorID, 0x1C3A);
    EXPECT_EQ(found.entries[0].DeviceID, 0x0014);
    EXPECT_EQ(found.entries[0].RevisionID, 2);
    EXPECT_EQ(found.entries[1].DevAddr, 0x0AFFu);
    EXPECT_EQ(found.entries[1].RevisionID, 3);

    // Less room than controllers: the full count, the first entries only.
    Reply partial = FindDevice(fd(), 0x1C3A, 0x0014, 1, &found);
    ASSERT_EQ(partial.ret, 0);
    EXPECT_EQ(found.found, 2u);
    EXPECT_EQ(partial.returned, 24u);
    ASSERT_EQ(found.entries.size(), 1u);
    EXPECT_EQ(found.entries[0].DevAddr, 0x0400u);

    // The other variant, and a vendor that is not there.
    ASSERT_EQ(FindDevice(fd(), 0x1C3A, 0x0015, 4, &found).ret, 0);
    EXPECT_EQ(found.found, 1u);
    ASSERT_EQ(found.entries.size(), 1u);
    EXPECT_EQ(found.entries[0].DevAddr, 0x050Au);
    EXPECT_EQ(found.entries[0].DeviceID, 0x0015);
    ASSERT_EQ(FindDevice(fd(), 0x8086, 0x0014, 4, &found).ret, 0);
    EXPECT_EQ(found.found, 0u);

    auto finds = Select(Trace(), "REQ", "FIND_DEVICE");
    ASSERT_EQ(finds.size(), 5u);
    EXPECT_EQ(Num(finds[1].fields, "max"), 2);
    EXPECT_EQ(Num(finds[1].fields, "out"), 36);
    EXPECT_EQ(Num(finds[1].answer, "found"), 2);
    EXPECT_EQ(Num(finds[1].answer, "entries"), 2);
    EXPECT_EQ(Num(finds[1].answer, "returned"), 36);
}

TEST_F(EnumerationTest, FetchLeavesTheRoomAfterTheEntriesUntouched)
{
    Configure(TracedConfig().Controller("04-00-00"));
    ASSERT_GE(OpenNode(), 0);
    std::vector<uint8_t> buffer(12 + 12 * 3, 0xA5);
    const FindHeader header = {0x1C3A, 0x0014, 3, 0};
    std::memcpy(buffer.data(), &header, sizeof header);
    Reply r = Call(fd(), Code(FIND_DEVICE), buffer.data(), 12, buffer.data(), 48);
    ASSERT_EQ(r.ret, 0);
    EXPECT_EQ(r.returned, 24u);
    // Entry 0, in host order: address word, IDs, revision, then 3 fill bytes of 0.
    FindEntry entry;
    std::memcpy(&entry, &buffer[12], sizeof entry);
    EXPECT_EQ(entry.DevAddr, 0x0400u);
    EXPECT_EQ(entry.VendorID, 0x1C3A);
    EXPECT_EQ(entry.DeviceID, 0x0014);
    EXPECT_EQ(entry.RevisionID, 3);
    EXPECT_EQ(entry.Fill[0] | entry.Fill[1] | entry.Fill[2], 0);
    for (size_t i = 24; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xA5) << "byte " << i;
}

TEST_F(EnumerationTest, ControllerCountChangesBetweenCountingAndFetching)
{
    Configure(TracedConfig()
                  .Controller("04-00-00")
                  .Controller("05-00-00", {"present_from = 2"})    // appears at the second call
                  .Controller("06-00-00", {"present_until = 2"})); // gone from the third call on
    ASSERT_GE(OpenNode(), 0);
    const uint32_t expected[] = {2, 3, 2, 2};
    for (uint32_t n : expected) {
        Found found;
        ASSERT_EQ(FindDevice(fd(), 0x1C3A, 0x0014, 4, &found).ret, 0);
        EXPECT_EQ(found.found, n);
        EXPECT_EQ(found.entries.size(), n);
    }
    // A controller that has left the bus cannot be opened; the new one can.
    EXPECT_EQ(AddressRequest(fd(), OPEN_DEVICE, 0x0600).ret, 2);
    EXPECT_EQ(AddressRequest(fd(), OPEN_DEVICE, 0x0500).ret, 0);
}

TEST_F(EnumerationTest, OpenCloseAndResetFollowTheOneOpenController)
{
    Configure(TracedConfig().Controller("04-00-00").Controller("05-00-00"));
    ASSERT_GE(OpenNode(), 0);
    struct Step {
        uint32_t number;
        uint32_t address;
        int ret;
    };
    const Step steps[] = {
        {CLOSE_DEVICE, 0x0400, 6},  // nothing open
        {RESET_DEVICE, 0x0400, 6},
        {OPEN_DEVICE, 0x0700, 2},   // no such controller
        {OPEN_DEVICE, 0x10400, 2},  // the upper half of the word is not ignored
        {OPEN_DEVICE, 0x0400, 0},
        {OPEN_DEVICE, 0x0400, 35},  // already open
        {OPEN_DEVICE, 0x0500, 35},  // another one is open
        {CLOSE_DEVICE, 0x0500, 6},  // not the open one
        {RESET_DEVICE, 0x0400, 0},
        {CLOSE_DEVICE, 0x0400, 0},
        {CLOSE_DEVICE, 0x0400, 6},
        {OPEN_DEVICE, 0x0500, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "request 0x" << std::hex << s.number << " address 0x" << s.address);
        EXPECT_EQ(AddressRequest(fd(), s.number, s.address).ret, s.ret);
    }
    CloseNode();

    std::vector<std::string> states;
    for (const auto& l : Select(Trace(), "STATE")) states.push_back(l.text);
    const std::vector<std::string> expected = {"node open", "open 0x0400",  "reset 0x0400", "close 0x0400",
                                               "open 0x0500", "close 0x0500", "node close"};
    EXPECT_EQ(states, expected);
}

} // namespace
} // namespace emutest
