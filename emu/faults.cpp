/*
 * Decides which configured faults fire at a request or at the open of a file, and carries out the
 * renames. FaultsMatch counts the request against the faults that name it and gathers those due;
 * FaultsApply then does the renames and traces what takes effect, so a caller can stop between the
 * two. The counts in FaultState share their index with config.faults, so FaultsReset must size
 * them first. Hits point into config.faults, which must not be resized while they are in use.
 */
#include "faults.h"

#include "format.h"
#include "trace.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>

namespace emu {

namespace {

// Where each action that fires is kept; a rename has no place, as every one
// that fires is done.
struct Slot {
    FaultAction action;
    const FaultConfig* FiredFaults::*slot;
};
constexpr Slot kSlots[] = {
    {FaultAction::Refuse, &FiredFaults::refuse}, {FaultAction::Status, &FiredFaults::status},
    {FaultAction::Short, &FiredFaults::shortRead}, {FaultAction::Hang, &FiredFaults::hang},
    {FaultAction::Result, &FiredFaults::result}, {FaultAction::Signal, &FiredFaults::signal},
    {FaultAction::Count, &FiredFaults::count},   {FaultAction::Rename, nullptr},
    {FaultAction::PowerCut, &FiredFaults::powerCut},
};

// Null means the action has no slot, so callers test the result before applying it to a
// FiredFaults.
const FaultConfig* FiredFaults::*SlotOf(FaultAction action)
{
    for (const Slot& s : kSlots)
        if (s.action == action) return s.slot;
    return nullptr;
}

// rename(2) of the fault's from onto its to, traced with what fired it; a
// failure is traced and otherwise ignored.
void Rename(Trace& trace, const FaultConfig& f, const std::string& at, uint32_t call)
{
    const int saved = errno;
    const bool done = ::rename(f.from.c_str(), f.to.c_str()) == 0;
    const std::string failure = done ? std::string() : Format(" failed: %s", std::strerror(errno));
    errno = saved;
    TraceState(trace, "fault rename %s call=%u from=%s to=%s%s", at.c_str(), call, f.from.c_str(), f.to.c_str(),
               failure.c_str());
}

} // namespace

void FaultsReset(FaultState& state, const EmuConfig& config)
{
    state.calls.assign(config.faults.size(), 0);
}

FiredFaults FaultsMatch(FaultState& state, Trace& trace, const EmuConfig& config, Request request,
                        bool hasAddress, uint32_t address)
{
    FiredFaults fired;
    for (size_t i = 0; i < config.faults.size(); ++i) {
        const FaultConfig& f = config.faults[i];
        if (f.request != request) continue;
        if (f.hasController && (!hasAddress || address != f.controller)) continue;
        // Each fault counts only the requests that pass its own filters: with call 2 and a
        // controller set, it fires at the second such request naming that controller, whatever
        // others came between.
        uint32_t call = ++state.calls[i];
        if (f.call != 0 && f.call != call) continue;
        fired.hits.push_back({&f, call});
        // The first fault in configuration order keeps the slot; a later one stays in hits but has
        // no effect, unless it is a rename.
        if (const FaultConfig* FiredFaults::*slot = SlotOf(f.action))
            if (!(fired.*slot)) fired.*slot = &f;
    }
    // A cut on arrival drops the other faults, even a refusal or rename, though their counts have
    // already advanced.
    for (const FiredFaults::Hit& h : fired.hits)
        if (h.fault->action == FaultAction::PowerCut && !h.fault->hasOffset) {
            FiredFaults cut;
            cut.powerCut = h.fault;
            cut.hits.push_back(h);
            return cut;
        }
    // A refusal empties the other slots except the signal's, but keeps all hits so that renames
    // still happen.
    if (fired.refuse) {
        FiredFaults refused;
        refused.refuse = fired.refuse;
        refused.signal = fired.signal;
        refused.hits = fired.hits;
        fired = refused;
    }
    // Traced here because the signal is raised before FaultsApply runs.
    for (const FiredFaults::Hit& h : fired.hits)
        if (h.fault == fired.signal)
            TraceStateAtOnce(trace, "fault signal %s call=%u signal=%d", kRequests[request].name, h.call,
                             h.fault->signal);
    return fired;
}

void FaultsApply(Trace& trace, const FiredFaults& fired, Request request)
{
    const char* name = kRequests[request].name;
    for (const FiredFaults::Hit& h : fired.hits) {
        const FaultConfig& f = *h.fault;
        if (f.action == FaultAction::Rename) {
            Rename(trace, f, name, h.call);
            continue;
        }
        const FaultConfig* FiredFaults::*slot = SlotOf(f.action);
        if (f.action != FaultAction::Signal && f.action != FaultAction::PowerCut && slot && fired.*slot == &f)
            TraceState(trace, "fault %s %s call=%u", FaultActionName(f.action), name, h.call);
    }
}

uint32_t FiredCall(const FiredFaults& fired, const FaultConfig* fault)
{
    for (const FiredFaults::Hit& h : fired.hits)
        if (h.fault == fault) return h.call;
    // Counting starts at 1, so 0 stands for a fault that did not fire.
    return 0;
}

void FaultsFileOpened(FaultState& state, Trace& trace, const EmuConfig& config, int fd)
{
    bool watched = false;
    for (const FaultConfig& f : config.faults) watched = watched || !f.opened.empty();
    if (!watched) return;
    const int saved = errno;
    struct stat64 file;
    std::vector<FiredFaults::Hit> fired;
    // Which files the paths name at the open, before any rename changes that.
    if (fstat64(fd, &file) == 0)
        for (size_t i = 0; i < config.faults.size(); ++i) {
            const FaultConfig& f = config.faults[i];
            struct stat64 named;
            // Comparing device and inode matches the file under any spelling or link; a path that
            // cannot be examined is not counted.
            if (f.opened.empty() || stat64(f.opened.c_str(), &named) != 0 || named.st_dev != file.st_dev ||
                named.st_ino != file.st_ino)
                continue;
            uint32_t call = ++state.calls[i];
            if (f.call == 0 || f.call == call) fired.push_back({&f, call});
        }
    for (const FiredFaults::Hit& h : fired) Rename(trace, *h.fault, "opened=" + h.fault->opened, h.call);
    errno = saved;
}

} // namespace emu
