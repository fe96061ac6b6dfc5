/*
 * Holds a flash part's contents in memory and copies each change through to a backing file.
 * FlashOpen must succeed first: it sets the size, opens the file, locks a regular one and loads
 * the bytes that the other calls work on. Reads and comparisons use memory alone. Programming and
 * erasing save the bytes concerned, change memory, then write that range out; if the write fails,
 * the saved bytes go back into memory and the caller gets false.
 */
#include "flash.h"

#include "real.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace emu {

namespace {

// Writes one unwrapped range from memory to the same offset in the file, so start + len must not
// exceed the size. Short writes continue where they stopped, and a write of 0 bytes is reported as
// a full disk instead of being retried for ever.
bool PersistRange(Flash& flash, uint32_t start, uint32_t len)
{
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(flash.fd, flash.bytes.data() + start + done, len - done,
                             static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "xhc410emu: %s: cannot write: %s\n", flash.path.c_str(),
                         std::strerror(n < 0 ? errno : ENOSPC));
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    return true;
}

// Writes the bytes touched by an access of len bytes from pos, which may wrap.
bool Persist(Flash& flash, uint32_t pos, uint32_t len)
{
    // An access as long as the part touches every byte, so the part is written once; split as
    // below, its second piece could run past the end.
    if (len >= flash.size) return PersistRange(flash, 0, flash.size);
    pos %= flash.size;
    // With size 4096, pos 4080 and len 32, 16 bytes go to offset 4080 and the other 16 to offset
    // 0.
    uint32_t first = flash.size - pos < len ? flash.size - pos : len;
    bool ok = PersistRange(flash, pos, first);
    if (first < len) ok = PersistRange(flash, 0, len - first) && ok;
    return ok;
}

// The bytes an access of len bytes from pos touches (the whole part at most),
// kept so that a change the backing file refuses can be undone.
std::vector<uint8_t> Save(const Flash& flash, uint32_t pos, uint32_t len)
{
    std::vector<uint8_t> saved(len < flash.size ? len : flash.size);
    FlashRead(flash, pos, static_cast<uint32_t>(saved.size()), saved.data());
    return saved;
}

void Restore(Flash& flash, uint32_t pos, const std::vector<uint8_t>& saved)
{
    uint32_t p = pos % flash.size;
    for (uint8_t b : saved) {
        flash.bytes[p] = b;
        if (++p == flash.size) p = 0;
    }
}

// The text in why is built before the close, so its errno message is that of the call that failed.
int Fail(Flash& flash, std::string& err, const std::string& why, int code)
{
    err = why;
    FlashClose(flash);
    return code;
}

} // namespace

int FlashOpen(Flash& flash, const std::string& path, uint32_t size, std::string& err)
{
    FlashClose(flash);
    flash.path = path;
    flash.size = size;
    flash.bytes.assign(size, 0xFF);
    int fd = real::OpenPrivate(path.c_str(), O_RDWR, 0);
    if (fd < 0 && errno == ENOENT) fd = real::OpenPrivate(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) return Fail(flash, err, "cannot open flash file " + path + ": " + std::strerror(errno), EIO);
    flash.fd = fd;

    struct stat st;
    if (fstat(fd, &st) != 0) return Fail(flash, err, "cannot open flash file " + path + ": " + std::strerror(errno), EIO);
    flash.regular = S_ISREG(st.st_mode);
    // Locked before anything is read or filled, so a file in use elsewhere keeps its contents.
    if (flash.regular && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Fail(flash, err, "flash file " + path + " is in use by another process", EBUSY);
        return Fail(flash, err, "cannot lock flash file " + path + ": " + std::strerror(errno), EIO);
    }

    uint32_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, flash.bytes.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(flash, err, "cannot read flash file " + path + ": " + std::strerror(errno), EIO);
        // End of file: the bytes from got on keep the 0xFF set above.
        if (n == 0) break;
        got += static_cast<uint32_t>(n);
    }
    // A missing or short file is completed erased, so that what a session
    // writes beyond its old end reads back as the model has it.
    if (flash.regular && got < size && !PersistRange(flash, got, size - got))
        return Fail(flash, err, "cannot fill flash file " + path, EIO);
    return 0;
}

void FlashClose(Flash& flash)
{
    // Closing the descriptor releases the lock.
    if (flash.fd >= 0) real::Close(flash.fd);
    flash.fd = -1;
}

void FlashRead(const Flash& flash, uint32_t pos, uint32_t len, uint8_t* out)
{
    pos %= flash.size;
    for (uint32_t i = 0; i < len; ++i) {
        out[i] = flash.bytes[pos];
        if (++pos == flash.size) pos = 0;
    }
}

bool FlashProgram(Flash& flash, uint32_t pos, const uint8_t* data, uint32_t len)
{
    std::vector<uint8_t> saved = Save(flash, pos, len);
    uint32_t p = pos % flash.size;
    for (uint32_t i = 0; i < len; ++i) {
        // An old 0xF0 programmed with 0x3C becomes 0x30.
        flash.bytes[p] &= data[i];
        if (++p == flash.size) p = 0;
    }
    if (Persist(flash, pos, len)) return true;
    Restore(flash, pos, saved);
    return false;
}

bool FlashHolds(const Flash& flash, uint32_t pos, const uint8_t* data, uint32_t len)
{
    pos %= flash.size;
    for (uint32_t i = 0; i < len; ++i) {
        if (flash.bytes[pos] != data[i]) return false;
        if (++pos == flash.size) pos = 0;
    }
    return true;
}

bool FlashErase(Flash& flash, uint32_t start, uint32_t len)
{
    std::vector<uint8_t> saved = Save(flash, start, len);
    // Nothing wraps here, unlike programming: a start + len beyond the size would overrun the
    // vector.
    std::memset(flash.bytes.data() + start, 0xFF, len);
    if (PersistRange(flash, start, len)) return true;
    Restore(flash, start, saved);
    return false;
}

} // namespace emu
