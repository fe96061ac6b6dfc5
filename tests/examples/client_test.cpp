// The example client of xhc410(4), every copy of it that this build makes,
// run as a board maker runs it: in a directory that holds the node, under the
// emulator in strict mode and on virtual time. Each row gives the bus, what
// the client must print, and the requests the trace must show in order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "clients.h"
#include "emu_test.h"
#include "fixtures.h"

namespace {

// A run with standard output closed.
testutil::RunOptions ClosedStdout()
{
    testutil::RunOptions options;
    options.closed = {1};
    return options;
}

using testutil::EmuConfig;
using testutil::FaultKeys;
using testutil::Refusal;
using testutil::Select;
using testutil::TraceLine;
using Names = std::vector<std::string>;

constexpr size_t kFlashSize = 0x8000;
constexpr long long kPollUs = 100000;
constexpr int kMaxPolls = 600;

// A flash whose bytes all differ from their neighbours.
std::vector<uint8_t> Pattern(uint8_t seed) { return testutil::Pattern(kFlashSize, seed); }

// What the client prints: the ID, then the first 64 bytes, 16 to a line.
std::string Printed(uint32_t id, const std::vector<uint8_t>& flash)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X\n", static_cast<unsigned>(id));
    std::string out = text;
    for (size_t i = 0; i < 64; ++i) {
        std::snprintf(text, sizeof text, "%02X%c", static_cast<unsigned>(flash[i]), i % 16 == 15 ? '\n' : ' ');
        out += text;
    }
    return out;
}

// The refusals a configuration's faults make: each fires on one call.
int Refusals(const EmuConfig& config)
{
    int n = 0;
    for (const auto& fault : config.faults)
        for (const std::string& key : fault.keys) n += key == "action = refuse";
    return n;
}

EmuConfig Strict() { return testutil::VirtualTimeConfig().Emulator("strict = on"); }

// One TZ4410 at 04-00-00 with the flash of rom.bin and a known ID.
constexpr uint32_t kId = 0x00C22013;
EmuConfig OneTz4410(const std::vector<std::string>& fault = {})
{
    EmuConfig config = Strict().Controller("04-00-00", "rom.bin", {"flash_id = 0x00C22013"});
    if (!fault.empty()) config.Fault(fault);
    return config;
}

Names Join(std::initializer_list<Names> parts)
{
    Names all;
    for (const Names& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Names Repeat(const std::string& name, int times) { return Names(static_cast<size_t>(times), name); }

// The search that finds the one TZ4410: count, fetch, and no TZ4420.
const Names kFindOne = {"FIND_DEVICE", "FIND_DEVICE", "FIND_DEVICE"};
const Names kOpened = {"OPEN_DEVICE", "GET_SROM_ID", "EXTROM_ENABLE", "READ_SROM"};
const Names kClosing = {"EXTROM_DISABLE", "CLOSE_DEVICE"};
const Names kFetched = {"READ_DATA", "EXTROM_DISABLE", "CLOSE_DEVICE"};

struct Row {
    const char* what;
    EmuConfig config;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> flashes;
    Names requests;        // every REQ line of the trace, in order
    std::string out;       // the whole standard output
    std::string err;       // the whole standard error
    bool configured = true; // false: run without XHC410_EMU_CONFIG
    uint16_t opened = 0x0400; // the controller every addressed request names
    testutil::RunOptions how = {};
};

class Client : public testutil::EmuTest {
protected:
    testutil::RunResult RunClient(const char* client, bool configured, const testutil::RunOptions& how)
    {
        std::vector<std::string> env = {"LD_PRELOAD=" XHC_EMULATOR};
        if (configured) env.push_back("XHC410_EMU_CONFIG=" + ConfigPath());
        return testutil::Run(client, {}, dir.path(), env, how);
    }

    // Runs every row with every client: its output, its exit status, and the
    // trace: no violation, the requests in order, each addressed to the opened
    // controller and accepted unless the row's fault refuses it, and the read's
    // requests as ExpectReadShape has them.
    void Play(const std::vector<Row>& rows, int exitCode)
    {
        for (const char* client : kClients) {
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(client) + ": " + row.what);
                for (const auto& flash : row.flashes) SetFlash(flash.first, flash.second);
                ::unlink(Path("trace.log").c_str());
                unsetenv("XHC410_EMU_CONFIG");
                if (row.configured) Configure(row.config);
                const testutil::RunResult run = RunClient(client, row.configured, row.how);
                EXPECT_EQ(exitCode, run.exitCode);
                EXPECT_EQ(row.out, run.out);
                EXPECT_EQ(row.err, run.err);

                const std::vector<TraceLine> trace = Trace();
                EXPECT_EQ(row.requests, testutil::RequestNames(trace));
                int refused = 0;
                for (const TraceLine& line : trace) {
                    EXPECT_NE("VIOLATION", line.kind) << line.raw;
                    if (line.kind != "REQ") continue;
                    refused += !line.ok;
                    if (line.fields.count("addr")) {
                        EXPECT_EQ(row.opened, testutil::Num(line.fields, "addr")) << line.raw;
                    }
                }
                EXPECT_EQ(Refusals(row.config), refused);
                ExpectReadShape(trace);
            }
        }
    }

    // The read: 64 bytes from offset 0, the first poll at once after the
    // start and the next ones 100 ms apart, the bytes fetched into 64.
    static void ExpectReadShape(const std::vector<TraceLine>& trace)
    {
        const std::vector<TraceLine> starts = Select(trace, "REQ", "READ_SROM");
        const std::vector<TraceLine> polls = Select(trace, "REQ", "READ_STATUS");
        for (const TraceLine& start : starts) {
            EXPECT_EQ(0, testutil::Num(start.fields, "off"));
            EXPECT_EQ(64, testutil::Num(start.fields, "len"));
        }
        for (size_t i = 0; i < polls.size(); ++i) {
            EXPECT_EQ(64, testutil::Num(polls[i].fields, "len")) << polls[i].raw;
            const long long since = i == 0 ? starts.at(0).t : polls[i - 1].t;
            EXPECT_EQ(i == 0 ? 0 : kPollUs, polls[i].t - since) << polls[i].raw;
        }
        for (const TraceLine& fetch : Select(trace, "REQ", "READ_DATA")) {
            EXPECT_EQ(64, testutil::Num(fetch.fields, "len"));
            EXPECT_EQ("64", fetch.fields.at("out"));
        }
    }
};

TEST_F(Client, PrintsTheIdAndTheFirstBytesOfTheFirstController)
{
    const std::vector<uint8_t> a = Pattern(3), b = Pattern(0x51), c = Pattern(0xA2);
    const std::vector<Row> rows = {
        {"one TZ4410", OneTz4410(), {{"rom.bin", a}},
         Join({kFindOne, kOpened, {"READ_STATUS"}, kFetched}), Printed(kId, a), ""},
        {"a TZ4420 alone",
         Strict().Controller("07-00-00", "rom.bin", {"device = 0x0015", "flash_id = 0x00EF4015"}), {{"rom.bin", c}},
         Join({Repeat("FIND_DEVICE", 3), kOpened, {"READ_STATUS"}, kFetched}), Printed(0x00EF4015, c), "", true,
         0x0700},
        // TZ4410s are searched first: the TZ4420 on the lower bus is not taken.
        {"TZ4410s before a TZ4420 on a lower bus",
         Strict()
             .Controller("03-00-00", "rom3.bin", {"device = 0x0015", "flash_id = 0x00EF4015"})
             .Controller("05-00-00", "rom5.bin", {"flash_id = 0x00C22013"})
             .Controller("06-00-00", "rom6.bin", {"flash_id = 0x00C22011"}),
         {{"rom3.bin", a}, {"rom5.bin", b}, {"rom6.bin", c}},
         Join({Repeat("FIND_DEVICE", 4), kOpened, {"READ_STATUS"}, kFetched}), Printed(kId, b), "", true, 0x0500},
        // Counted one, then two listed: fetched again with room for two.
        {"a controller that appears during the search",
         Strict()
             .Controller("04-00-00", "rom.bin", {"flash_id = 0x00C22013", "present_from = 2"})
             .Controller("05-00-00", "rom5.bin"),
         {{"rom.bin", a}, {"rom5.bin", b}},
         Join({Repeat("FIND_DEVICE", 4), kOpened, {"READ_STATUS"}, kFetched}), Printed(kId, a), ""},
        {"a read that answers still running four times", OneTz4410().Emulator("busy_polls = 4"), {{"rom.bin", b}},
         Join({kFindOne, kOpened, Repeat("READ_STATUS", 5), kFetched}), Printed(kId, b), ""},
    };
    Play(rows, 0);
}

TEST_F(Client, FailsWithOneLineNothingPrintedAndTheControllerLeftClosed)
{
    const std::vector<uint8_t> a = Pattern(3);
    const std::string me = "xhc410-client: ";
    const std::vector<Row> rows = {
        {"no configuration, no node", {}, {}, {},
         "", me + "open ./xhc410 failed: errno 2 (No such file or directory)\n", false},
        {"the driver not loaded", Strict().Emulator("node = absent").Controller("04-00-00", "rom.bin"), {}, {},
         "", me + "open ./xhc410 failed: errno 2 (No such file or directory)\n"},
        {"no controller on the bus", Strict(), {}, Repeat("FIND_DEVICE", 2),
         "", me + "FIND_DEVICE found no TZ4410 or TZ4420 controller\n"},
        {"the search fails with errno", OneTz4410(Refusal("FIND_DEVICE", 1, 0)), {{"rom.bin", a}}, {"FIND_DEVICE"},
         "", me + "FIND_DEVICE failed: ioctl returned -1, errno 5 (Input/output error)\n"},
        {"the open refused", OneTz4410(Refusal("OPEN_DEVICE", 1, 35)), {{"rom.bin", a}},
         Join({kFindOne, {"OPEN_DEVICE"}}), "", me + "OPEN_DEVICE failed: error 35\n"},
        {"the part does not identify itself", OneTz4410(Refusal("GET_SROM_ID", 1, 1169)), {{"rom.bin", a}},
         Join({kFindOne, {"OPEN_DEVICE", "GET_SROM_ID", "CLOSE_DEVICE"}}), "", me + "GET_SROM_ID failed: error 1169\n"},
        {"access cannot be switched on", OneTz4410(Refusal("EXTROM_ENABLE", 1, 22)), {{"rom.bin", a}},
         Join({kFindOne, {"OPEN_DEVICE", "GET_SROM_ID", "EXTROM_ENABLE", "CLOSE_DEVICE"}}), "",
         me + "EXTROM_ENABLE failed: error 22\n"},
        {"the read refused", OneTz4410(Refusal("READ_SROM", 1, 1)), {{"rom.bin", a}},
         Join({kFindOne, kOpened, kClosing}), "", me + "READ_SROM failed: error 1\n"},
        {"the read fails", OneTz4410(FaultKeys("READ_STATUS", 1, "status", {"word = 0xFFFF0000"})),
         {{"rom.bin", a}}, Join({kFindOne, kOpened, {"READ_STATUS"}, kClosing}), "",
         me + "READ_STATUS failed: status word 0xFFFF0000\n"},
        {"the read never ends", OneTz4410(FaultKeys("READ_SROM", 1, "hang")), {{"rom.bin", a}},
         Join({kFindOne, kOpened, Repeat("READ_STATUS", kMaxPolls), kClosing}), "",
         me + "READ_STATUS failed: read still running after 600 polls\n"},
        {"the read ends short", OneTz4410(FaultKeys("READ_SROM", 1, "short", {"bytes = 8"})), {{"rom.bin", a}},
         Join({kFindOne, kOpened, {"READ_STATUS"}, kClosing}), "", me + "READ_STATUS failed: 56 of 64 bytes read\n"},
        {"the bytes not delivered", OneTz4410(Refusal("READ_DATA", 1, 21)), {{"rom.bin", a}},
         Join({kFindOne, kOpened, {"READ_STATUS"}, kFetched}), "", me + "READ_DATA failed: error 21\n"},
        // After a good read: the bytes are not printed either.
        {"access cannot be switched off", OneTz4410(Refusal("EXTROM_DISABLE", 1, 1)), {{"rom.bin", a}},
         Join({kFindOne, kOpened, {"READ_STATUS"}, kFetched}), "", me + "EXTROM_DISABLE failed: error 1\n"},
        {"the close refused", OneTz4410(Refusal("CLOSE_DEVICE", 1, 6)), {{"rom.bin", a}},
         Join({kFindOne, kOpened, {"READ_STATUS"}, kFetched}), "", me + "CLOSE_DEVICE failed: error 6\n"},
        // Every step worked, but the result could not be written.
        {"standard output closed", OneTz4410(), {{"rom.bin", a}}, Join({kFindOne, kOpened, {"READ_STATUS"}, kFetched}),
         "", me + "writing the output failed\n", true, 0x0400, ClosedStdout()},
    };
    Play(rows, 1);
}

} // namespace
