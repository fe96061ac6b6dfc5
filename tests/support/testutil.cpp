/*
 * Gives tests scratch directories, whole-file reads and writes, a parser for trace text, and a way
 * to run a child process and collect its output. ReadTrace parses a file once into TraceLine
 * records, and the query functions then filter, count or index that vector without going back to
 * the file. Run captures output in two fixed file names inside the child's working directory, so
 * runs that overlap in time need different directories. Failures mostly come back as values such
 * as "" or -1, but a scratch directory that cannot be created aborts the test.
 */
#include "testutil.h"

#include "runner.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace testutil {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/xhc410-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy, and path_
    // can be taken from it only afterwards.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = buf.data();
}

// Removes the tree in-process: a shell started from a cross build's test would
// be a program of this machine, handed the target's LD_PRELOAD.
TempDir::~TempDir()
{
    // FTW_DEPTH visits a directory after its contents, when it is empty and can be removed.
    // FTW_PHYS keeps the walk from following symbolic links, so a link is deleted and its target
    // outside the tree is left alone. A non-zero return ends the walk at the first failure.
    auto remove = [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); };
    if (::nftw(path_.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS) != 0)
        std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Unroff(const std::string& line, std::string* unknown)
{
    // No entry is a prefix of another, so their order does not matter; a new entry must keep this
    // or stand before the shorter one.
    const struct {
        const char* roff;
        const char* text;
    } kEscapes[] = {{"\\e", "\\"},  {"\\-", "-"},  {"\\(aq", "'"}, {"\\&", ""},
                    {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""},   {"\\fP", ""}};
    std::string text;
    for (size_t at = 0; at < line.size();) {
        if (line[at] != '\\') {
            text += line[at++];
            continue;
        }
        bool known = false;
        for (const auto& e : kEscapes) {
            const size_t n = std::strlen(e.roff);
            // compare clamps at the end of the line, so an escape cut short there does not match.
            // With these entries "\fBrun\fR \-v" becomes "run -v".
            if (line.compare(at, n, e.roff) == 0) {
                text += e.text;
                at += n;
                known = true;
                break;
            }
        }
        if (!known) {
            // Holds the first unknown escape, up to four characters, and a string already filled
            // is left alone, so one string can serve several calls. Just the backslash is copied
            // here; the scan goes on with the character after it.
            if (unknown && unknown->empty()) *unknown = line.substr(at, 4);
            text += line[at++];
        }
    }
    return text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    // A missing file and an empty one both end as "", so use FileExists to tell them apart.
    s << f.rdbuf();
    return s.str();
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::string s = ReadText(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

bool FileExists(const std::string& path)
{
    // Directories count as existing too. stat follows links, so a dangling symbolic link gives
    // false.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Consumes words up to the end or the arrow and leaves the stream just past the arrow, where
// ReadTrace picks up the verdict. Words without '=' are skipped, the split is at the first '='
// ("a=b=c" gives a -> "b=c"), and a repeated key keeps its last value.
static void ParseFields(std::istringstream& in, std::map<std::string, std::string>& into,
                        bool stopAtArrow, bool* sawArrow)
{
    std::string word;
    while (in >> word) {
        if (stopAtArrow && word == "->") {
            if (sawArrow) *sawArrow = true;
            return;
        }
        auto eq = word.find('=');
        if (eq != std::string::npos) into[word.substr(0, eq)] = word.substr(eq + 1);
    }
}

std::vector<TraceLine> ReadTrace(const std::string& path)
{
    std::vector<TraceLine> lines;
    std::istringstream all(ReadText(path));
    std::string raw;
    while (std::getline(all, raw)) {
        if (raw.empty()) continue;
        TraceLine line;
        line.raw = raw;
        // For "120 REQ OPEN a=1 -> ok b=2", t is 120, text is "OPEN a=1 -> ok b=2", name is OPEN,
        // fields holds a=1 and answer holds b=2. A line that does not start with a number is still
        // kept, with an empty kind and its content in raw alone.
        std::istringstream in(raw);
        in >> line.t >> line.kind;
        std::getline(in, line.text);
        if (!line.text.empty() && line.text[0] == ' ') line.text.erase(0, 1);
        std::istringstream rest(line.text);
        rest >> line.name;
        if (line.kind == "REQ") {
            bool arrow = false;
            ParseFields(rest, line.fields, true, &arrow);
            std::string verdict;
            // A request with no arrow or no verdict keeps ok false and err 0, which sets it apart
            // from one refused with a non-zero error.
            if (arrow && rest >> verdict) {
                if (verdict == "ok") {
                    line.ok = true;
                    ParseFields(rest, line.answer, false, nullptr);
                } else if (verdict.rfind("err=", 0) == 0) {
                    line.err = std::strtoll(verdict.c_str() + 4, nullptr, 0);
                }
            }
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> RequestNames(const std::vector<TraceLine>& trace)
{
    std::vector<std::string> names;
    for (const auto& l : trace)
        if (l.kind == "REQ") names.push_back(l.name);
    return names;
}

std::vector<TraceLine> Select(const std::vector<TraceLine>& trace, const std::string& kind,
                              const std::string& name)
{
    std::vector<TraceLine> out;
    for (const auto& l : trace)
        if (l.kind == kind && (name.empty() || l.name == name)) out.push_back(l);
    return out;
}

int Count(const std::vector<TraceLine>& trace, const std::string& name)
{
    return static_cast<int>(Select(trace, "REQ", name).size());
}

int First(const std::vector<TraceLine>& trace, const std::string& name)
{
    // The index counts lines of all kinds, so it can be compared with other positions in the
    // trace, but it is not an index into RequestNames.
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].kind == "REQ" && trace[i].name == name) return static_cast<int>(i);
    return -1;
}

std::vector<TraceLine> StateLines(const std::vector<TraceLine>& trace, const std::string& prefix)
{
    std::vector<TraceLine> out;
    // The match is by characters, not words: "read start" also selects "read started", and an
    // empty prefix selects every STATE line.
    for (const auto& l : trace)
        if (l.kind == "STATE" && l.text.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

long long Num(const std::map<std::string, std::string>& fields, const std::string& key)
{
    auto it = fields.find(key);
    if (it == fields.end()) return -1;
    // Base 0 reads "0x1f" as 31 and "010" as octal 8. A field holding -1 looks the same as an
    // absent one.
    return std::strtoll(it->second.c_str(), nullptr, 0);
}

static std::string Drain(int fd)
{
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    return data;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::vector<std::string>& env, const RunOptions& options)
{
    // cwd should be absolute: the child opens the output paths after chdir, the parent opens them
    // without it.
    RunResult result;
    // Standard output and error go to files, so that neither pipe can fill up.
    std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
    // A cross build starts the target's program through its emulator.
    std::vector<std::string> argv;
    // execve does no PATH search, so the first word here, or program when the runner is empty,
    // must be a path.
    for (const char* const* word = kTargetRunner; *word; ++word) argv.push_back(*word);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());

    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    std::vector<std::string> added(std::begin(kSanitizerEnv), std::end(kSanitizerEnv) - 1);
    // The caller's entries come last, so they win over the sanitizer's for the same name.
    added.insert(added.end(), env.begin(), env.end());
    for (const auto& add : added) {
        std::string key = add.substr(0, add.find('='));
        for (auto it = envs.begin(); it != envs.end();) {
            // Comparing with the '=' included keeps a new PATH from erasing PATH_EXTRA. Removing
            // old entries first leaves one value per name.
            if (it->compare(0, key.size() + 1, key + "=") == 0) it = envs.erase(it);
            else ++it;
        }
        envs.push_back(add);
    }

    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        // Setup failures in the child exit with 127, as does a failed execve, so that code can
        // mean the program never started. _exit avoids flushing stdio buffers copied from the
        // test, which would print their text twice.
        if (::chdir(cwd.c_str()) != 0) _exit(127);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        if (options.outputPipeClosed) {
            int ends[2];
            if (::pipe(ends) != 0) _exit(127);
            ::close(ends[0]); // every write to the pipe now fails with EPIPE, or raises SIGPIPE
            out = ends[1];
        }
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(out);
        ::close(err);
        // The program's own default dispositions, whatever the test's (ctest
        // itself may run under nohup), then those the row asks for.
        for (int s : {SIGPIPE, SIGXFSZ, SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(s, SIG_DFL);
        // Ignored signals stay ignored across execve, so the program starts with them.
        for (int s : options.ignored) ::signal(s, SIG_IGN);
        // The limit also covers the captured output files. Passing it raises SIGXFSZ, or fails the
        // write with EFBIG when that signal is ignored.
        if (options.fileSizeLimit >= 0) {
            const struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                                         static_cast<rlim_t>(options.fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        // Has to follow the dup2 calls, which would open 1 and 2 again.
        for (int fd : options.closed) ::close(fd);
        std::vector<char*> cargv, cenv;
        // These pointers borrow from argv and envs, which must stay unchanged until execve.
        for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        for (auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);
        ::execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
    // Read after the wait, so the child's own writes are complete; the files are then unlinked so
    // that they do not show up among the program's results in cwd.
    int fd = ::open(outPath.c_str(), O_RDONLY);
    if (fd >= 0) {
        result.out = Drain(fd);
        ::close(fd);
    }
    fd = ::open(errPath.c_str(), O_RDONLY);
    if (fd >= 0) {
        result.err = Drain(fd);
        ::close(fd);
    }
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

} // namespace testutil
