// Stored configuration reader: walks the two image slots of a flash word by
// word and reads back each slot's configuration block and firmware version.
#include "stored_config.h"

#include <cstring>

#include "crc16.h"
#include "device_state.h"
#include "little_endian.h"
#include "sromio.h"

namespace {

constexpr uint16_t kFirmwareSignature = 0x55AA;
constexpr uint16_t kFirstInvalidLength = 0x4000;

// The reader collects at most this many block bytes for the CRC: the length
// word and up to 254 bytes of pairs. A longer block is not one we can check.
constexpr uint32_t kMaxCollected = 256;

// Bytes of a slot's head the walk keeps: the block, its CRC and the first
// firmware word, rounded up to whole words.
constexpr uint32_t kHeadBytes = kMaxCollected + 4;

// The flash as the walk sees it: successive 4-byte reads from where the
// previous read ended.
struct Walk {
    uint16_t devAddr;
    uint8_t word[4] = {0, 0, 0, 0}; // the last word read successfully
    int status = 0;                 // status of the most recent read

    int ReadWord()
    {
        if (g_StopWaiting) return status = XHC_ERR_INTERRUPTED; // no further read
        uint8_t next[4];
        uint32_t delivered = 0;
        status = ReadSROM(devAddr, 0, 4, next, &delivered, nullptr);
        // A read that answers success with fewer bytes than the word is a
        // failed read: nothing of it reaches the word.
        if (status == 0 && delivered < sizeof next) status = XHC_ERR_GENERAL;
        if (status == 0) std::memcpy(word, next, sizeof next);
        return status;
    }
    bool Stopped() const { return status == XHC_ERR_INTERRUPTED; }
};

// One slot's progress: bytes read so far and, for the block, the head bytes.
struct Slot {
    uint32_t position = 0;
    uint8_t head[kHeadBytes];
};

// Reads the next word of the slot into the head (while it fits) and advances.
int ReadSlotWord(Walk& walk, Slot& slot)
{
    int status = walk.ReadWord();
    if (status == 0 && slot.position + 4 <= kHeadBytes)
        std::memcpy(slot.head + slot.position, walk.word, 4);
    slot.position += 4;
    return status;
}

// What the walk carries over from slot to slot.
struct WalkState {
    Walk walk;
    uint8_t ssvidLow = 0, ssidLow = 0; // the most recent low bytes of SSVID and SSID
};

// Decodes one pair after the block's first; the SSVID and SSID low bytes
// carry over between the pairs and the slots.
void DecodePair(_XHC_DEVICE_INFO* info, int s, uint8_t index, uint8_t value, WalkState& state)
{
    if (index == 1) {
        info->SubSystemVendorID[s] = static_cast<uint16_t>(value << 8 | state.ssvidLow);
    } else if (index == 2) {
        state.ssidLow = value;
        info->SSIDExist[s] = 1;
    } else if (index == 3) {
        info->SubSystemID[s] = static_cast<uint16_t>(value << 8 | state.ssidLow);
    } else if (index >= 4 && index <= 11) {
        info->Eui64[s][index - 4] = value;
        if (index == 4) info->Eui64Exist[s] = 1;
    }
}

// Walks a configuration block of length word `length` whose first word the
// slot holds: up to the word with slot bytes L+4 and L+5, decoding each pair
// after the first as soon as it is complete, then checks the CRC. 0, or the
// status that ends the call.
int WalkBlock(WalkState& state, Slot& slot, _XHC_DEVICE_INFO* info, int s, uint32_t length)
{
    info->CfgExist[s] = 1;
    if (slot.head[2] == 0) {
        state.ssvidLow = slot.head[3];
        info->SSVIDExist[s] = 1;
    }
    if (length + 2 > kMaxCollected) return XHC_ERR_CFG_BLOCK;

    uint32_t decoded = 4;
    while (slot.position < length + 6) {
        int status = ReadSlotWord(state.walk, slot);
        if (status != 0) return status;
        for (; decoded + 1 <= length + 1 && decoded + 1 < slot.position; decoded += 2)
            DecodePair(info, s, slot.head[decoded], slot.head[decoded + 1], state);
    }
    uint16_t crc = update_crc16(0, slot.head, static_cast<int>(length + 2));
    return crc == GetLe16(slot.head + length + 2) ? XHC_SUCCESS : XHC_ERR_CFG_BLOCK;
}

// The firmware at slot byte firmwareStart: its signature, then the version
// behind the version pointer. A failed read ends the search but not the walk.
void FindVersion(Walk& walk, Slot& slot, _XHC_DEVICE_INFO* info, int s, uint32_t firmwareStart)
{
    if (GetLe16(slot.head + firmwareStart) != kFirmwareSignature) {
        walk.status = XHC_ERR_CFG_BLOCK; // replaced by any later read
        return;
    }
    const bool aligned = firmwareStart % 4 == 0;
    uint32_t firmwareCount = slot.position - firmwareStart;
    walk.ReadWord();
    if (walk.Stopped()) return;
    slot.position += 4;
    firmwareCount += 4;
    const uint16_t pointer = aligned ? GetLe16(walk.word) : GetLe16(walk.word + 2);
    // Every read counts its word, a failed one too, as in the other phases:
    // the k-th read of the walk is flash word k.
    while (pointer >= firmwareCount) {
        int status = walk.ReadWord();
        slot.position += 4;
        firmwareCount += 4;
        if (status != 0) break;
    }
    info->FwVersion[s][2] = aligned ? walk.word[0] : 0;
    info->FwVersion[s][3] = aligned ? walk.word[1] : 0;
}

// Reads over the rest of the slot, word by word, to reach the next one.
void SkipRest(Walk& walk, Slot& slot, uint32_t romSize)
{
    while (slot.position < romSize && !walk.Stopped()) {
        walk.ReadWord();
        slot.position += 4;
    }
}

enum class SlotEnd { Walked, Empty };

// One slot: its first word, then the block (if any), the version and the
// skip. 0 with how the slot ended, or the status that ends the call.
int WalkSlot(WalkState& state, _XHC_DEVICE_INFO* info, int s, SlotEnd* end)
{
    info->CfgExist[s] = info->SSVIDExist[s] = info->SSIDExist[s] = info->Eui64Exist[s] = 0;
    Slot slot;
    int status = ReadSlotWord(state.walk, slot);
    if (status != 0) return status;

    const uint16_t first = GetLe16(slot.head);
    uint32_t firmwareStart = 0;
    if (first != kFirmwareSignature) {
        if (first >= kFirstInvalidLength) {
            *end = SlotEnd::Empty;
            return XHC_SUCCESS;
        }
        status = WalkBlock(state, slot, info, s, first);
        if (status != 0) return status;
        firmwareStart = first + 4u;
    }
    FindVersion(state.walk, slot, info, s, firmwareStart);
    SkipRest(state.walk, slot, info->RomSize);
    if (state.walk.Stopped()) return XHC_ERR_INTERRUPTED;
    *end = SlotEnd::Walked;
    return XHC_SUCCESS;
}

} // namespace

int GetDeviceInfo(uint16_t devAddr, _XHC_DEVICE_INFO* info)
{
    WalkState state{Walk{devAddr}};
    for (int s = 0; s < 2; ++s) {
        SlotEnd end = SlotEnd::Walked;
        int status = WalkSlot(state, info, s, &end);
        if (status != 0) return status;
        if (end == SlotEnd::Empty) {
            if (s == 0) return XHC_SUCCESS; // nothing valid: slot 1 is not looked at
            break;
        }
    }
    if (state.walk.status == 0) state.walk.status = GetSROMIdentify(devAddr, &info->SRomInfo, true);
    return state.walk.status;
}
