// Files the program writes. Production stations run it as root in work
// directories that other accounts may write, so an output file's name is not
// trusted to lead where it seems: an append-only output refuses links planted
// in such a directory, and a whole file replaces its name instead of writing
// through it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

// a and b describe one file, whatever names lead to it.
inline bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens path for appending as fopen's "a+" does: created with 0666 & ~umask
// when missing, never truncated. When the directory of path as given
// ("." for a bare name) can be written by another account (group or other
// write permission, or an owner other than the effective user), a symbolic
// link at the name is not followed and a regular file with other hard links
// is refused. Null when it cannot be opened.
FILE* OpenAppendOutput(const char* path);

// The same rule for a descriptor that takes one record per write(2): path
// opened write-only with O_APPEND, created with 0666 & ~umask when missing,
// never truncated, and without waiting, so that a FIFO without a reader
// fails at once. A regular file, a FIFO or a character device; anything else
// (a block device, and what cannot be opened for writing) is refused. -1 when
// it cannot be opened.
int OpenAppendDescriptor(const char* path);

// What became of a file given to WriteWholeFile.
enum class WholeFile { Written, OpenFailed, WriteFailed, Interrupted };

// Writes size bytes of data as the file path, whole or not at all. A missing
// name, a regular file, or a symbolic link at the name (never followed) is
// replaced: the data goes to a new file in the directory of path, created with
// 0666 & ~umask (or the permission bits of the regular file it replaces),
// synced and renamed over the name; on any failure the new file is removed and
// the name is left as it was. A FIFO or a character device at the name is
// written in place, opened without waiting for a reader; while it takes no
// more bytes the write waits, and a stopping signal ends that wait
// (Interrupted). Anything else (a
// directory, a socket, a block device) is OpenFailed, as is a file that
// cannot be created or opened; a failed write, sync, close or rename is
// WriteFailed.
WholeFile WriteWholeFile(const char* path, const void* data, size_t size);

// Writes size bytes to fd, opened by OpenAppendDescriptor: in one write(2)
// where the file takes them (a regular file always does, at its end, whole
// and apart from what other processes append), else the rest as the FIFO or
// device takes it, waiting while it takes nothing; a stopping signal ends
// that wait. Written, WriteFailed or Interrupted.
WholeFile AppendBytes(int fd, const void* data, size_t size);
