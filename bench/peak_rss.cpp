// Peak resident memory of a program run: runs it a number of times (standard
// output to /dev/null) and reports the least, median and largest peak, with
// the address-space layout randomised as usual: where the C library lands
// decides how much of it the kernel maps ahead of use. With a baseline, it
// measures that program the same way and reports what the program adds to
// it, median against median; with a limit given, the exit status says
// whether that figure (the median alone without a baseline) stayed within it.
//
//   peak_rss [--runs N] [--baseline PROGRAM] [--limit-kib K] program [args...]
//
// The wrapper uses the C library alone, and a forked child keeps none of the
// parent's file pages mapped, so its own memory does not count.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxRuns = 1000;

// The child's peak resident set in KiB, or -1 when it could not be run or did
// not exit normally.
long PeakOfOneRun(char** argv)
{
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0) _exit(127);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
    return usage.ru_maxrss;
}

int Usage()
{
    std::fprintf(stderr, "usage: peak_rss [--runs N] [--baseline PROGRAM] [--limit-kib K] program [args...]\n");
    return 2;
}

struct Spread {
    long least, median, largest;
};

// The peaks of one program over the runs, sorted; false when a run failed.
bool Measure(char** argv, long runs, long* peaks, Spread& spread)
{
    for (long i = 0; i < runs; ++i) {
        peaks[i] = PeakOfOneRun(argv);
        if (peaks[i] < 0) {
            std::fprintf(stderr, "peak_rss: %s did not run to its end\n", argv[0]);
            return false;
        }
    }
    std::qsort(peaks, static_cast<size_t>(runs), sizeof peaks[0], [](const void* a, const void* b) {
        long x = *static_cast<const long*>(a), y = *static_cast<const long*>(b);
        return (x > y) - (x < y);
    });
    spread = {peaks[0], peaks[runs / 2], peaks[runs - 1]};
    return true;
}

void Print(const char* program, long runs, const Spread& s)
{
    std::printf("peak RSS of %s over %ld runs: least %ld KiB, median %ld KiB (%.2f MiB), largest %ld KiB\n",
                program, runs, s.least, s.median, s.median / 1024.0, s.largest);
}

} // namespace

int main(int argc, char** argv)
{
    long runs = 51, limit = 0;
    char* baseline[2] = {nullptr, nullptr};
    int arg = 1;
    for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
        if (std::strcmp(argv[arg], "--runs") == 0) runs = std::strtol(argv[arg + 1], nullptr, 10);
        else if (std::strcmp(argv[arg], "--limit-kib") == 0) limit = std::strtol(argv[arg + 1], nullptr, 10);
        else if (std::strcmp(argv[arg], "--baseline") == 0) baseline[0] = argv[arg + 1];
        else return Usage();
    }
    if (arg >= argc || runs < 1 || runs > kMaxRuns) return Usage();

    static long peaks[kMaxRuns];
    Spread program{}, idle{};
    if (!Measure(argv + arg, runs, peaks, program)) return 2;
    Print(argv[arg], runs, program);
    long figure = program.median;
    const char* what = "median";
    if (baseline[0]) {
        // What the program adds to a C program that does nothing: the C
        // library's own pages, which the loader maps more or less of from
        // machine to machine, weigh on both alike.
        if (!Measure(baseline, runs, peaks, idle)) return 2;
        Print(baseline[0], runs, idle);
        figure = program.median - idle.median;
        what = "added median";
        std::printf("%s adds %ld KiB to %s (median against median)\n", argv[arg], figure, baseline[0]);
    }
    if (limit > 0) {
        std::printf("%s %s the limit of %ld KiB\n", what, figure <= limit ? "within" : "OVER", limit);
        return figure <= limit ? 0 : 1;
    }
    return 0;
}
