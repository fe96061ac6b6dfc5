// Shared helpers of the tests: temporary directories, files, the emulator's
// trace, and running a program as a user runs it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& text);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadText(const std::string& path);           // "" when missing

// A line of a manual page as the reader sees it: the escapes our pages use
// (\e \- \(aq \& and the font changes) undone. An escape beyond those is
// kept as it stands and, when unknown is given, named there.
std::string Unroff(const std::string& line, std::string* unknown = nullptr);
std::vector<uint8_t> ReadBytes(const std::string& path); // empty when missing
bool FileExists(const std::string& path);

// One line of the emulator's trace:
//   <t_us> REQ <NAME> k=v ... -> ok k=v ...   |   -> err=<n>
//   <t_us> STATE <words...>
//   <t_us> VIOLATION <text>
struct TraceLine {
    long long t = 0;       // microseconds since the node was opened
    std::string kind;      // REQ, STATE, VIOLATION, ...
    std::string name;      // request name (REQ) or first word (STATE)
    std::map<std::string, std::string> fields; // request fields (before "->")
    std::map<std::string, std::string> answer; // answer fields (after "-> ok")
    bool ok = false;       // REQ: accepted
    long long err = 0;     // REQ: the error ioctl returned when refused
    std::string text;      // everything after the kind
    std::string raw;
};

std::vector<TraceLine> ReadTrace(const std::string& path);
// Names of the REQ lines, in order.
std::vector<std::string> RequestNames(const std::vector<TraceLine>& trace);
// Lines of one kind (and, when given, one name).
std::vector<TraceLine> Select(const std::vector<TraceLine>& trace, const std::string& kind,
                              const std::string& name = "");
// Number of REQ lines with that name (accepted or not).
int Count(const std::vector<TraceLine>& trace, const std::string& name);
// Index of the first REQ line with that name, or -1.
int First(const std::vector<TraceLine>& trace, const std::string& name);
// STATE lines whose text starts with the given words ("read start").
std::vector<TraceLine> StateLines(const std::vector<TraceLine>& trace, const std::string& prefix);
// Numeric value of a field ("0x..." or decimal); -1 when absent.
long long Num(const std::map<std::string, std::string>& fields, const std::string& key);

struct RunResult {
    int exitCode = -1;   // exit status (0..255); -1 when the process did not exit normally
    int termSignal = 0;  // the signal that ended the process, 0 when it exited
    std::string out;     // standard output
    std::string err;     // standard error
};

// What a production line may do to a run: close standard descriptors, read
// the output through a pipe that closes, limit the size of files.
struct RunOptions {
    std::vector<int> closed;        // among 0, 1 and 2: closed when the program starts
    bool outputPipeClosed = false;  // standard output a pipe nobody reads any more
    long long fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes; -1: none
    std::vector<int> ignored;       // signals ignored when the program starts, as under nohup
};

// Runs program with args in directory cwd, with the given extra environment
// entries (NAME=value) on top of the current environment and the sanitizer's.
// In a cross build the program (one of the target's) runs under the
// crosscompiling emulator.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::vector<std::string>& env,
              const RunOptions& options = {});

} // namespace testutil
