#include "run_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console.h"
#include "xhc410w.h"

namespace {

constexpr int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t g_NotedSignal = 0; // the first stopping signal, 0 for none
volatile sig_atomic_t g_Holding = 0;     // the serial ROM is being changed
sigset_t g_MaskBeforeHold;               // the signal mask that the hold replaced

// The stopping signals as a set.
sigset_t StoppingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStoppingSignals) sigaddset(&set, s);
    return set;
}

void NoteSignal(int signal)
{
    if (g_NotedSignal == 0) g_NotedSignal = signal;
    // The library's waits end too. Inside a change the stopping signals are
    // blocked, so this runs only once the change has ended.
    if (!g_Holding) xHcStopWaiting();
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

    // Noting a signal interrupts nothing: a driver request or a pause it
    // arrives in goes on (SA_RESTART), and the run acts on it at its next step.
    struct sigaction note = {};
    note.sa_handler = NoteSignal;
    note.sa_mask = StoppingSignals();
    note.sa_flags = SA_RESTART;
    for (int s : kStoppingSignals) {
        // A signal the caller set to be ignored (nohup, a background job)
        // stays ignored.
        struct sigaction inherited = {};
        if (::sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &note, nullptr);
    }
}

int BeginRomChange()
{
    // Blocked first, then checked: a signal that comes after the check waits
    // until the change has ended, and no handler runs inside it.
    const sigset_t stopping = StoppingSignals();
    ::sigprocmask(SIG_BLOCK, &stopping, &g_MaskBeforeHold);
    if (int result = CheckInterrupt(false)) {
        ::sigprocmask(SIG_SETMASK, &g_MaskBeforeHold, nullptr);
        return result;
    }
    g_Holding = 1;
    return 0;
}

void EndRomChange()
{
    g_Holding = 0;
    // A signal that came meanwhile is delivered here, and its handler ends
    // the library's waits from now on.
    ::sigprocmask(SIG_SETMASK, &g_MaskBeforeHold, nullptr);
}

int CheckInterrupt(bool lineOpen)
{
    if (g_Holding || g_NotedSignal == 0) return 0;
    Print("%sInterrupted (signal %d)\n", lineOpen ? "\n" : "", static_cast<int>(g_NotedSignal));
    return kResultInterrupted;
}

int WaitUntilWritable(int fd)
{
    // The signals are blocked from the check to the wait, which unblocks them
    // as it starts: one that comes in between ends the wait at once.
    const sigset_t stopping = StoppingSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stopping, &before);
    int result = -1;
    for (;;) {
        if (g_NotedSignal != 0 && !g_Holding) {
            result = kResultInterrupted;
            break;
        }
        struct pollfd ready = {fd, POLLOUT, 0};
        const int n = ::ppoll(&ready, 1, nullptr, &before);
        if (n > 0) {
            result = (ready.revents & POLLOUT) ? 0 : -1;
            break;
        }
        if (n < 0 && errno != EINTR) break;
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return result;
}

int StopForSignal(bool lineOpen)
{
    const int result = CheckInterrupt(lineOpen);
    return result != 0 ? result : kResultInterrupted;
}

int StoppingSignal() { return static_cast<int>(g_NotedSignal); }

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
