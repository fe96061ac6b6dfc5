// The driver target's model of the library and the front end: each entry
// point's requests taken from the stand-in's log in order and checked (code,
// sizes, bytes and buffers), the answers made into statuses, counts and state
// as the library makes them.
#include "driver_model.h"

#include <errno.h>

#include "channel.h"
#include "command_line.h"
#include "exit_codes.h"
#include "fuzz_util.h"
#include "run_guard.h"
#include "srom_catalog.h"

namespace driver_fuzz {

namespace {

// Stands for a buffer of the library's own (the stored configuration walk's
// word), whose address the model does not know.
uint8_t g_libraryBuffer[4];

// Driver error numbers into library statuses, as the status table gives them.
int Translate(uint32_t number)
{
    // Request passes a failed call's return value here, not errno, so a return of -1 arrives as
    // 4294967295 and falls through to the final -1.
    switch (number) {
    case 0: return 0;
    case 1117: case 1: case 1450: return -1;
    case 6: return -12;
    case 22: return -17;
    case 87: return -15;
    case 122: return -16;
    case 170: return -14;
    case 35: return -13;
    case 21: return -62;
    case 1169: return -55;
    }
    return -1;
}

// Library statuses into exit codes, as the front end's table gives them.
int ExitCodeOf(int status)
{
    // ModelRun uses this table only for a write that failed to start. Statuses without a row, such
    // as -12, -15 and -31, become -1.
    switch (status) {
    case 0: return 0;
    case -11: return -6;
    case -16: return -2;
    case -17: case -21: case -22: return -5;
    case -41: case -43: case -45: return -7;
    case -42: return -12;
    case -44: return -10;
    case -46: return -11;
    case -51: case -53: case -54: return -15;
    case -55: return -17;
    }
    return -1;
}

} // namespace

// The address is widened to 32 bits, and bytes no field covers stay zero. Request compares the
// whole vector, so those zero bytes are checked too.
std::vector<uint8_t> Record(uint16_t addr, uint32_t offset, uint32_t length, uint32_t attribute, uint32_t parameter)
{
    std::vector<uint8_t> r(kRecordSize, 0);
    Put32(&r[kDevAddr], addr);
    Put32(&r[kOffset], offset);
    Put32(&r[kLength], length);
    Put32(&r[kAttribute], attribute);
    Put32(&r[kParameter], parameter);
    return r;
}

Model g_model;

// The reference points into g_log, so it holds only while the log is left alone. The target's
// entry clears the log and sets next to 0 together before each operation.
const RawCall& Model::Take()
{
    FUZZ_CHECK(next < g_log.size()); // the library asked less than the model
    return g_log[next++];
}

// Checks one request and its resends against the log. The expected output buffer takes four forms:
// the input buffer itself (outIsIn), some buffer of the library's own (g_libraryBuffer), exactly
// the caller's pointer, or none at all.
Model::Sent Model::Request(uint32_t code, const std::vector<uint8_t>& in, const void* out, uint32_t outSize,
                            bool outIsIn)
{
    Sent s;
    for (int interruptions = 0;;) {
        const RawCall& c = Take();
        FUZZ_CHECK(c.code == code && c.inSize == in.size() && c.outSize == outSize);
        FUZZ_CHECK(c.request == in);
        if (outIsIn) FUZZ_CHECK(c.out == c.in);
        else if (out == g_libraryBuffer) FUZZ_CHECK(c.out != nullptr && c.out != c.in);
        else if (out) FUZZ_CHECK(c.out == out);
        else FUZZ_CHECK(c.out == nullptr);
        // The flag is only ever raised here, so a signal during an attempt that is then sent again
        // still counts for the polls that follow.
        if (c.stop) stop = true;
        s.call = &c;
        // The first 100 EINTR answers lead to a resend, each taking its own log entry. The 101st
        // is final: the request counts as refused, with status -1.
        if (c.ret == -1 && c.err == EINTR && ++interruptions <= 100) {
            // Sent again: the same envelope, the same bytes.
            FUZZ_CHECK(next < g_log.size() && g_log[next].packet == c.packet && g_log[next].in == c.in);
            continue;
        }
        s.accepted = c.ret == 0;
        s.status = s.accepted ? 0 : Translate(static_cast<uint32_t>(c.ret));
        // The channel keeps what a failed call returned, not errno.
        if (!s.accepted) lastError = static_cast<uint32_t>(c.ret);
        return s;
    }
}

// With the node closed nothing may reach the driver, so no log entry is taken and lastError keeps
// its value. Callers that want another status for a closed node test nodeOpen themselves and use
// Request.
Model::Sent Model::Send(uint32_t code, const std::vector<uint8_t>& in, const void* out, uint32_t outSize,
                        bool outIsIn)
{
    if (!nodeOpen) {
        Sent s;
        s.status = -31;
        return s;
    }
    return Request(code, in, out, outSize, outIsIn);
}

int Model::Decode(const RawCall& c, bool read, uint32_t* count)
{
    // A nonzero low half means still busy, whatever the high half says: 0xFFF60001 gives 1. With
    // the low half clear, 0xFFF60000 gives -55 for a read and -1 otherwise. The count is stored in
    // all of these cases.
    const uint32_t word = Get32(&c.answer[kAttribute]);
    *count = Get32(&c.answer[kParameter]);
    if (word & 0xFFFF) return 1;
    if (read && word >> 16 == 0xFFF6) return -55;
    return word >> 16 ? -1 : 0;
}

// Asks until an answer is no longer busy. With a limit of 600 and only busy answers there are 600
// requests and 599 pauses, then giveUp. A stop is noticed before a request or before a pause, so
// one arriving during a final answer does not replace that answer's status.
int Model::Poll(uint32_t code, std::vector<uint8_t>& record, bool read, int limit, int giveUp, uint32_t* count)
{
    for (int answers = 0;; ++answers) {
        if (stop) return -70;
        Sent s = Send(code, record, nullptr, kRecordSize, true);
        int status = s.status;
        if (s.accepted) {
            // The answer lands in the request's own buffer, so the next poll sends back what the
            // driver last wrote. The caller also gets the record in that state.
            record = s.call->answer;
            status = Decode(*s.call, read, count);
        }
        // A refused request ends the wait too, and leaves in count what the last busy answer
        // reported.
        if (status != 1) return status;
        if (answers + 1 >= limit) return giveUp;
        if (stop) return -70;
        ++pauses;
    }
}

int Model::Fetched(const Sent& s, uint32_t size, uint32_t* progress, Fetch* fetch)
{
    if (!s.accepted) return s.status;
    // The bytes are in the buffer even when the call claims more than size. So written is set
    // before that test, while delivered stays 0 and progress keeps the poll's count.
    fetch->written = static_cast<uint32_t>(s.call->answer.size());
    if (s.call->bytesReturned > size) return -1;
    *progress = fetch->delivered = s.call->bytesReturned;
    return 0;
}

// Starts a read and, if data is given, waits for it and fetches the bytes; a null data means start
// only. The count is zeroed before the length test, so an overlong read reports 0.
int Model::ReadSrom(uint16_t addr, uint32_t offset, uint32_t length, uint8_t* data, uint32_t* count,
                    Fetch* fetched)
{
    uint32_t progress = 0;
    *fetched = Fetch();
    if (count) *count = 0;
    if (length > 0x40000) return -15;
    std::vector<uint8_t> record = Record(addr, offset, length, srom.attribute, srom.parameter);
    int status = Send(IOCTL_XHC_READ_SROM, record, nullptr, 0).status;
    if (status != 0) return status;
    if (data) {
        status = Poll(IOCTL_XHC_READ_STATUS, record, true, 600, -1, &progress);
        if (status == 0) {
            // The fetch asks for no more than the buffer holds and no more than is ready: for a
            // length of 64, a reported 100 fetches 64 and a reported 10 fetches 10. The rest of
            // the record is the last poll's answer.
            const uint32_t fetch = progress < length ? progress : length;
            Put32(&record[kLength], fetch);
            Put32(&record[kOffset], 0);
            status = Fetched(Send(IOCTL_XHC_READ_DATA, record, data, fetch), fetch, &progress, fetched);
        }
    }
    if (count) *count = progress;
    return status;
}

// Makes a single status request and returns 1 if the read is still busy, leaving the waiting to
// the caller. Unlike ReadSrom it then asks for the full length, whatever progress the status
// reported.
int Model::GetReadData(uint16_t addr, uint32_t length, uint8_t* data, uint32_t* count, Fetch* fetched)
{
    uint32_t progress = 0;
    *fetched = Fetch();
    if (count) *count = 0;
    std::vector<uint8_t> record = Record(addr, 0, length, 0, 0);
    Sent s = Send(IOCTL_XHC_READ_STATUS, record, nullptr, kRecordSize, true);
    int status = s.status;
    if (s.accepted) {
        record = s.call->answer;
        status = Decode(*s.call, true, &progress);
    }
    if (status == 0) {
        Put32(&record[kLength], length);
        Put32(&record[kOffset], 0);
        status = Fetched(Send(IOCTL_XHC_READ_DATA, record, data, length), length, &progress, fetched);
    }
    if (count) *count = progress;
    return status;
}

// The driver's ID goes into the parameter field, with size and attribute 0. A refused request
// leaves info untouched.
int Model::Identify(uint16_t addr, SromInfo* info)
{
    Sent s = Send(IOCTL_XHC_GET_SROM_ID, Record(addr, 0, 0, 0, 0), nullptr, kRecordSize, true);
    if (s.status == 0) *info = {0, 0, Get32(&s.call->answer[kParameter])};
    return s.status;
}

model::WalkResult Model::Walk(uint16_t addr, const _XHC_DEVICE_INFO& start)
{
    auto read = [&] {
        model::WordRead w;
        // The walk is told only of a stop that came during this read. One already set is passed to
        // it separately at the start.
        const bool before = stop;
        Fetch fetched;
        w.status = ReadSrom(addr, 0, 4, g_libraryBuffer, &w.delivered, &fetched);
        // The word holds what the fetch delivered.
        for (uint32_t i = 0; i < 4; ++i) w.word[i] = i < fetched.delivered ? FetchedByte(i) : 0;
        w.stop = stop && !before;
        return w;
    };
    auto identify = [&](_XHC_SROM_INFO* record) {
        SromInfo got;
        const int status = Identify(addr, &got);
        if (status == 0) *record = {got.size, got.attribute, got.parameter};
        return status;
    };
    return model::Walk(start, stop, read, identify);
}

// Looks backwards from the cursor for the latest data fetch the model has taken, so the model must
// have run before the bytes are compared. The index must lie below that fetch's written count.
uint8_t Model::FetchedByte(uint32_t i) const
{
    for (size_t k = next; k-- > 0;)
        if (g_log[k].code == IOCTL_XHC_READ_DATA) return g_log[k].answer[i];
    return 0;
}

// The address is tested first, so a wrong address gives -12 in whatever mode. Closing sets
// openAddr to kNone but keeps the mode, so after a close kNone passes the first test and the mode
// decides.
int Model::Guard(uint16_t addr) const
{
    if (addr != openAddr) return -12;
    if (mode != 2) return -17;
    return 0;
}

// The limit for one write: a stored size of 0x4000 gives 0x4000, while 0x10000, 0 or no valid
// record gives 0x8000.
uint32_t Model::Usable() const
{
    if (!sromValid || srom.size == 0) return 0x8000;
    return srom.size < 0x8000 ? srom.size : 0x8000;
}

// xHcFindDevice, as the library itself: list and count.
int ModelFind(uint16_t vendor, uint16_t device, std::vector<Entry>* list, int capacity, uint32_t* found)
{
    Model& m = g_model;
    if (!m.nodeOpen) return -31;
    // A capacity of 0 needs no list and only asks for the count, which is how ModelFrontFind
    // begins.
    if (capacity < 0 || (capacity > 0 && !list)) return -15;
    std::vector<uint8_t> in(kFindHeader + kFindEntry * static_cast<size_t>(capacity), 0);
    in[0] = static_cast<uint8_t>(vendor ? vendor : 0x1C3A), in[1] = static_cast<uint8_t>((vendor ? vendor : 0x1C3A) >> 8);
    in[2] = static_cast<uint8_t>(device ? device : 0x14), in[3] = static_cast<uint8_t>((device ? device : 0x14) >> 8);
    Put32(&in[4], static_cast<uint32_t>(capacity));
    // The request is the header; the answer comes into the same buffer.
    std::vector<uint8_t> header(in.begin(), in.begin() + kFindHeader);
    Model::Sent s = m.Request(IOCTL_XHC_FIND_DEVICE, header, nullptr, static_cast<uint32_t>(in.size()), true);
    if (!s.accepted) return -11;
    // The whole buffer, the entries' room too, as the library sent it.
    FUZZ_CHECK(s.call->outBefore == in);
    const std::vector<uint8_t>& a = s.call->answer;
    const uint32_t count = Get32(&a[8]);
    const uint32_t n = count < static_cast<uint32_t>(capacity) ? count : static_cast<uint32_t>(capacity);
    const uint32_t br = s.call->bytesReturned;
    // The header is tested first because the unsigned subtraction would wrap below it. The rest
    // must hold the n entries to be copied: with capacity 2 and a count of 5, two entries are
    // enough.
    if (br < kFindHeader || (br - kFindHeader) / kFindEntry < n) return -11;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = &a[kFindHeader + kFindEntry * i];
        (*list)[i] = {static_cast<uint16_t>(e[0] | e[1] << 8), static_cast<uint16_t>(e[4] | e[5] << 8),
                      static_cast<uint16_t>(e[6] | e[7] << 8), e[8]};
    }
    // The driver's count is reported uncut, even above the capacity, so that a caller can size its
    // next list. On the failures above, both found and the list stay as they were.
    if (found) *found = count;
    return 0;
}

int ModelClose(uint16_t addr)
{
    Model& m = g_model;
    if (!m.nodeOpen) return -31;
    if (addr != m.openAddr) return -12;
    std::vector<uint8_t> word(4);
    Put32(word.data(), addr);
    // The answer is ignored: the controller counts as closed even if the driver refuses. A refusal
    // still shows in lastError.
    m.Request(IOCTL_XHC_CLOSE_DEVICE, word, nullptr, 0);
    m.openAddr = kNone;
    m.sromValid = false;
    return 0;
}

int ModelOpen(uint16_t addr, uint32_t mode, const SromInfo* info)
{
    Model& m = g_model;
    int status;
    // Exactly one of the two low bits must be set, and higher bits are not looked at. Mode 4 gives
    // -15; mode 6 opens and is stored as 6, after which Guard answers -17.
    const bool bit1 = mode & 1, bit2 = mode & 2;
    if (!m.nodeOpen) {
        status = -31;
    } else if (m.openAddr != kNone) {
        status = -13;
    } else if (bit1 == bit2) {
        status = -15;
    } else {
        std::vector<uint8_t> word(4);
        Put32(word.data(), addr);
        Model::Sent s = m.Request(IOCTL_XHC_OPEN_DEVICE, word, nullptr, 0);
        if (s.accepted) {
            m.openAddr = addr;
            m.mode = static_cast<uint16_t>(mode);
            if (info) {
                m.srom = *info;
                m.sromValid = true;
            } else {
                // These defaults are stored without setting sromValid, the flag that ModelWrite
                // and ModelErase go by.
                m.srom = {0x8000, 0x80, 0xE0};
            }
            return 0;
        }
        status = s.status;
    }
    // Reached with a controller open only for -13. Opening the same address twice therefore closes
    // it, while another address gets -12 from ModelClose and leaves it open.
    if (m.openAddr != kNone) ModelClose(addr);
    m.sromValid = false;
    return status;
}

int ModelReset(uint16_t addr)
{
    Model& m = g_model;
    if (const int guard = m.Guard(addr)) return guard;
    if (!m.nodeOpen) return -22;
    std::vector<uint8_t> word(4);
    Put32(word.data(), addr);
    if (!m.Request(IOCTL_XHC_RESET_DEVICE, word, nullptr, 0).accepted) return -22;
    // Mode 1 makes Guard answer -17 from here on. As the address stays open, a close must come
    // before the next successful open.
    m.mode = 1;
    return 0;
}

int ModelDetect(uint16_t addr, SromInfo* info)
{
    Model& m = g_model;
    if (int g = m.Guard(addr)) return g;
    if (!info) return -15;
    int status = m.Identify(addr, info);
    // The walk's requests must be taken from the log even though its result is not kept. Its
    // failure replaces the status; after a walk that succeeds the status is still -55.
    if (status == -55) {
        _XHC_DEVICE_INFO stored = {};
        const model::WalkResult w = m.Walk(addr, stored);
        if (w.status != 0) return w.status;
    }
    if (status == 0) {
        m.srom = *info;
        m.sromValid = true;
    }
    return status;
}

int ModelSetInfo(uint16_t addr, const SromInfo* info)
{
    Model& m = g_model;
    if (int g = m.Guard(addr)) return g;
    if (!info) return -15;
    const int status = m.Send(IOCTL_XHC_SET_SROM_ID, Record(addr, 0, info->size, info->attribute, info->parameter),
                              nullptr, 0)
                           .status;
    m.sromValid = true;
    return status;
}

int ModelWrite(uint16_t addr, uint32_t length, const uint8_t* data, int noWait)
{
    Model& m = g_model;
    if (int g = m.Guard(addr)) return g;
    if (noWait != 0 && noWait != 1) return -15;
    if (length == 0) return -15;
    if (!m.sromValid) return -55;
    if (length > m.Usable()) return -15;
    std::vector<uint8_t> in = Record(addr, 0, length, m.srom.attribute, m.srom.parameter);
    // The data starts at byte 20, over the record's last three bytes, and three zeros follow it. A
    // write of 4 bytes thus sends 20 + 4 + 3 = 27.
    in.resize(20);
    in.insert(in.end(), data, data + length);
    in.insert(in.end(), 3, 0);
    int status = m.Send(IOCTL_XHC_WRITE_SROM, in, nullptr, 0).status;
    if (status == 0 && noWait == 0) {
        // The polls carry the first 23 bytes of the write's record.
        std::vector<uint8_t> record(in.begin(), in.begin() + kRecordSize);
        uint32_t ignored = 0;
        status = m.Poll(IOCTL_XHC_WRITE_STATUS, record, false, 600, -1, &ignored);
    }
    return status;
}

int ModelErase(uint16_t addr, int noWait)
{
    Model& m = g_model;
    if (int g = m.Guard(addr)) return g;
    if (noWait != 0 && noWait != 1) return -15;
    if (!m.sromValid) return -55;
    std::vector<uint8_t> record = Record(addr, 0, m.srom.size, m.srom.attribute, m.srom.parameter);
    int status = m.Send(IOCTL_XHC_ERASE_SROM, record, nullptr, 0).status;
    if (status == 0 && noWait == 0) {
        uint32_t ignored = 0;
        // An erase may take 6000 answers, ten times a write's limit, and has its own give-up
        // status, -19, which ModelRun tests for.
        status = m.Poll(IOCTL_XHC_WRITE_STATUS, record, false, 6000, -19, &ignored);
    }
    return status;
}

int ModelWriteStatus(uint16_t addr, uint32_t* count)
{
    Model& m = g_model;
    if (int g = m.Guard(addr)) return g;
    uint32_t progress = 0;
    Model::Sent s = m.Send(IOCTL_XHC_WRITE_STATUS, Record(addr, 0, 0, 0, 0), nullptr, kRecordSize, true);
    int status = s.status;
    if (s.accepted) status = Model::Decode(*s.call, false, &progress);
    if (count) *count = progress;
    return status;
}

// The code is stored only from an accepted request, so callers must set it beforehand.
int ModelResultCode(uint16_t addr, uint32_t* code)
{
    Model& m = g_model;
    if (int g = m.Guard(addr)) return g;
    Model::Sent s = m.Send(IOCTL_XHC_WRITE_RESULT, Record(addr, 0, 0, 0, 0), nullptr, kRecordSize, true);
    if (s.accepted) *code = Get32(&s.call->answer[kParameter]);
    return s.status;
}

namespace {

// --- The catalogue of serial ROM parts, as the identification reads it. ---
struct Part {
    uint32_t type;
    uint32_t param;
    uint32_t id;
    bool family; // the low 8 bits stand for any value
};
// Row 0 is a placeholder that the search skips. The size 20 is repeated in CatalogueRow's loop and
// must change with it.
const Part kParts[20] = {
    {0, 0, 0, false},
    {1, 0x700, 0x001F6500, false},  {2, 0x700, 0x00C22000, true},   {2, 0x700, 0x019D2000, true},
    {3, 0x700, 0x00EF3000, true},   {3, 0x700, 0x00373000, true},   {3, 0x700, 0x001C3100, true},
    {4, 0x500, 0x00C22200, true},   {5, 0x750, 0x00202010, false},  {5, 0x750, 0x00202011, false},
    {5, 0x750, 0x009D7F7B, false},  {5, 0x750, 0x009D7F7C, false},  {6, 0x760, 0x00202012, false},
    {6, 0x760, 0x00202013, false},  {6, 0x760, 0x009D7F7D, false},  {6, 0x760, 0x009D7F7E, false},
    {7, 0x10791, 0x00BF0048, false}, {7, 0x10791, 0x00BF0049, false}, {7, 0x10791, 0x00BF0043, false},
    {8, 0x10792, 0x00BF2500, true},
};

int CatalogueRow(uint32_t raw, uint32_t type)
{
    uint32_t id = raw;
    // The low byte is dropped only if a family row has the remaining bits: 0x00C22018 becomes
    // 0x00C22000 and finds row 2, while 0x00202010 is compared whole.
    for (const Part& p : kParts)
        if (p.family && p.id == (raw & ~0xFFu)) id = raw & ~0xFFu;
    for (int row = 1; row < 20; ++row) {
        if (kParts[row].id != id) continue;
        // Types 0 and 23 take any part. Another type must agree with the row, so 0x00C22018 under
        // type 4 gives -1.
        if (type == 0 || type == 23 || kParts[row].type == type) return row;
    }
    return -1;
}

} // namespace

int ModelGetSromInfo(uint16_t addr)
{
    Model& m = g_model;
    SromInfo info;
    int status = ModelDetect(addr, &info);
    if (status == -70) return kResultInterrupted;
    if (status == 0) {
        const uint32_t type = g_Command.SRomType;
        // Types 9 to 22 are refused without a search, yet only after the detection's requests have
        // been made.
        const int row = type <= 8 || type == 23 ? CatalogueRow(info.parameter, type) : -1;
        if (row < 0) {
            status = -55;
        } else {
            // This happens before the record is sent, so it stays in place even if the driver then
            // refuses.
            if (type == 0 || type == 23) m.srom0 = {0x8000, 0x80, m.srom0.parameter};
            info.parameter = kParts[row].param;
            status = ModelSetInfo(addr, &info);
            if (status == 0) m.setSromParam = kParts[row].param;
        }
    }
    if (status == -55) return -17;
    if (status != 0) return -1;
    return 0;
}

// The front end's search of one chip variant, appended to its list.
int ModelFrontFind(int variant)
{
    Model& m = g_model;
    // What is kept is the number the previous search found, not the list's length. Freeing the
    // list leaves findNum alone, hence the test of listAllocated.
    const size_t kept = m.listAllocated && m.findNum > 0 ? static_cast<size_t>(m.findNum) : 0;
    m.findNum = 0;
    const uint16_t device = variant == 0 ? 0x14 : 0x15;
    std::vector<Entry> buffer;
    uint32_t capacity = 0, count = 0;
    // The count may change between calls, so the search repeats with a buffer of the last count
    // until two agree: answers of 2, 3 and 3 take three calls. A count of 0 ends it at once, and a
    // 17th call that still disagrees fails.
    for (int calls = 1;; ++calls) {
        int status = ModelFind(0x1C3A, device, capacity ? &buffer : nullptr, static_cast<int>(capacity), &count);
        if (status == 0 && count != 0 && count != capacity && calls == 17) status = -18;
        if (status != 0) return kExitNoDevice;
        if (count == 0 || count == capacity) break;
        buffer.assign(count, Entry{0, 0, 0, 0});
        capacity = count;
    }
    std::vector<Entry> list(m.list.begin(), m.list.begin() + static_cast<long>(kept));
    list.insert(list.end(), buffer.begin(), buffer.begin() + count);
    m.list = list;
    m.listAllocated = !list.empty();
    m.findNum = static_cast<int>(count);
    return 0;
}

// RunSromOperation: start, a pause, then polls with their pauses until the
// operation ends, fails or has had 600 answers; a read must bring every byte.
int ModelRun(SromOperation op, uint16_t addr, uint8_t* data, uint32_t size, Model::Fetch* fetched)
{
    Model& m = g_model;
    *fetched = Model::Fetch();
    int status;
    // The erase waits for its own end before the common polls below; the write and the read only
    // start. The read's start tests just the address, so a wrong mode shows only at the first
    // poll, after one request and one pause.
    if (op == SromOperation::Erase) status = ModelErase(addr, 0);
    else if (op == SromOperation::Write) status = ModelWrite(addr, size, data, 1);
    else if (m.Guard(addr) == -12) status = -12;
    else {
        Model::Fetch ignored;
        status = m.ReadSrom(addr, 0, size, nullptr, nullptr, &ignored);
    }
    if (status == -19) return kExitSromAccess;
    if (status != 0) return op == SromOperation::Write ? ExitCodeOf(status) : kExitSromAccess;
    ++m.pauses;
    uint32_t count = 0;
    bool gaveUp = false;
    for (int answers = 1;; ++answers) {
        count = 0;
        if (op == SromOperation::Read) {
            status = m.Guard(addr);
            if (status == 0) status = data ? m.GetReadData(addr, size, data, &count, fetched) : -15;
        } else {
            status = ModelWriteStatus(addr, &count);
        }
        if (status < 0 || status != 1) break;
        // With the pause after the start, 600 busy answers make 600 pauses, one more than in Poll.
        if (answers >= 600) {
            gaveUp = true;
            break;
        }
        ++m.pauses;
    }
    if (status < 0 || gaveUp) return kExitSromAccess;
    if (op == SromOperation::Read && count != size) return kExitSromAccess;
    return 0;
}

uint32_t ModelWaitResult(uint16_t addr)
{
    Model& m = g_model;
    for (int answers = 1;; ++answers) {
        uint32_t code = 0;
        // The status is ignored, so a refused request counts as an answer with code 0. If Guard
        // refuses, no request is made, yet all 600 rounds and their 599 pauses still pass before
        // the result is 0.
        ModelResultCode(addr, &code);
        if (code == 1 || code == 2) return code;
        if (answers >= 600) return 0;
        ++m.pauses;
    }
}

} // namespace driver_fuzz
