// The firmware file: its version, its fit to a controller, and the ROM image
// built from the command's files.
#include <cstdio>

#include "firmware.h"
#include "command_line.h"
#include "console.h"
#include "exit_codes.h"
#include "report.h"
#include "sha256.h"
#include "status.h"
#include "target.h"
#include "xhc410w.h"

namespace {

// The firmware signature: file bytes 0 and 1 are 0xAA, 0x55.
constexpr uint8_t kSignature[2] = {0xAA, 0x55};
// Bytes a file needs to hold its signature and version pointer.
constexpr uint32_t kVersionPointerEnd = 6;

} // namespace

// The checks run from the size to the signature to the version, and version is written only once
// all three pass, so a caller must not read it after a nonzero result.
int GetFwVersion(const _XHC_FW_FILE_INFO& fw, unsigned char* version)
{
    // The size is tested first, so Head is judged only for a file long enough to have those bytes:
    // a 5-byte file ends here even with the right signature.
    if (fw.Size < kVersionPointerEnd) {
        Print("ROM Image file is too short for its version pointer!\n");
        return kExitFileOpen;
    }
    if (fw.Head[0] != kSignature[0] || fw.Head[1] != kSignature[1]) {
        Print("ROM Image file signature error!\n");
        return kExitFileOpen;
    }
    if (!fw.HasVersion) {
        Print("ROM Image file is too short for its version!\n");
        return kExitFileOpen;
    }
    version[0] = fw.Version[0];
    version[1] = fw.Version[1];
    return 0;
}

namespace {

// Variant 0 accepts either of two major versions; any other variant value accepts just the one.
bool FirmwareSuitsVariant(int variant, unsigned fwMajor)
{
    if (variant == 0) return fwMajor == kTz4410Revisions[0] || fwMajor == kTz4410Revisions[1];
    return fwMajor == kTz4420Revision;
}

} // namespace

// The first check that fails decides the message, and all of them end in the same exit code.
int CheckImageCompatibility(unsigned revision, int variant, unsigned fwMajor, const char* path)
{
    if (!IsSupportedRevision(revision)) {
        Print("HW Revision error.\n");
        return kExitRevision;
    }
    // This looks at the first character of the path as typed, not of the base name, so "K1.mem"
    // passes and "./K1.mem" does not. An empty path fails too.
    if (path[0] != 'K' && path[0] != 'k') {
        Print("HW Revision error\n");
        return kExitRevision;
    }
    if (!FirmwareSuitsVariant(variant, fwMajor)) {
        Print("This chip revision is %x.\n", revision);
        Print("SROM ImageFile name is mismatch.\n");
        return kExitRevision;
    }
    return 0;
}

// Needs a filled g_DevInfo with g_SelDev inside it, and g_findDevFlag must still be the selected
// controller's variant, since WalkControllers changes it as it goes.
int CheckTargetImage(unsigned fwMajor)
{
    return CheckImageCompatibility(g_DevInfo[g_SelDev].RevisionID, g_findDevFlag, fwMajor,
                                   g_Command.ImgFileName);
}

// Each hexadecimal digit is one half of a byte, so a half of 10 prints as "A".
void FormatFwVersion(uint8_t high, uint8_t low, char* text)
{
    std::snprintf(text, kVersionTextSize, "%X.%X.%X.%X", high >> 4u, high & 0xFu, low >> 4u, low & 0xFu);
}

// Eight bytes give 23 characters, which with the terminator fill kEuiTextSize exactly.
void FormatEui64(const uint8_t* e, char* text)
{
    std::snprintf(text, kEuiTextSize, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", e[0], e[1], e[2], e[3], e[4],
                  e[5], e[6], e[7]);
}

// Expects built as a successful LoadImage left it. The text buffer serves the version and then the
// EUI-64, so each must be printed before the next is formatted.
void DescribeImage(const uint8_t* image, uint32_t size, const BuiltImage& built)
{
    const _XHC_IMAGE_INFO& info = built.info;
    char text[kFormattedTextSize];
    FormatFwVersion(built.fw.Version[1], built.fw.Version[0], text);
    Print("Dry run: FW Version : %s\n", text);
    if (info.CfgUsed) {
        Print("Dry run: PCI Subsystem Vendor ID : 0x%04X, PCI Subsystem ID : 0x%04X\n",
              static_cast<unsigned>(info.SubSystemVendorID), static_cast<unsigned>(info.SubSystemID));
    } else {
        Print("Dry run: PCI Subsystem Vendor ID : None, PCI Subsystem ID : None\n");
    }
    if (info.EuiUsed) {
        FormatEui64(info.Eui64, text);
        Print("Dry run: EUI-64 : %s\n", text);
    } else {
        Print("Dry run: EUI-64 : None\n");
    }
    if (info.CfgUsed) {
        Print("Dry run: Settings : 0x%08lX 0x%08lX 0x%08lX 0x%08lX\n", static_cast<unsigned long>(info.Settings[0]),
              static_cast<unsigned long>(info.Settings[1]), static_cast<unsigned long>(info.Settings[2]),
              static_cast<unsigned long>(info.Settings[3]));
    } else {
        Print("Dry run: Settings : None\n");
    }
    Print("Dry run: FW Update Marker : %s\n", info.FwUpdateMarker ? "on" : "off");
    char digest[kSha256TextSize];
    Sha256Text(image, size, digest);
    Print("Dry run: Image : %lu bytes, SHA-256 : %s\n", static_cast<unsigned long>(size), digest);

    // The readers stay lenient: a value is the number its text begins with.
    const uint32_t kept = info.LooseCount < kLooseValueMax ? info.LooseCount : kLooseValueMax;
    // LooseCount can exceed the entries kept, so the loop stops at kLooseValueMax; with three
    // values more than that, the line after the loop reports 3.
    for (uint32_t n = 0; n < kept; ++n) {
        const _XHC_LOOSE_VALUE& loose = info.Loose[n];
        if (loose.File == XHC_FILE_CONFIG) {
            Print("Warning: %s line %lu: %s value \"%s\" is read as 0x%lX\n", g_Command.CfgFileName,
                  static_cast<unsigned long>(loose.Line), loose.Section, loose.Text,
                  static_cast<unsigned long>(loose.Value));
        } else {
            Print("Warning: %s line %lu: EUI-64 byte %u \"%s\" is read as 0x%02lX\n", g_Command.EuiFileName,
                  static_cast<unsigned long>(loose.Line), static_cast<unsigned>(loose.Byte), loose.Text,
                  static_cast<unsigned long>(loose.Value));
        }
    }
    if (info.LooseCount > kept)
        Print("Warning: %lu more values are read so\n", static_cast<unsigned long>(info.LooseCount - kept));
}

// The image is filled before the version is checked, so after a nonzero result its contents must
// not be used.
int LoadImage(uint8_t* image, uint32_t size, _XHC_SROM_INFO* record, BuiltImage* built)
{
    const char* cfg = g_Command.CfgFileName[0] ? g_Command.CfgFileName : nullptr;
    const char* eui = g_Command.EuiFileName[0] ? g_Command.EuiFileName : nullptr;
    // The version comes from the bytes the image holds: file1 is read once.
    int status = xHcUpdateROMImageFromFile(g_Command.ImgFileName, cfg, eui, record, image, &built->fw, &built->info);
    if (status != 0) {
        Print("Update SROM Image error (%d)\n", status);
        return ConvertStatus(status);
    }
    unsigned char version[2] = {0, 0};
    status = GetFwVersion(built->fw, version);
    // Already an exit code, unlike the build's status above, so it is not converted.
    if (status != 0) return status;
    built->fwMajor = version[1] >> 4;
    // Reached only when both the build and the version check succeeded.
    ReportImage(g_findDevFlag, image, size, built->fw, built->info);
    return 0;
}
