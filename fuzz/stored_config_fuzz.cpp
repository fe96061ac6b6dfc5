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
#include <algorithm>
#include <csignal>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "little_endian.h"
#include "sromio.h"
#include "stored_config.h"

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
    bool stopped = false;          // g_StopWaiting was set during a read
    std::vector<bool> full;        // per read: the whole word was delivered
    std::vector<int> statuses;     // per read: the status the reader must see
    int identifyCalls = 0;
};

FakeFlash g_fake;

uint8_t FlashByte(size_t at) { return at < g_fake.flashSize ? g_fake.flash[at] : 0xFF; }
uint16_t FlashLe16(size_t at) { return static_cast<uint16_t>(FlashByte(at) | FlashByte(at + 1) << 8); }

const Fault* FaultOf(uint32_t read)
{
    for (int i = 0; i < g_fake.faultCount; ++i)
        if (g_fake.faults[i].read == read && g_fake.faults[i].kind != kNone) return &g_fake.faults[i];
    return nullptr;
}

} // namespace

// What the library's signal handling sets; this target sets it itself.
volatile sig_atomic_t g_StopWaiting = 0;

// The k-th read of the walk delivers flash bytes 4k to 4k + 3 (the reader
// passes the start value 0, or the running offset).
int ReadSROM(uint16_t devAddr, uint32_t offset, uint32_t length, uint8_t* data, uint32_t* count,
             _XHC_SROM_INFO*)
{
    FUZZ_CHECK(devAddr == kDevAddr);
    FUZZ_CHECK(g_fake.identifyCalls == 0);
    FUZZ_CHECK(length > 0 && length <= 4);
    FUZZ_CHECK(data != nullptr && count != nullptr);
    FUZZ_CHECK(g_fake.reads < g_fake.readLimit);
    FUZZ_CHECK(!g_StopWaiting); // no read after the walk was told to stop
    const uint32_t k = g_fake.reads++;
    FUZZ_CHECK(offset == 0 || offset == 4 * k);

    const Fault* fault = FaultOf(k);
    const size_t base = 4 * static_cast<size_t>(k);
    uint32_t delivered = length;
    int status = 0;
    if (fault && fault->kind == kShort) {
        delivered = fault->param % length;
    } else if (fault && fault->kind == kStop) {
        g_StopWaiting = 1;
        g_fake.stopped = true;
    } else if (fault) {
        delivered = 0;
        status = -(fault->param % 64) - 1;
    }
    // Bytes not delivered hold the complement of the flash: a reader that
    // takes them shows it.
    for (uint32_t i = 0; i < length; ++i)
        data[i] = i < delivered ? FlashByte(base + i) : static_cast<uint8_t>(~FlashByte(base + i));
    *count = fault && fault->kind == kRefusedDirty ? length : delivered;

    const bool whole = status == 0 && delivered == 4 && length == 4;
    g_fake.full.push_back(whole);
    // A read that answers success with less than a word fails with -1.
    g_fake.statuses.push_back(status != 0 ? status : whole ? 0 : -1);
    return status;
}

int GetSROMIdentify(uint16_t devAddr, _XHC_SROM_INFO* info, bool wait)
{
    FUZZ_CHECK(devAddr == kDevAddr && wait);
    FUZZ_CHECK(info == g_fake.expectedRecord);
    ++g_fake.identifyCalls;
    *info = g_fake.identifyRecord;
    return g_fake.identifyStatus;
}

namespace {

// The version bytes come from a word the reader got whole.
bool FromWholeWord(const uint8_t* version)
{
    for (uint32_t k = 0; k < g_fake.reads; ++k)
        if (g_fake.full[k] && FlashByte(4 * k) == version[0] && FlashByte(4 * k + 1) == version[1])
            return true;
    return false;
}

// Where slot 1 begins, in reads, when that is certain. Slot 0's walk reaches
// at most the word at its version pointer behind its block; when that lies
// within RomSize (whole words), the skip ends exactly at the slot's end.
bool Slot1Start(uint32_t romSize, uint32_t* firstRead)
{
    const uint16_t first = FlashLe16(0);
    uint32_t firmwareStart, versionRead;
    if (first == 0x55AA) {
        firmwareStart = 0;
        versionRead = 1;
    } else if (first <= 254) {
        firmwareStart = first + 4u;
        versionRead = (first + 6u + 3u) / 4; // the read after the block's last word
    } else {
        return false; // nothing valid, or a block too long to check: no slot 1
    }
    // The pointer is two bytes of the version word, when that read went
    // through; after a failed one it comes from an older word.
    if (versionRead >= g_fake.reads || !g_fake.full[versionRead]) return false;
    const uint32_t pointer = std::max(FlashLe16(4 * versionRead), FlashLe16(4 * versionRead + 2));
    if (romSize % 4 != 0 || firmwareStart + pointer + 12 > romSize) return false;
    *firstRead = romSize / 4;
    return true;
}

// A pair decoded from the slot at flash byte base is a pair of that slot's
// block after its first one (slot bytes 4 to L+1).
bool PairInSlot(size_t base, uint8_t index, uint8_t value)
{
    const uint32_t length = FlashLe16(base);
    for (uint32_t at = 4; at + 1 <= length + 1; at += 2)
        if (FlashByte(base + at) == index && FlashByte(base + at + 1) == value) return true;
    return false;
}

// What a slot whose place in the flash is known holds, by its bytes.
void CheckSlotBytes(const _XHC_DEVICE_INFO& got, const _XHC_DEVICE_INFO& canary, int s, size_t base,
                    uint32_t firstRead)
{
    if (!g_fake.full[firstRead]) return;
    const uint16_t first = FlashLe16(base);
    FUZZ_CHECK(got.CfgExist[s] == (first < 0x4000 ? 1 : 0));
    if (got.CfgExist[s]) FUZZ_CHECK(got.SSVIDExist[s] == (FlashByte(base + 2) == 0 ? 1 : 0));
    // Nothing valid: the walk reads no further.
    if (first >= 0x4000 && first != 0x55AA) FUZZ_CHECK(g_fake.reads == firstRead + 1);
    for (int n = 0; n < 8; ++n)
        if (got.Eui64[s][n] != canary.Eui64[s][n])
            FUZZ_CHECK(PairInSlot(base, static_cast<uint8_t>(4 + n), got.Eui64[s][n]));
    if (got.SubSystemVendorID[s] != canary.SubSystemVendorID[s])
        FUZZ_CHECK(PairInSlot(base, 1, static_cast<uint8_t>(got.SubSystemVendorID[s] >> 8)));
    if (got.SubSystemID[s] != canary.SubSystemID[s])
        FUZZ_CHECK(PairInSlot(base, 3, static_cast<uint8_t>(got.SubSystemID[s] >> 8)));
}

void CheckRecord(const _XHC_DEVICE_INFO& got, const _XHC_DEVICE_INFO& canary)
{
    FUZZ_CHECK(got.RomSize == canary.RomSize);
    for (int s = 0; s < 2; ++s) {
        // A slot's flags are cleared when its walk starts, then set to 1; a
        // slot the walk never reached keeps the caller's.
        const uint8_t flags[] = {got.CfgExist[s], got.SSVIDExist[s], got.SSIDExist[s], got.Eui64Exist[s]};
        const uint8_t callers[] = {canary.CfgExist[s], canary.SSVIDExist[s], canary.SSIDExist[s],
                                   canary.Eui64Exist[s]};
        if (std::memcmp(flags, callers, sizeof flags) != 0)
            for (uint8_t flag : flags) FUZZ_CHECK(flag == 0 || flag == 1);
        // Bytes 0 and 1 of a version are never written; bytes 2 and 3 are
        // left, cleared (a firmware off the word grid) or from a whole word.
        FUZZ_CHECK(got.FwVersion[s][0] == canary.FwVersion[s][0]);
        FUZZ_CHECK(got.FwVersion[s][1] == canary.FwVersion[s][1]);
        const uint8_t* v = &got.FwVersion[s][2];
        FUZZ_CHECK((v[0] == canary.FwVersion[s][2] && v[1] == canary.FwVersion[s][3]) ||
                   (v[0] == 0 && v[1] == 0) || FromWholeWord(v));
        // Without a block the slot gets no IDs and no EUI-64.
        if (!got.CfgExist[s]) {
            FUZZ_CHECK(!got.SSVIDExist[s] && !got.SSIDExist[s] && !got.Eui64Exist[s]);
            FUZZ_CHECK(got.SubSystemVendorID[s] == canary.SubSystemVendorID[s]);
            FUZZ_CHECK(got.SubSystemID[s] == canary.SubSystemID[s]);
            FUZZ_CHECK(std::memcmp(got.Eui64[s], canary.Eui64[s], 8) == 0);
        }
    }
    CheckSlotBytes(got, canary, 0, 0, 0);
    uint32_t slot1 = 0;
    if (Slot1Start(got.RomSize, &slot1) && g_fake.reads > slot1)
        CheckSlotBytes(got, canary, 1, 4 * static_cast<size_t>(slot1), slot1);
}

} // namespace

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

    FUZZ_CHECK(g_fake.reads >= 1);
    // 0, a bad block, or a status the fake handed out (a short read is -1).
    // A stop during a read ends the walk with XHC_ERR_INTERRUPTED, unless that
    // read was its last one.
    FUZZ_CHECK(status != XHC_ERR_INTERRUPTED || g_fake.stopped ||
               (g_fake.identifyCalls > 0 && status == g_fake.identifyStatus));
    bool known = status == 0 || status == -51 || status == XHC_ERR_INTERRUPTED ||
                 (g_fake.identifyCalls > 0 && status == g_fake.identifyStatus);
    for (int s : g_fake.statuses) known = known || status == s;
    FUZZ_CHECK(known);
    const int last = g_fake.statuses.back();
    if (g_fake.identifyCalls > 0) {
        // Identified only after a walk whose last read went through, once,
        // and its answer is the result.
        FUZZ_CHECK(g_fake.identifyCalls == 1 && last == 0);
        FUZZ_CHECK(status == g_fake.identifyStatus);
        FUZZ_CHECK(std::memcmp(&info.SRomInfo, &g_fake.identifyRecord, sizeof info.SRomInfo) == 0);
    } else {
        FUZZ_CHECK(std::memcmp(&info.SRomInfo, &canary.SRomInfo, sizeof info.SRomInfo) == 0);
        if (status == 0) {
            // Only a slot 0 with nothing valid ends without identifying.
            const uint16_t first = FlashLe16(0);
            FUZZ_CHECK(g_fake.reads == 1 && g_fake.full[0] && first >= 0x4000 && first != 0x55AA);
        } else if (status == XHC_ERR_INTERRUPTED) {
            // Told to stop during its last read, the walk made no further one.
            FUZZ_CHECK(g_fake.stopped && last == 0);
        } else if (status != -51) {
            // Any other failure is the status of the last read.
            FUZZ_CHECK(status == last);
        }
    }
    CheckRecord(info, canary);
    return 0;
}
