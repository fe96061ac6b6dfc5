// The program name and the whole command line, as the help and the log show them.
#include <cstring>

#include "command_line.h"

char g_AppName[kAppNameSize];
char g_CommandLine[kCommandLineSize];

void RecordCommandLine(int argc, char** argv)
{
    g_AppName[0] = '\0';
    if (argc > 0 && argv[0]) {
        std::strncpy(g_AppName, argv[0], kAppNameSize - 1);
        g_AppName[kAppNameSize - 1] = '\0';
    }

    // Every argument followed by one space, the last space turned into the
    // newline; a line that would not fit is cut, and still ends in a newline.
    const size_t room = kCommandLineSize - 1; // characters, newline included
    size_t used = 0;
    for (int i = 0; i < argc && used < room; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        size_t n = std::strlen(arg);
        if (n > room - used) n = room - used;
        // The log holds one line per run: control characters in an argument
        // (a newline above all) are written as '?'.
        for (size_t k = 0; k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(arg[k]);
            g_CommandLine[used + k] = c < 0x20 || c == 0x7F ? '?' : arg[k];
        }
        used += n;
        if (used < room) g_CommandLine[used++] = ' ';
    }
    if (used == 0) {
        g_CommandLine[used++] = '\n';
    } else {
        g_CommandLine[used - 1] = '\n';
    }
    g_CommandLine[used] = '\0';
}
