#include "output_files.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "owners.h"
#include "run_guard.h"

namespace {

// An open descriptor, closed on every way out unless released.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A new file that replaces a name once it is complete: removed on every way
// out unless kept.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile()
    {
        if (fd >= 0) ::close(fd);
        if (path && !kept) ::unlink(path.get());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    HeapPtr<char> path;
    int fd = -1;
    bool kept = false;
};

// The directory of path as given, as dirname(3) has it; null when out of memory.
HeapPtr<char> DirectoryOf(const char* path)
{
    HeapPtr<char> copy(::strdup(path));
    if (!copy) return copy;
    // dirname returns a part of its argument or a string of its own.
    return HeapPtr<char>(::strdup(::dirname(copy.get())));
}

// Another account can add, remove or rename entries of dir; also when dir
// cannot be examined.
bool OthersCanWrite(const char* dir)
{
    struct stat st;
    if (::stat(dir, &st) != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != ::geteuid();
}

// Writes size bytes to fd. A regular file takes them as they come; a FIFO or
// a device opened without waiting is waited for while it takes no more (a
// reader that reads slowly, or not at all), and a stopping signal ends that
// wait.
WholeFile WriteWaiting(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return WholeFile::WriteFailed;
        const int waited = WaitUntilWritable(fd);
        if (waited == kResultInterrupted) return WholeFile::Interrupted;
        if (waited != 0) return WholeFile::WriteFailed;
    }
    return WholeFile::Written;
}

// A name beside the others of dir that no one can guess ahead.
constexpr char kTemporaryPrefix[] = "/.lx410FWxx-";
constexpr int kTemporaryLetters = 8;
constexpr int kTemporaryAttempts = 100;

void FillLetters(char* at)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    static uint64_t state = 0;
    uint64_t fresh = 0;
    if (::getrandom(&fresh, sizeof fresh, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof fresh))
        fresh = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(std::time(nullptr));
    state = state * 6364136223846793005u + 1442695040888963407u + fresh;
    uint64_t bits = state;
    for (int i = 0; i < kTemporaryLetters; ++i, bits >>= 6) at[i] = kLetters[bits & 63];
    at[kTemporaryLetters] = '\0';
}

// Creates the new file in dir, exclusively and with 0666 & ~umask.
bool CreateTemporary(const char* dir, TemporaryFile& file)
{
    const size_t dirLength = std::strlen(dir);
    const size_t size = dirLength + sizeof kTemporaryPrefix + kTemporaryLetters;
    file.path.reset(static_cast<char*>(std::malloc(size)));
    if (!file.path) return false;
    char* name = file.path.get();
    std::memcpy(name, dir, dirLength);
    std::memcpy(name + dirLength, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
    char* letters = name + dirLength + sizeof kTemporaryPrefix - 1;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        FillLetters(letters);
        file.fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd >= 0) return true;
        if (errno != EEXIST) break;
    }
    file.path.reset(); // nothing of ours to remove
    return false;
}

// Best effort: the rename reaches the disk with the directory.
void SyncDirectory(const char* dir)
{
    Descriptor fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// keepMode: the permission bits of the regular file being replaced, or -1.
WholeFile ReplaceName(const char* path, const void* data, size_t size, int keepMode)
{
    HeapPtr<char> dir = DirectoryOf(path);
    TemporaryFile file;
    if (!dir || !CreateTemporary(dir.get(), file)) return WholeFile::OpenFailed;
    if (keepMode >= 0 && ::fchmod(file.fd, static_cast<mode_t>(keepMode)) != 0) return WholeFile::OpenFailed;
    const WholeFile written = WriteWaiting(file.fd, static_cast<const uint8_t*>(data), size);
    if (written != WholeFile::Written) return written;
    if (::fsync(file.fd) != 0) return WholeFile::WriteFailed;
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0 || ::rename(file.path.get(), path) != 0) return WholeFile::WriteFailed;
    file.kept = true;
    SyncDirectory(dir.get());
    return WholeFile::Written;
}

// A FIFO or a character device: opened at once or not at all (a FIFO without
// a reader fails), then written as fast as it takes the bytes.
WholeFile WriteInPlace(const char* path, const void* data, size_t size)
{
    Descriptor fd(::open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
        return WholeFile::OpenFailed;
    const WholeFile written = WriteWaiting(fd.get(), static_cast<const uint8_t*>(data), size);
    if (written != WholeFile::Written) return written;
    return ::close(fd.release()) == 0 ? WholeFile::Written : WholeFile::WriteFailed;
}

// Opens path with flags (O_CREAT among them) under the guard of an append-only
// output: where others can write its directory, a link at the name is not
// followed and a regular file with other hard links is refused. st describes
// what was opened. -1 when refused or not opened.
int OpenGuarded(const char* path, int flags, struct stat* st)
{
    HeapPtr<char> dir = DirectoryOf(path);
    if (!dir) return -1;
    const bool guarded = OthersCanWrite(dir.get());
    Descriptor fd(::open(path, flags | (guarded ? O_NOFOLLOW : 0), 0666));
    if (fd.get() < 0 || ::fstat(fd.get(), st) != 0) return -1;
    if (guarded && S_ISREG(st->st_mode) && st->st_nlink > 1) return -1;
    return fd.release();
}

} // namespace

FILE* OpenAppendOutput(const char* path)
{
    // The flags of fopen's "a+".
    struct stat st;
    Descriptor fd(OpenGuarded(path, O_RDWR | O_APPEND | O_CREAT, &st));
    if (fd.get() < 0) return nullptr;
    FILE* file = ::fdopen(fd.get(), "a+");
    if (file) fd.release();
    return file;
}

int OpenAppendDescriptor(const char* path)
{
    struct stat st;
    Descriptor fd(OpenGuarded(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, &st));
    if (fd.get() < 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return -1;
    return fd.release();
}

WholeFile AppendBytes(int fd, const void* data, size_t size)
{
    return WriteWaiting(fd, static_cast<const uint8_t*>(data), size);
}

WholeFile WriteWholeFile(const char* path, const void* data, size_t size)
{
    // No regular file can have a name that ends in a slash.
    const size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/') return WholeFile::OpenFailed;
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT ? ReplaceName(path, data, size, -1) : WholeFile::OpenFailed;
    if (S_ISREG(st.st_mode)) return ReplaceName(path, data, size, static_cast<int>(st.st_mode & 0777));
    if (S_ISLNK(st.st_mode)) return ReplaceName(path, data, size, -1);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return WriteInPlace(path, data, size);
    return WholeFile::OpenFailed;
}
