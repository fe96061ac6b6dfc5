#include "ops.h"

#include "bus.h"
#include "clock.h"

namespace emu {

namespace {

constexpr uint32_t kPageSize = 256;
// timing = part: an operation shorter than this ends within its start request,
// as a driver does a short transfer at once rather than leave it to be polled
// (a 4-byte read would otherwise cost the client a 100 ms poll).
constexpr uint64_t kSynchronousUs = 1000;

uint64_t ReadDurationUs(const ControllerConfig& cfg, uint64_t bytes)
{
    return bytes * 8 * 1000000ull / cfg.readClockHz;
}

uint64_t WriteDurationUs(const ControllerConfig& cfg, uint64_t bytes)
{
    return (bytes + kPageSize - 1) / kPageSize * cfg.pageProgramUs;
}

uint64_t EraseDurationUs(const ControllerConfig& cfg, uint32_t span, bool whole)
{
    if (whole) return static_cast<uint64_t>(cfg.chipEraseMs) * 1000;
    return static_cast<uint64_t>(span / kSectorSize) * cfg.sectorEraseMs * 1000;
}

// When the running operation ends: at its modelled time with timing = part
// (it may be noticed later, at the next request), else now.
uint64_t EndUs(const EmuConfig& cfg, const Operation& op)
{
    return cfg.timing == Timing::Part ? op.startUs + op.durationUs : ClockNowUs();
}

void EndFailed(Trace& trace, Controller& c, Operation& op, uint32_t word, const char* how);

// The effect of an operation at its end, and its trace line. A change that
// the backing file cannot take ends the operation as failed.
void Finish(const EmuConfig& cfg, Trace& trace, Controller& c, Operation& op)
{
    op.running = false;
    op.endWord = 0;
    op.count = op.total;
    uint16_t addr = c.cfg->address;
    switch (op.kind) {
    case OpKind::Read:
        TraceState(trace, "read end 0x%04X bytes=%u", addr, op.total);
        break;
    case OpKind::Write:
        if (!FlashProgram(c.flash, op.pos, op.data.data(), op.length)) {
            EndFailed(trace, c, op, kStatusFailed, "not stored");
            break;
        }
        c.result.verdict = FlashHolds(c.flash, op.pos, op.data.data(), op.length) ? 1 : 2;
        c.result.answered = 0;
        c.result.readyUs = EndUs(cfg, op) + ReadDurationUs(*c.cfg, op.length);
        TraceState(trace, "write end 0x%04X result=%u", addr, c.result.verdict);
        break;
    case OpKind::Erase:
        if (!FlashErase(c.flash, op.pos, op.length)) {
            EndFailed(trace, c, op, kStatusFailed, "not stored");
            break;
        }
        TraceState(trace, "erase end 0x%04X", addr);
        break;
    case OpKind::None:
        break;
    }
}

// An operation that ended without its effect: the trace says so, and a write
// still gets the controller's check (of the unchanged flash).
void EndFailed(Trace& trace, Controller& c, Operation& op, uint32_t word, const char* how)
{
    op.running = false;
    op.endWord = word;
    uint16_t addr = c.cfg->address;
    switch (op.kind) {
    case OpKind::Read:
        TraceState(trace, "read end 0x%04X bytes=%u %s", addr, op.count, how);
        break;
    case OpKind::Write:
        c.result.verdict = FlashHolds(c.flash, op.pos, op.data.data(), op.length) ? 1 : 2;
        c.result.answered = 0;
        c.result.readyUs = ClockNowUs();
        TraceState(trace, "write end 0x%04X result=%u %s", addr, c.result.verdict, how);
        break;
    case OpKind::Erase:
        TraceState(trace, "erase end 0x%04X %s", addr, how);
        break;
    case OpKind::None:
        break;
    }
}

// Common start: the operation runs, or ends at once when it takes no time.
void Start(const EmuConfig& cfg, Trace& trace, Controller& c, Operation& op, uint64_t durationUs, bool hang)
{
    op.running = true;
    op.hang = hang;
    op.endWord = 0;
    op.count = 0;
    op.polls = 0;
    op.startUs = ClockNowUs();
    op.durationUs = durationUs;
    if (hang) return;
    bool instant = cfg.timing == Timing::Part ? durationUs < kSynchronousUs : cfg.busyPolls == 0;
    if (instant) Finish(cfg, trace, c, op);
}

// A running operation is dropped.
void Abandon(Trace& trace, Controller& c)
{
    for (Operation* op : {&c.read, &c.write})
        if (op->running) EndFailed(trace, c, *op, kStatusFailed, "aborted");
}

// No operation, verdict or read data, external ROM access off, reads from the
// first byte.
void StartAfresh(Controller& c)
{
    c.extrom = false;
    c.readPos = 0;
    c.read = Operation();
    c.write = Operation();
    c.result = WriteResult();
}

} // namespace

bool OpRunning(const Controller& c) { return c.read.running || c.write.running; }

void OpStartRead(const EmuConfig& cfg, Trace& trace, Controller& c, uint32_t offset, uint32_t length, bool hang,
                 uint32_t shortBy)
{
    Operation& op = c.read;
    op = Operation();
    op.kind = OpKind::Read;
    op.pos = offset != 0 ? offset % c.flash.size : c.readPos;
    op.length = length;
    op.total = shortBy < length ? length - shortBy : 0;
    op.data.resize(length);
    FlashRead(c.flash, op.pos, length, op.data.data());
    c.readPos = static_cast<uint32_t>((static_cast<uint64_t>(op.pos) + length) % c.flash.size);
    TraceState(trace, "read start 0x%04X off=0x%08X len=0x%08X", c.cfg->address, op.pos, length);
    Start(cfg, trace, c, op, ReadDurationUs(*c.cfg, length), hang);
}

void OpStartWrite(const EmuConfig& cfg, Trace& trace, Controller& c, uint32_t offset, const uint8_t* data,
                  uint32_t length, bool hang)
{
    Operation& op = c.write;
    op = Operation();
    op.kind = OpKind::Write;
    op.pos = offset;
    op.length = length;
    op.total = length;
    op.data.assign(data, data + length);
    c.result = WriteResult();
    c.result.wrote = true;
    TraceState(trace, "write start 0x%04X off=0x%08X len=0x%08X", c.cfg->address, offset, length);
    Start(cfg, trace, c, op, WriteDurationUs(*c.cfg, length), hang);
}

void OpStartErase(const EmuConfig& cfg, Trace& trace, Controller& c, uint32_t length, bool hang)
{
    Operation& op = c.write;
    op = Operation();
    op.kind = OpKind::Erase;
    bool whole = length == 0 || length >= c.flash.size;
    op.pos = 0;
    op.length = whole ? c.flash.size : (length + kSectorSize - 1) / kSectorSize * kSectorSize;
    op.total = whole ? c.flash.size : length;
    // The flash no longer holds what the last write left: its check is void.
    c.result = WriteResult();
    TraceState(trace, "erase start 0x%04X len=0x%08X", c.cfg->address, length);
    Start(cfg, trace, c, op, EraseDurationUs(*c.cfg, op.length, whole), hang);
}

uint32_t OpTear(Controller& c, uint32_t at)
{
    Operation& op = c.write;
    const uint32_t done = at < op.length ? at : op.length;
    if (op.kind == OpKind::Erase) FlashErase(c.flash, op.pos, done);
    if (op.kind == OpKind::Write) {
        FlashProgram(c.flash, op.pos, op.data.data(), done);
        if (done < op.length) {
            const uint8_t lowHalf = op.data[done] | 0xF0;
            FlashProgram(c.flash, op.pos + done, &lowHalf, 1);
        }
    }
    op.running = false;
    return op.length;
}

void OpFinishElapsed(const EmuConfig& cfg, Trace& trace, Controller& c)
{
    if (cfg.timing != Timing::Part) return;
    for (Operation* op : {&c.read, &c.write})
        if (op->running && !op->hang && ClockNowUs() - op->startUs >= op->durationUs) Finish(cfg, trace, c, *op);
}

StatusAnswer OpPoll(const EmuConfig& cfg, Trace& trace, Controller& c, Operation& op)
{
    if (op.kind == OpKind::None) return {kStatusDone, 0};
    if (!op.running) return {op.endWord, op.count};
    if (op.hang) {
        ++op.polls;
        op.count = static_cast<uint32_t>(static_cast<uint64_t>(op.total) * op.polls / (op.polls + 1ull));
        return {kStatusRunning, op.count};
    }
    if (cfg.timing == Timing::Part) {
        // OpFinishElapsed has ended it if its time is over.
        uint64_t elapsed = ClockNowUs() - op.startUs;
        op.count = static_cast<uint32_t>(static_cast<uint64_t>(op.total) * elapsed / op.durationUs);
        return {kStatusRunning, op.count};
    }
    if (op.polls < cfg.busyPolls) {
        ++op.polls;
        op.count = static_cast<uint32_t>(static_cast<uint64_t>(op.total) * op.polls / (cfg.busyPolls + 1ull));
        return {kStatusRunning, op.count};
    }
    Finish(cfg, trace, c, op);
    return {kStatusDone, op.count};
}

void OpFail(Trace& trace, Controller& c, Operation& op, uint32_t word)
{
    if (op.running) EndFailed(trace, c, op, word, "failed");
}

void OpOpenController(Trace& trace, Controller& c)
{
    c.open = true;
    StartAfresh(c);
    TraceState(trace, "open 0x%04X", c.cfg->address);
}

void OpCloseController(Trace& trace, Controller& c)
{
    Abandon(trace, c);
    c.open = false;
    c.extrom = false;
    TraceState(trace, "close 0x%04X", c.cfg->address);
}

void OpResetController(Trace& trace, Controller& c)
{
    Abandon(trace, c);
    StartAfresh(c);
    TraceState(trace, "reset 0x%04X", c.cfg->address);
}

uint32_t OpWriteResult(const EmuConfig& cfg, Controller& c)
{
    if (!c.result.wrote || c.write.running || c.result.verdict == 0) return 0;
    if (c.result.overridden) return c.result.code;
    if (c.result.answered < cfg.resultDelay) {
        ++c.result.answered;
        return 0;
    }
    if (cfg.timing == Timing::Part && ClockNowUs() < c.result.readyUs) return 0;
    return c.result.verdict;
}

} // namespace emu

