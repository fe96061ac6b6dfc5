// The one builder of emulator configurations: the [emulator] keys, the
// controllers in bus order and the faults, as data, written out in the
// configuration format.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testutil {

// One [controller] section: its address, its backing file (relative to the
// configuration) and further "key = value" lines.
struct ControllerSection {
    std::string address;
    std::string flashFile;
    std::vector<std::string> keys;
};

// One [fault] section: its "key = value" lines.
struct FaultSection {
    std::vector<std::string> keys;
};

// The backing file a controller gets when none is named: rom<address>.bin.
std::string DefaultFlashFile(const std::string& address);

struct EmuConfig {
    std::vector<std::string> emulator; // the [emulator] keys; no section when empty
    std::vector<ControllerSection> controllers;
    std::vector<FaultSection> faults;

    EmuConfig& Emulator(const std::string& keyValue);
    // A controller backed by DefaultFlashFile(address), or by the file named.
    EmuConfig& Controller(const std::string& address, std::initializer_list<std::string> keys = {});
    EmuConfig& Controller(const std::string& address, const std::vector<std::string>& keys);
    EmuConfig& Controller(const std::string& address, const std::string& flashFile,
                          const std::vector<std::string>& keys = {});
    EmuConfig& Fault(const std::vector<std::string>& keys);
    // [emulator], then each [controller], then each [fault], a blank line
    // between sections.
    std::string Text() const;
};

// Starting points: the trace in trace.log, where the fixtures read it; and the
// same on virtual time, where the library's and the program's polls take no
// time.
EmuConfig TracedConfig();
EmuConfig VirtualTimeConfig();

// The key lines of a TZ4420 of revision 2 (a controller is a TZ4410 of
// revision 3 unless its keys say otherwise).
inline const std::vector<std::string> kTz4420Keys = {"device = 0x0015", "revision = 2"};

// The key lines of a fault on the call-th call of request (0: every call):
// the action and its further keys.
std::vector<std::string> FaultKeys(const std::string& request, int call, const std::string& action,
                                   const std::vector<std::string>& more = {});
// A refusal with the driver error given.
std::vector<std::string> Refusal(const std::string& request, int call, int error);
// The signal (a name or a number) raised as that call arrives.
std::vector<std::string> SignalFault(const std::string& request, int call, const std::string& signal);
// The same signal interrupting the request as an interruptible wait of the
// driver (interrupt = on): caught by a handler without SA_RESTART, the request
// fails with EINTR and has no effect.
std::vector<std::string> InterruptingSignal(const std::string& request, int call, const std::string& signal);
// The call-th FIND_DEVICE (0: every one) answers FoundCount found, with the
// entries of the controllers present, at most found of them.
std::vector<std::string> CountFault(int call, int found);
// At the call-th call of request, before it is served, from is renamed onto
// to (paths relative to the configuration).
std::vector<std::string> RenameFault(const std::string& request, int call, const std::string& from,
                                     const std::string& to);
// The same right after the process's call-th open of the file that opened
// names (relative to the configuration): the descriptor it got keeps the old file.
std::vector<std::string> RenameAtOpen(const std::string& opened, int call, const std::string& from,
                                      const std::string& to);

// The power fails as the call-th call of request arrives: the request is
// never served nor answered, and the process ends by SIGKILL.
std::vector<std::string> PowerCut(const std::string& request, int call);
// The power fails inside the erase or write that the call-th ERASE_SROM or
// WRITE_SROM starts, at byte offset of it (counted from its first byte): the
// flash keeps what the operation had done by then, and the process ends by
// SIGKILL.
std::vector<std::string> PowerCutInside(const std::string& request, int call, uint32_t offset);

// Whether the programs of this build run under a crosscompiling emulator
// (qemu-user): a test of many runs takes a subset of its cases there.
bool UnderTargetRunner();

} // namespace testutil
