// Fuzz target: what the driver answers. The library's entry points, with the
// driver channel's own code (lib/channel.cpp: the EINTR retries, the
// envelope, BytesReturned) and the front end's search, serial ROM operations,
// wait for the write result and identification, run over a stand-in driver:
// the link's --wrap sends the channel's ioctl calls here, and the answers are
// drawn from the input (accepted or refused with any error number, EINTR
// runs, status words, counts, BytesReturned up to and beyond the buffer,
// product IDs, result codes, controller counts that change from call to call,
// a signal during a call). The 100 ms pause (usleep) is counted, not slept.
//
// Input: byte 0 is the length n of the script; the next n bytes are the
// script, operations (a byte each, Op below) and their parameters; the rest
// are the driver's answers, drawn as the requests come (Draw and DrawAnswer
// below). When the answers have run out, every request is accepted and
// answered as a driver that does what it is asked, so every operation ends.
//
// Oracle: a model of the library and the front end, written from the request
// tables and algorithms, walks the log of every request after each operation.
// It checks each request's code, sizes and bytes (exactly sized buffers, so
// that ASan sees any access outside them), the status, every output (counts,
// list entries, records, data bytes) and the library's state, that no count
// claims more than was delivered or asked, that no read succeeds with fewer
// bytes than asked, that every wait ends within its poll limit with the
// pauses between its polls, and that error numbers translate as the status
// table says.
#include <errno.h>
#include <fcntl.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "channel.h"
#include "command_line.h"
#include "device_state.h"
#include "exit_codes.h"
#include "fuzz_util.h"
#include "polling.h"
#include "run_guard.h"
#include "sromio.h"
#include "srom_catalog.h"
#include "target.h"
#include "walk_model.h"
#include "xhc410w.h"

namespace {

// ---------------------------------------------------------------------------
// The input, shared by the script and the driver.
// ---------------------------------------------------------------------------
struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    bool More() const { return pos < size; }
    uint8_t Byte(uint8_t fallback = 0) { return pos < size ? data[pos++] : fallback; }
    uint16_t U16(uint16_t fallback = 0)
    {
        if (size - pos < 2) return pos = size, fallback;
        const uint16_t v = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
        pos += 2;
        return v;
    }
    uint32_t U32(uint32_t fallback = 0)
    {
        if (size - pos < 4) return pos = size, fallback;
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | data[pos + i];
        pos += 4;
        return v;
    }
};
Input g_script;  // the operations and their parameters
Input g_answers; // what the driver answers

constexpr uint32_t kRecordSize = 23;
constexpr uint32_t kFindHeader = 12;
constexpr uint32_t kFindEntry = 12;
// Controllers the driver may report to the front end's search: enough to
// change the number at every call, and no allocation the board would refuse.
constexpr uint32_t kFrontMaxFound = 4096;

const uint32_t kCodes[] = {
    IOCTL_XHC_FIND_DEVICE,   IOCTL_XHC_OPEN_DEVICE,  IOCTL_XHC_CLOSE_DEVICE,   IOCTL_XHC_RESET_DEVICE,
    IOCTL_XHC_READ_SROM,     IOCTL_XHC_READ_STATUS,  IOCTL_XHC_READ_DATA,      IOCTL_XHC_WRITE_SROM,
    IOCTL_XHC_ERASE_SROM,    IOCTL_XHC_WRITE_STATUS, IOCTL_XHC_GET_SROM_ID,    IOCTL_XHC_SET_SROM_ID,
    IOCTL_XHC_EXTROM_ENABLE, IOCTL_XHC_EXTROM_DISABLE, IOCTL_XHC_WRITE_RESULT,
};

bool RecordAnswer(uint32_t code)
{
    return code == IOCTL_XHC_READ_STATUS || code == IOCTL_XHC_WRITE_STATUS || code == IOCTL_XHC_GET_SROM_ID ||
           code == IOCTL_XHC_WRITE_RESULT;
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The fields of a request record (host order; this target runs on
// little-endian hosts, as the driver's records are host order).
enum RecordField { kDevAddr = 0, kOffset = 4, kLength = 8, kAttribute = 12, kParameter = 16 };

// ---------------------------------------------------------------------------
// The stand-in driver: one entry of the log per ioctl call.
// ---------------------------------------------------------------------------
struct RawCall {
    uint32_t code = 0;
    const void* packet = nullptr;
    void* in = nullptr;
    uint32_t inSize = 0;
    void* out = nullptr;
    uint32_t outSize = 0;
    std::vector<uint8_t> request; // the in buffer as the call found it
    int ret = 0;                  // what ioctl returned; errno in err for -1
    int err = 0;
    bool stop = false;            // xHcStopWaiting was called during it
    uint32_t bytesReturned = 0;
    std::vector<uint8_t> outBefore; // an enumeration's buffer as the call found it
    std::vector<uint8_t> answer;    // the out buffer after an accepted call
};
std::vector<RawCall> g_log;

int g_fakeFd = -1;      // the descriptor the library's node is
bool g_frontSearch = false; // the front end's search is asking
unsigned g_pendingEintr = 0;
unsigned g_pauses = 0;

// An outcome kept for the next requests of one code ("hold"): the same
// acceptance or refusal, and for a status or result request the same fields.
struct Held {
    uint32_t code = 0;
    unsigned remaining = 0;
    int ret = 0, err = 0;
    uint32_t attribute = 0, parameter = 0;
};
Held g_held;

// Product IDs of the catalogue's parts: the driver answers them (with any
// low byte) as often as anything else.
const uint32_t kCatalogueIds[] = {0x001F6500, 0x00C22000, 0x019D2000, 0x00EF3000, 0x00373000,
                                  0x001C3100, 0x00C22200, 0x00202010, 0x00202011, 0x009D7F7B,
                                  0x009D7F7C, 0x00202012, 0x00202013, 0x009D7F7D, 0x009D7F7E,
                                  0x00BF0048, 0x00BF0049, 0x00BF0043, 0x00BF2500, 0x00C22010};

const int kErrorNumbers[15] = {1117, 1, 6, 22, 87, 122, 170, 1450, 35, 21, 1169, 2, 13, 1000, 0x7FFFFFFF};

// Writes a status or result answer with the given fields into the record.
void PutRecordAnswer(RawCall& c, uint32_t attribute, uint32_t parameter)
{
    uint8_t* out = static_cast<uint8_t*>(c.out);
    Put32(out + kAttribute, attribute);
    Put32(out + kParameter, parameter);
    c.bytesReturned = kRecordSize;
    c.answer.assign(out, out + kRecordSize);
}

// Fills the answer of an accepted call into out (c.answer) and its
// BytesReturned; the fields are drawn, or the defaults of a driver that
// does what it is asked.
void DrawAnswer(RawCall& c, bool scribble)
{
    const bool have = g_answers.More();
    uint8_t* out = static_cast<uint8_t*>(c.out);
    if (c.code == IOCTL_XHC_FIND_DEVICE) {
        const uint32_t cap = Get32(out + 4);
        uint32_t found = 1;
        if (have) {
            const uint8_t s = g_answers.Byte();
            if (s < 0x60) found = s % 6;
            else if (s < 0x90) found = cap + (s % 5) < 2 ? 0 : cap + (s % 5) - 2;
            else if (s < 0xB0) found = g_answers.U16();
            else if (s < 0xC0) found = g_frontSearch ? g_answers.U16() % (kFrontMaxFound + 1) : g_answers.U32();
            else found = s - 0xC0u;
        }
        if (g_frontSearch && found > kFrontMaxFound) found = kFrontMaxFound;
        const uint32_t fill = found < cap ? found : cap;
        uint32_t entries = fill;
        if (have && g_answers.Byte() >= 0xE0) entries = g_answers.Byte() % (fill + 1);
        const uint16_t device = static_cast<uint16_t>(out[2] | out[3] << 8);
        for (uint32_t i = 0; i < entries; ++i) {
            uint8_t* e = out + kFindHeader + kFindEntry * i;
            const uint16_t addr = have ? g_answers.U16(0x0400) : static_cast<uint16_t>(0x0400 + 8 * i);
            Put32(e, 0xBEEF0000u | addr);
            e[4] = 0x3A, e[5] = 0x1C;
            e[6] = static_cast<uint8_t>(device), e[7] = static_cast<uint8_t>(device >> 8);
            e[8] = have ? g_answers.Byte(3) : 3;
            e[9] = e[10] = e[11] = 0xA5;
        }
        Put32(out + 8, found);
        if (scribble) std::memset(out, 0xFF, 8); // the header's IDs and MaxCount
        c.bytesReturned = kFindHeader + kFindEntry * entries;
        if (have && g_answers.Byte() >= 0xC0) {
            const uint32_t exact = c.bytesReturned;
            switch (g_answers.Byte() % 6) {
            case 0: c.bytesReturned = 0; break;
            case 1: c.bytesReturned = kFindHeader - 1; break;
            case 2: c.bytesReturned = exact - 1; break;
            case 3: c.bytesReturned = exact + kFindEntry; break;
            case 4: c.bytesReturned = kFindHeader + kFindEntry * found; break;
            default: c.bytesReturned = g_answers.U32(); break;
            }
        }
        c.answer.assign(out, out + c.outSize);
        return;
    }
    if (RecordAnswer(c.code)) {
        const uint32_t length = Get32(out + kLength);
        uint32_t attribute = 0, parameter = 0;
        if (c.code == IOCTL_XHC_READ_STATUS || c.code == IOCTL_XHC_WRITE_STATUS) {
            parameter = length;
            if (have) {
                const uint8_t s = g_answers.Byte();
                if (s < 0x40) attribute = (s & 0x1Fu) + 1 | (s & 0x20 ? 0xFFF60000u : 0);
                else if (s < 0xA0) attribute = 0;
                else if (s < 0xC0) attribute = 0xFFF60000u;
                else if (s < 0xE0) attribute = ((s & 0x1Fu) + 1) << 16;
                else attribute = g_answers.U32();
                const uint8_t p = g_answers.Byte();
                if (p < 0x80) parameter = length;
                else if (p < 0xA0) parameter = length < (p & 7u) + 1 ? 0 : length - (p & 7u) - 1;
                else if (p < 0xC0) parameter = length + (p & 7u) + 1;
                else parameter = g_answers.U32();
            }
        } else if (c.code == IOCTL_XHC_GET_SROM_ID) {
            parameter = 0x00C22010;
            if (have) {
                const uint8_t s = g_answers.Byte();
                parameter = s < 0xA0 ? kCatalogueIds[s % 20] : g_answers.U32();
                if (s & 0x40) parameter = (parameter & ~0xFFu) | g_answers.Byte();
            }
        } else {
            parameter = 1;
            if (have) {
                const uint8_t s = g_answers.Byte();
                parameter = s < 0x40 ? 0 : s < 0xA0 ? 1 : s < 0xE0 ? 2 : g_answers.U32();
            }
        }
        if (scribble) {
            Put32(out + kDevAddr, 0xDEADBEEF);
            Put32(out + kOffset, 0x0BADF00D);
            Put32(out + kLength, ~length);
            out[20] = out[21] = out[22] = 0xEE;
        }
        PutRecordAnswer(c, attribute, parameter);
        return;
    }
    if (c.code == IOCTL_XHC_READ_DATA) {
        uint32_t returned = c.outSize;
        if (have) {
            const uint8_t s = g_answers.Byte();
            if (s < 0xB0) returned = c.outSize;
            else if (s < 0xD0) returned = s % (c.outSize + 1);
            else if (s < 0xF0) returned = c.outSize + 1 + (s & 0xF);
            else returned = g_answers.U32();
        }
        // What the buffer holds is what BytesReturned says, as far as the
        // buffer goes.
        const uint32_t written = returned < c.outSize ? returned : c.outSize;
        for (uint32_t i = 0; i < written; ++i) out[i] = g_answers.Byte(0xFF);
        c.bytesReturned = returned;
        c.answer.assign(out, out + written);
    }
}

// Draws how the driver takes the call (ioctl's return value and errno) and
// its answer.
void Draw(RawCall& c, bool allowHold)
{
    if (g_pendingEintr > 0) {
        --g_pendingEintr;
        c.ret = -1, c.err = EINTR;
        return;
    }
    if (!g_answers.More()) return DrawAnswer(c, false);
    const uint8_t a = g_answers.Byte();
    if (a < 0xA0) {
        DrawAnswer(c, a & 1);
    } else if (a < 0xC0) {
        uint32_t number = kErrorNumbers[(a - 0xA0) % 15];
        if ((a - 0xA0) >= 30) number = (g_answers.U32() & 0x7FFFFFFF) | 1;
        c.ret = static_cast<int>(number);
    } else if (a < 0xD0) {
        // Interrupted, this time and the next n times.
        g_pendingEintr = g_answers.Byte();
        c.ret = -1, c.err = EINTR;
    } else if (a < 0xD8) {
        c.ret = -1, c.err = EIO;
    } else if (a < 0xF0) {
        // The next outcome, also for the next 32 n requests of this code.
        const unsigned n = g_answers.Byte() * 32u;
        Draw(c, false);
        if (!allowHold || c.err == EINTR) return;
        g_held = Held{c.code, n, c.ret, c.err, 0, 0};
        if (c.ret == 0 && RecordAnswer(c.code)) {
            g_held.attribute = Get32(&c.answer[kAttribute]);
            g_held.parameter = Get32(&c.answer[kParameter]);
        }
    } else {
        // A signal whose handler ends the library's waits.
        c.stop = true;
        xHcStopWaiting();
        DrawAnswer(c, false);
    }
}

} // namespace

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    auto* packet = va_arg(ap, _XHC_IOCTL_PACKET*);
    va_end(ap);

    FUZZ_CHECK(fd == g_fakeFd && fd == g_hDriver);
    RawCall c;
    c.code = static_cast<uint32_t>(request);
    bool known = false;
    for (uint32_t code : kCodes) known = known || code == c.code;
    FUZZ_CHECK(known && request <= 0xFFFFFFFFul);
    FUZZ_CHECK(packet != nullptr && __asan_region_is_poisoned(packet, sizeof *packet) == nullptr);
    // The envelope as the channel fills it: BytesReturned cleared.
    FUZZ_CHECK(packet->BytesReturned == 0);
    c.packet = packet;
    c.in = packet->InBuffer;
    c.inSize = packet->InSize;
    c.out = packet->OutBuffer;
    c.outSize = packet->OutSize;
    // Exactly the buffers the library names: every byte of them is its own.
    FUZZ_CHECK(c.in != nullptr && __asan_region_is_poisoned(c.in, c.inSize) == nullptr);
    FUZZ_CHECK(c.outSize == 0 || (c.out != nullptr && __asan_region_is_poisoned(c.out, c.outSize) == nullptr));
    c.request.assign(static_cast<uint8_t*>(c.in), static_cast<uint8_t*>(c.in) + c.inSize);
    if (c.code == IOCTL_XHC_FIND_DEVICE)
        c.outBefore.assign(static_cast<uint8_t*>(c.out), static_cast<uint8_t*>(c.out) + c.outSize);

    if (g_held.remaining > 0 && g_held.code == c.code && g_pendingEintr == 0) {
        --g_held.remaining;
        c.ret = g_held.ret;
        c.err = g_held.err;
        if (c.ret == 0 && RecordAnswer(c.code)) {
            PutRecordAnswer(c, g_held.attribute, g_held.parameter);
        } else if (c.ret == 0) {
            // Any other accepted request: the defaults' answer.
            const size_t saved = g_answers.pos;
            g_answers.pos = g_answers.size;
            DrawAnswer(c, false);
            g_answers.pos = saved;
        }
    } else {
        Draw(c, true);
    }
    if (c.ret == 0) packet->BytesReturned = c.bytesReturned;
    const int ret = c.ret, err = c.err;
    g_log.push_back(std::move(c));
    if (ret == -1) errno = err;
    return ret;
}

extern "C" int __wrap_usleep(useconds_t us)
{
    FUZZ_CHECK(us == kPollIntervalUs);
    ++g_pauses;
    return 0;
}

namespace {

// ---------------------------------------------------------------------------
// The model: the library's state and the requests each operation makes.
// ---------------------------------------------------------------------------
constexpr uint16_t kNone = 0xFFFF;

// Stands for a buffer of the library's own (the stored configuration walk's
// word), whose address the model does not know.
uint8_t g_libraryBuffer[4];

struct SromInfo {
    uint32_t size = 0;
    uint16_t attribute = 0;
    uint32_t parameter = 0;
};

// Driver error numbers into library statuses, as the status table gives them.
int Translate(uint32_t number)
{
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

struct Entry {
    uint16_t addr;
    uint16_t vendor, device;
    uint8_t revision;
};

struct Model {
    // The library.
    bool nodeOpen = true;
    uint16_t openAddr = kNone;
    uint16_t mode = 0xFFFF;
    SromInfo srom;
    bool sromValid = false;
    bool stop = false;
    uint32_t lastError = 0;
    // The front end.
    bool listAllocated = false;
    std::vector<Entry> list;
    int findNum = 0;
    uint32_t setSromParam = 0;
    SromInfo srom0; // g_SRomInfo row 0
    // Walking the log of one operation.
    size_t next = 0;
    unsigned pauses = 0;

    const RawCall& Take()
    {
        FUZZ_CHECK(next < g_log.size()); // the library asked less than the model
        return g_log[next++];
    }

    // One request as the library must send it, through the channel's EINTR
    // retries. False when the node is closed (nothing sent); else *accepted
    // and *status (the translated error) and the call that answered.
    struct Sent {
        bool accepted = false;
        int status = 0;
        const RawCall* call = nullptr;
    };
    Sent Request(uint32_t code, const std::vector<uint8_t>& in, const void* out, uint32_t outSize,
                 bool outIsIn = false)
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
            if (c.stop) stop = true;
            s.call = &c;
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

    // A request of the serial ROM protocol: -31 with the node closed.
    Sent Send(uint32_t code, const std::vector<uint8_t>& in, const void* out, uint32_t outSize, bool outIsIn = false)
    {
        if (!nodeOpen) {
            Sent s;
            s.status = -31;
            return s;
        }
        return Request(code, in, out, outSize, outIsIn);
    }

    // A status answer: the count, then the word (bits 0-15 running, then the
    // completion code; 0xFFF6 of a read is -55).
    static int Decode(const RawCall& c, bool read, uint32_t* count)
    {
        const uint32_t word = Get32(&c.answer[kAttribute]);
        *count = Get32(&c.answer[kParameter]);
        if (word & 0xFFFF) return 1;
        if (read && word >> 16 == 0xFFF6) return -55;
        return word >> 16 ? -1 : 0;
    }

    // Polls with the operation's record until the answer is not 1; the limit
    // of "still running" answers, a pause after each one below it.
    int Poll(uint32_t code, std::vector<uint8_t>& record, bool read, int limit, int giveUp, uint32_t* count)
    {
        for (int answers = 0;; ++answers) {
            if (stop) return -70;
            Sent s = Send(code, record, nullptr, kRecordSize, true);
            int status = s.status;
            if (s.accepted) {
                record = s.call->answer;
                status = Decode(*s.call, read, count);
            }
            if (status != 1) return status;
            if (answers + 1 >= limit) return giveUp;
            if (stop) return -70;
            ++pauses;
        }
    }

    // What a fetch brought: the bytes the library may count as delivered
    // (an answer that counts more than its buffer holds is a failed fetch),
    // and the bytes the driver wrote into the buffer.
    struct Fetch {
        uint32_t delivered = 0;
        uint32_t written = 0;
    };
    // The fetch's answer: BytesReturned within the buffer, or a failure.
    static int Fetched(const Sent& s, uint32_t size, uint32_t* progress, Fetch* fetch)
    {
        if (!s.accepted) return s.status;
        fetch->written = static_cast<uint32_t>(s.call->answer.size());
        if (s.call->bytesReturned > size) return -1;
        *progress = fetch->delivered = s.call->bytesReturned;
        return 0;
    }

    // ReadSROM: start, and with data poll and fetch.
    // the fetch put into data (never beyond what it asked for).
    int ReadSrom(uint16_t addr, uint32_t offset, uint32_t length, uint8_t* data, uint32_t* count, Fetch* fetched)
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
                const uint32_t fetch = progress < length ? progress : length;
                Put32(&record[kLength], fetch);
                Put32(&record[kOffset], 0);
                status = Fetched(Send(IOCTL_XHC_READ_DATA, record, data, fetch), fetch, &progress, fetched);
            }
        }
        if (count) *count = progress;
        return status;
    }

    int GetReadData(uint16_t addr, uint32_t length, uint8_t* data, uint32_t* count, Fetch* fetched)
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

    int Identify(uint16_t addr, SromInfo* info)
    {
        Sent s = Send(IOCTL_XHC_GET_SROM_ID, Record(addr, 0, 0, 0, 0), nullptr, kRecordSize, true);
        if (s.status == 0) *info = {0, 0, Get32(&s.call->answer[kParameter])};
        return s.status;
    }

    // The stored configuration walk over this driver: each word one ReadSROM.
    model::WalkResult Walk(uint16_t addr, const _XHC_DEVICE_INFO& start)
    {
        auto read = [&] {
            model::WordRead w;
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
    // Byte i of the last fetch's answer.
    uint8_t FetchedByte(uint32_t i) const
    {
        for (size_t k = next; k-- > 0;)
            if (g_log[k].code == IOCTL_XHC_READ_DATA) return g_log[k].answer[i];
        return 0;
    }

    int Guard(uint16_t addr) const
    {
        if (addr != openAddr) return -12;
        if (mode != 2) return -17;
        return 0;
    }

    // The library's own usable size of its current description.
    uint32_t Usable() const
    {
        if (!sromValid || srom.size == 0) return 0x8000;
        return srom.size < 0x8000 ? srom.size : 0x8000;
    }
};

Model g_model;

// ---------------------------------------------------------------------------
// The operations and their checks.
// ---------------------------------------------------------------------------
const uint8_t kCanary = 0xC5;

std::unique_ptr<uint8_t[]> Buffer(uint32_t size)
{
    std::unique_ptr<uint8_t[]> b(new uint8_t[size]);
    std::memset(b.get(), kCanary, size);
    return b;
}

// The data buffer after a fetch: the bytes the driver wrote, then untouched.
void CheckFetched(const uint8_t* data, uint32_t size, const Model::Fetch& fetched)
{
    FUZZ_CHECK(fetched.written <= size && fetched.delivered <= fetched.written);
    for (uint32_t i = 0; i < size; ++i)
        FUZZ_CHECK(data[i] == (i < fetched.written ? g_model.FetchedByte(i) : kCanary));
}

uint16_t DrawAddress()
{
    const uint8_t b = g_script.Byte();
    switch (b % 4) {
    case 2: return kNone;
    case 3: return g_script.U16();
    default:
        if (g_model.openAddr != kNone) return g_model.openAddr;
        return g_model.list.empty() ? 0x0400 : g_model.list.back().addr;
    }
}

SromInfo DrawSromInfo()
{
    const uint8_t b = g_script.Byte();
    if (b < 0x80) return {static_cast<uint32_t>(b % 3 == 0 ? 0 : b % 3 == 1 ? 0x8000 : 0x10000), 0x80, 0xE0};
    return {g_script.U32(), g_script.U16(), g_script.U32()};
}

void CheckState()
{
    Model& m = g_model;
    FUZZ_CHECK((g_hDriver != -1) == m.nodeOpen);
    FUZZ_CHECK(xhclib::g_DevAddr == m.openAddr && xhclib::g_OpMode == m.mode);
    FUZZ_CHECK(g_bSROMInfo == m.sromValid);
    FUZZ_CHECK(xhclib::g_SROMInfo.Size == m.srom.size && xhclib::g_SROMInfo.Attribute == m.srom.attribute &&
               xhclib::g_SROMInfo.Parameter == m.srom.parameter);
    FUZZ_CHECK((g_StopWaiting != 0) == m.stop);
    FUZZ_CHECK(g_lastError == m.lastError);
}

// xHcFindDevice, as the library itself: list and count.
int ModelFind(uint16_t vendor, uint16_t device, std::vector<Entry>* list, int capacity, uint32_t* found)
{
    Model& m = g_model;
    if (!m.nodeOpen) return -31;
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
    if (br < kFindHeader || (br - kFindHeader) / kFindEntry < n) return -11;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = &a[kFindHeader + kFindEntry * i];
        (*list)[i] = {static_cast<uint16_t>(e[0] | e[1] << 8), static_cast<uint16_t>(e[4] | e[5] << 8),
                      static_cast<uint16_t>(e[6] | e[7] << 8), e[8]};
    }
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
    m.Request(IOCTL_XHC_CLOSE_DEVICE, word, nullptr, 0);
    m.openAddr = kNone;
    m.sromValid = false;
    return 0;
}

int ModelOpen(uint16_t addr, uint32_t mode, const SromInfo* info)
{
    Model& m = g_model;
    int status;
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
                m.srom = {0x8000, 0x80, 0xE0};
            }
            return 0;
        }
        status = s.status;
    }
    if (m.openAddr != kNone) ModelClose(addr);
    m.sromValid = false;
    return status;
}

int ModelDetect(uint16_t addr, SromInfo* info)
{
    Model& m = g_model;
    if (int g = m.Guard(addr)) return g;
    if (!info) return -15;
    int status = m.Identify(addr, info);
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

int ModelResultCode(uint16_t addr, uint32_t* code)
{
    Model& m = g_model;
    if (int g = m.Guard(addr)) return g;
    Model::Sent s = m.Send(IOCTL_XHC_WRITE_RESULT, Record(addr, 0, 0, 0, 0), nullptr, kRecordSize, true);
    if (s.accepted) *code = Get32(&s.call->answer[kParameter]);
    return s.status;
}

// --- The catalogue of serial ROM parts, as the identification reads it. ---
struct Part {
    uint32_t type;
    uint32_t param;
    uint32_t id;
    bool family; // the low 8 bits stand for any value
};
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
    for (const Part& p : kParts)
        if (p.family && p.id == (raw & ~0xFFu)) id = raw & ~0xFFu;
    for (int row = 1; row < 20; ++row) {
        if (kParts[row].id != id) continue;
        if (type == 0 || type == 23 || kParts[row].type == type) return row;
    }
    return -1;
}

int ModelGetSromInfo(uint16_t addr)
{
    Model& m = g_model;
    SromInfo info;
    int status = ModelDetect(addr, &info);
    if (status == -70) return kResultInterrupted;
    if (status == 0) {
        const uint32_t type = g_Command.SRomType;
        const int row = type <= 8 || type == 23 ? CatalogueRow(info.parameter, type) : -1;
        if (row < 0) {
            status = -55;
        } else {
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
    const size_t kept = m.listAllocated && m.findNum > 0 ? static_cast<size_t>(m.findNum) : 0;
    m.findNum = 0;
    const uint16_t device = variant == 0 ? 0x14 : 0x15;
    std::vector<Entry> buffer;
    uint32_t capacity = 0, count = 0;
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
        ModelResultCode(addr, &code);
        if (code == 1 || code == 2) return code;
        if (answers >= 600) return 0;
        ++m.pauses;
    }
}

void CheckFrontList()
{
    const Model& m = g_model;
    FUZZ_CHECK(g_FindNum == m.findNum);
    FUZZ_CHECK((g_DevInfo != nullptr) == m.listAllocated);
    for (size_t i = 0; i < m.list.size(); ++i) {
        const _XHC_PCIDEV_INFO& e = g_DevInfo[i];
        FUZZ_CHECK(e.DevAddr == m.list[i].addr && e.VendorID == m.list[i].vendor &&
                   e.DeviceID == m.list[i].device && e.RevisionID == m.list[i].revision);
    }
}

enum Op : uint8_t {
    kOpFind, kOpFrontFind, kOpOpen, kOpClose, kOpReset, kOpDetect, kOpSetInfo, kOpDeviceInfo, kOpRead,
    kOpGetReadData, kOpWrite, kOpErase, kOpWriteStatus, kOpExtRom, kOpResultCode, kOpRun, kOpWaitResult,
    kOpGetSromInfo, kOpTerminate, kOpReopen, kOpFreeList, kOpCount
};

void RunOne(Op op)
{
    Model& m = g_model;
    switch (op) {
    case kOpFind: {
        const uint8_t b = g_script.Byte();
        const uint16_t vendor = b & 1 ? g_script.U16() : b & 2 ? 0x1C3A : 0;
        const uint16_t device = b & 4 ? g_script.U16() : b & 8 ? 0x15 : 0;
        int capacity = g_script.Byte() % 10 - 1; // -1 to 8
        const bool nullList = (b & 0x30) == 0x30, nullFound = (b & 0xC0) == 0xC0;
        std::unique_ptr<_XHC_PCIDEV_INFO[]> list;
        if (capacity > 0 && !nullList) {
            list.reset(new _XHC_PCIDEV_INFO[capacity]);
            std::memset(list.get(), kCanary, sizeof(_XHC_PCIDEV_INFO) * static_cast<size_t>(capacity));
        }
        uint32_t found = 0xA5A5A5A5;
        const int status = xHcFindDevice(vendor, device, list.get(), capacity, nullFound ? nullptr : &found);
        std::vector<Entry> want(capacity > 0 && !nullList ? static_cast<size_t>(capacity) : 0,
                                Entry{0xC5C5, 0xC5C5, 0xC5C5, kCanary});
        uint32_t wantFound = 0xA5A5A5A5;
        FUZZ_CHECK(status == ModelFind(vendor, device, list ? &want : nullptr, capacity,
                                       nullFound ? nullptr : &wantFound));
        FUZZ_CHECK(found == wantFound);
        for (size_t i = 0; i < want.size(); ++i)
            FUZZ_CHECK(list[i].DevAddr == want[i].addr && list[i].VendorID == want[i].vendor &&
                       list[i].DeviceID == want[i].device && list[i].RevisionID == want[i].revision);
        break;
    }
    case kOpFrontFind: {
        const int variant = g_script.Byte() & 1;
        g_findDevFlag = variant;
        g_frontSearch = true;
        const int result = FindDevice();
        g_frontSearch = false;
        FUZZ_CHECK(result == ModelFrontFind(variant));
        CheckFrontList();
        break;
    }
    case kOpOpen: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const uint32_t mode = b < 0xC0 ? 2 : b % 8;
        const bool given = g_script.Byte() >= 0x80;
        const SromInfo info = given ? DrawSromInfo() : SromInfo();
        _XHC_SROM_INFO record{info.size, info.attribute, info.parameter};
        const int status = xHcOpenDevice(addr, mode, given ? &record : nullptr, 3);
        FUZZ_CHECK(status == ModelOpen(addr, mode, given ? &info : nullptr));
        break;
    }
    case kOpClose: {
        const uint16_t addr = DrawAddress();
        FUZZ_CHECK(xHcCloseDevice(addr) == ModelClose(addr));
        break;
    }
    case kOpReset: {
        const uint16_t addr = DrawAddress();
        const int status = xHcResetDevice(addr);
        int want;
        if (addr != m.openAddr) {
            want = -12;
        } else if (m.mode != 2) {
            want = -17;
        } else if (!m.nodeOpen) {
            want = -22;
        } else {
            std::vector<uint8_t> word(4);
            Put32(word.data(), addr);
            want = m.Request(IOCTL_XHC_RESET_DEVICE, word, nullptr, 0).accepted ? 0 : -22;
            if (want == 0) m.mode = 1;
        }
        FUZZ_CHECK(status == want);
        break;
    }
    case kOpDetect: {
        const uint16_t addr = DrawAddress();
        const bool null = g_script.Byte() >= 0xF0;
        _XHC_SROM_INFO record{0x11111111, 0x2222, 0x33333333};
        const int status = xHcDetectSerialROM(addr, null ? nullptr : &record);
        SromInfo want{0x11111111, 0x2222, 0x33333333};
        FUZZ_CHECK(status == ModelDetect(addr, null ? nullptr : &want));
        FUZZ_CHECK(record.Size == want.size && record.Attribute == want.attribute && record.Parameter == want.parameter);
        break;
    }
    case kOpSetInfo: {
        const uint16_t addr = DrawAddress();
        const bool null = g_script.Byte() >= 0xF0;
        SromInfo info = DrawSromInfo();
        _XHC_SROM_INFO record{info.size, info.attribute, info.parameter};
        FUZZ_CHECK(xHcSetSerialROMInfo(addr, null ? nullptr : &record) == ModelSetInfo(addr, null ? nullptr : &info));
        break;
    }
    case kOpDeviceInfo: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        _XHC_DEVICE_INFO start;
        std::memset(&start, kCanary, sizeof start);
        start.RomSize = b % 17 * 4 + (b & 0x80 ? 1 : 0);
        std::unique_ptr<_XHC_DEVICE_INFO> info(new _XHC_DEVICE_INFO(start));
        const bool null = b == 0xFF;
        const int status = xHcGetDeviceInfo(addr, null ? nullptr : info.get());
        int want;
        model::WalkResult w;
        w.info = start;
        if ((want = m.Guard(addr)) == 0) {
            if (null) want = -15;
            else w = m.Walk(addr, start), want = w.status;
        }
        FUZZ_CHECK(status == want);
        FUZZ_CHECK(std::memcmp(info.get(), &w.info, sizeof w.info) == 0);
        break;
    }
    case kOpRead: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const uint32_t offset = b & 0x80 ? g_script.U32() : 0;
        const uint8_t l = g_script.Byte();
        const uint32_t length = l < 0xFE ? l % 65 : l == 0xFE ? 0x40000 : 0x40001;
        const bool startOnly = b & 2, nullData = (b & 0x0C) == 0x0C, nullCount = b & 0x10;
        std::unique_ptr<uint8_t[]> data = nullData ? nullptr : Buffer(length);
        uint32_t count = 0xA5A5A5A5;
        const int status = xHcReadSerialROM(addr, offset, length, data.get(), nullCount ? nullptr : &count, startOnly);
        int want;
        uint32_t wantCount = 0xA5A5A5A5;
        Model::Fetch fetched;
        if (addr != m.openAddr) want = -12;
        else if (startOnly) want = m.ReadSrom(addr, offset, length, nullptr, nullptr, &fetched);
        else if (nullData) want = -15;
        else want = m.ReadSrom(addr, offset, length, data.get(), nullCount ? nullptr : &wantCount, &fetched);
        FUZZ_CHECK(status == want && count == wantCount);
        if (data) CheckFetched(data.get(), length, fetched);
        // A count never claims more than was delivered, nor more than asked.
        if (status == 0 && !startOnly && !nullCount) FUZZ_CHECK(count == fetched.delivered && count <= length);
        break;
    }
    case kOpGetReadData: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const uint32_t length = b % 65;
        const bool nullData = b >= 0xF8, nullCount = (b & 0x40) != 0;
        std::unique_ptr<uint8_t[]> data = nullData ? nullptr : Buffer(length);
        uint32_t count = 0xA5A5A5A5;
        const int status = xHcGetReadData(addr, length, data.get(), nullCount ? nullptr : &count);
        int want = m.Guard(addr);
        uint32_t wantCount = 0xA5A5A5A5;
        Model::Fetch fetched;
        if (want == 0 && nullData) want = -15;
        else if (want == 0) want = m.GetReadData(addr, length, data.get(), nullCount ? nullptr : &wantCount, &fetched);
        FUZZ_CHECK(status == want && count == wantCount);
        if (data) CheckFetched(data.get(), length, fetched);
        if (status == 0 && !nullCount) FUZZ_CHECK(count == fetched.delivered && count <= length);
        break;
    }
    case kOpWrite: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const uint8_t l = g_script.Byte();
        const uint32_t length = l < 0xFE ? l % 65 : l == 0xFE ? 0x8000 : 0x8001;
        const int noWait = b & 0x80 ? (b & 0x40 ? 2 : 1) : 0;
        std::unique_ptr<uint8_t[]> data(new uint8_t[length ? length : 1]);
        for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 13 + b);
        FUZZ_CHECK(xHcWriteSerialROM(addr, length, data.get(), noWait) == ModelWrite(addr, length, data.get(), noWait));
        break;
    }
    case kOpErase: {
        const uint16_t addr = DrawAddress();
        const int noWait = g_script.Byte() % 3;
        FUZZ_CHECK(xHcEraseSerialROM(addr, noWait) == ModelErase(addr, noWait));
        break;
    }
    case kOpWriteStatus: {
        const uint16_t addr = DrawAddress();
        const bool nullCount = g_script.Byte() >= 0xC0;
        uint32_t count = 0xA5A5A5A5, wantCount = 0xA5A5A5A5;
        const int status = xHcGetWriteStatus(addr, nullCount ? nullptr : &count);
        FUZZ_CHECK(status == ModelWriteStatus(addr, nullCount ? nullptr : &wantCount));
        FUZZ_CHECK(count == wantCount);
        break;
    }
    case kOpExtRom: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const uint16_t enable = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xF0 ? 2 : g_script.U16();
        const int status = xHcSetExtROMAccessEnable(addr, enable);
        int want = m.Guard(addr);
        if (want == 0)
            want = m.Send(enable == 1 ? IOCTL_XHC_EXTROM_ENABLE : IOCTL_XHC_EXTROM_DISABLE,
                          Record(addr, 0, 0, 0, 0), nullptr, 0)
                       .status;
        FUZZ_CHECK(status == want);
        break;
    }
    case kOpResultCode: {
        const uint16_t addr = DrawAddress();
        uint32_t code = 0xA5A5A5A5, wantCode = 0xA5A5A5A5;
        FUZZ_CHECK(xHcGetROMWriteResultCode(addr, &code) == ModelResultCode(addr, &wantCode));
        FUZZ_CHECK(code == wantCode);
        break;
    }
    case kOpRun: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const SromOperation which = b % 3 == 0 ? SromOperation::Erase : b % 3 == 1 ? SromOperation::Write
                                                                               : SromOperation::Read;
        const uint32_t size = g_script.Byte() % 64 + 1;
        std::unique_ptr<uint8_t[]> data = Buffer(size);
        if (which == SromOperation::Write)
            for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 3 + b);
        const int result = RunSromOperation(which, "Test", addr, which == SromOperation::Erase ? nullptr : data.get(), size);
        Model::Fetch fetched;
        const int want = ModelRun(which, addr, which == SromOperation::Erase ? nullptr : data.get(), size, &fetched);
        FUZZ_CHECK(result == want);
        if (which == SromOperation::Read) {
            CheckFetched(data.get(), size, fetched);
            // A read the front end takes brought every byte it asked for.
            if (result == 0) FUZZ_CHECK(fetched.delivered == size);
        }
        break;
    }
    case kOpWaitResult: {
        const uint16_t addr = DrawAddress();
        FUZZ_CHECK(WaitWriteResultCode(addr) == ModelWaitResult(addr));
        break;
    }
    case kOpGetSromInfo: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        g_Command.SRomType = b % 24;
        const int result = GetSromInfo(addr, b & 0x80);
        FUZZ_CHECK(result == ModelGetSromInfo(addr));
        FUZZ_CHECK(g_setSromParam == m.setSromParam);
        FUZZ_CHECK(g_SRomInfo[0].Size == m.srom0.size && g_SRomInfo[0].Attribute == m.srom0.attribute &&
                   g_SRomInfo[0].Parameter == m.srom0.parameter);
        break;
    }
    case kOpTerminate:
        FUZZ_CHECK(xHcTerminate() == 0);
        m.nodeOpen = false;
        m.sromValid = false;
        g_fakeFd = -1;
        break;
    case kOpReopen:
        if (!m.nodeOpen) {
            g_fakeFd = g_hDriver = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            FUZZ_CHECK(g_fakeFd >= 0);
            m.nodeOpen = true;
        }
        break;
    case kOpFreeList:
        FreeDeviceList();
        m.listAllocated = false;
        m.list.clear();
        break;
    case kOpCount: break;
    }
}

void Reset()
{
    // A fresh run: the node open, no controller, nothing found.
    if (g_hDriver == -1) {
        g_fakeFd = g_hDriver = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        FUZZ_CHECK(g_fakeFd >= 0);
    }
    xhclib::g_DevAddr = kNone;
    xhclib::g_OpMode = 0xFFFF;
    xhclib::g_SROMInfo = {0, 0, 0};
    g_bSROMInfo = false;
    g_lastError = 0;
    xHcResumeWaiting();
    FreeDeviceList();
    g_FindNum = 0;
    g_setSromParam = 0;
    g_SRomInfo[0] = {0, 0, 0};
    std::memset(&g_Command, 0, sizeof g_Command);
    g_pendingEintr = 0;
    g_held = Held();
    g_model = Model();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The front end prints its messages and progress lines on standard output.
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t scriptSize = data[0] < size - 1 ? data[0] : size - 1;
    g_script = Input{data + 1, scriptSize, 0};
    g_answers = Input{data + 1 + scriptSize, size - 1 - scriptSize, 0};
    Reset();
    while (g_script.More()) {
        const Op op = static_cast<Op>(g_script.Byte() % kOpCount);
        g_log.clear();
        g_pauses = 0;
        xHcResumeWaiting();
        g_model.stop = false;
        g_model.next = 0;
        g_model.pauses = 0;
        RunOne(op);
        // Every request the library made is one the model expected, and
        // every wait paused as often as its polls asked.
        FUZZ_CHECK(g_model.next == g_log.size());
        FUZZ_CHECK(g_pauses == g_model.pauses);
        CheckState();
    }
    return 0;
}
