#include "walk_model.h"

#include <cstring>

#include "fixtures.h"

namespace model {

namespace {

constexpr int kInterrupted = -70;
constexpr int kBadBlock = -51;
constexpr int kGeneral = -1;
// Bytes of a block the CRC can be checked over: the length word and up to 254
// bytes of pairs.
constexpr uint32_t kCollected = 256;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Walker {
    const std::function<WordRead()>& read;
    WalkResult r;
    bool stop;
    int status = 0;          // of the latest read
    uint8_t word[4] = {};    // the latest word read whole
    uint8_t ssvidLow = 0, ssidLow = 0;

    // One read; false when it failed. A stopped walk reads no more.
    bool Read()
    {
        if (stop) {
            status = kInterrupted;
            return false;
        }
        const WordRead w = read();
        ++r.reads;
        stop = stop || w.stop;
        // Success with less than the whole word is a failed read.
        status = w.status != 0 ? w.status : w.delivered < 4 ? kGeneral : 0;
        if (status == 0) std::memcpy(word, w.word, 4);
        return status == 0;
    }
};

} // namespace

WalkResult Walk(const _XHC_DEVICE_INFO& start, bool stopped, const std::function<WordRead()>& read,
                const std::function<int(_XHC_SROM_INFO*)>& identify)
{
    Walker w{read, WalkResult(), stopped};
    w.r.info = start;
    _XHC_DEVICE_INFO& info = w.r.info;
    auto finish = [&](int status) {
        w.r.status = status;
        return w.r;
    };

    for (int s = 0; s < 2; ++s) {
        info.CfgExist[s] = info.SSVIDExist[s] = info.SSIDExist[s] = info.Eui64Exist[s] = 0;
        // The slot's bytes as read, from its first: block, CRC, firmware head.
        uint8_t slot[kCollected + 8] = {};
        uint32_t position = 0;
        if (!w.Read()) return finish(w.status);
        std::memcpy(slot, w.word, 4);
        position = 4;

        const uint16_t first = Le16(slot);
        uint32_t firmware = 0; // slot byte where the firmware starts
        if (first != 0x55AA) {
            if (first >= 0x4000) {
                // Nothing valid: slot 0 ends the call, slot 1 the walk.
                if (s == 0) return finish(0);
                break;
            }
            const uint32_t length = first;
            info.CfgExist[s] = 1;
            if (slot[2] == 0) {
                w.ssvidLow = slot[3];
                info.SSVIDExist[s] = 1;
            }
            if (length + 2 > kCollected) return finish(kBadBlock);
            // Words up to the one with slot bytes L+4 and L+5; each pair
            // after the first is decoded once both its bytes are in.
            uint32_t next = 4;
            while (position < length + 6) {
                if (!w.Read()) return finish(w.status);
                std::memcpy(slot + position, w.word, 4);
                position += 4;
                for (; next + 1 <= length + 1 && next + 1 < position; next += 2) {
                    const uint8_t index = slot[next], value = slot[next + 1];
                    if (index == 1) info.SubSystemVendorID[s] = static_cast<uint16_t>(value << 8 | w.ssvidLow);
                    if (index == 2) {
                        w.ssidLow = value;
                        info.SSIDExist[s] = 1;
                    }
                    if (index == 3) info.SubSystemID[s] = static_cast<uint16_t>(value << 8 | w.ssidLow);
                    if (index >= 4 && index <= 11) info.Eui64[s][index - 4] = value;
                    if (index == 4) info.Eui64Exist[s] = 1;
                }
            }
            if (testutil::ReferenceCrc16(slot, length + 2) != Le16(slot + length + 2)) return finish(kBadBlock);
            firmware = length + 4;
        }

        // The version: firmware bytes 4 and 5 point at it.
        if (Le16(slot + firmware) != 0x55AA) {
            w.status = kBadBlock; // stands unless a later read replaces it
        } else {
            const bool aligned = firmware % 4 == 0;
            uint32_t firmwareRead = position - firmware;
            w.Read();
            if (w.status != kInterrupted) {
                position += 4;
                firmwareRead += 4;
                const uint32_t pointer = aligned ? Le16(w.word) : Le16(w.word + 2);
                while (pointer >= firmwareRead) {
                    const bool ok = w.Read();
                    position += 4;
                    firmwareRead += 4;
                    if (!ok) break;
                }
                info.FwVersion[s][2] = aligned ? w.word[0] : 0;
                info.FwVersion[s][3] = aligned ? w.word[1] : 0;
            }
        }
        // The rest of the slot, to reach the next.
        while (position < info.RomSize && w.status != kInterrupted) {
            w.Read();
            position += 4;
        }
        if (w.status == kInterrupted) return finish(kInterrupted);
    }
    if (w.status == 0) {
        w.r.identified = true;
        w.status = identify(&info.SRomInfo);
    }
    return finish(w.status);
}

} // namespace model
