// Serial ROM request protocol: every serial ROM operation on the open
// controller becomes one request record, one start request and, for the long
// operations, status requests every 100 ms until the operation has ended.
#include "sromio.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "channel.h"
#include "device_state.h"

using xhclib::g_SROMInfo;

namespace {

_XHCUTIL_SROMACC* MakeSROMRequest(uint16_t devAddr, uint32_t offset, uint32_t length,
                                  _XHC_SROM_INFO* info, bool withData)
{
    size_t bytes = kSromRequestSize + (withData ? static_cast<size_t>(length) : 0);
    if (withData && bytes < length) return nullptr; // size overflow
    // The record is never smaller than its declared size in memory, so that
    // every field access stays inside the allocation; only the sent size differs.
    // Zero-filled: the bytes after the header that carry no data are sent too.
    void* memory = std::calloc(1, bytes < sizeof(_XHCUTIL_SROMACC) ? sizeof(_XHCUTIL_SROMACC) : bytes);
    if (!memory) return nullptr;
    auto* request = static_cast<_XHCUTIL_SROMACC*>(memory);
    request->DevAddr = devAddr;
    request->Offset = offset;
    request->Length = length;
    request->Attribute = info ? info->Attribute : 0;
    request->Parameter = info ? info->Parameter : 0;
    return request;
}

void FreeSROMRequest(_XHCUTIL_SROMACC* request) { std::free(request); }

struct RequestDeleter {
    void operator()(_XHCUTIL_SROMACC* request) const { FreeSROMRequest(request); }
};
using RequestPtr = std::unique_ptr<_XHCUTIL_SROMACC, RequestDeleter>;

// Sends one request through the driver channel and turns a refusal into a status.
int Send(uint32_t code, _XHCUTIL_SROMACC* request, uint32_t inSize, void* out, uint32_t outSize,
         uint32_t* returned = nullptr)
{
    uint32_t bytes = 0;
    if (!CallDeviceIOControl(g_hDriver, code, request, inSize, out, outSize, &bytes, nullptr)) {
        // With the node closed nothing was sent and no error recorded: an old
        // error number must not pass for this request's answer.
        if (g_hDriver == -1) return XHC_ERR_NODE_NOT_OPEN;
        return ConvertStatus(static_cast<unsigned long>(g_lastError));
    }
    if (returned) *returned = bytes;
    return ConvertStatus(0ul);
}

// One status request; the answer lands in the record itself.
int StatusRequest(uint32_t code, _XHCUTIL_SROMACC* request, uint32_t* count, bool isRead)
{
    int status = Send(code, request, kSromRequestSize, request, kSromRequestSize);
    if (status != 0) return status;
    if (count) *count = request->Parameter;
    uint32_t word = request->Attribute;
    if ((word & 0xFFFF) != 0) return XHC_IN_PROGRESS;
    uint32_t completion = word >> 16;
    if (isRead && completion == 0xFFF6) return XHC_ERR_SROM;
    if (completion != 0) return XHC_ERR_GENERAL;
    return XHC_SUCCESS;
}

int ReadSROMRequest(_XHCUTIL_SROMACC* request)
{
    return Send(IOCTL_XHC_READ_SROM, request, kSromRequestSize, nullptr, 0);
}

int WriteSROMRequest(_XHCUTIL_SROMACC* request)
{
    return Send(IOCTL_XHC_WRITE_SROM, request, kSromRequestSize + request->Length, nullptr, 0);
}

int EraseSROMRequest(_XHCUTIL_SROMACC* request)
{
    return Send(IOCTL_XHC_ERASE_SROM, request, kSromRequestSize, nullptr, 0);
}

int GetReadSROMStatus(_XHCUTIL_SROMACC* request, uint32_t* count)
{
    return StatusRequest(IOCTL_XHC_READ_STATUS, request, count, true);
}

int GetWriteSROMStatus(_XHCUTIL_SROMACC* request, uint32_t* count)
{
    return StatusRequest(IOCTL_XHC_WRITE_STATUS, request, count, false);
}

int GetReadSROMData(_XHCUTIL_SROMACC* request, uint8_t* data, uint32_t* count)
{
    uint32_t returned = 0;
    int status = Send(IOCTL_XHC_READ_DATA, request, kSromRequestSize, data, request->Length, &returned);
    // An answer that counts more bytes than its buffer holds is no answer.
    if (status == 0 && returned > request->Length) status = XHC_ERR_GENERAL;
    if (status == 0 && count) *count = returned;
    return status;
}

// How long a wait goes on: the "still running" answers it takes, and what it
// returns when it gives up.
struct WaitLimit {
    int maxAnswers;
    int giveUpStatus;
};
constexpr WaitLimit kReadWriteWait{kMaxPollAnswers, XHC_ERR_GENERAL};
constexpr WaitLimit kEraseWait{kMaxErasePollAnswers, XHC_ERR_TIMEOUT};

// Polls a started operation until it is no longer running. Gives up after
// the limit's "still running" answers, and stops asking as soon as
// g_StopWaiting is set.
template <typename Poll>
int PollUntilDone(Poll poll, const WaitLimit& limit = kReadWriteWait)
{
    for (int answers = 0;; ++answers) {
        if (g_StopWaiting) return XHC_ERR_INTERRUPTED;
        int status = poll();
        if (status != XHC_IN_PROGRESS) return status;
        if (answers + 1 >= limit.maxAnswers) return limit.giveUpStatus;
        if (g_StopWaiting) return XHC_ERR_INTERRUPTED;
        usleep(kPollIntervalUs);
    }
}

_XHC_SROM_INFO* OrCurrent(_XHC_SROM_INFO* info) { return info ? info : &g_SROMInfo; }

} // namespace

uint32_t GetSROMSize(_XHC_SROM_INFO* info, bool useCurrent)
{
    if (!info) {
        if (!useCurrent || !g_bSROMInfo) return kMaxSromSize;
        info = &g_SROMInfo;
    }
    if (info->Size == 0) return kMaxSromSize;
    return info->Size < kMaxSromSize ? info->Size : kMaxSromSize;
}

int ReadSROM(uint16_t devAddr, uint32_t offset, uint32_t length, uint8_t* data, uint32_t* count,
             _XHC_SROM_INFO* info)
{
    uint32_t progress = 0;
    if (count) *count = 0;
    if (length > kMaxReadLength) return XHC_ERR_INVALID_PARAM;
    RequestPtr request(MakeSROMRequest(devAddr, offset, length, OrCurrent(info), false));
    if (!request) return XHC_ERR_NO_MEMORY;
    int status = ReadSROMRequest(request.get());
    if (status != 0) return status;
    if (data) {
        status = PollUntilDone([&] { return GetReadSROMStatus(request.get(), &progress); });
        if (status == 0) {
            // Fetch what the driver reports read, never more than the caller's buffer holds.
            request->Length = progress < length ? progress : length;
            request->Offset = 0;
            status = GetReadSROMData(request.get(), data, &progress);
        }
    }
    if (count) *count = progress;
    return status;
}

int GetReadData(uint16_t devAddr, uint32_t length, uint8_t* data, uint32_t* count)
{
    uint32_t progress = 0;
    if (count) *count = 0;
    RequestPtr request(MakeSROMRequest(devAddr, 0, length, nullptr, false));
    if (!request) return XHC_ERR_NO_MEMORY;
    int status = GetReadSROMStatus(request.get(), &progress);
    if (status == 0) {
        request->Length = length;
        request->Offset = 0;
        status = GetReadSROMData(request.get(), data, &progress);
    }
    if (count) *count = progress;
    return status;
}

int WriteSROM(uint16_t devAddr, uint32_t offset, uint32_t length, uint8_t* data,
              _XHC_SROM_INFO* info, bool wait)
{
    uint32_t usable = GetSROMSize(info, true);
    if (offset + length > usable) return XHC_ERR_INVALID_PARAM;
    RequestPtr request(MakeSROMRequest(devAddr, offset, length, OrCurrent(info), true));
    if (!request) return XHC_ERR_NO_MEMORY;
    std::memcpy(reinterpret_cast<uint8_t*>(request.get()) + offsetof(_XHCUTIL_SROMACC, Data), data,
                length);
    int status = WriteSROMRequest(request.get());
    if (status == 0 && wait)
        status = PollUntilDone([&] { return GetWriteSROMStatus(request.get(), nullptr); });
    return status;
}

int EraseSROM(uint16_t devAddr, _XHC_SROM_INFO* info, bool wait)
{
    _XHC_SROM_INFO* description = OrCurrent(info);
    RequestPtr request(MakeSROMRequest(devAddr, 0, description->Size, description, false));
    if (!request) return XHC_ERR_NO_MEMORY;
    int status = EraseSROMRequest(request.get());
    if (status == 0 && wait)
        status = PollUntilDone([&] { return GetWriteSROMStatus(request.get(), nullptr); }, kEraseWait);
    return status;
}

int GetWriteStatus(uint16_t devAddr, uint32_t* count)
{
    uint32_t progress = 0;
    RequestPtr request(MakeSROMRequest(devAddr, 0, 0, nullptr, false));
    if (!request) return XHC_ERR_NO_MEMORY;
    int status = GetWriteSROMStatus(request.get(), &progress);
    if (count) *count = progress;
    return status;
}

int GetSROMIdentify(uint16_t devAddr, _XHC_SROM_INFO* info, bool)
{
    RequestPtr request(MakeSROMRequest(devAddr, 0, 0, nullptr, false));
    if (!request) return XHC_ERR_NO_MEMORY;
    int status = Send(IOCTL_XHC_GET_SROM_ID, request.get(), kSromRequestSize, request.get(),
                      kSromRequestSize);
    if (status == 0) {
        info->Size = 0;
        info->Attribute = 0;
        info->Parameter = request->Parameter;
    }
    return status;
}

int SetSROMIdentify(uint16_t devAddr, _XHC_SROM_INFO* info)
{
    _XHC_SROM_INFO* description = OrCurrent(info);
    RequestPtr request(MakeSROMRequest(devAddr, 0, description->Size, description, false));
    if (!request) return XHC_ERR_NO_MEMORY;
    return Send(IOCTL_XHC_SET_SROM_ID, request.get(), kSromRequestSize, nullptr, 0);
}

int SetExtROMAccessEnable(uint16_t devAddr, uint16_t enable)
{
    RequestPtr request(MakeSROMRequest(devAddr, 0, 0, nullptr, false));
    if (!request) return XHC_ERR_NO_MEMORY;
    uint32_t code = enable == 1 ? IOCTL_XHC_EXTROM_ENABLE : IOCTL_XHC_EXTROM_DISABLE;
    return Send(code, request.get(), kSromRequestSize, nullptr, 0);
}

int GetROMWriteResultCode(uint16_t devAddr, uint32_t* code)
{
    RequestPtr request(MakeSROMRequest(devAddr, 0, 0, nullptr, false));
    if (!request) return XHC_ERR_NO_MEMORY;
    int status = Send(IOCTL_XHC_WRITE_RESULT, request.get(), kSromRequestSize, request.get(),
                      kSromRequestSize);
    if (status == 0) *code = request->Parameter;
    return status;
}
