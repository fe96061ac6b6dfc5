// Fuzz target: what the driver answers. The library's entry points, with the
// driver channel's own code (lib/channel.cpp: the EINTR retries, the
// envelope, BytesReturned) and the front end's search, serial ROM operations,
// wait for the write result and identification, run over a stand-in driver:
// the link's --wrap sends the channel's ioctl calls here, and the answers are
// drawn from the input (accepted or refused with any error number, EINTR
// runs, status words, counts, BytesReturned up to and beyond the buffer,
// product IDs, result codes, controller counts that change from call to call,
// a signal during a call). The 100 ms pause (usleep) is counted, not slept.
//
// Input: byte 0 is the length n of the script; the next n bytes are the
// script, operations (a byte each, Op below) and their parameters; the rest
// are the driver's answers, drawn as the requests come (Draw and DrawAnswer
// below). When the answers have run out, every request is accepted and
// answered as a driver that does what it is asked, so every operation ends.
//
// Oracle: a model of the library and the front end, written from the request
// tables and algorithms, walks the log of every request after each operation.
// It checks each request's code, sizes and bytes (exactly sized buffers, so
// that ASan sees any access outside them), the status, every output (counts,
// list entries, records, data bytes) and the library's state, that no count
// claims more than was delivered or asked, that no read succeeds with fewer
// bytes than asked, that every wait ends within its poll limit with the
// pauses between its polls, and that error numbers translate as the status
// table says.
//
// The input's decoding and the stand-in driver are in driver_standin.cpp, the
// model in driver_model.cpp; this file holds the operations the script runs,
// their checks and the target's entry.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "channel.h"
#include "command_line.h"
#include "device_state.h"
#include "driver_model.h"
#include "driver_standin.h"
#include "fuzz_util.h"
#include "polling.h"
#include "srom_catalog.h"
#include "target.h"
#include "xhc410w.h"

using namespace driver_fuzz;

namespace {

// ---------------------------------------------------------------------------
// The operations and their checks.
// ---------------------------------------------------------------------------
const uint8_t kCanary = 0xC5;

std::unique_ptr<uint8_t[]> Buffer(uint32_t size)
{
    std::unique_ptr<uint8_t[]> b(new uint8_t[size]);
    std::memset(b.get(), kCanary, size);
    return b;
}

// The data buffer after a fetch: the bytes the driver wrote, then untouched.
void CheckFetched(const uint8_t* data, uint32_t size, const Model::Fetch& fetched)
{
    FUZZ_CHECK(fetched.written <= size && fetched.delivered <= fetched.written);
    for (uint32_t i = 0; i < size; ++i)
        FUZZ_CHECK(data[i] == (i < fetched.written ? g_model.FetchedByte(i) : kCanary));
}

// A record the library filled, as the model holds it.
bool Same(const _XHC_SROM_INFO& got, const SromInfo& want)
{
    return got.Size == want.size && got.Attribute == want.attribute && got.Parameter == want.parameter;
}
bool Same(const _XHC_PCIDEV_INFO& got, const Entry& want)
{
    return got.DevAddr == want.addr && got.VendorID == want.vendor && got.DeviceID == want.device &&
           got.RevisionID == want.revision;
}

uint16_t DrawAddress()
{
    const uint8_t b = g_script.Byte();
    switch (b % 4) {
    case 2: return kNone;
    case 3: return g_script.U16();
    default:
        if (g_model.openAddr != kNone) return g_model.openAddr;
        return g_model.list.empty() ? 0x0400 : g_model.list.back().addr;
    }
}

SromInfo DrawSromInfo()
{
    const uint8_t b = g_script.Byte();
    if (b < 0x80) return {static_cast<uint32_t>(b % 3 == 0 ? 0 : b % 3 == 1 ? 0x8000 : 0x10000), 0x80, 0xE0};
    return {g_script.U32(), g_script.U16(), g_script.U32()};
}

void CheckState()
{
    Model& m = g_model;
    FUZZ_CHECK((g_hDriver != -1) == m.nodeOpen);
    FUZZ_CHECK(xhclib::g_DevAddr == m.openAddr && xhclib::g_OpMode == m.mode);
    FUZZ_CHECK(g_bSROMInfo == m.sromValid);
    FUZZ_CHECK(Same(xhclib::g_SROMInfo, m.srom));
    FUZZ_CHECK((g_StopWaiting != 0) == m.stop);
    FUZZ_CHECK(g_lastError == m.lastError);
}

void CheckFrontList()
{
    const Model& m = g_model;
    FUZZ_CHECK(g_FindNum == m.findNum);
    FUZZ_CHECK((g_DevInfo != nullptr) == m.listAllocated);
    for (size_t i = 0; i < m.list.size(); ++i) FUZZ_CHECK(Same(g_DevInfo[i], m.list[i]));
}

// The library's node: a descriptor the stand-in knows as the driver's.
void OpenNode()
{
    g_fakeFd = g_hDriver = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    FUZZ_CHECK(g_fakeFd >= 0);
}

enum Op : uint8_t {
    kOpFind, kOpFrontFind, kOpOpen, kOpClose, kOpReset, kOpDetect, kOpSetInfo, kOpDeviceInfo, kOpRead,
    kOpGetReadData, kOpWrite, kOpErase, kOpWriteStatus, kOpExtRom, kOpResultCode, kOpRun, kOpWaitResult,
    kOpGetSromInfo, kOpTerminate, kOpReopen, kOpFreeList, kOpCount
};

void RunOne(Op op)
{
    Model& m = g_model;
    switch (op) {
    case kOpFind: {
        const uint8_t b = g_script.Byte();
        const uint16_t vendor = b & 1 ? g_script.U16() : b & 2 ? 0x1C3A : 0;
        const uint16_t device = b & 4 ? g_script.U16() : b & 8 ? 0x15 : 0;
        int capacity = g_script.Byte() % 10 - 1; // -1 to 8
        const bool nullList = (b & 0x30) == 0x30, nullFound = (b & 0xC0) == 0xC0;
        std::unique_ptr<_XHC_PCIDEV_INFO[]> list;
        if (capacity > 0 && !nullList) {
            list.reset(new _XHC_PCIDEV_INFO[capacity]);
            std::memset(list.get(), kCanary, sizeof(_XHC_PCIDEV_INFO) * static_cast<size_t>(capacity));
        }
        uint32_t found = 0xA5A5A5A5;
        const int status = xHcFindDevice(vendor, device, list.get(), capacity, nullFound ? nullptr : &found);
        std::vector<Entry> want(capacity > 0 && !nullList ? static_cast<size_t>(capacity) : 0,
                                Entry{0xC5C5, 0xC5C5, 0xC5C5, kCanary});
        uint32_t wantFound = 0xA5A5A5A5;
        FUZZ_CHECK(status == ModelFind(vendor, device, list ? &want : nullptr, capacity,
                                       nullFound ? nullptr : &wantFound));
        FUZZ_CHECK(found == wantFound);
        for (size_t i = 0; i < want.size(); ++i) FUZZ_CHECK(Same(list[i], want[i]));
        break;
    }
    case kOpFrontFind: {
        const int variant = g_script.Byte() & 1;
        g_findDevFlag = variant;
        g_frontSearch = true;
        const int result = FindDevice();
        g_frontSearch = false;
        FUZZ_CHECK(result == ModelFrontFind(variant));
        CheckFrontList();
        break;
    }
    case kOpOpen: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const uint32_t mode = b < 0xC0 ? 2 : b % 8;
        const bool given = g_script.Byte() >= 0x80;
        const SromInfo info = given ? DrawSromInfo() : SromInfo();
        _XHC_SROM_INFO record{info.size, info.attribute, info.parameter};
        const int status = xHcOpenDevice(addr, mode, given ? &record : nullptr, 3);
        FUZZ_CHECK(status == ModelOpen(addr, mode, given ? &info : nullptr));
        break;
    }
    case kOpClose: {
        const uint16_t addr = DrawAddress();
        const int status = xHcCloseDevice(addr);
        FUZZ_CHECK(status == ModelClose(addr));
        break;
    }
    case kOpReset: {
        const uint16_t addr = DrawAddress();
        const int status = xHcResetDevice(addr);
        FUZZ_CHECK(status == ModelReset(addr));
        break;
    }
    case kOpDetect: {
        const uint16_t addr = DrawAddress();
        const bool null = g_script.Byte() >= 0xF0;
        _XHC_SROM_INFO record{0x11111111, 0x2222, 0x33333333};
        const int status = xHcDetectSerialROM(addr, null ? nullptr : &record);
        SromInfo want{0x11111111, 0x2222, 0x33333333};
        FUZZ_CHECK(status == ModelDetect(addr, null ? nullptr : &want));
        FUZZ_CHECK(Same(record, want));
        break;
    }
    case kOpSetInfo: {
        const uint16_t addr = DrawAddress();
        const bool null = g_script.Byte() >= 0xF0;
        SromInfo info = DrawSromInfo();
        _XHC_SROM_INFO record{info.size, info.attribute, info.parameter};
        const int status = xHcSetSerialROMInfo(addr, null ? nullptr : &record);
        FUZZ_CHECK(status == ModelSetInfo(addr, null ? nullptr : &info));
        break;
    }
    case kOpDeviceInfo: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        _XHC_DEVICE_INFO start;
        std::memset(&start, kCanary, sizeof start);
        start.RomSize = b % 17 * 4 + (b & 0x80 ? 1 : 0);
        std::unique_ptr<_XHC_DEVICE_INFO> info(new _XHC_DEVICE_INFO(start));
        const bool null = b == 0xFF;
        const int status = xHcGetDeviceInfo(addr, null ? nullptr : info.get());
        int want;
        model::WalkResult w;
        w.info = start;
        if ((want = m.Guard(addr)) == 0) {
            if (null) want = -15;
            else w = m.Walk(addr, start), want = w.status;
        }
        FUZZ_CHECK(status == want);
        FUZZ_CHECK(std::memcmp(info.get(), &w.info, sizeof w.info) == 0);
        break;
    }
    case kOpRead: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const uint32_t offset = b & 0x80 ? g_script.U32() : 0;
        const uint8_t l = g_script.Byte();
        const uint32_t length = l < 0xFE ? l % 65 : l == 0xFE ? 0x40000 : 0x40001;
        const bool startOnly = b & 2, nullData = (b & 0x0C) == 0x0C, nullCount = b & 0x10;
        std::unique_ptr<uint8_t[]> data = nullData ? nullptr : Buffer(length);
        uint32_t count = 0xA5A5A5A5;
        const int status = xHcReadSerialROM(addr, offset, length, data.get(), nullCount ? nullptr : &count, startOnly);
        int want;
        uint32_t wantCount = 0xA5A5A5A5;
        Model::Fetch fetched;
        if (addr != m.openAddr) want = -12;
        else if (startOnly) want = m.ReadSrom(addr, offset, length, nullptr, nullptr, &fetched);
        else if (nullData) want = -15;
        else want = m.ReadSrom(addr, offset, length, data.get(), nullCount ? nullptr : &wantCount, &fetched);
        FUZZ_CHECK(status == want && count == wantCount);
        if (data) CheckFetched(data.get(), length, fetched);
        // A count never claims more than was delivered, nor more than asked.
        if (status == 0 && !startOnly && !nullCount) FUZZ_CHECK(count == fetched.delivered && count <= length);
        break;
    }
    case kOpGetReadData: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const uint32_t length = b % 65;
        const bool nullData = b >= 0xF8, nullCount = (b & 0x40) != 0;
        std::unique_ptr<uint8_t[]> data = nullData ? nullptr : Buffer(length);
        uint32_t count = 0xA5A5A5A5;
        const int status = xHcGetReadData(addr, length, data.get(), nullCount ? nullptr : &count);
        int want = m.Guard(addr);
        uint32_t wantCount = 0xA5A5A5A5;
        Model::Fetch fetched;
        if (want == 0 && nullData) want = -15;
        else if (want == 0) want = m.GetReadData(addr, length, data.get(), nullCount ? nullptr : &wantCount, &fetched);
        FUZZ_CHECK(status == want && count == wantCount);
        if (data) CheckFetched(data.get(), length, fetched);
        if (status == 0 && !nullCount) FUZZ_CHECK(count == fetched.delivered && count <= length);
        break;
    }
    case kOpWrite: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const uint8_t l = g_script.Byte();
        const uint32_t length = l < 0xFE ? l % 65 : l == 0xFE ? 0x8000 : 0x8001;
        const int noWait = b & 0x80 ? (b & 0x40 ? 2 : 1) : 0;
        std::unique_ptr<uint8_t[]> data(new uint8_t[length ? length : 1]);
        for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 13 + b);
        const int status = xHcWriteSerialROM(addr, length, data.get(), noWait);
        FUZZ_CHECK(status == ModelWrite(addr, length, data.get(), noWait));
        break;
    }
    case kOpErase: {
        const uint16_t addr = DrawAddress();
        const int noWait = g_script.Byte() % 3;
        const int status = xHcEraseSerialROM(addr, noWait);
        FUZZ_CHECK(status == ModelErase(addr, noWait));
        break;
    }
    case kOpWriteStatus: {
        const uint16_t addr = DrawAddress();
        const bool nullCount = g_script.Byte() >= 0xC0;
        uint32_t count = 0xA5A5A5A5, wantCount = 0xA5A5A5A5;
        const int status = xHcGetWriteStatus(addr, nullCount ? nullptr : &count);
        FUZZ_CHECK(status == ModelWriteStatus(addr, nullCount ? nullptr : &wantCount));
        FUZZ_CHECK(count == wantCount);
        break;
    }
    case kOpExtRom: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const uint16_t enable = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xF0 ? 2 : g_script.U16();
        const int status = xHcSetExtROMAccessEnable(addr, enable);
        int want = m.Guard(addr);
        if (want == 0)
            want = m.Send(enable == 1 ? IOCTL_XHC_EXTROM_ENABLE : IOCTL_XHC_EXTROM_DISABLE,
                          Record(addr, 0, 0, 0, 0), nullptr, 0)
                       .status;
        FUZZ_CHECK(status == want);
        break;
    }
    case kOpResultCode: {
        const uint16_t addr = DrawAddress();
        uint32_t code = 0xA5A5A5A5, wantCode = 0xA5A5A5A5;
        const int status = xHcGetROMWriteResultCode(addr, &code);
        FUZZ_CHECK(status == ModelResultCode(addr, &wantCode));
        FUZZ_CHECK(code == wantCode);
        break;
    }
    case kOpRun: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        const SromOperation which = b % 3 == 0 ? SromOperation::Erase : b % 3 == 1 ? SromOperation::Write
                                                                               : SromOperation::Read;
        const uint32_t size = g_script.Byte() % 64 + 1;
        std::unique_ptr<uint8_t[]> data = Buffer(size);
        if (which == SromOperation::Write)
            for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 3 + b);
        const int result = RunSromOperation(which, "Test", addr, which == SromOperation::Erase ? nullptr : data.get(), size);
        Model::Fetch fetched;
        const int want = ModelRun(which, addr, which == SromOperation::Erase ? nullptr : data.get(), size, &fetched);
        FUZZ_CHECK(result == want);
        if (which == SromOperation::Read) {
            CheckFetched(data.get(), size, fetched);
            // A read the front end takes brought every byte it asked for.
            if (result == 0) FUZZ_CHECK(fetched.delivered == size);
        }
        break;
    }
    case kOpWaitResult: {
        const uint16_t addr = DrawAddress();
        FUZZ_CHECK(WaitWriteResultCode(addr) == ModelWaitResult(addr));
        break;
    }
    case kOpGetSromInfo: {
        const uint16_t addr = DrawAddress();
        const uint8_t b = g_script.Byte();
        g_Command.SRomType = b % 24;
        const int result = GetSromInfo(addr, b & 0x80);
        FUZZ_CHECK(result == ModelGetSromInfo(addr));
        FUZZ_CHECK(g_setSromParam == m.setSromParam);
        FUZZ_CHECK(Same(g_SRomInfo[0], m.srom0));
        break;
    }
    case kOpTerminate:
        FUZZ_CHECK(xHcTerminate() == 0);
        m.nodeOpen = false;
        m.sromValid = false;
        g_fakeFd = -1;
        break;
    case kOpReopen:
        if (!m.nodeOpen) {
            OpenNode();
            m.nodeOpen = true;
        }
        break;
    case kOpFreeList:
        FreeDeviceList();
        m.listAllocated = false;
        m.list.clear();
        break;
    case kOpCount: break;
    }
}

void Reset()
{
    // A fresh run: the node open, no controller, nothing found.
    if (g_hDriver == -1) OpenNode();
    xhclib::g_DevAddr = kNone;
    xhclib::g_OpMode = 0xFFFF;
    xhclib::g_SROMInfo = {0, 0, 0};
    g_bSROMInfo = false;
    g_lastError = 0;
    xHcResumeWaiting();
    FreeDeviceList();
    g_FindNum = 0;
    g_setSromParam = 0;
    g_SRomInfo[0] = {0, 0, 0};
    std::memset(&g_Command, 0, sizeof g_Command);
    g_pendingEintr = 0;
    g_held = Held();
    g_model = Model();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The front end prints its messages and progress lines on standard output.
    FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const size_t scriptSize = data[0] < size - 1 ? data[0] : size - 1;
    g_script = Input{data + 1, scriptSize, 0};
    g_answers = Input{data + 1 + scriptSize, size - 1 - scriptSize, 0};
    Reset();
    while (g_script.More()) {
        const Op op = static_cast<Op>(g_script.Byte() % kOpCount);
        g_log.clear();
        g_pauses = 0;
        xHcResumeWaiting();
        g_model.stop = false;
        g_model.next = 0;
        g_model.pauses = 0;
        RunOne(op);
        // Every request the library made is one the model expected, and
        // every wait paused as often as its polls asked.
        FUZZ_CHECK(g_model.next == g_log.size());
        FUZZ_CHECK(g_pauses == g_model.pauses);
        CheckState();
    }
    return 0;
}