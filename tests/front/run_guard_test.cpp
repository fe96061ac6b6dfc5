// The stopping signals around a change of the serial ROM: none is handled
// inside it, and the one that came meanwhile is acted on once it has ended.
// Each case runs in a process of its own, which it may leave with a signal
// noted.
#include <gtest/gtest.h>

#include <signal.h>

#include "capture.h"
#include "run_guard.h"
#include "device_state.h"
#include "xhc410w.h"

namespace {

bool Pending(int signal)
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

TEST(RomChange, ASignalInsideTheChangeWaitsForItsEnd)
{
    InstallSignalHandling();
    ASSERT_EQ(0, BeginRomChange());
    // As a signal landing right after the check that none is pending: its
    // handler does not run, so the library's waits inside the change go on.
    raise(SIGINT);
    EXPECT_TRUE(Pending(SIGINT));
    EXPECT_EQ(0, g_StopWaiting);
    EXPECT_EQ(0, CheckInterrupt(false));

    EndRomChange();
    EXPECT_FALSE(Pending(SIGINT));
    EXPECT_EQ(1, g_StopWaiting);
    int result = 0;
    EXPECT_EQ("Interrupted (signal 2)\n", CaptureStdout([&] { result = CheckInterrupt(false); }));
    EXPECT_EQ(kResultInterrupted, result);
}

TEST(RomChange, ASignalBeforeTheChangeStartsNone)
{
    InstallSignalHandling();
    raise(SIGTERM);
    int result = 0;
    EXPECT_EQ("Interrupted (signal 15)\n", CaptureStdout([&] { result = BeginRomChange(); }));
    EXPECT_EQ(kResultInterrupted, result);
    // Nothing stays blocked: a later signal is handled at once.
    raise(SIGHUP);
    EXPECT_FALSE(Pending(SIGHUP));
}

TEST(RomChange, ASignalIgnoredAtTheStartStaysIgnored)
{
    signal(SIGHUP, SIG_IGN);
    InstallSignalHandling();
    raise(SIGHUP);
    EXPECT_EQ(0, g_StopWaiting);
    EXPECT_EQ(0, CheckInterrupt(false));
    struct sigaction now = {};
    ASSERT_EQ(0, sigaction(SIGINT, nullptr, &now));
    EXPECT_NE(0, now.sa_flags & SA_RESTART); // a handled one interrupts no request
}

} // namespace
