// Stored configuration reader: walks the two image slots of a flash word by
// word and reads back each slot's configuration block and firmware version.
#include "stored_config.h"

#include <cstring>

#include "crc16.h"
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
        uint8_t next[4];
        uint32_t delivered = 0;
        status = ReadSROM(devAddr, 0, 4, next, &delivered, nullptr);
        // A read that answers success with fewer bytes than the word is a
        // failed read: nothing of it reaches the word.
        if (status == 0 && delivered < sizeof next) status = XHC_ERR_GENERAL;
        if (status == 0) std::memcpy(word, next, sizeof next);
        return status;
    }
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

// Decodes one pair after the block's first; the SSVID and SSID low bytes
// carry over between the pairs and the slots.
void DecodePair(_XHC_DEVICE_INFO* info, int s, uint8_t index, uint8_t value, uint8_t& ssvidLow,
                uint8_t& ssidLow)
{
    if (index == 1) {
        info->SubSystemVendorID[s] = static_cast<uint16_t>(value << 8 | ssvidLow);
    } else if (index == 2) {
        ssidLow = value;
        info->SSIDExist[s] = 1;
    } else if (index == 3) {
        info->SubSystemID[s] = static_cast<uint16_t>(value << 8 | ssidLow);
    } else if (index >= 4 && index <= 11) {
        info->Eui64[s][index - 4] = value;
        if (index == 4) info->Eui64Exist[s] = 1;
    }
}

} // namespace

int GetDeviceInfo(uint16_t devAddr, _XHC_DEVICE_INFO* info)
{
    Walk walk{devAddr};
    uint8_t ssvidLow = 0, ssidLow = 0;

    for (int s = 0; s < 2; ++s) {
        info->CfgExist[s] = info->SSVIDExist[s] = info->SSIDExist[s] = info->Eui64Exist[s] = 0;
        Slot slot;
        int status = ReadSlotWord(walk, slot);
        if (status != 0) return status;

        uint16_t first = GetLe16(slot.head);
        uint32_t firmwareStart = 0;
        if (first == kFirmwareSignature) {
            firmwareStart = 0;
        } else if (first >= kFirstInvalidLength) {
            if (s == 0) return 0; // nothing valid: slot 1 is not looked at
            break;
        } else {
            uint32_t length = first;
            info->CfgExist[s] = 1;
            if (slot.head[2] == 0) {
                ssvidLow = slot.head[3];
                info->SSVIDExist[s] = 1;
            }
            if (length + 2 > kMaxCollected) return XHC_ERR_CFG_BLOCK;

            // Walk the block up to the word holding slot bytes L+4 and L+5,
            // decoding each pair (after the first) as soon as it is complete.
            uint32_t decoded = 4;
            while (slot.position < length + 6) {
                status = ReadSlotWord(walk, slot);
                if (status != 0) return status;
                for (; decoded + 1 <= length + 1 && decoded + 1 < slot.position; decoded += 2)
                    DecodePair(info, s, slot.head[decoded], slot.head[decoded + 1], ssvidLow,
                               ssidLow);
            }
            uint16_t crc = update_crc16(0, slot.head, static_cast<int>(length + 2));
            if (crc != GetLe16(slot.head + length + 2)) return XHC_ERR_CFG_BLOCK;
            firmwareStart = length + 4;
        }

        // Firmware: signature, then the version behind the version pointer.
        if (GetLe16(slot.head + firmwareStart) != kFirmwareSignature) {
            walk.status = XHC_ERR_CFG_BLOCK; // replaced by any later read
        } else {
            bool aligned = firmwareStart % 4 == 0;
            uint32_t firmwareCount = slot.position - firmwareStart;
            walk.ReadWord();
            slot.position += 4;
            firmwareCount += 4;
            uint16_t pointer = aligned ? GetLe16(walk.word) : GetLe16(walk.word + 2);
            // Every read counts its word, a failed one too, as in the other
            // phases: the k-th read of the walk is flash word k.
            while (pointer >= firmwareCount) {
                int status = walk.ReadWord();
                slot.position += 4;
                firmwareCount += 4;
                if (status != 0) break;
            }
            info->FwVersion[s][2] = aligned ? walk.word[0] : 0;
            info->FwVersion[s][3] = aligned ? walk.word[1] : 0;
        }

        // Skip the rest of the slot.
        while (slot.position < info->RomSize) {
            walk.ReadWord();
            slot.position += 4;
        }
    }

    if (walk.status == 0) walk.status = GetSROMIdentify(devAddr, &info->SRomInfo, true);
    return walk.status;
}
