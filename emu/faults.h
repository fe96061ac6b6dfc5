// Fault matching. Faults are data from the configuration: each [fault] names a
// request (and optionally a controller) and the call on which it fires; this
// module counts the calls and says which faults fire on the current one.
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

// The faults that fire on one request call, by action. When a refusal fires the
// others do not take effect (a refused request has no effect), but for a
// signal, which comes before any answer.
struct FiredFaults {
    const FaultConfig* refuse = nullptr;
    const FaultConfig* status = nullptr;
    const FaultConfig* shortRead = nullptr;
    const FaultConfig* hang = nullptr;
    const FaultConfig* result = nullptr;
    const FaultConfig* signal = nullptr;
};

void FaultsReset(FaultState& state, const EmuConfig& config);

// Counts this call for every fault of the request (with a controller given,
// only when the call names it; hasAddress false for calls that name none) and
// traces "fault <action> <NAME> call=<n>" for each that fires: held back to
// follow the REQ line, but for a signal's, "fault signal <NAME> call=<n>
// signal=<number>", which is written at once.
FiredFaults FaultsMatch(FaultState& state, Trace& trace, const EmuConfig& config, Request request,
                        bool hasAddress, uint32_t address);

} // namespace emu
