// What /skipsame and /dryrun cost a production line, under the emulator at
// the demo's timing (demo/emu.conf: timing = part, in real time): the wall
// time of a /write of the demo board's files onto a flash that holds
// something else, of the same /write with /skipsame on the board that then
// holds the image, and of /dryrun, with the requests each run sent.
//
//   skip_same_time [--max-seconds S] [--repeat N] [--virtual-time]
//
// prints one row per run (the median of N runs) and the time the part takes
// to read what /skipsame compares. It exits 1 when a run failed, when the
// skipped write sent anything but one read of the flash or any erase or
// write, when a dry run sent an erase or a write, or, with --max-seconds,
// when the skipped write took longer than S. --virtual-time runs the same on
// the emulator's virtual clock, which takes no real time: the check of the
// requests alone, as the build's tests run it.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "testutil.h"

namespace {

struct Timed {
    bool ok = false;
    double seconds = 0; // wall time of the run
    int reads = 0, erases = 0, writes = 0, accessOn = 0;
};

double Now()
{
    struct timespec t = {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Timed RunOnce(const testutil::TempDir& dir, const std::vector<std::string>& args)
{
    Timed t;
    std::remove((dir / "trace.log").c_str());
    const double start = Now();
    const testutil::RunResult run =
        testutil::Run(XHC_PROGRAM, args, dir.path(),
                      {"LD_PRELOAD=" + std::string(XHC_EMULATOR), "XHC410_EMU_CONFIG=" + (dir / "emu.conf")});
    t.seconds = Now() - start;
    const auto trace = testutil::ReadTrace(dir / "trace.log");
    t.ok = run.exitCode == 0 && !trace.empty();
    t.reads = testutil::Count(trace, "READ_SROM");
    t.erases = testutil::Count(trace, "ERASE_SROM");
    t.writes = testutil::Count(trace, "WRITE_SROM");
    t.accessOn = testutil::Count(trace, "EXTROM_ENABLE");
    if (!t.ok) std::fprintf(stderr, "run failed (exit %d): %s%s", run.exitCode, run.out.c_str(), run.err.c_str());
    return t;
}

// The median of n runs by wall time, each after prepare(); not ok if one failed.
template <typename Prepare>
Timed Median(int n, Prepare prepare, const testutil::TempDir& dir, const std::vector<std::string>& args)
{
    std::vector<Timed> runs;
    for (int i = 0; i < n; ++i) {
        prepare();
        runs.push_back(RunOnce(dir, args));
        if (!runs.back().ok) return runs.back();
    }
    std::sort(runs.begin(), runs.end(), [](const Timed& a, const Timed& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

// The value of "key = value" in the demo's configuration; 0 when absent.
long DemoKey(const std::string& conf, const std::string& key)
{
    const size_t at = conf.find("\n" + key + " = ");
    return at == std::string::npos ? 0 : std::strtol(conf.c_str() + at + key.size() + 4, nullptr, 0);
}

} // namespace

int main(int argc, char** argv)
{
    double maxSeconds = -1;
    int repeat = 1;
    bool virtualTime = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-seconds") == 0 && i + 1 < argc) {
            maxSeconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--virtual-time") == 0) {
            virtualTime = true;
        } else {
            std::fprintf(stderr, "usage: %s [--max-seconds S] [--repeat N] [--virtual-time]\n", argv[0]);
            return 2;
        }
    }

    // The demo's board as the demo has it: its configuration and its files,
    // and a firmware made as its make_firmware.sh makes it (12 KiB filled with 'Z').
    testutil::TempDir dir;
    std::string conf = testutil::ReadText(XHC_SOURCE_DIR "/demo/emu.conf");
    if (conf.empty()) {
        std::fprintf(stderr, "no demo/emu.conf\n");
        return 2;
    }
    if (virtualTime) conf = "[emulator]\nvirtual_time = on\n" + conf.substr(conf.find("[emulator]\n") + 11);
    testutil::WriteFile(dir / "emu.conf", conf);
    testutil::WriteFile(dir / "board410.ini", testutil::ReadText(XHC_SOURCE_DIR "/demo/board410.ini"));
    testutil::WriteFile(dir / "board.eui", testutil::ReadText(XHC_SOURCE_DIR "/demo/board.eui"));
    testutil::WriteBytes(dir / "K2026.mem", testutil::Firmware(0x2026, 0x3000, 0x10, 'Z'));

    const std::vector<std::string> write = {"/srom", "0", "/write", "K2026.mem", "board410.ini", "board.eui"};
    std::vector<std::string> skip = write, dry = write, drySkip = write;
    skip.push_back("/skipsame");
    dry.push_back("/dryrun");
    drySkip.insert(drySkip.end(), {"/dryrun", "/skipsame"});
    const std::vector<uint8_t> other = testutil::Pattern(0x8000, 3);
    auto otherFlash = [&] { testutil::WriteBytes(dir / "rom.bin", other); };
    auto asItIs = [] {};

    const Timed written = Median(repeat, otherFlash, dir, write);
    const Timed skipped = Median(repeat, asItIs, dir, skip);
    otherFlash();
    const Timed dryRun = Median(repeat, asItIs, dir, dry);
    const Timed drySkipped = Median(repeat, asItIs, dir, drySkip);

    bool failed = false;
    std::printf("%-28s %9s %6s %7s %7s %7s\n", "run", "seconds", "reads", "erases", "writes", "access");
    const struct {
        const char* what;
        const Timed& t;
    } rows[] = {{"/write", written}, {"/write /skipsame, held", skipped}, {"/write /dryrun", dryRun},
                {"/write /dryrun /skipsame", drySkipped}};
    for (const auto& row : rows) {
        std::printf("%-28s %9.3f %6d %7d %7d %7d\n", row.what, row.t.seconds, row.t.reads, row.t.erases,
                    row.t.writes, row.t.accessOn);
        failed = failed || !row.t.ok;
    }
    const long clock = DemoKey(conf, "read_clock_hz"), size = DemoKey(conf, "flash_size");
    if (clock > 0 && size > 0)
        std::printf("the part reads %ld bytes in %.3f s (read_clock_hz = %ld)\n", size, size * 8.0 / clock, clock);

    if (skipped.reads != 1 || skipped.erases != 0 || skipped.writes != 0) {
        std::printf("the skipped write sent more than one read, or an erase or a write\n");
        failed = true;
    }
    for (const Timed* t : {&dryRun, &drySkipped}) {
        if (t->erases != 0 || t->writes != 0) {
            std::printf("a dry run sent an erase or a write\n");
            failed = true;
        }
    }
    if (dryRun.accessOn != 0 || dryRun.reads != 0) {
        std::printf("the dry run switched external ROM access on\n");
        failed = true;
    }
    if (maxSeconds >= 0 && skipped.seconds > maxSeconds) {
        std::printf("the skipped write took %.3f s, above the limit of %.3f s\n", skipped.seconds, maxSeconds);
        failed = true;
    }
    return failed ? 1 : 0;
}
