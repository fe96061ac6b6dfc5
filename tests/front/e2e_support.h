// End-to-end runs of the utility under the emulator: the kit's scratch
// directory with the emulator's configuration and our own input files, the
// run itself, and the texts the utility is expected to print.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "emu_test.h"
#include "fixtures.h"
#include "testutil.h"

namespace e2e {

// The program of this build, as a user starts it.
std::string Program();

using testutil::EmuConfig;
using testutil::kTz4420Keys;
using testutil::VirtualTimeConfig;

using TraceLines = std::vector<testutil::TraceLine>;

// One run of the program as a row of a table: the files it finds (flashes and
// input files), the configuration and the arguments; then what it must give:
// the exit code, the output (whole, or its beginning and end where a progress
// line between them is long), the requests the trace counts, the files it
// leaves, and further checks of the trace. Every run also prints nothing on
// standard error and ends clean (ExpectCleanEnd). The rows of a table run in
// order in one directory, so a row finds the files the rows before it left;
// the trace is its own run's alone.
struct Scenario {
    explicit Scenario(std::string name) : what(std::move(name)) {}
    Scenario& With(const std::string& file, const std::vector<uint8_t>& bytes);
    Scenario& WithText(const std::string& file, const std::string& text);
    Scenario& Config(const EmuConfig& c);
    Scenario& Args(const std::vector<std::string>& a);
    Scenario& Gives(int exitCode, const std::string& output);
    Scenario& GivesEnds(int exitCode, const std::string& head, const std::string& tail);
    // The run ends by the signal instead of an exit code.
    Scenario& KilledBy(int signal, const std::string& output);
    Scenario& Under(const testutil::RunOptions& how);
    Scenario& Requests(const std::string& name, int count);
    Scenario& Leaves(const std::string& file, const std::vector<uint8_t>& bytes);
    Scenario& LeavesText(const std::string& file, const std::string& text);
    Scenario& LeavesNo(const std::string& file);
    // No erase or write is asked for, and the flash holds what it held as the
    // run started.
    Scenario& LeavesUntouched(const std::string& flash);
    // External ROM access is asked on and off so many times, the first off
    // before the first close.
    Scenario& SwitchesAccess(int on, int off);
    // One more check of the trace, after those above; a row may have several.
    Scenario& Check(std::function<void(const TraceLines&)> more);

    std::string what;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> before, after;
    std::vector<std::pair<std::string, std::string>> textsAfter;
    std::vector<std::string> absentAfter, untouched;
    EmuConfig config = VirtualTimeConfig().Controller("04-00-00", "rom0.bin");
    std::vector<std::string> args;
    int code = 0;
    int signal = 0; // the signal that must end the run; 0: it exits with code
    testutil::RunOptions options;
    std::string out, outTail;
    bool wholeOut = true;
    std::vector<std::pair<std::string, int>> requests;
    std::vector<std::function<void(const TraceLines&)>> checks;
};

// A board's input files: K2026.mem, cfg.ini with these IDs and id.eui with
// this EUI-64; and the command lines that write and dump with them.
constexpr uint8_t kBoardEui[8] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01};
constexpr uint16_t kBoardSsvid = 0x1AB4;
constexpr uint16_t kBoardSsid = 0x0042;
extern const std::vector<std::string> kWrite;
extern const std::vector<std::string> kDump;
// What the board's files put in an image: firmware and IDs, and the EUI-64
// unless only K2026.mem and cfg.ini were written; and that image.
testutil::ImageContents BoardContents(bool withEui = true);
std::vector<uint8_t> BoardImage(bool withEui = true);

// The program run in the kit's scratch directory, with the emulator preloaded
// and the configuration written there.
class ProgramTest : public testutil::EmuTest {
protected:
    // Writes the board's input files into the scratch directory.
    void WriteBoardInputs();
    // Writes the configuration of the next run and removes the trace of the
    // runs before: a run that never opens the node leaves no trace of its own.
    void ConfigureRun(const EmuConfig& config);
    testutil::RunResult Run(const std::vector<std::string>& args, const testutil::RunOptions& options = {});
    // Sets up, runs and checks each row, in order.
    void Play(const std::vector<Scenario>& rows);
};

// The arguments, then more.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more);

// The log line of a run with these arguments: the prefix ("[04:00:00][Return = 0]"),
// the program and each argument after a blank.
std::string LogLine(const std::string& prefix, const std::vector<std::string>& args);

// The SHA-256 of bytes in hexadecimal, as the dry run and the report name an image.
std::string Sha256Of(const std::vector<uint8_t>& bytes);

// Exit status of an exit code, as the shell sees it.
inline int Exit(int code) { return code & 0xFF; }

// Input files and the images they give: the test kit's.
using testutil::ExpectedImage;
using testutil::Firmware;
using testutil::ImageContents;
using testutil::IniText;
using testutil::EuiText;
// The board configuration files here open with a comment line, as a board's may.
constexpr char kIniComment[] = "; board settings\n";

// ---------------------------------------------------------------------------
// Expected console texts.
// ---------------------------------------------------------------------------
// "[Target Device]Bus:..." and "This Device is TZ44x0(Revision r).".
std::string TargetLines(unsigned bus, unsigned dev, unsigned fn, int variant, unsigned revision);
// "Bus:... Device:... Function:..." and "This Device is TZ44x0(Revision r).",
// as a listing names a controller.
std::string ListingLines(unsigned bus, unsigned dev, unsigned fn, int variant, unsigned revision);
// The erase progress of a flash that the library waited for, and its end.
std::string EraseLines();
// A write whose status polls show these percentages (its first poll finding
// it done by default), and the controller's "1".
std::string WriteLines(const std::vector<unsigned>& percents = {100});
// A write with n "still running" answers counting up by thirds etc.
std::string ProgressLine(const std::string& verb, const std::vector<unsigned>& percents);

// ---------------------------------------------------------------------------
// Trace checks.
// ---------------------------------------------------------------------------
// Every controller opened was closed again, and external ROM access ends off.
void ExpectCleanEnd(const std::vector<testutil::TraceLine>& trace);
// External ROM access was switched off before the controller was closed.
void ExpectAccessOffBeforeClose(const TraceLines& trace);
using testutil::Count;
using testutil::First;

} // namespace e2e
