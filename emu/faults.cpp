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
        case FaultAction::Signal: slot = &fired.signal; break;
        }
        if (!*slot) *slot = &f;
    }
    if (fired.refuse) {
        FiredFaults refused;
        refused.refuse = fired.refuse;
        refused.signal = fired.signal;
        fired = refused;
    }
    const char* name = kRequests[request].name;
    for (const Hit& h : hits) {
        const FaultConfig* f = h.fault;
        if (f == fired.signal)
            TraceStateAtOnce(trace, "fault signal %s call=%u signal=%d", name, h.call, f->signal);
        else if (f == fired.refuse || f == fired.status || f == fired.shortRead || f == fired.hang || f == fired.result)
            TraceState(trace, "fault %s %s call=%u", FaultActionName(f->action), name, h.call);
    }
    return fired;
}

} // namespace emu
