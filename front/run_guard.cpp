#include "run_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "xhc410w.h"

namespace {

constexpr int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_NotedSignal = 0; // the first stopping signal, 0 for none
volatile sig_atomic_t g_Holding = 0;     // the serial ROM is being changed

void NoteSignal(int signal)
{
    if (g_NotedSignal == 0) g_NotedSignal = signal;
    // Outside a change the library's waits end too; inside one they go on.
    if (!g_Holding) g_StopWaiting = 1;
}

} // namespace

void OpenClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, as the ones below are open.
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void InstallSignalHandling()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction note = {};
    note.sa_handler = NoteSignal;
    sigemptyset(&note.sa_mask);
    for (int s : kStoppingSignals) sigaddset(&note.sa_mask, s);
    for (int s : kStoppingSignals) ::sigaction(s, &note, nullptr);
}

int BeginRomChange()
{
    if (int result = CheckInterrupt(false)) return result;
    g_Holding = 1;
    return 0;
}

void EndRomChange()
{
    g_Holding = 0;
    if (g_NotedSignal) g_StopWaiting = 1;
}

int CheckInterrupt(bool lineOpen)
{
    if (g_Holding || g_NotedSignal == 0) return 0;
    std::printf("%sInterrupted (signal %d)\n", lineOpen ? "\n" : "", static_cast<int>(g_NotedSignal));
    return kResultInterrupted;
}

void EndBySignal()
{
    const int signal = g_NotedSignal ? static_cast<int>(g_NotedSignal) : SIGTERM;
    std::fflush(stdout);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal); // a default action that does not end the process
}
