// ROM image builder: configuration block (length word, index/value pairs,
// CRC-16), the firmware file right behind it, 0xFF fill to the image size, and
// the firmware update marker.
#include <cstdlib>
#include <cstring>

#include "crc16.h"
#include "fileio.h"
#include "little_endian.h"
#include "owners.h"
#include "sromio.h"

int g_findDevFlag = 0;

namespace {

// Settings as they stand before the configuration file is read.
struct VariantPresets {
    uint32_t portSetting;
    uint32_t chipSetting;
};
constexpr VariantPresets kTz4410Presets{0x00550000, 0x05010000};
constexpr VariantPresets kTz4420Presets{0x00030000, 0x05010000};

// First pair index of each block field.
constexpr uint8_t kPairSsvid = 0;
constexpr uint8_t kPairSsid = 2;
constexpr uint8_t kPairEui64 = 4;
constexpr uint8_t kPairSettings = 12;

// Largest block: 28 pairs, the length word and the CRC.
constexpr uint32_t kMaxBlockSize = 60;

// The firmware update marker: 0xAA, 0x55 at these image bytes, written only
// into an image that reaches them.
constexpr uint32_t kMarkerOffset = 0x3FFE;
constexpr uint32_t kMarkerMinImageSize = 0x4000;

// Appends index/value pairs to the block being assembled in the working buffer,
// whose bytes 0 and 1 are kept for the length word.
struct BlockWriter {
    uint8_t* buf;
    uint32_t next = 2;

    void Pair(uint8_t index, uint8_t value)
    {
        buf[next++] = index;
        buf[next++] = value;
    }
    // `bytes` pairs for the little-endian bytes of value, from index `first`.
    void Word(uint8_t first, uint32_t value, int bytes)
    {
        for (int n = 0; n < bytes; ++n)
            Pair(static_cast<uint8_t>(first + n), static_cast<uint8_t>(value >> (8 * n)));
    }
    // Length word and CRC; returns the block size, 0 when no pair was written.
    uint32_t Finish()
    {
        if (next == 2) return 0;
        uint32_t length = next - 2;
        PutLe16(buf, static_cast<uint16_t>(length));
        PutLe16(buf + next, update_crc16(0, buf, static_cast<int>(next)));
        return next + 2;
    }
};

// Where a firmware file keeps the offset of its version bytes, and how many
// of its first bytes the version read looks at: signature and that offset.
constexpr uint32_t kVersionPointerOffset = 4;
constexpr uint32_t kFirmwareHeadSize = 6;

// The firmware file's version bytes, from the size bytes of it at firmware.
_XHC_FW_FILE_INFO DescribeFirmware(const uint8_t* firmware, uint32_t size)
{
    _XHC_FW_FILE_INFO fw = {};
    fw.Size = size;
    const uint32_t head = size < kFirmwareHeadSize ? size : kFirmwareHeadSize;
    std::memcpy(fw.Head, firmware, head);
    if (size >= kFirmwareHeadSize) {
        const uint32_t pointer = GetLe16(firmware + kVersionPointerOffset);
        fw.HasVersion = pointer + 2 <= size;
        if (fw.HasVersion) std::memcpy(fw.Version, firmware + pointer, 2);
    }
    return fw;
}

} // namespace

int UpdateSROMImageFromFile(const char* imagePath, const char* cfgPath, const char* euiPath,
                            _XHC_SROM_INFO* info, uint8_t* image, _XHC_FW_FILE_INFO* fw,
                            _XHC_IMAGE_INFO* described)
{
    const uint32_t size = GetSROMSize(info, false);
    // Room for the whole block even when the image is smaller than it: such an
    // image is refused below, after the files were read.
    HeapBytes work(
        static_cast<uint8_t*>(std::malloc(size > kMaxBlockSize ? size : kMaxBlockSize)));
    if (!work) return XHC_ERR_NO_MEMORY;

    const VariantPresets& presets = g_findDevFlag == 0 ? kTz4410Presets : kTz4420Presets;
    _XHC_CFG_SETTING_INFO settings{0, 0, presets.portSetting, presets.chipSetting};
    bool fwUpdate = false;
    BlockWriter block{work.get()};
    _XHC_IMAGE_INFO description = {};

    if (cfgPath) {
        uint16_t ssid = 0;
        uint16_t ssvid = 0;
        int status = ReadVendorSpecificConfigInfo(cfgPath, &ssid, &ssvid, &settings, &fwUpdate, &description);
        if (status != XHC_SUCCESS) return status;
        block.Word(kPairSsvid, ssvid, 2);
        block.Word(kPairSsid, ssid, 2);
        description.CfgUsed = true;
        description.SubSystemVendorID = ssvid;
        description.SubSystemID = ssid;
    }
    if (euiPath) {
        uint8_t eui[8];
        int status = ReadEui64(euiPath, eui, 1, &description);
        if (status != XHC_SUCCESS) return status;
        for (uint8_t n = 0; n < 8; ++n) block.Pair(static_cast<uint8_t>(kPairEui64 + n), eui[n]);
        description.EuiUsed = true;
        std::memcpy(description.Eui64, eui, sizeof eui);
    }
    if (cfgPath) {
        const uint32_t words[] = {settings.PhySetting12, settings.PhySetting34, settings.PortSetting,
                                  settings.ChipSetting};
        for (int w = 0; w < 4; ++w) block.Word(static_cast<uint8_t>(kPairSettings + 4 * w), words[w], 4);
        std::memcpy(description.Settings, words, sizeof words);
    }
    const uint32_t blockSize = block.Finish();

    unsigned long fileSize = 0;
    unsigned long readCount = 0;
    const long room = static_cast<long>(size) - static_cast<long>(blockSize);
    int status = LoadSROMImage(imagePath, room, work.get() + blockSize, &fileSize, &readCount);
    if (status != XHC_SUCCESS) return status;
    if (blockSize + static_cast<unsigned long long>(fileSize) > size) return XHC_ERR_NO_MEMORY;

    const uint32_t used = blockSize + static_cast<uint32_t>(readCount);
    if (fw) *fw = DescribeFirmware(work.get() + blockSize, static_cast<uint32_t>(readCount));
    std::memcpy(image, work.get(), used);
    std::memset(image + used, 0xFF, size - used);
    description.FwUpdateMarker = fwUpdate && size >= kMarkerMinImageSize;
    if (description.FwUpdateMarker) {
        image[kMarkerOffset] = 0xAA;
        image[kMarkerOffset + 1] = 0x55;
    }
    if (described) {
        description.BlockSize = blockSize;
        *described = description;
    }
    return XHC_SUCCESS;
}
