#include "flash.h"

#include "real.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace emu {

namespace {

bool PersistRange(Flash& flash, uint32_t start, uint32_t len)
{
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(flash.fd, flash.bytes.data() + start + done, len - done,
                             static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "xhc410emu: %s: cannot write: %s\n", flash.path.c_str(), std::strerror(errno));
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    return true;
}

// Writes the bytes touched by an access of len bytes from pos, which may wrap.
bool Persist(Flash& flash, uint32_t pos, uint32_t len)
{
    if (len >= flash.size) return PersistRange(flash, 0, flash.size);
    pos %= flash.size;
    uint32_t first = flash.size - pos < len ? flash.size - pos : len;
    bool ok = PersistRange(flash, pos, first);
    if (first < len) ok = PersistRange(flash, 0, len - first) && ok;
    return ok;
}

} // namespace

bool FlashOpen(Flash& flash, const std::string& path, uint32_t size, std::string& err)
{
    FlashClose(flash);
    flash.path = path;
    flash.size = size;
    flash.bytes.assign(size, 0xFF);
    int fd = real::Open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        fd = real::Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd >= 0;
    }
    if (fd < 0) {
        err = std::string("cannot open flash file ") + path + ": " + std::strerror(errno);
        return false;
    }
    flash.fd = fd;
    if (created) {
        if (!PersistRange(flash, 0, size)) {
            err = "cannot fill flash file " + path;
            FlashClose(flash);
            return false;
        }
        return true;
    }
    uint32_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, flash.bytes.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = std::string("cannot read flash file ") + path + ": " + std::strerror(errno);
            FlashClose(flash);
            return false;
        }
        if (n == 0) break;
        got += static_cast<uint32_t>(n);
    }
    return true;
}

void FlashClose(Flash& flash)
{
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
    uint32_t p = pos % flash.size;
    for (uint32_t i = 0; i < len; ++i) {
        flash.bytes[p] &= data[i];
        if (++p == flash.size) p = 0;
    }
    return Persist(flash, pos, len);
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
    std::memset(flash.bytes.data() + start, 0xFF, len);
    return PersistRange(flash, start, len);
}

} // namespace emu
