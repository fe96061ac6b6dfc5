#include "file_identity.h"

#include "format.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace emu {

namespace {

// What a path names, to tell whether two paths name one file: an existing
// file's device and inode; for a file yet to be created, the file that a
// dangling symbolic link leads to, or else its directory's device and inode
// and its name there.
struct FileId {
    dev_t dev;
    ino_t ino;
    std::string name; // a file yet to be created: its name in that directory
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino && name == o.name; }
};

FileId IdentityOf(const std::string& path, int links = 0)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return {st.st_dev, st.st_ino, ""};
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char target[PATH_MAX];
    ssize_t n = links < 40 ? readlink(path.c_str(), target, sizeof target) : -1;
    if (n > 0 && static_cast<size_t>(n) < sizeof target) {
        std::string to(target, static_cast<size_t>(n));
        return IdentityOf(to[0] == '/' ? to : dir + "/" + to, links + 1);
    }
    if (stat(dir.c_str(), &st) == 0) return {st.st_dev, st.st_ino, name};
    return {0, 0, path}; // its directory is missing: opening it fails anyway
}

} // namespace

bool CheckDistinctFiles(const EmuConfig& config, const struct stat& configFile, FileClash& clash)
{
    struct Named {
        int line;
        const char* what;
        const std::string* path;
        std::string as; // what the file is, to the files after it
        FileId id;
    };
    std::vector<Named> files;
    if (!config.trace.empty())
        files.push_back({config.traceLine, "trace file", &config.trace, "the trace file", {}});
    for (const ControllerConfig& c : config.controllers)
        files.push_back({c.flashFileLine, "flash file", &c.flashFile,
                         "the flash of controller " + AddressText(c.address),
                         {}});
    std::stable_sort(files.begin(), files.end(), [](const Named& a, const Named& b) { return a.line < b.line; });
    const FileId configuration = {configFile.st_dev, configFile.st_ino, ""};
    for (size_t i = 0; i < files.size(); ++i) {
        Named& f = files[i];
        f.id = IdentityOf(*f.path);
        if (f.id == configuration) {
            clash = {f.line, Format("%s %s is the configuration file itself", f.what, f.path->c_str())};
            return false;
        }
        for (size_t j = 0; j < i; ++j)
            if (f.id == files[j].id) {
                clash = {f.line, Format("%s %s is also %s (line %d)", f.what, f.path->c_str(), files[j].as.c_str(),
                                        files[j].line)};
                return false;
            }
    }
    return true;
}

} // namespace emu
