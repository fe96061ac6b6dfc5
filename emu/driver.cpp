#include "driver.h"

#include "handlers.h"
#include "ops.h"
#include "trace.h"

#include <errno.h>

#include <cstring>

namespace emu {

namespace {

// What a request carries in and out.
enum class In { FindHeader, AddressWord, Srom, SromWithData };
enum class Out { None, FindEntries, Record, ReadData };

struct Shape {
    Request request;
    In in;
    Out out;
    Handler handler;
};

// One row per request, in the order of the Request enumeration.
constexpr Shape kShapes[REQ_COUNT] = {
    {REQ_FIND_DEVICE, In::FindHeader, Out::FindEntries, HandleFindDevice},
    {REQ_OPEN_DEVICE, In::AddressWord, Out::None, HandleOpenDevice},
    {REQ_CLOSE_DEVICE, In::AddressWord, Out::None, HandleCloseDevice},
    {REQ_RESET_DEVICE, In::AddressWord, Out::None, HandleResetDevice},
    {REQ_READ_SROM, In::Srom, Out::None, HandleReadSrom},
    {REQ_READ_STATUS, In::Srom, Out::Record, HandleReadStatus},
    {REQ_READ_DATA, In::Srom, Out::ReadData, HandleReadData},
    {REQ_WRITE_SROM, In::SromWithData, Out::None, HandleWriteSrom},
    {REQ_ERASE_SROM, In::Srom, Out::None, HandleEraseSrom},
    {REQ_WRITE_STATUS, In::Srom, Out::Record, HandleWriteStatus},
    {REQ_GET_SROM_ID, In::Srom, Out::Record, HandleGetSromId},
    {REQ_SET_SROM_ID, In::Srom, Out::None, HandleSetSromId},
    {REQ_EXTROM_ENABLE, In::Srom, Out::None, HandleExtromEnable},
    {REQ_EXTROM_DISABLE, In::Srom, Out::None, HandleExtromDisable},
    {REQ_WRITE_RESULT, In::Srom, Out::Record, HandleWriteResult},
};
static_assert(sizeof kShapes / sizeof kShapes[0] == REQ_COUNT, "one shape per request");

bool IsSrom(const Shape& shape) { return shape.in == In::Srom || shape.in == In::SromWithData; }

// The envelope's buffers and sizes.
struct Buffers {
    uint8_t* in;
    uint32_t inSize;
    uint8_t* out;
    uint32_t outSize;
};

Buffers ReadPacket(const void* packet)
{
    Packet p = LoadRecord<Packet>(packet);
    return {static_cast<uint8_t*>(p.InBuffer), p.InSize, static_cast<uint8_t*>(p.OutBuffer), p.OutSize};
}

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

// Checks InBuffer and InSize, and copies the record. Returns a violation
// text, or an empty string when the input fits.
std::string CheckIn(const Shape& shape, Call& call, bool& readable)
{
    readable = false;
    const char* name = kRequests[shape.request].name;
    uint32_t need = RecordSize(shape.in);
    if (!call.in) return Format("%s with a null InBuffer", name);
    if (call.inSize < need) return Format("%s InSize %u, expected %u", name, call.inSize, need);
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
        return Format("%s InSize %u, expected %llu", name, call.inSize, static_cast<unsigned long long>(expected));
    return "";
}

// Checks OutBuffer and OutSize against what the request answers.
std::string CheckOut(const Shape& shape, const Call& call)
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
            return Format("%s OutSize %u does not match MaxCount %u (expected %llu)", name, call.outSize,
                          maxCount, static_cast<unsigned long long>(expected));
        return Format("%s OutSize %u, expected %llu", name, call.outSize, static_cast<unsigned long long>(expected));
    }
    if (expected > 0 && !call.out) return Format("%s with a null OutBuffer", name);
    return "";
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

int Refusal(long long value)
{
    if (value > 0) return static_cast<int>(value);
    errno = EIO;
    return -1;
}

// A code that is not one of ours: ENOTTY. The packet is read only when the
// code declares our packet's size: any other layout may be shorter than ours.
int RefuseUnknown(Trace& trace, uint32_t code, const void* packet, const std::string& why)
{
    std::string sizes;
    if (packet && CodeType(code) == kIoctlType && CodeSize(code) == kPacketSize) {
        Buffers k = ReadPacket(packet);
        sizes = Format(" in=%u out=%u", k.inSize, k.outSize);
    }
    TraceViolation(trace, "%s", why.c_str());
    TraceRequestEnd(trace, Format("UNKNOWN code=0x%08X%s -> err=-1", code, sizes.c_str()));
    errno = ENOTTY;
    return -1;
}

int RefuseNullPacket(Trace& trace, Request request)
{
    const char* name = kRequests[request].name;
    TraceViolation(trace, "%s with a null packet", name);
    TraceRequestEnd(trace, Format("%s -> err=-1", name));
    errno = EFAULT;
    return -1;
}

// The call as the envelope gives it.
Call ReadCall(Session& s, Request request, const void* packet)
{
    Buffers k = ReadPacket(packet);
    Call call;
    call.session = &s;
    call.request = request;
    call.in = k.in;
    call.inSize = k.inSize;
    call.out = k.out;
    call.outSize = k.outSize;
    return call;
}

// The protocol checks: the buffers and sizes, and for a serial ROM request
// that it names the open controller. Returns 0, or the driver error of a
// violation, which is traced. readable: the record could be read.
int CheckCall(Session& s, const Shape& shape, Call& call, bool& readable)
{
    const char* name = kRequests[shape.request].name;
    int result = 0;
    std::string violation = CheckIn(shape, call, readable);
    if (violation.empty()) violation = CheckOut(shape, call);
    if (!violation.empty()) {
        result = kErrInvalidParameter;
    } else if (IsSrom(shape)) {
        Controller* open = BusOpenController(s.bus);
        if (!open || open->cfg->address != call.devAddr) {
            violation = open ? Format("%s names controller 0x%04X, but 0x%04X is open", name, call.devAddr,
                                      open->cfg->address)
                             : Format("%s names controller 0x%04X, but no controller is open", name, call.devAddr);
            result = kErrNotOpen;
        }
        call.controller = open;
    }
    if (!violation.empty()) TraceViolation(s.trace, "%s", violation.c_str());
    return result;
}

// A call that passed the checks: its faults fire, an operation whose time is
// over ends, and the handler serves it unless a fault refuses it.
int Serve(Session& s, const Shape& shape, Call& call)
{
    bool named = shape.in != In::FindHeader;
    call.faults = FaultsMatch(s.faults, s.trace, s.config, shape.request, named, call.devAddr);
    if (call.faults.refuse) return Refusal(call.faults.refuse->error);
    if (Controller* open = BusOpenController(s.bus)) OpFinishElapsed(s.config, s.trace, *open);
    return shape.handler(call);
}

// The REQ line, BytesReturned of an accepted call, and what ioctl returns.
int Answer(Trace& trace, const Shape& shape, const Call& call, bool readable, int result, void* packet)
{
    std::string line = Fields(shape, call, readable);
    if (result == 0) {
        line += " -> ok";
        if (!call.answer.empty()) line += " " + call.answer;
        StoreRecord(static_cast<uint8_t*>(packet) + offsetof(Packet, BytesReturned), call.bytesReturned);
    } else {
        line += Format(" -> err=%d", result);
    }
    TraceRequestEnd(trace, line);
    if (result == -1) errno = EIO;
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
    if (request == REQ_UNKNOWN) return RefuseUnknown(s.trace, code, packet, why);
    if (!packet) return RefuseNullPacket(s.trace, request);

    const Shape& shape = kShapes[request];
    Call call = ReadCall(s, request, packet);
    bool readable = false;
    int result = CheckCall(s, shape, call, readable);
    if (result == 0) result = Serve(s, shape, call);
    return Answer(s.trace, shape, call, readable, result, packet);
}

} // namespace emu
