// Fuzz target: the stored configuration reader over an arbitrary flash. The
// target brings its own ReadSROM and GetSROMIdentify (the link-level seam:
// the reader is compiled here without the request protocol), which serve the
// reads from the input and draw short and refused reads from it. Input layout:
//   bytes 0-1    RomSize, little-endian
//   byte 2       number of faults n (taken modulo 17: 0 to 16)
//   n x 4 bytes  a fault: the read it hits (u16, counted from 0), its kind
//                (0: none, 1: short, 2: refused, 3: refused with a word and a
//                full count left behind, 4: a whole word, during which a
//                signal handler sets g_StopWaiting) and a parameter byte
//   byte         GetSROMIdentify: odd -> fails with -(byte / 2) - 1, else 0
//   10 bytes     the record GetSROMIdentify hands back
//   the rest     the flash from byte 0; beyond it the flash reads 0xFF
// The whole record (every field of both slots, the low bytes of the IDs and
// their carry-over from slot to slot, the version from the word the layout
// names, the identification), the status and the number of reads are
// compared with the walk's model (walk_model.h) over the same reads.
#include <algorithm>
#include <csignal>
#include <cstring>

#include "fuzz_util.h"
#include "little_endian.h"
#include "sromio.h"
#include "stored_config.h"
#include "walk_model.h"

namespace {

constexpr uint16_t kDevAddr = 0x0400;
constexpr int kMaxFaults = 16;
// How far a slot's walk can read past the slot's end: the word at the version
// pointer (below 0x10000) behind the largest block the reader collects.
constexpr uint32_t kWalkReachBytes = 0x10000 + 0x200;

enum FaultKind : uint8_t { kNone, kShort, kRefused, kRefusedDirty, kStop, kKinds };

struct Fault {
    uint32_t read;
    FaultKind kind;
    uint8_t param;
};

// What the fake driver serves and what it saw.
struct FakeFlash {
    const uint8_t* flash = nullptr;
    size_t flashSize = 0;
    Fault faults[kMaxFaults];
    int faultCount = 0;
    int identifyStatus = 0;
    _XHC_SROM_INFO identifyRecord{};
    const _XHC_SROM_INFO* expectedRecord = nullptr;
    uint32_t readLimit = 0;

    uint32_t reads = 0;
    int identifyCalls = 0;
};

FakeFlash g_fake;

uint8_t FlashByte(size_t at) { return at < g_fake.flashSize ? g_fake.flash[at] : 0xFF; }

const Fault* FaultOf(uint32_t read)
{
    for (int i = 0; i < g_fake.faultCount; ++i)
        if (g_fake.faults[i].read == read && g_fake.faults[i].kind != kNone) return &g_fake.faults[i];
    return nullptr;
}

// What read k answers: flash bytes 4k to 4k + 3, unless a fault hits it.
model::WordRead Answer(uint32_t k)
{
    model::WordRead w;
    for (int i = 0; i < 4; ++i) w.word[i] = FlashByte(4 * static_cast<size_t>(k) + i);
    w.delivered = 4;
    const Fault* fault = FaultOf(k);
    if (fault && fault->kind == kShort) {
        w.delivered = fault->param % 4;
    } else if (fault && fault->kind == kStop) {
        w.stop = true;
    } else if (fault) {
        w.status = -(fault->param % 64) - 1;
        w.delivered = fault->kind == kRefusedDirty ? 4 : 0;
    }
    return w;
}

} // namespace

// What the library's signal handling sets; this target sets it itself.
volatile sig_atomic_t g_StopWaiting = 0;

// The k-th read of the walk (the reader passes the start value 0, or the
// running offset).
int ReadSROM(uint16_t devAddr, uint32_t offset, uint32_t length, uint8_t* data, uint32_t* count,
             _XHC_SROM_INFO*)
{
    FUZZ_CHECK(devAddr == kDevAddr);
    FUZZ_CHECK(g_fake.identifyCalls == 0);
    FUZZ_CHECK(length == 4);
    FUZZ_CHECK(data != nullptr && count != nullptr);
    FUZZ_CHECK(g_fake.reads < g_fake.readLimit);
    FUZZ_CHECK(!g_StopWaiting); // no read after the walk was told to stop
    const uint32_t k = g_fake.reads++;
    FUZZ_CHECK(offset == 0 || offset == 4 * k);

    const model::WordRead w = Answer(k);
    if (w.stop) g_StopWaiting = 1;
    // Bytes not delivered hold the complement of the word: a reader that
    // takes them shows it.
    const uint32_t valid = w.status == 0 ? w.delivered : 0;
    for (uint32_t i = 0; i < 4; ++i) data[i] = i < valid ? w.word[i] : static_cast<uint8_t>(~w.word[i]);
    *count = w.delivered;
    return w.status;
}

int GetSROMIdentify(uint16_t devAddr, _XHC_SROM_INFO* info, bool wait)
{
    FUZZ_CHECK(devAddr == kDevAddr && wait);
    FUZZ_CHECK(info == g_fake.expectedRecord);
    ++g_fake.identifyCalls;
    *info = g_fake.identifyRecord;
    return g_fake.identifyStatus;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t pos = 0;
    auto take = [&](size_t n) -> const uint8_t* {
        if (size - pos < n) return nullptr;
        const uint8_t* p = data + pos;
        pos += n;
        return p;
    };
    const uint8_t* head = take(3);
    if (!head) return 0;
    g_fake = FakeFlash();
    g_StopWaiting = 0;
    const uint32_t romSize = GetLe16(head);
    g_fake.faultCount = head[2] % (kMaxFaults + 1);
    for (int i = 0; i < g_fake.faultCount; ++i) {
        const uint8_t* f = take(4);
        if (!f) return 0;
        g_fake.faults[i] = {GetLe16(f), static_cast<FaultKind>(f[2] % kKinds), f[3]};
    }
    const uint8_t* identify = take(1 + sizeof(_XHC_SROM_INFO));
    if (!identify) return 0;
    g_fake.identifyStatus = identify[0] % 2 ? -(identify[0] / 2) - 1 : 0;
    std::memcpy(&g_fake.identifyRecord, identify + 1, sizeof(_XHC_SROM_INFO));
    g_fake.flash = data + pos;
    g_fake.flashSize = size - pos;

    // Reads stay within the two slots, each RomSize or its walk's reach.
    g_fake.readLimit = 2 * std::max((romSize + 3) / 4, kWalkReachBytes / 4) + 2;

    // The caller's record: RomSize set, everything else a pattern that shows
    // which fields the reader wrote.
    _XHC_DEVICE_INFO canary;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&canary);
    for (size_t i = 0; i < sizeof canary; ++i) bytes[i] = static_cast<uint8_t>(0x5B + 7 * i);
    canary.RomSize = romSize;
    _XHC_DEVICE_INFO info = canary;
    g_fake.expectedRecord = &info.SRomInfo;

    const int status = GetDeviceInfo(kDevAddr, &info);

    uint32_t k = 0;
    auto read = [&k] { return Answer(k++); };
    auto identified = [](_XHC_SROM_INFO* record) {
        *record = g_fake.identifyRecord;
        return g_fake.identifyStatus;
    };
    const model::WalkResult want = model::Walk(canary, false, read, identified);
    FUZZ_CHECK(status == want.status);
    FUZZ_CHECK(g_fake.reads == want.reads);
    FUZZ_CHECK(g_fake.identifyCalls == (want.identified ? 1 : 0));
    FUZZ_CHECK(std::memcmp(&info, &want.info, sizeof info) == 0);
    return 0;
}
