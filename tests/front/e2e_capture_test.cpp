// The capture of a board: xhc410emu-capture run under the emulator on a bus
// of both variants, then the program replaying the configuration it wrote,
// which must show the board as it was; and the captures that must fail,
// leaving no configuration behind.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_support.h"

using namespace e2e;
using testutil::Pattern;
using testutil::RunResult;

namespace {

const std::string kBoard = "board"; // the capture's directory, in the scratch directory

class Capture : public ProgramTest {
protected:
    // The capture under the emulator with the scratch directory's configuration.
    RunResult RunCapture(const std::vector<std::string>& args = {kBoard})
    {
        return testutil::Run(XHC_CAPTURE, args, dir.path(),
                             {"LD_PRELOAD=" + std::string(XHC_EMULATOR), "XHC410_EMU_CONFIG=" + ConfigPath()});
    }
    // The program on the captured board.
    RunResult Replay(const std::vector<std::string>& args)
    {
        return testutil::Run(Program(), args, dir.path(),
                             {"LD_PRELOAD=" + std::string(XHC_EMULATOR),
                              "XHC410_EMU_CONFIG=" + Path(kBoard + "/emu.conf")});
    }
    // The files the capture left in its directory, "" for none.
    std::vector<std::string> BoardFiles() const
    {
        std::vector<std::string> names;
        for (const char* name : {"emu.conf", "03-00-00.bin", "04-00-00.bin", "05-00-00.bin", "06-00-00.bin"})
            if (testutil::FileExists(Path(kBoard + "/" + name))) names.push_back(name);
        return names;
    }
};

// A TZ4420 of a 128 KiB part holding a pattern, ahead in the configuration of
// a TZ4410 that /write fills, one of a part outside the catalogue and one
// whose part does not identify itself.
EmuConfig Board()
{
    return VirtualTimeConfig()
        .Controller("03-00-00", "rom3.bin", {"device = 0x0015", "revision = 2", "flash_id = 0x00202012",
                                             "flash_size = 0x20000"})
        .Controller("04-00-00", "rom4.bin")
        .Controller("05-00-00", "rom5.bin", {"flash_id = 0x00EF4015"})
        .Controller("06-00-00", "rom6.bin", {"flash_id = none"});
}

const std::vector<std::string> kListing = {"/srom", "0"};

std::vector<std::string> DumpOf(const std::string& address)
{
    return {"/srom", "0", "/address", address, "/dump", "dump-" + address + ".bin"};
}

TEST_F(Capture, TheReplayShowsTheBoardAsItWas)
{
    WriteBoardInputs();
    testutil::WriteBytes(Path("rom3.bin"), Pattern(0x20000, 3));
    testutil::WriteBytes(Path("rom5.bin"), Pattern(0x8000, 5));
    Configure(Board());
    ASSERT_EQ(0, Run(With(kWrite, {"/address", "04-00-00"})).exitCode);
    const RunResult listed = Run(kListing);
    ASSERT_EQ("", listed.err);
    ASSERT_NE(std::string::npos, listed.out.find("     FW Version : 2.0.2.6\n")) << listed.out;
    // Each controller's dump, which fails for the two parts the program does not support.
    const std::vector<std::string> addresses = {"03-00-00", "04-00-00", "05-00-00", "06-00-00"};
    std::vector<RunResult> dumped;
    std::vector<std::vector<uint8_t>> dumps;
    for (const std::string& address : addresses) {
        dumped.push_back(Run(DumpOf(address)));
        dumps.push_back(Flash("dump-" + address + ".bin"));
    }
    ASSERT_EQ(0, dumped[0].exitCode);
    ASSERT_EQ(0, dumped[1].exitCode);
    EXPECT_EQ(0x20000u, dumps[0].size());

    const RunResult captured = RunCapture();
    EXPECT_EQ(0, captured.exitCode);
    EXPECT_EQ("", captured.err);
    EXPECT_EQ("04-00-00 TZ4410 revision 3: flash 0x00C22010, read 32768 bytes\n"
              "05-00-00 TZ4410 revision 3: flash 0x00EF4015 not in the catalogue: erased\n"
              "06-00-00 TZ4410 revision 3: flash without a product ID: erased\n"
              "03-00-00 TZ4420 revision 2: flash 0x00202012, read 131072 bytes\n"
              "4 controllers captured in board/emu.conf\n",
              captured.out);
    EXPECT_EQ("# The board as xhc410emu-capture found it: one [controller] per controller,\n"
              "# with its flash as it was read.\n"
              "[emulator]\nvirtual_time = on\n"
              "\n[controller]\naddress = 04-00-00\nvendor = 0x1C3A\ndevice = 0x0014\nrevision = 3\n"
              "flash_id = 0x00C22010\nflash_size = 0x8000\nflash_file = 04-00-00.bin\n"
              "\n[controller]\naddress = 05-00-00\nvendor = 0x1C3A\ndevice = 0x0014\nrevision = 3\n"
              "flash_id = 0x00EF4015\nflash_size = 0x8000\nflash_file = 05-00-00.bin\n"
              "\n[controller]\naddress = 06-00-00\nvendor = 0x1C3A\ndevice = 0x0014\nrevision = 3\n"
              "flash_id = none\nflash_size = 0x8000\nflash_file = 06-00-00.bin\n"
              "\n[controller]\naddress = 03-00-00\nvendor = 0x1C3A\ndevice = 0x0015\nrevision = 2\n"
              "flash_id = 0x00202012\nflash_size = 0x20000\nflash_file = 03-00-00.bin\n",
              testutil::ReadText(Path(kBoard + "/emu.conf")));
    EXPECT_EQ(Pattern(0x20000, 3), Flash(kBoard + "/03-00-00.bin"));
    EXPECT_EQ(BoardImage(), Flash(kBoard + "/04-00-00.bin"));
    const std::vector<uint8_t> erased(0x8000, 0xFF);
    EXPECT_EQ(erased, Flash(kBoard + "/05-00-00.bin"));
    EXPECT_EQ(erased, Flash(kBoard + "/06-00-00.bin"));
    // Only reads: every controller closed again with its access off.
    const TraceLines trace = Trace();
    ExpectCleanEnd(trace);
    EXPECT_EQ(0, Count(trace, "ERASE_SROM"));
    EXPECT_EQ(0, Count(trace, "WRITE_SROM"));

    const RunResult replayed = Replay(kListing);
    EXPECT_EQ(listed.exitCode, replayed.exitCode);
    EXPECT_EQ(listed.out, replayed.out);
    EXPECT_EQ("", replayed.err);
    for (size_t i = 0; i < addresses.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        ::unlink(Path("dump-" + addresses[i] + ".bin").c_str());
        const RunResult again = Replay(DumpOf(addresses[i]));
        EXPECT_EQ(dumped[i].exitCode, again.exitCode);
        EXPECT_EQ(dumped[i].out, again.out);
        EXPECT_EQ(dumps[i], Flash("dump-" + addresses[i] + ".bin"));
    }
}

TEST_F(Capture, AFailedCaptureLeavesNoConfiguration)
{
    const EmuConfig two = VirtualTimeConfig().Controller("04-00-00", "rom4.bin").Controller("05-00-00", "rom5.bin");
    const std::string read4 = "04-00-00 TZ4410 revision 3: flash 0x00C22010, read 32768 bytes\n";
    struct Case {
        const char* what;
        EmuConfig config;
        bool boardExists;      // an empty directory is there before the capture
        std::string planted;   // a file in it
        std::vector<std::string> args;
        int code;              // exit status; 0 with signal
        int signal;
        std::string out, err;
    };
    const Case cases[] = {
        {"no directory named", two, false, "", {}, 1, 0, "", "xhc410emu-capture: usage: xhc410emu-capture DIR\n"},
        {"a directory that holds a file", two, true, "notes.txt", {kBoard}, 2, 0, "",
         "xhc410emu-capture: board: exists and is not empty\n"},
        {"a file in place of the directory", two, false, "", {"emu.conf"}, 2, 0, "",
         "xhc410emu-capture: emu.conf: not a directory\n"},
        {"no driver", VirtualTimeConfig().Emulator("node = absent"), false, "", {kBoard}, 3, 0, "",
         "xhc410emu-capture: cannot open the driver's node ./xhc410 (-32)\n"},
        {"no controller", VirtualTimeConfig(), true, "", {kBoard}, 4, 0, "",
         "xhc410emu-capture: no TZ4410 or TZ4420 controller found\n"},
        {"a refused enumeration", EmuConfig(two).Fault(testutil::Refusal("FIND_DEVICE", 2, 87)), false, "", {kBoard},
         4, 0, "", "xhc410emu-capture: the enumeration of TZ4410 controllers failed (-11)\n"},
        {"a controller that does not open", EmuConfig(two).Fault(testutil::Refusal("OPEN_DEVICE", 2, 1117)), false,
         "", {kBoard}, 5, 0, read4, "xhc410emu-capture: 05-00-00: cannot open the controller (-1)\n"},
        {"a part that cannot be identified", EmuConfig(two).Fault(testutil::Refusal("GET_SROM_ID", 2, 1117)), false,
         "", {kBoard}, 5, 0, read4, "xhc410emu-capture: 05-00-00: cannot identify the flash part (-1)\n"},
        {"the second read failing at the driver", EmuConfig(two).Fault(testutil::Refusal("READ_SROM", 2, -5)), true,
         "", {kBoard}, 5, 0, read4, "xhc410emu-capture: 05-00-00: the read of the flash failed (-1)\n"},
        {"the power cut in the second read", EmuConfig(two).Fault(testutil::PowerCut("READ_SROM", 2)), false, "",
         {kBoard}, 0, SIGKILL, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.boardExists) {
            ASSERT_EQ(0, ::mkdir(Path(kBoard).c_str(), 0755));
        }
        if (!c.planted.empty()) testutil::WriteFile(Path(kBoard + "/" + c.planted), "kept\n");
        ConfigureRun(c.config);
        const RunResult run = RunCapture(c.args);
        EXPECT_EQ(c.signal ? -1 : c.code, run.exitCode);
        EXPECT_EQ(c.signal, run.termSignal);
        if (!c.signal) {
            EXPECT_EQ(c.out, run.out);
            EXPECT_EQ(c.err, run.err);
        }
        EXPECT_FALSE(testutil::FileExists(Path(kBoard + "/emu.conf")));
        if (c.signal) {
            // Killed, it leaves the flash files read so far, but no configuration.
            EXPECT_EQ(std::vector<std::string>{"04-00-00.bin"}, BoardFiles());
        } else {
            EXPECT_EQ(std::vector<std::string>{}, BoardFiles());
            // The directory is as the capture found it: a directory it made is gone again.
            EXPECT_EQ(c.boardExists, testutil::FileExists(Path(kBoard)));
            if (!c.planted.empty()) {
                EXPECT_EQ("kept\n", testutil::ReadText(Path(kBoard + "/" + c.planted)));
            }
            ExpectCleanEnd(Trace());
        }
        // The next row starts without the capture's directory.
        for (const std::string& name : BoardFiles()) ::unlink(Path(kBoard + "/" + name).c_str());
        if (!c.planted.empty()) ::unlink(Path(kBoard + "/" + c.planted).c_str());
        ::rmdir(Path(kBoard).c_str());
    }
}

} // namespace
