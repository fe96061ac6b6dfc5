#include "driver.h"

#include "handlers.h"
#include "ops.h"
#include "power_cut.h"
#include "probe.h"
#include "trace.h"

#include <errno.h>
#include <signal.h>

#include <cstring>

namespace emu {

namespace {

// What a request carries in and out.
enum class In { FindHeader, AddressWord, Srom, SromWithData };
enum class Out { None, FindEntries, Record, ReadData };

// The record fields a request does not use, which a client sends as 0.
enum class Unused { None, Offset, All }; // All: Offset, Length, Attribute and Parameter

struct Shape {
    Request request;
    In in;
    Out out;
    bool flash;    // starts a flash operation: strict mode wants external ROM access on
    bool waits;    // strict mode wants no operation running: a start, or access switched on
    Unused unused; // strict mode wants these fields 0
    Handler handler;
};

// One row per request, in the order of the Request enumeration.
constexpr Shape kShapes[REQ_COUNT] = {
    {REQ_FIND_DEVICE, In::FindHeader, Out::FindEntries, false, false, Unused::None, HandleFindDevice},
    {REQ_OPEN_DEVICE, In::AddressWord, Out::None, false, false, Unused::None, HandleOpenDevice},
    {REQ_CLOSE_DEVICE, In::AddressWord, Out::None, false, false, Unused::None, HandleCloseDevice},
    {REQ_RESET_DEVICE, In::AddressWord, Out::None, false, false, Unused::None, HandleResetDevice},
    {REQ_READ_SROM, In::Srom, Out::None, true, true, Unused::None, HandleReadSrom},
    {REQ_READ_STATUS, In::Srom, Out::Record, false, false, Unused::None, HandleReadStatus},
    {REQ_READ_DATA, In::Srom, Out::ReadData, false, false, Unused::Offset, HandleReadData},
    {REQ_WRITE_SROM, In::SromWithData, Out::None, true, true, Unused::None, HandleWriteSrom},
    {REQ_ERASE_SROM, In::Srom, Out::None, true, true, Unused::Offset, HandleEraseSrom},
    {REQ_WRITE_STATUS, In::Srom, Out::Record, false, false, Unused::None, HandleWriteStatus},
    {REQ_GET_SROM_ID, In::Srom, Out::Record, false, false, Unused::All, HandleGetSromId},
    {REQ_SET_SROM_ID, In::Srom, Out::None, false, false, Unused::Offset, HandleSetSromId},
    {REQ_EXTROM_ENABLE, In::Srom, Out::None, false, true, Unused::All, HandleExtromEnable},
    {REQ_EXTROM_DISABLE, In::Srom, Out::None, false, false, Unused::All, HandleExtromDisable},
    {REQ_WRITE_RESULT, In::Srom, Out::Record, false, false, Unused::All, HandleWriteResult},
};
static_assert(sizeof kShapes / sizeof kShapes[0] == REQ_COUNT, "one shape per request");

bool IsSrom(const Shape& shape) { return shape.in == In::Srom || shape.in == In::SromWithData; }

// The request fields for the trace: what the record says, when it can be read.
std::string Fields(const Shape& shape, const Call& call, bool readable)
{
    const char* name = kRequests[shape.request].name;
    if (!readable) return Format("%s in=%u out=%u", name, call.inSize, call.outSize);
    switch (shape.in) {
    case In::FindHeader: {
        FindHeader h = LoadRecord<FindHeader>(call.record);
        return Format("%s vendor=0x%04X device=0x%04X max=%u in=%u out=%u", name, h.VendorID, h.DeviceID,
                      h.MaxCount, call.inSize, call.outSize);
    }
    case In::AddressWord:
        return Format("%s addr=0x%04X in=%u out=%u", name, call.devAddr, call.inSize, call.outSize);
    case In::Srom:
    case In::SromWithData:
        break;
    }
    return Format("%s addr=0x%04X off=0x%08X len=0x%08X attr=0x%08X param=0x%08X in=%u out=%u", name,
                  call.devAddr, call.offset, call.length, call.attribute, call.parameter, call.inSize,
                  call.outSize);
}

// The size of the record at the start of InBuffer that the request needs.
uint32_t RecordSize(In in)
{
    switch (in) {
    case In::FindHeader: return kFindHeaderSize;
    case In::AddressWord: return kAddressWordSize;
    case In::Srom:
    case In::SromWithData: return kSromRequestSize;
    }
    return 0;
}

// What ioctl returns for a buffer that the process cannot reach: -1 with
// EFAULT, as the kernel's copy from or to such memory fails.
constexpr int kFault = -1;

// A request that breaks the protocol: the violation and the answer.
struct Breach {
    std::string text; // empty: the request keeps to the protocol
    int result = kErrInvalidParameter;
};

// Checks InBuffer and InSize, and copies the record. readable: the record
// could be read.
Breach CheckIn(const Session& s, const Shape& shape, Call& call, bool& readable)
{
    readable = false;
    const char* name = kRequests[shape.request].name;
    uint32_t need = RecordSize(shape.in);
    auto unreadable = [&] { return Breach{Format("%s InBuffer cannot be read (%u bytes)", name, call.inSize), kFault}; };
    if (!call.in) return {Format("%s with a null InBuffer", name)};
    if (call.inSize < need) return {Format("%s InSize %u, expected %u", name, call.inSize, need)};
    if (!ProbeReadable(s.probe, call.in, need)) return unreadable();
    std::memcpy(call.record, call.in, need);
    readable = true;
    if (shape.in == In::AddressWord) {
        call.devAddr = LoadRecord<uint32_t>(call.record);
    } else if (shape.in != In::FindHeader) {
        SromHeader h = LoadRecord<SromHeader>(call.record);
        call.devAddr = h.DevAddr;
        call.offset = h.Offset;
        call.length = h.Length;
        call.attribute = h.Attribute;
        call.parameter = h.Parameter;
    }
    uint64_t expected = need;
    if (shape.in == In::SromWithData) expected = static_cast<uint64_t>(kSromRequestSize) + call.length;
    if (call.inSize != expected)
        return {Format("%s InSize %u, expected %llu", name, call.inSize, static_cast<unsigned long long>(expected))};
    if (!ProbeReadable(s.probe, call.in + need, call.inSize - need)) return unreadable(); // the data of a write
    if (shape.request == REQ_READ_SROM && call.length > kMaxReadLength)
        return {Format("READ_SROM len=0x%08X above 0x%08X", call.length, kMaxReadLength)};
    return {};
}

// Checks OutBuffer and OutSize against what the request answers.
Breach CheckOut(const Session& s, const Shape& shape, const Call& call)
{
    const char* name = kRequests[shape.request].name;
    const uint32_t maxCount = LoadRecord<FindHeader>(call.record).MaxCount;
    uint64_t expected = 0;
    switch (shape.out) {
    case Out::None: expected = 0; break;
    case Out::FindEntries:
        expected = kFindHeaderSize + static_cast<uint64_t>(kEntrySize) * maxCount;
        break;
    case Out::Record: expected = kSromRequestSize; break;
    case Out::ReadData: expected = call.length; break;
    }
    if (call.outSize != expected) {
        if (shape.out == Out::FindEntries)
            return {Format("%s OutSize %u does not match MaxCount %u (expected %llu)", name, call.outSize,
                           maxCount, static_cast<unsigned long long>(expected))};
        return {Format("%s OutSize %u, expected %llu", name, call.outSize,
                       static_cast<unsigned long long>(expected))};
    }
    if (expected > 0 && !call.out) return {Format("%s with a null OutBuffer", name)};
    if (!ProbeWritable(s.probe, call.out, call.outSize))
        return {Format("%s OutBuffer cannot be written (%u bytes)", name, call.outSize), kFault};
    return {};
}

// A serial ROM request must name the open controller.
Breach CheckNamed(Session& s, const Shape& shape, Call& call)
{
    if (!IsSrom(shape)) return {};
    const char* name = kRequests[shape.request].name;
    Controller* open = BusOpenController(s.bus);
    call.controller = open;
    if (open && open->cfg->address == call.devAddr) return {};
    if (open)
        return {Format("%s names controller 0x%04X, but 0x%04X is open", name, call.devAddr, open->cfg->address),
                kErrNotOpen};
    return {Format("%s names controller 0x%04X, but no controller is open", name, call.devAddr), kErrNotOpen};
}

// A write has data to program, all of it inside the part from its Offset:
// the part's addresses do not wrap round for a write.
Breach CheckFits(const Shape& shape, const Call& call)
{
    if (shape.request != REQ_WRITE_SROM) return {};
    if (call.length == 0) return {"WRITE_SROM len=0x00000000: no data to write"};
    const uint32_t size = call.controller->flash.size;
    if (static_cast<uint64_t>(call.offset) + call.length <= size) return {};
    return {Format("WRITE_SROM off=0x%08X len=0x%08X past the end of the 0x%08X-byte part", call.offset,
                   call.length, size)};
}

// With strict = on, what xhc410(4) asks of a client; each
// breach is answered, as every breach without an error number of its own,
// as an invalid parameter:
// - the fields a request does not use are 0;
// - a read, write or erase of the flash only while the named controller's
//   external ROM access is on: switched on since the open, and not off,
//   reset or closed since;
// - a read, write or erase started, or access switched on, only once the
//   controller's last operation has ended.
Breach CheckStrict(Session& s, const Shape& shape, Call& call)
{
    if (!s.config.strict) return {};
    const char* name = kRequests[shape.request].name;
    const struct {
        const char* key;
        uint32_t value;
        bool unused;
    } fields[] = {
        {"off", call.offset, shape.unused != Unused::None},
        {"len", call.length, shape.unused == Unused::All},
        {"attr", call.attribute, shape.unused == Unused::All},
        {"param", call.parameter, shape.unused == Unused::All},
    };
    for (const auto& field : fields)
        if (field.unused && field.value != 0)
            return {Format("%s %s=0x%08X in a field it does not use, which must be 0", name, field.key, field.value)};
    if (!call.controller) return {}; // not a serial ROM request: no controller named
    Controller& c = *call.controller;
    if (shape.flash && !c.extrom)
        return {Format("%s while external ROM access is off on controller 0x%04X", name, call.devAddr)};
    if (shape.waits) {
        OpFinishElapsed(s.config, s.trace, c); // an operation whose time is over has ended
        if (OpRunning(c)) return {Format("%s while an operation runs on controller 0x%04X", name, call.devAddr)};
    }
    return {};
}

// The checks on the state the request finds: the controller it names, that a
// write fits its part, and under strict mode what the client must keep to.
Breach CheckState(Session& s, const Shape& shape, Call& call)
{
    Breach breach = CheckNamed(s, shape, call);
    if (breach.text.empty()) breach = CheckFits(shape, call);
    if (breach.text.empty()) breach = CheckStrict(s, shape, call);
    return breach;
}

// Finds the request for a code; for a code that is not one of ours, says why.
Request Identify(uint32_t code, std::string& why)
{
    for (const RequestEntry& r : kRequests)
        if (code == IoctlCode(r.number)) return r.request;
    if (CodeType(code) == kIoctlType)
        for (const RequestEntry& r : kRequests)
            if (CodeNumber(code) == r.number) {
                why = Format("request code 0x%08X: %s carries size %u and direction %u, expected 0x%08X", code,
                             r.name, CodeSize(code), CodeDir(code), IoctlCode(r.number));
                return REQ_UNKNOWN;
            }
    why = Format("unknown request code 0x%08X", code);
    return REQ_UNKNOWN;
}

// What ioctl returns for a refusal fault: its error number, or -1 (with EIO,
// as Answer sets it) for 0 or below.
int Refusal(long long value) { return value > 0 ? static_cast<int>(value) : -1; }

// A code that is not one of ours: ENOTTY. The packet is read only when the
// code declares our packet's size: any other layout may be shorter than ours.
int RefuseUnknown(Session& s, uint32_t code, const void* packet, const std::string& why)
{
    std::string sizes;
    if (packet && CodeType(code) == kIoctlType && CodeSize(code) == kPacketSize &&
        ProbeReadable(s.probe, packet, kPacketSize)) {
        const Packet k = LoadRecord<Packet>(packet);
        sizes = Format(" in=%u out=%u", k.InSize, k.OutSize);
    }
    TraceViolation(s.trace, "%s", why.c_str());
    TraceRequestEnd(s.trace, Format("UNKNOWN code=0x%08X%s -> err=-1", code, sizes.c_str()));
    errno = ENOTTY;
    return -1;
}

// A packet that cannot be used: EFAULT, with nothing of it read.
int RefusePacket(Trace& trace, Request request, const char* why)
{
    const char* name = kRequests[request].name;
    TraceViolation(trace, "%s %s", name, why);
    TraceRequestEnd(trace, Format("%s -> err=-1", name));
    errno = EFAULT;
    return -1;
}

uint8_t* BytesReturnedOf(void* packet) { return static_cast<uint8_t*>(packet) + offsetof(Packet, BytesReturned); }

// The call as the envelope gives it.
Call ReadCall(Session& s, Request request, const void* packet)
{
    const Packet k = LoadRecord<Packet>(packet);
    Call call;
    call.session = &s;
    call.request = request;
    call.in = static_cast<uint8_t*>(k.InBuffer);
    call.inSize = k.InSize;
    call.out = static_cast<uint8_t*>(k.OutBuffer);
    call.outSize = k.OutSize;
    return call;
}

// A breach is traced; returns what the request answers (0 without one).
int Report(Session& s, const Breach& breach)
{
    if (breach.text.empty()) return 0;
    TraceViolation(s.trace, "%s", breach.text.c_str());
    return breach.result;
}

// The protocol checks: the buffers and sizes, and for a serial ROM request
// the state it finds. Returns 0, or the answer to a violation, which is
// traced. readable: the record could be read.
int CheckCall(Session& s, const Shape& shape, Call& call, bool& readable)
{
    Breach breach = CheckIn(s, shape, call, readable);
    if (breach.text.empty()) breach = CheckOut(s, shape, call);
    if (breach.text.empty()) breach = CheckState(s, shape, call);
    return Report(s, breach);
}

// Whether a signal raised now interrupts an interruptible wait of the
// driver, as the kernel decides: it is delivered at once (not blocked in the
// thread's mask) to a handler function installed without SA_RESTART. Blocked,
// ignored or left to its default action, it does not; with SA_RESTART the
// kernel restarts the wait, which is then as if uninterrupted.
bool Interrupts(int signal)
{
    struct sigaction action;
    sigset_t blocked;
    if (sigaction(signal, nullptr, &action) != 0 || sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0) return false;
    if (sigismember(&blocked, signal) == 1) return false;
    if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) return false;
    return (action.sa_flags & SA_RESTART) == 0;
}

// A signal fault: the signal is raised before the request is served. The
// process's handler runs now and may use the node itself, so the lines held
// for this request wait meanwhile, what the handler causes is traced as it
// happens, and the request is checked again against the state the handler
// left. Returns false when the handler closed the node: no session is left to
// serve the request.
bool RaiseSignal(Session& s, int signal)
{
    const uint64_t serial = s.serial;
    std::string held;
    held.swap(s.trace.held);
    s.trace.holding = false;
    raise(signal);
    Session* now = SessionCurrent();
    if (!now || now->serial != serial) return false;
    s.trace.held = held;
    s.trace.holding = true;
    return true;
}

// A call that passed the checks: an operation whose time is over ends, and
// the handler serves it unless a fault refuses it.
int Serve(Session& s, const Shape& shape, Call& call)
{
    if (call.faults.refuse) return Refusal(call.faults.refuse->error);
    if (Controller* open = BusOpenController(s.bus)) OpFinishElapsed(s.config, s.trace, *open);
    return shape.handler(call);
}

// The REQ line, BytesReturned of an accepted call, and what ioctl returns:
// -1 comes with errno err.
int Answer(Trace& trace, const Shape& shape, const Call& call, bool readable, int result, int err, void* packet)
{
    std::string line = Fields(shape, call, readable);
    if (result == 0) {
        line += " -> ok";
        if (!call.answer.empty()) line += " " + call.answer;
        StoreRecord(BytesReturnedOf(packet), call.bytesReturned);
    } else {
        line += Format(" -> err=%d", result);
    }
    TraceRequestEnd(trace, line);
    if (result == -1) errno = err;
    return result;
}

} // namespace

int DriverIoctl(Session& s, unsigned long requestCode, void* packet)
{
    // The kernel passes a driver the code as an unsigned int: bits above 31
    // (a code sign-extended from an int) never reach it.
    uint32_t code = static_cast<uint32_t>(requestCode);
    TraceRequestBegin(s.trace);

    std::string why;
    Request request = Identify(code, why);
    if (request == REQ_UNKNOWN) return RefuseUnknown(s, code, packet, why);
    // Nothing of the packet is touched before it is known to be there.
    if (!packet) return RefusePacket(s.trace, request, "with a null packet");
    if (!ProbeReadable(s.probe, packet, kPacketSize) || !ProbeWritable(s.probe, BytesReturnedOf(packet), 4))
        return RefusePacket(s.trace, request, "with a packet that the process cannot read and write");

    const Shape& shape = kShapes[request];
    Call call = ReadCall(s, request, packet);
    bool readable = false;
    int result = CheckCall(s, shape, call, readable);
    // -1 is a buffer the process cannot reach, a refusal of 0 or below or an
    // interrupted wait.
    int err = result == kFault ? EFAULT : EIO;
    if (result == 0) {
        call.faults = FaultsMatch(s.faults, s.trace, s.config, request, shape.in != In::FindHeader, call.devAddr);
        // A power cut as the request arrives: it is never served nor answered.
        if (const FaultConfig* cut = call.faults.powerCut; cut && !cut->hasOffset)
            PowerCut(s, Format("fault power_cut %s call=%u", kRequests[request].name, FiredCall(call.faults, cut)));
        if (const FaultConfig* signal = call.faults.signal) {
            const bool interrupts = signal->interrupt && Interrupts(signal->signal);
            if (!RaiseSignal(s, signal->signal)) {
                errno = EBADF;
                return -1;
            }
            if (interrupts) {
                // The request has not been served: none of its faults takes effect.
                TraceState(s.trace, "interrupted %s signal=%d", kRequests[request].name, signal->signal);
                return Answer(s.trace, shape, call, readable, -1, EINTR, packet);
            }
            result = Report(s, CheckState(s, shape, call));
        }
    }
    if (result == 0) {
        FaultsApply(s.trace, call.faults, request);
        result = Serve(s, shape, call);
    }
    return Answer(s.trace, shape, call, readable, result, err, packet);
}

} // namespace emu
