// Image file loaders: a whole file into a caller's buffer of limited room,
// through a slot that holds at most one open file. Two families of the same
// shape, each with its own slot and statuses: the image (firmware) file used
// by the ROM image builder, and the firmware data file.
#include <sys/stat.h>

#include <climits>

#include "fileio.h"
#include "fileio_file.h"

FILE* g_ImgFile = nullptr;
FILE* g_FwFile = nullptr;

namespace {

// What tells the two families apart.
struct LoaderFamily {
    FILE** slot;
    int busyStatus;     // a file is already open
    int openStatus;     // the file cannot be opened
    int readStatus;     // positioning or reading failed
    long minSizeAbove;  // files of this size or smaller are refused (-1: none)
};

constexpr LoaderFamily kImageFamily{&g_ImgFile, XHC_ERR_FW_READ, XHC_ERR_FW_OPEN, XHC_ERR_FW_READ, -1};
constexpr LoaderFamily kFwDataFamily{&g_FwFile, XHC_ERR_FWDATA_READ, XHC_ERR_FWDATA_OPEN,
                                     XHC_ERR_FWDATA_READ, 2};

void CloseSlot(const LoaderFamily& family)
{
    if (*family.slot) {
        std::fclose(*family.slot);
        *family.slot = nullptr;
    }
}

int OpenSlot(const LoaderFamily& family, const char* path, long* size)
{
    if (*family.slot) return family.busyStatus;
    FILE* file = OpenRegularFile(path, "rb");
    if (!file) return family.openStatus;

    // A size that a 32-bit long cannot hold is held as its largest value: too
    // big for any image all the same.
    struct stat st;
    long bytes = 0;
    if (::fstat(fileno(file), &st) == 0)
        bytes = st.st_size > LONG_MAX ? LONG_MAX : static_cast<long>(st.st_size);
    if (bytes <= family.minSizeAbove) {
        std::fclose(file);
        return family.readStatus;
    }
    *family.slot = file;
    if (size) *size = bytes;
    return XHC_SUCCESS;
}

int ReadSlot(const LoaderFamily& family, long offset, uint8_t* buf, unsigned len)
{
    FILE* file = *family.slot;
    if (!file) return family.readStatus;
    if (std::fseek(file, offset, SEEK_SET) != 0) return family.readStatus;
    return static_cast<int>(std::fread(buf, 1, len, file));
}

int LoadSlot(const LoaderFamily& family, const char* path, long capacity, uint8_t* buf,
             unsigned long* fileSize, unsigned long* readCount)
{
    long size = 0;
    int status = OpenSlot(family, path, &size);
    if (status != XHC_SUCCESS) return status;
    if (fileSize) *fileSize = static_cast<unsigned long>(size);

    long n = capacity < size ? capacity : size;
    if (n < 0) n = 0;
    int got = ReadSlot(family, 0, buf, static_cast<unsigned>(n));
    if (got == n) {
        if (readCount) *readCount = static_cast<unsigned long>(n);
    } else {
        status = family.readStatus;
    }
    CloseSlot(family);
    return status;
}

} // namespace

int OpenImage(const char* path, long* size) { return OpenSlot(kImageFamily, path, size); }
int ReadImage(long offset, uint8_t* buf, unsigned len) { return ReadSlot(kImageFamily, offset, buf, len); }
void CloseImage() { CloseSlot(kImageFamily); }
int LoadSROMImage(const char* path, long capacity, uint8_t* buf, unsigned long* fileSize,
                  unsigned long* readCount)
{
    return LoadSlot(kImageFamily, path, capacity, buf, fileSize, readCount);
}

int OpenFwData(const char* path, long* size) { return OpenSlot(kFwDataFamily, path, size); }
int ReadFwData(long offset, uint8_t* buf, unsigned len) { return ReadSlot(kFwDataFamily, offset, buf, len); }
void CloseFwData() { CloseSlot(kFwDataFamily); }
int LoadFwData(const char* path, long capacity, uint8_t* buf, unsigned long* fileSize,
               unsigned long* readCount)
{
    return LoadSlot(kFwDataFamily, path, capacity, buf, fileSize, readCount);
}
