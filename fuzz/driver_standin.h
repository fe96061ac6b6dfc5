// The driver target's input and its stand-in driver. The input is cut into
// the script (the operations and their parameters, which the target reads)
// and the driver's answers (which the stand-in reads as the requests come).
// The stand-in takes the channel's ioctl calls, which the link's --wrap
// sends to it, draws how each is taken and what it answers, and keeps one
// entry of the log per call for the model to walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace driver_fuzz {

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
extern Input g_script;  // the operations and their parameters
extern Input g_answers; // what the driver answers

constexpr uint32_t kRecordSize = 23;
constexpr uint32_t kFindHeader = 12;
constexpr uint32_t kFindEntry = 12;

inline uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline void Put32(uint8_t* p, uint32_t v)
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
extern std::vector<RawCall> g_log;

extern int g_fakeFd;        // the descriptor the library's node is
extern bool g_frontSearch;  // the front end's search is asking
extern unsigned g_pendingEintr;
extern unsigned g_pauses;

// An outcome kept for the next requests of one code ("hold"): the same
// acceptance or refusal, and for a status or result request the same fields.
struct Held {
    uint32_t code = 0;
    unsigned remaining = 0;
    int ret = 0, err = 0;
    uint32_t attribute = 0, parameter = 0;
};
extern Held g_held;

} // namespace driver_fuzz
