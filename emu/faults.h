// Fault matching. Faults are data from the configuration: each [fault] names a
// request (and optionally a controller), or for a rename the opens of a file,
// and the call on which it fires; this module counts the calls, says which
// faults fire on the current one and does the renames.
#pragma once

#include "abi.h"
#include "config.h"
#include "trace.h"

#include <cstdint>
#include <vector>

namespace emu {

struct FaultState {
    std::vector<uint32_t> calls; // per fault: calls that counted for it so far
};

// The faults that fire on one request call, by action. A power cut as the
// request arrives ends everything: no other fault of the call takes effect.
// When a refusal fires the others do not take effect (a refused request has
// no effect, and starts no operation for a power cut to come inside), but for
// a signal, which comes before any answer, and a rename, which is the file
// system's and not the request's.
struct FiredFaults {
    const FaultConfig* refuse = nullptr;
    const FaultConfig* status = nullptr;
    const FaultConfig* shortRead = nullptr;
    const FaultConfig* hang = nullptr;
    const FaultConfig* result = nullptr;
    const FaultConfig* signal = nullptr;
    const FaultConfig* count = nullptr;
    const FaultConfig* powerCut = nullptr;
    struct Hit {
        const FaultConfig* fault;
        uint32_t call; // that fault's call number
    };
    std::vector<Hit> hits; // every fault that fired, in the order of the sections
};

void FaultsReset(FaultState& state, const EmuConfig& config);

// Counts this call for every fault of the request (with a controller given,
// only when the call names it; hasAddress false for calls that name none) and
// returns those that fire. A signal's line, "fault signal <NAME> call=<n>
// signal=<number>", is traced at once: the signal may end the process.
FiredFaults FaultsMatch(FaultState& state, Trace& trace, const EmuConfig& config, Request request,
                        bool hasAddress, uint32_t address);

// The faults that fired on a call that is going to be served take effect:
// the renames are done, and each fault that takes effect but the signal and
// the power cut (each traced where it comes) is traced, "fault <action>
// <NAME> call=<n>" (held back to follow the REQ line).
void FaultsApply(Trace& trace, const FiredFaults& fired, Request request);

// The call number, counted by that fault, on which a fault of fired fired.
uint32_t FiredCall(const FiredFaults& fired, const FaultConfig* fault);

// The process opened a file, fd its new descriptor: counts the open for every
// rename whose opened names that file now (by device and inode) and does the
// renames that fire, traced "fault rename opened=<path> call=<n> ...".
void FaultsFileOpened(FaultState& state, Trace& trace, const EmuConfig& config, int fd);

} // namespace emu
