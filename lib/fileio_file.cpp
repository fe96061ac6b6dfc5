/*
 * Opens first and checks the type on the descriptor, so the file checked is the file read.
 */
#include "fileio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* OpenRegularFile(const char* path, const char* mode)
{
    if (!path) return nullptr;
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, mode);
    // A failed fdopen does not take over fd, which would otherwise leak.
    if (!file) ::close(fd);
    return file;
}
