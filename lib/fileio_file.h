// Owning handle for the stdio streams of the file readers: the stream is
// closed on every way out of the function that opened it.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
