// The fortified forms of open that _FORTIFY_SOURCE builds call in place of
// open. The C library declares them only for such builds; the tests call them
// by name, to see that the emulator serves each.
#pragma once

extern "C" int __open_2(const char* path, int flags);
extern "C" int __open64_2(const char* path, int flags);
extern "C" int __openat_2(int dirfd, const char* path, int flags);
extern "C" int __openat64_2(int dirfd, const char* path, int flags);
