// xhc410emu-capture DIR: records the board in front of it as a configuration
// of the driver emulator. Run on the board in the directory of the driver's
// node, it finds the controllers of both chip variants, identifies the flash
// part of each as the program does, reads each flash as "/dump" reads it into
// DIR/BB-DD-F.bin, and writes DIR/emu.conf naming them all, so that the
// program run under the emulator with that configuration sees the board as it
// was. It only reads: every controller it opens is closed again, and the
// external ROM access it switches on is switched off again.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_files.h"
#include "owners.h"
#include "pci_address.h"
#include "srom_catalog.h"
#include "xhc410w.h"

namespace {

// The exit codes, one for each kind of failure.
enum Exit : int {
    kCaptured = 0,
    kExitUsage = 1,         // not one argument
    kExitDirectory = 2,     // DIR exists and is not an empty directory, or cannot be created
    kExitDriver = 3,        // the driver's node cannot be opened
    kExitControllers = 4,   // the enumeration failed, never settled, or found no controller
    kExitController = 5,    // a controller cannot be opened, identified or read
    kExitWrite = 6,         // a file in DIR cannot be written
    kExitMemory = 7,        // out of memory
};

// The emulator's flash size when its configuration names none: a part the
// catalogue does not know is recorded erased at this size.
constexpr uint32_t kDefaultFlashSize = 0x8000;
constexpr uint8_t kErased = 0xFF;
// Enumeration calls until two agree on the number of controllers; more
// controllers than a bus has addresses is no answer.
constexpr int kMaxFindCalls = 17;
constexpr uint32_t kMaxControllers = 0x10000;

// One controller as captured.
struct Captured {
    _XHC_PCIDEV_INFO pci;
    bool identifies; // the part gave its product ID
    uint32_t flashId;
    bool known;      // the catalogue knows the part: its flash was read
    uint32_t flashSize;
};

struct Capture {
    const char* dir;
    bool createdDir = false;
    bool driverOpen = false;
    HeapPtr<Captured> controllers;
    uint32_t count = 0;
    uint32_t written = 0; // controllers whose flash file is in DIR
};

int Fail(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// One line on standard error; returns the exit code.
int Fail(int code, const char* fmt, ...)
{
    std::fprintf(stderr, "xhc410emu-capture: ");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\n");
    return code;
}

// "04-00-00", the address as the result log writes it.
struct AddressText {
    char text[12];
};
AddressText TextOf(uint16_t address)
{
    AddressText a;
    std::snprintf(a.text, sizeof a.text, "%02X-%02X-%02X", PciBus(address), PciDevice(address),
                  PciFunction(address));
    return a;
}

const char* VariantName(uint16_t deviceID) { return deviceID == kDeviceID4420 ? "TZ4420" : "TZ4410"; }

// DIR/name, on the heap; null when out of memory.
HeapPtr<char> PathIn(const char* dir, const char* name)
{
    const size_t size = std::strlen(dir) + 1 + std::strlen(name) + 1;
    HeapPtr<char> path(static_cast<char*>(std::malloc(size)));
    if (path) std::snprintf(path.get(), size, "%s/%s", dir, name);
    return path;
}

HeapPtr<char> FlashPath(const Capture& capture, const Captured& c)
{
    char name[16];
    std::snprintf(name, sizeof name, "%s.bin", TextOf(c.pci.DevAddr).text);
    return PathIn(capture.dir, name);
}

// DIR is created, or taken when it is an empty directory.
int PrepareDirectory(Capture& capture)
{
    const char* dir = capture.dir;
    if (::mkdir(dir, 0777) == 0) {
        capture.createdDir = true;
        return 0;
    }
    if (errno != EEXIST) return Fail(kExitDirectory, "%s: cannot create the directory: %s", dir, std::strerror(errno));
    struct stat st;
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(kExitDirectory, "%s: not a directory", dir);
    DIR* entries = ::opendir(dir);
    if (!entries) return Fail(kExitDirectory, "%s: cannot read the directory: %s", dir, std::strerror(errno));
    bool empty = true;
    while (const dirent* e = ::readdir(entries))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    ::closedir(entries);
    if (!empty) return Fail(kExitDirectory, "%s: exists and is not empty", dir);
    return 0;
}

// The controllers of one chip variant, sized until two enumerations agree,
// appended to the capture's list.
int FindVariant(Capture& capture, uint16_t deviceID)
{
    HeapPtr<_XHC_PCIDEV_INFO> list;
    uint32_t capacity = 0;
    for (int call = 1; call <= kMaxFindCalls; ++call) {
        uint32_t count = 0;
        const int status = xHcFindDevice(kVendorID, deviceID, list.get(), static_cast<int>(capacity), &count);
        if (status != 0)
            return Fail(kExitControllers, "the enumeration of %s controllers failed (%d)", VariantName(deviceID),
                        status);
        if (count > kMaxControllers)
            return Fail(kExitControllers, "the driver counts %u %s controllers", count, VariantName(deviceID));
        if (count == capacity) break;
        if (call == kMaxFindCalls)
            return Fail(kExitControllers, "the number of %s controllers never settled", VariantName(deviceID));
        list.reset(static_cast<_XHC_PCIDEV_INFO*>(std::malloc(count * sizeof(_XHC_PCIDEV_INFO) + 1)));
        if (!list) return Fail(kExitMemory, "out of memory");
        capacity = count;
    }
    if (capacity == 0) return 0;
    const uint32_t total = capture.count + capacity;
    Captured* grown = static_cast<Captured*>(std::realloc(capture.controllers.get(), total * sizeof(Captured)));
    if (!grown) return Fail(kExitMemory, "out of memory");
    capture.controllers.release();
    capture.controllers.reset(grown);
    for (uint32_t i = 0; i < capacity; ++i) {
        for (uint32_t j = 0; j < capture.count; ++j)
            if (grown[j].pci.DevAddr == list.get()[i].DevAddr)
                return Fail(kExitControllers, "controller %s is listed twice", TextOf(grown[j].pci.DevAddr).text);
        grown[capture.count++] = Captured{list.get()[i], false, 0, false, kDefaultFlashSize};
    }
    return 0;
}

int FindControllers(Capture& capture)
{
    int result = FindVariant(capture, kDeviceID4410);
    if (result == 0) result = FindVariant(capture, kDeviceID4420);
    if (result == 0 && capture.count == 0) return Fail(kExitControllers, "no TZ4410 or TZ4420 controller found");
    return result;
}

// The part's product ID and, when the catalogue knows it, its ROM parameter
// handed to the controller and its size, as the program identifies a part.
int Identify(Captured& c)
{
    const AddressText at = TextOf(c.pci.DevAddr);
    _XHC_SROM_INFO info = {};
    int status = xHcDetectSerialROM(c.pci.DevAddr, &info);
    if (status == XHC_ERR_SROM) return 0; // a part that does not identify itself
    if (status != 0) return Fail(kExitController, "%s: cannot identify the flash part (%d)", at.text, status);
    c.identifies = true;
    c.flashId = info.Parameter;
    const int row = MatchSromType(c.flashId, 0);
    if (row == kNoCatalogueRow) return 0;
    const uint32_t param = g_SRomType[row].RomParam;
    info.Parameter = param;
    status = xHcSetSerialROMInfo(c.pci.DevAddr, &info);
    if (status != 0) return Fail(kExitController, "%s: cannot set the flash part's parameter (%d)", at.text, status);
    c.known = true;
    c.flashSize = ReadSizeOf(param);
    return 0;
}

// Reads the whole flash into buffer as "/dump" does: external ROM access on,
// the read started and polled to its end, access off again.
int ReadFlash(const Captured& c, uint8_t* buffer)
{
    const uint16_t addr = c.pci.DevAddr;
    xHcSetExtROMAccessEnable(addr, 1);
    int status = xHcReadSerialROM(addr, 0, c.flashSize, nullptr, nullptr, 1);
    if (status == 0) {
        int answers = 0;
        do {
            ::usleep(kPollIntervalUs);
            uint32_t count = 0;
            status = xHcGetReadData(addr, c.flashSize, buffer, &count);
        } while (status == XHC_IN_PROGRESS && ++answers < kMaxPollAnswers);
    }
    xHcSetExtROMAccessEnable(addr, 0);
    const AddressText at = TextOf(addr);
    if (status == XHC_IN_PROGRESS) return Fail(kExitController, "%s: the read of the flash did not end", at.text);
    if (status != 0) return Fail(kExitController, "%s: the read of the flash failed (%d)", at.text, status);
    return 0;
}

// Opens, identifies and reads one controller, closes it again and writes its
// flash file.
int CaptureController(Capture& capture, Captured& c)
{
    const AddressText address = TextOf(c.pci.DevAddr);
    const char* at = address.text;
    int status = xHcOpenDevice(c.pci.DevAddr, kSromMode, nullptr, c.pci.RevisionID);
    if (status != 0) return Fail(kExitController, "%s: cannot open the controller (%d)", at, status);
    HeapBytes flash;
    int result = Identify(c);
    if (result == 0) {
        flash.reset(static_cast<uint8_t*>(std::malloc(c.flashSize)));
        if (!flash) result = Fail(kExitMemory, "out of memory");
    }
    if (result == 0 && c.known) result = ReadFlash(c, flash.get());
    if (result == 0 && !c.known) std::memset(flash.get(), kErased, c.flashSize);
    xHcCloseDevice(c.pci.DevAddr);
    if (result != 0) return result;

    HeapPtr<char> path = FlashPath(capture, c);
    if (!path) return Fail(kExitMemory, "out of memory");
    if (WriteWholeFile(path.get(), flash.get(), c.flashSize) != WholeFile::Written)
        return Fail(kExitWrite, "%s: cannot be written", path.get());
    ++capture.written;

    const char* variant = VariantName(c.pci.DeviceID);
    const unsigned revision = c.pci.RevisionID;
    const unsigned id = c.flashId;
    if (c.known)
        std::printf("%s %s revision %u: flash 0x%08X, read %u bytes\n", at, variant, revision, id,
                    static_cast<unsigned>(c.flashSize));
    else if (c.identifies)
        std::printf("%s %s revision %u: flash 0x%08X not in the catalogue: erased\n", at, variant, revision, id);
    else
        std::printf("%s %s revision %u: flash without a product ID: erased\n", at, variant, revision);
    return 0;
}

// emu.conf: one [controller] per controller, in the order found, on virtual
// time so that a replay's polls take no time. Written last and whole.
int WriteConfiguration(const Capture& capture)
{
    constexpr size_t kHeadSize = 256, kSectionSize = 256;
    const size_t size = kHeadSize + kSectionSize * capture.count;
    HeapPtr<char> text(static_cast<char*>(std::malloc(size)));
    HeapPtr<char> path = PathIn(capture.dir, "emu.conf");
    if (!text || !path) return Fail(kExitMemory, "out of memory");
    size_t used = static_cast<size_t>(
        std::snprintf(text.get(), size,
                      "# The board as xhc410emu-capture found it: one [controller] per controller,\n"
                      "# with its flash as it was read.\n"
                      "[emulator]\n"
                      "virtual_time = on\n"));
    for (uint32_t i = 0; i < capture.count; ++i) {
        const Captured& c = capture.controllers.get()[i];
        const AddressText at = TextOf(c.pci.DevAddr);
        char flashId[16] = "none";
        if (c.identifies) std::snprintf(flashId, sizeof flashId, "0x%08X", static_cast<unsigned>(c.flashId));
        used += static_cast<size_t>(std::snprintf(
            text.get() + used, size - used,
            "\n[controller]\naddress = %s\nvendor = 0x%04X\ndevice = 0x%04X\nrevision = %u\nflash_id = %s\n"
            "flash_size = 0x%X\nflash_file = %s.bin\n",
            at.text, c.pci.VendorID, c.pci.DeviceID, static_cast<unsigned>(c.pci.RevisionID), flashId,
            static_cast<unsigned>(c.flashSize), at.text));
    }
    if (WriteWholeFile(path.get(), text.get(), used) != WholeFile::Written)
        return Fail(kExitWrite, "%s: cannot be written", path.get());
    std::printf("%u controller%s captured in %s\n", static_cast<unsigned>(capture.count),
                capture.count == 1 ? "" : "s", path.get());
    return 0;
}

// A capture that fails takes back what it wrote: the flash files, and DIR
// when it made it.
void Undo(const Capture& capture)
{
    for (uint32_t i = 0; i < capture.written; ++i)
        if (HeapPtr<char> path = FlashPath(capture, capture.controllers.get()[i])) ::unlink(path.get());
    if (capture.createdDir) ::rmdir(capture.dir);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0') return Fail(kExitUsage, "usage: xhc410emu-capture DIR");
    Capture capture;
    capture.dir = argv[1];
    int result = PrepareDirectory(capture);
    if (result == 0) {
        const int status = xHcInitialize();
        if (status != 0) result = Fail(kExitDriver, "cannot open the driver's node ./xhc410 (%d)", status);
        capture.driverOpen = status == 0;
    }
    if (result == 0) result = FindControllers(capture);
    for (uint32_t i = 0; result == 0 && i < capture.count; ++i)
        result = CaptureController(capture, capture.controllers.get()[i]);
    if (result == 0) result = WriteConfiguration(capture);
    if (capture.driverOpen) xHcTerminate();
    if (result != 0) Undo(capture);
    return result;
}
