#include "handlers.h"

#include "ops.h"
#include "power_cut.h"

#include <cstring>

namespace emu {

namespace {

// Answers into the 23-byte record: the request as sent, with the Attribute and
// Parameter of the answer.
void AnswerRecord(Call& call, uint32_t attribute, uint32_t parameter)
{
    uint8_t answer[kSromRequestSize];
    std::memcpy(answer, call.record, sizeof answer);
    SromHeader h = LoadRecord<SromHeader>(answer);
    h.Attribute = attribute;
    h.Parameter = parameter;
    StoreRecord(answer, h);
    std::memmove(call.out, answer, sizeof answer);
    call.bytesReturned = kSromRequestSize;
}

// A status request on one operation, with a status fault applied: a word whose
// lower half is 0 ends a running operation there, as failed.
int AnswerStatus(Call& call, Operation& op)
{
    Session& s = *call.session;
    Controller& c = *call.controller;
    StatusAnswer a;
    const FaultConfig* fault = call.faults.status;
    if (fault && (fault->word & 0xFFFF) == 0 && op.running) {
        OpFail(s.trace, c, op, fault->word);
        a = {fault->word, op.count};
    } else {
        a = OpPoll(s.config, s.trace, c, op);
        if (fault) a.word = fault->word;
    }
    AnswerRecord(call, a.word, a.count);
    call.answer = Format("word=0x%08X count=%u", a.word, a.count);
    return 0;
}

// A power cut of the call comes inside the erase or write it has just started,
// at the fault's offset of it (see OpTear).
[[noreturn]] void CutInside(Call& call, const FaultConfig& cut)
{
    const uint32_t span = OpTear(*call.controller, cut.offset);
    PowerCut(*call.session, Format("fault power_cut %s call=%u offset=0x%08X len=0x%08X", kRequests[call.request].name,
                                   FiredCall(call.faults, &cut), cut.offset, span));
}

} // namespace

// The controllers of the variant asked for that the bus lists now, in bus
// order, as many entries as there is room for; a count fault answers its own
// number, with at most that many entries.
int HandleFindDevice(Call& call)
{
    Bus& bus = call.session->bus;
    uint32_t callNo = ++bus.findCalls;
    FindHeader header = LoadRecord<FindHeader>(call.record);
    const FaultConfig* count = call.faults.count;
    const uint32_t room = count && count->found < header.MaxCount ? count->found : header.MaxCount;
    uint32_t present = 0, entries = 0;
    for (const Controller& c : bus.controllers) {
        if (!BusListed(c, callNo) || c.cfg->vendor != header.VendorID || c.cfg->device != header.DeviceID)
            continue;
        ++present;
        if (entries >= room) continue;
        const FindEntry entry = {c.cfg->address, c.cfg->vendor, c.cfg->device, c.cfg->revision, {0, 0, 0}};
        StoreRecord(call.out + kFindHeaderSize + kEntrySize * entries, entry);
        ++entries;
    }
    header.FoundCount = count ? count->found : present;
    StoreRecord(call.out, header);
    call.bytesReturned = static_cast<uint32_t>(kFindHeaderSize + kEntrySize * entries);
    call.answer = Format("found=%u entries=%u returned=%u", header.FoundCount, entries, call.bytesReturned);
    return 0;
}

int HandleOpenDevice(Call& call)
{
    Bus& bus = call.session->bus;
    if (BusOpenController(bus)) return kErrAlreadyOpen;
    Controller* c = BusFind(bus, call.devAddr);
    if (!c || !BusPresent(bus, *c)) return kErrNotFound;
    OpOpenController(call.session->trace, *c);
    return 0;
}

int HandleCloseDevice(Call& call)
{
    Controller* c = BusOpenController(call.session->bus);
    if (!c || c->cfg->address != call.devAddr) return kErrNotOpen;
    OpCloseController(call.session->trace, *c);
    return 0;
}

int HandleResetDevice(Call& call)
{
    Controller* c = BusOpenController(call.session->bus);
    if (!c || c->cfg->address != call.devAddr) return kErrNotOpen;
    OpResetController(call.session->trace, *c);
    return 0;
}

int HandleReadSrom(Call& call)
{
    Controller& c = *call.controller;
    if (OpRunning(c)) return kErrBusy;
    uint32_t shortBy = call.faults.shortRead ? call.faults.shortRead->bytes : 0;
    OpStartRead(call.session->config, call.session->trace, c, call.offset, call.length, call.faults.hang != nullptr,
                shortBy);
    return 0;
}

int HandleReadStatus(Call& call) { return AnswerStatus(call, call.controller->read); }

int HandleReadData(Call& call)
{
    const Operation& op = call.controller->read;
    if (op.kind != OpKind::Read || op.running || op.endWord != 0) return kErrNotReady;
    uint32_t n = op.total < call.outSize ? op.total : call.outSize;
    if (n > 0) std::memcpy(call.out, op.data.data(), n);
    call.bytesReturned = n;
    call.answer = Format("returned=%u", n);
    return 0;
}

int HandleWriteSrom(Call& call)
{
    Controller& c = *call.controller;
    if (OpRunning(c)) return kErrBusy;
    // An operation that the power fails inside must not end before that: it
    // starts as one that never ends.
    const FaultConfig* cut = call.faults.powerCut;
    OpStartWrite(call.session->config, call.session->trace, c, call.offset, call.in + sizeof(SromHeader),
                 call.length, call.faults.hang != nullptr || cut != nullptr);
    if (cut) CutInside(call, *cut);
    if (call.faults.result) {
        c.result.overridden = true;
        c.result.code = call.faults.result->code;
    }
    return 0;
}

int HandleEraseSrom(Call& call)
{
    Controller& c = *call.controller;
    if (OpRunning(c)) return kErrBusy;
    const FaultConfig* cut = call.faults.powerCut; // as for a write
    OpStartErase(call.session->config, call.session->trace, c, call.length,
                 call.faults.hang != nullptr || cut != nullptr);
    if (cut) CutInside(call, *cut);
    return 0;
}

int HandleWriteStatus(Call& call) { return AnswerStatus(call, call.controller->write); }

int HandleGetSromId(Call& call)
{
    const ControllerConfig& cfg = *call.controller->cfg;
    if (!cfg.identifies) return kErrNoIdentity;
    AnswerRecord(call, call.attribute, cfg.flashId);
    call.answer = Format("id=0x%08X", cfg.flashId);
    return 0;
}

int HandleSetSromId(Call& call)
{
    Controller& c = *call.controller;
    c.sromSize = call.length;
    c.sromAttribute = call.attribute;
    c.sromParameter = call.parameter;
    TraceState(call.session->trace, "srom set 0x%04X size=0x%08X attr=0x%08X param=0x%08X", c.cfg->address,
               call.length, call.attribute, call.parameter);
    return 0;
}

// Access is not handed over while a read, write or erase runs: the read
// position must not move under a running read.
int HandleExtromEnable(Call& call)
{
    Controller& c = *call.controller;
    if (OpRunning(c)) return kErrBusy;
    c.extrom = true;
    c.readPos = 0;
    TraceState(call.session->trace, "extrom on 0x%04X", c.cfg->address);
    return 0;
}

int HandleExtromDisable(Call& call)
{
    Controller& c = *call.controller;
    c.extrom = false;
    TraceState(call.session->trace, "extrom off 0x%04X", c.cfg->address);
    return 0;
}

int HandleWriteResult(Call& call)
{
    uint32_t code = OpWriteResult(call.session->config, *call.controller);
    AnswerRecord(call, call.attribute, code);
    call.answer = Format("code=%u", code);
    return 0;
}

} // namespace emu
