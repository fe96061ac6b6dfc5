/*
 * Turns table rows into runs of a program under a preloaded emulator and compares what each run
 * leaves with what its row expects. Chained setters fill a Scenario; Play then writes its input
 * files, configures and starts the program, and compares the ending, the output, the trace and the
 * files in that order. The scratch directory is the state shared between rows, while the trace is
 * deleted before each run. The text builders compose the expected console output byte for byte,
 * and the trace checks replay the logged requests.
 */
#include "e2e_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "sha256.h"

namespace e2e {

std::string Program() { return XHC_PROGRAM; }

const std::vector<std::string> kWrite = {"/srom", "0", "/write", "K2026.mem", "cfg.ini", "id.eui"};
const std::vector<std::string> kDump = {"/srom", "0", "/dump", "out.bin"};

ImageContents BoardContents(bool withEui)
{
    ImageContents contents;
    contents.firmware = Firmware(0x2026);
    contents.withCfg = true;
    contents.ssvid = kBoardSsvid;
    contents.ssid = kBoardSsid;
    contents.withEui = withEui;
    if (withEui) std::copy(kBoardEui, kBoardEui + 8, contents.eui);
    return contents;
}

std::vector<uint8_t> BoardImage(bool withEui) { return ExpectedImage(BoardContents(withEui)); }

void ProgramTest::WriteBoardInputs()
{
    testutil::WriteBytes(Path("K2026.mem"), Firmware(0x2026));
    testutil::WriteFile(Path("cfg.ini"), kIniComment + IniText(kBoardSsvid, kBoardSsid));
    testutil::WriteFile(Path("id.eui"), EuiText(kBoardEui));
}

void ProgramTest::ConfigureRun(const EmuConfig& config)
{
    Configure(config);
    ::unlink(Path("trace.log").c_str());
}

testutil::RunResult ProgramTest::Run(const std::vector<std::string>& args, const testutil::RunOptions& options)
{
    return testutil::Run(Program(), args, dir.path(),
                         {"LD_PRELOAD=" + std::string(XHC_EMULATOR), "XHC410_EMU_CONFIG=" + ConfigPath()},
                         options);
}

Scenario& Scenario::With(const std::string& file, const std::vector<uint8_t>& bytes)
{
    before.push_back({file, bytes});
    return *this;
}

Scenario& Scenario::WithText(const std::string& file, const std::string& text)
{
    // The range stops at the string's end, so no terminating zero gets into the file.
    return With(file, std::vector<uint8_t>(text.begin(), text.end()));
}

Scenario& Scenario::Config(const EmuConfig& c)
{
    config = c;
    return *this;
}

Scenario& Scenario::Args(const std::vector<std::string>& a)
{
    args = a;
    return *this;
}

Scenario& Scenario::Gives(int exitCode, const std::string& output)
{
    // Leaves signal as it is, and Play looks at signal first: after KilledBy on the same row, this
    // exit code would not be compared.
    code = exitCode;
    out = output;
    wholeOut = true;
    return *this;
}

Scenario& Scenario::GivesEnds(int exitCode, const std::string& head, const std::string& tail)
{
    code = exitCode;
    out = head;
    outTail = tail;
    wholeOut = false;
    return *this;
}

Scenario& Scenario::KilledBy(int sig, const std::string& output)
{
    // The 0 only fills the field, since Play skips code once signal is set. Going through Gives
    // makes the output compare as a whole.
    Gives(0, output);
    signal = sig;
    return *this;
}

Scenario& Scenario::Under(const testutil::RunOptions& how)
{
    options = how;
    return *this;
}

Scenario& Scenario::Requests(const std::string& name, int count)
{
    requests.push_back({name, count});
    return *this;
}

Scenario& Scenario::Leaves(const std::string& file, const std::vector<uint8_t>& bytes)
{
    after.push_back({file, bytes});
    return *this;
}

Scenario& Scenario::LeavesText(const std::string& file, const std::string& text)
{
    textsAfter.push_back({file, text});
    return *this;
}

Scenario& Scenario::LeavesNo(const std::string& file)
{
    absentAfter.push_back(file);
    return *this;
}

Scenario& Scenario::LeavesUntouched(const std::string& flash)
{
    untouched.push_back(flash);
    return Requests("ERASE_SROM", 0).Requests("WRITE_SROM", 0);
}

Scenario& Scenario::SwitchesAccess(int on, int off)
{
    // off must be at least 1, because the added check itself demands a switch-off in the trace.
    return Requests("EXTROM_ENABLE", on).Requests("EXTROM_DISABLE", off).Check(ExpectAccessOffBeforeClose);
}

Scenario& Scenario::Check(std::function<void(const TraceLines&)> more)
{
    checks.push_back(std::move(more));
    return *this;
}

void ProgramTest::Play(const std::vector<Scenario>& rows)
{
    for (const Scenario& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto& file : row.before) testutil::WriteBytes(Path(file.first), file.second);
        std::vector<std::vector<uint8_t>> kept;
        // Read after the row's own files are written and before the program starts, so that kept
        // holds the state the run found. Entry i belongs to row.untouched[i], which the comparison
        // after the run relies on.
        for (const auto& file : row.untouched) kept.push_back(Flash(file));
        ConfigureRun(row.config);
        const testutil::RunResult run = Run(row.args, row.options);
        if (row.signal) {
            EXPECT_EQ(row.signal, run.termSignal);
            EXPECT_EQ(-1, run.exitCode);
        } else {
            // A process reports only the low eight bits of its exit code, so a row's -7 is
            // compared as 249 and its -16 as 240.
            EXPECT_EQ(Exit(row.code), run.exitCode);
            EXPECT_EQ(0, run.termSignal);
        }
        if (row.wholeOut) {
            EXPECT_EQ(row.out, run.out);
        } else {
            EXPECT_EQ(row.out, run.out.substr(0, row.out.size()));
            // Must come before the tail comparison: with a shorter output the unsigned subtraction
            // below would wrap and substr would throw. Requiring the sum of both lengths also
            // keeps head and tail from sharing characters; a head of 10 and a tail of 5 need at
            // least 15. A failure here leaves Play, so the remaining rows do not run.
            ASSERT_GE(run.out.size(), row.out.size() + row.outTail.size()) << run.out;
            EXPECT_EQ(row.outTail, run.out.substr(run.out.size() - row.outTail.size()));
        }
        EXPECT_EQ("", run.err);
        const TraceLines trace = Trace();
        ExpectCleanEnd(trace);
        for (const auto& request : row.requests)
            EXPECT_EQ(request.second, Count(trace, request.first)) << request.first;
        for (const auto& file : row.after) EXPECT_EQ(file.second, Flash(file.first)) << file.first;
        for (const auto& file : row.textsAfter)
            EXPECT_EQ(file.second, testutil::ReadText(Path(file.first))) << file.first;
        for (const auto& file : row.absentAfter) EXPECT_FALSE(testutil::FileExists(Path(file))) << file;
        for (size_t i = 0; i < row.untouched.size(); ++i)
            EXPECT_EQ(kept[i], Flash(row.untouched[i])) << row.untouched[i] << " changed";
        for (const auto& check : row.checks) check(trace);
    }
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    // args is the caller's copy, so shared lists such as kWrite stay unchanged.
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string LogLine(const std::string& prefix, const std::vector<std::string>& args)
{
    std::string line = prefix + Program();
    for (const auto& arg : args) line += " " + arg;
    return line + "\n";
}

std::string Sha256Of(const std::vector<uint8_t>& bytes)
{
    char text[kSha256TextSize];
    Sha256Text(bytes.data(), bytes.size(), text);
    return text;
}

std::string ListingLines(unsigned bus, unsigned dev, unsigned fn, int variant, unsigned revision)
{
    // Room for the widest values too: with 32-bit numbers the two lines take at most 97
    // characters, as %02X sets a minimum width and not a maximum.
    char text[160];
    std::snprintf(text, sizeof text,
                  "Bus:0x%02X Device:0x%02X Function:0x%02X\n"
                  "This Device is %s(Revision %u).\n",
                  bus, dev, fn, variant == 0 ? "TZ4410" : "TZ4420", revision);
    return text;
}

std::string TargetLines(unsigned bus, unsigned dev, unsigned fn, int variant, unsigned revision)
{
    return "[Target Device]" + ListingLines(bus, dev, fn, variant, revision);
}

std::string ProgressLine(const std::string& verb, const std::vector<unsigned>& percents)
{
    // The opening 0% has no carriage return, while each later step starts with one to redraw the
    // line. {50, 100} thus gives three pieces, with 50 padded to three places by %3u. Every piece
    // ends in a blank and no newline is added, so the caller supplies what ends the line.
    std::string line = verb + " Serial ROM....  0% ";
    for (unsigned p : percents) {
        char text[64];
        std::snprintf(text, sizeof text, "\r%s Serial ROM....  %3u%% ", verb.c_str(), p);
        line += text;
    }
    return line;
}

std::string EraseLines()
{
    // 100% appears twice: first as a progress step with its trailing blank, then redrawn without
    // the blank and closed by a newline.
    return ProgressLine("Erase", {100}) + "\rErase Serial ROM....  100%\nErase complete\n";
}

std::string WriteLines(const std::vector<unsigned>& percents)
{
    return ProgressLine("Write", percents) +
           "\nWrite complete\nVerify Serial ROM....  100%\nVerify complete\n";
}

void ExpectCleanEnd(const std::vector<testutil::TraceLine>& trace)
{
    // From the program's requests: a close or a switch-off that it asked for
    // counts, even where the driver refused it.
    std::map<std::string, bool> open, extrom;
    // Replays the requests in trace order and keeps just the latest state for each address, so a
    // controller opened again after a close must be closed again. Violations are tested before the
    // filter on REQ, which would otherwise skip them.
    for (const auto& line : trace) {
        EXPECT_NE("VIOLATION", line.kind) << line.raw;
        if (line.kind != "REQ") continue;
        auto addr = line.fields.find("addr");
        if (addr == line.fields.end()) continue;
        // A refused open leaves nothing to close, hence the test of ok here and for the enable
        // below.
        if (line.name == "OPEN_DEVICE" && line.ok) open[addr->second] = true;
        if (line.name == "CLOSE_DEVICE") open[addr->second] = false;
        if (line.name == "EXTROM_ENABLE" && line.ok) extrom[addr->second] = true;
        if (line.name == "EXTROM_DISABLE") extrom[addr->second] = false;
    }
    for (const auto& c : open) EXPECT_FALSE(c.second) << "controller " << c.first << " left open";
    for (const auto& c : extrom)
        EXPECT_FALSE(c.second) << "external ROM access of " << c.first << " left on";
}

void ExpectAccessOffBeforeClose(const TraceLines& trace)
{
    const int off = First(trace, "EXTROM_DISABLE");
    // Stops here when there is no switch-off: its negative index would otherwise count as earlier
    // than the close and pass.
    ASSERT_GE(off, 0) << "access never switched off";
    EXPECT_LT(off, First(trace, "CLOSE_DEVICE"));
}

} // namespace e2e
