// The firmware file: its version, its fit to a controller, and the ROM image
// built from the command's files.
#include <cstdio>

#include "firmware.h"
#include "command_line.h"
#include "exit_codes.h"
#include "status.h"
#include "target.h"
#include "xhc410w.h"

namespace {

// The firmware signature: file bytes 0 and 1 are 0xAA, 0x55.
constexpr uint8_t kSignature[2] = {0xAA, 0x55};
// Bytes a file needs to hold its signature and version pointer.
constexpr uint32_t kVersionPointerEnd = 6;

} // namespace

int GetFwVersion(const _XHC_FW_FILE_INFO& fw, unsigned char* version)
{
    if (fw.Size < kVersionPointerEnd) {
        std::printf("ROM Image file is too short for its version pointer!\n");
        return kExitFileOpen;
    }
    if (fw.Head[0] != kSignature[0] || fw.Head[1] != kSignature[1]) {
        std::printf("ROM Image file signature error!\n");
        return kExitFileOpen;
    }
    if (!fw.HasVersion) {
        std::printf("ROM Image file is too short for its version!\n");
        return kExitFileOpen;
    }
    version[0] = fw.Version[0];
    version[1] = fw.Version[1];
    return 0;
}

namespace {

bool FirmwareSuitsVariant(int variant, unsigned fwMajor)
{
    if (variant == 0) return fwMajor == kTz4410Revisions[0] || fwMajor == kTz4410Revisions[1];
    return fwMajor == kTz4420Revision;
}

} // namespace

int CheckImageCompatibility(unsigned revision, int variant, unsigned fwMajor, const char* path)
{
    if (!IsSupportedRevision(revision)) {
        std::printf("HW Revision error.\n");
        return kExitRevision;
    }
    if (path[0] != 'K' && path[0] != 'k') {
        std::printf("HW Revision error\n");
        return kExitRevision;
    }
    if (!FirmwareSuitsVariant(variant, fwMajor)) {
        std::printf("This chip revision is %x.\n", revision);
        std::printf("SROM ImageFile name is mismatch.\n");
        return kExitRevision;
    }
    return 0;
}

int CheckTargetImage(unsigned fwMajor)
{
    return CheckImageCompatibility(g_DevInfo[g_SelDev].RevisionID, g_findDevFlag, fwMajor,
                                   g_Command.ImgFileName);
}

int LoadImage(uint8_t* image, _XHC_SROM_INFO* record, unsigned* fwMajor)
{
    const char* cfg = g_Command.CfgFileName[0] ? g_Command.CfgFileName : nullptr;
    const char* eui = g_Command.EuiFileName[0] ? g_Command.EuiFileName : nullptr;
    // The version comes from the bytes the image holds: file1 is read once.
    _XHC_FW_FILE_INFO fw = {};
    int status = xHcUpdateROMImageFromFile(g_Command.ImgFileName, cfg, eui, record, image, &fw);
    if (status != 0) {
        std::printf("Update SROM Image error (%d)\n", status);
        return ConvertStatus(status);
    }
    unsigned char version[2] = {0, 0};
    status = GetFwVersion(fw, version);
    if (status != 0) return status;
    *fwMajor = version[1] >> 4;
    return 0;
}
