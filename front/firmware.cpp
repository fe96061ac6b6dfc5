// The firmware file: its version, its fit to a controller, and the ROM image
// built from the command's files.
#include <cstdio>

#include "fileio_file.h"
#include "little_endian.h"
#include "lx410FWxx.h"

namespace {

// Where a firmware file keeps the offset of its version bytes.
constexpr long kVersionPointerOffset = 4;

} // namespace

int GetFwVersion(const char* path, unsigned char* version)
{
    FilePtr file(OpenRegularFile(path, "rb"));
    if (!file) return kExitFileOpen;
    if (std::fseek(file.get(), kVersionPointerOffset, SEEK_SET) != 0) return kExitFileOpen;
    uint8_t pointer[2];
    if (std::fread(pointer, 1, 2, file.get()) != 2) {
        std::printf("ROM Image file is too short for its version pointer!\n");
        return kExitFileOpen;
    }
    if (std::fseek(file.get(), GetLe16(pointer), SEEK_SET) != 0) {
        std::printf("ROM Image file seek error!\n");
        return kExitFileOpen;
    }
    unsigned char bytes[2];
    if (std::fread(bytes, 1, 2, file.get()) != 2) {
        std::printf("ROM Image file is too short for its version!\n");
        return kExitFileOpen;
    }
    version[0] = bytes[0];
    version[1] = bytes[1];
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
    int status = xHcUpdateROMImageFromFile(g_Command.ImgFileName, cfg, eui, record, image);
    if (status != 0) {
        std::printf("Update SROM Image error (%d)\n", status);
        return ConvertStatus(status);
    }
    unsigned char version[2] = {0, 0};
    status = GetFwVersion(g_Command.ImgFileName, version);
    if (status != 0) return status;
    *fwMajor = version[1] >> 4;
    return 0;
}
