// What a production line does to a run: closed standard descriptors, pipes
// that close, file size limits, and the signals that stop a program. The run
// holds the stopping signals while it changes the serial ROM and acts on them
// at the next point where it waits.
#pragma once

#include <climits>

// The result of a command that stopped for a signal; main then ends the run
// by that signal. Never an exit code.
constexpr int kResultInterrupted = INT_MIN;

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that no
// file or device node opened later becomes standard input or output.
void OpenClosedStandardDescriptors();

// SIGPIPE and SIGXFSZ are ignored (a write that cannot be done fails as a
// write error); SIGINT, SIGTERM, SIGHUP and SIGQUIT are noted, to be acted on,
// unless the program was started with them ignored.
void InstallSignalHandling();

// The serial ROM is being changed: BeginRomChange blocks the stopping signals
// until EndRomChange, or, when a signal came before, prints "Interrupted" and
// returns kResultInterrupted without holding. 0 otherwise.
int BeginRomChange();
void EndRomChange();

// A point where the run waits: kResultInterrupted after the message when a
// signal is to be acted on (none is held), else 0. lineOpen says a progress
// line is open, which the message ends first.
int CheckInterrupt(bool lineOpen);

// Waits until fd (a FIFO or a device) takes more bytes: 0, -1 when it never
// will, or kResultInterrupted when a stopping signal is to be acted on,
// without a message.
int WaitUntilWritable(int fd);

// A library wait that a noted signal ended (XHC_ERR_INTERRUPTED): the
// "Interrupted" message, and kResultInterrupted.
int StopForSignal(bool lineOpen);

// The stopping signal noted first, 0 when none came.
int StoppingSignal();

// The signal that stopped the run; it ends the process by its default action,
// so that the shell sees 128 + its number.
[[noreturn]] void EndBySignal();
