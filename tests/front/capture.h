// Captures what a call prints on standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

// Points descriptor 1 at a temporary file while the call runs, then restores it and returns the
// file's text; the flushes keep earlier and later output out.
template <typename F>
std::string CaptureStdout(F&& call)
{
    std::fflush(stdout);
    FILE* tmp = std::tmpfile();
    const int saved = ::dup(1);
    ::dup2(::fileno(tmp), 1);
    call();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    std::rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) text.append(buf, n);
    std::fclose(tmp);
    return text;
}
