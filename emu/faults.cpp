#include "faults.h"

#include "trace.h"

namespace emu {

void FaultsReset(FaultState& state, const EmuConfig& config)
{
    state.calls.assign(config.faults.size(), 0);
}

FiredFaults FaultsMatch(FaultState& state, Trace& trace, const EmuConfig& config, Request request,
                        bool hasAddress, uint32_t address)
{
    FiredFaults fired;
    struct Hit {
        const FaultConfig* fault;
        uint32_t call;
    };
    std::vector<Hit> hits;
    for (size_t i = 0; i < config.faults.size(); ++i) {
        const FaultConfig& f = config.faults[i];
        if (f.request != request) continue;
        if (f.hasController && (!hasAddress || address != f.controller)) continue;
        uint32_t call = ++state.calls[i];
        if (f.call != 0 && f.call != call) continue;
        hits.push_back({&f, call});
        const FaultConfig** slot = nullptr;
        switch (f.action) {
        case FaultAction::Refuse: slot = &fired.refuse; break;
        case FaultAction::Status: slot = &fired.status; break;
        case FaultAction::Short: slot = &fired.shortRead; break;
        case FaultAction::Hang: slot = &fired.hang; break;
        case FaultAction::Result: slot = &fired.result; break;
        }
        if (!*slot) *slot = &f;
    }
    for (const Hit& h : hits) {
        if (fired.refuse && h.fault != fired.refuse) continue;
        if (!fired.refuse && h.fault != fired.status && h.fault != fired.shortRead && h.fault != fired.hang &&
            h.fault != fired.result)
            continue;
        TraceState(trace, "fault %s %s call=%u", FaultActionName(h.fault->action), kRequests[request].name, h.call);
    }
    if (fired.refuse) fired = FiredFaults{fired.refuse};
    return fired;
}

} // namespace emu
