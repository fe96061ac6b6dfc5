// The driver target's stand-in driver: the channel's ioctl calls come here
// through the link's --wrap, and the answers are drawn from the input
// (accepted or refused with any error number, EINTR runs, status words,
// counts, BytesReturned up to and beyond the buffer, product IDs, result
// codes, controller counts that change from call to call, a signal during a
// call). When the answers have run out, every request is accepted and
// answered as a driver that does what it is asked. The 100 ms pause (usleep)
// is counted, not slept.
#include "driver_standin.h"

#include <errno.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <utility>

#include "channel.h"
#include "fuzz_util.h"
#include "xhc410w.h"

namespace driver_fuzz {

Input g_script;
Input g_answers;
std::vector<RawCall> g_log;

int g_fakeFd = -1;
bool g_frontSearch = false;
unsigned g_pendingEintr = 0;
unsigned g_pauses = 0;
Held g_held;

namespace {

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

} // namespace driver_fuzz

using namespace driver_fuzz;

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
