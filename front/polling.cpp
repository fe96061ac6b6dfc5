// The long serial ROM operations: each is started by one request and then
// polled, with its progress line, until it ends, fails or is given up; and the
// heap buffers they read into and write from.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "polling.h"
#include "console.h"
#include "exit_codes.h"
#include "report.h"
#include "run_guard.h"
#include "status.h"
#include "xhc410w.h"

namespace {

// What the failure and time-out messages call each operation.
const char* NounOf(SromOperation op)
{
    switch (op) { // every operation, or the compiler says which one lacks its noun
    case SromOperation::Erase: return "erase";
    case SromOperation::Write: return "write";
    case SromOperation::Read: return "read";
    }
    return "operation";
}

// The one pause between two polls: every wait of the front end passes here.
void PollPause() { usleep(kPollIntervalUs); }

enum class WaitEnd { Ended, GaveUp, Interrupted };

// Asks until ask() reports an end by returning false, one poll interval
// between two questions; gives up after kMaxPollAnswers answers that said
// "not yet". It stops at once for a signal to act on, ending the open progress
// line first; while the serial ROM changes (the write and the wait for its
// result code) signals are held, and there is none to act on.
template <typename Ask>
WaitEnd PollUntilEnd(Ask ask)
{
    for (int answers = 1;; ++answers) {
        if (!ask()) return WaitEnd::Ended;
        if (answers >= kMaxPollAnswers) return WaitEnd::GaveUp;
        if (CheckInterrupt(true)) return WaitEnd::Interrupted;
        PollPause();
        if (CheckInterrupt(true)) return WaitEnd::Interrupted;
    }
}

int StartOperation(SromOperation op, uint16_t devAddr, uint8_t* data, uint32_t size)
{
    switch (op) {
    case SromOperation::Erase:
        return xHcEraseSerialROM(devAddr, 0); // returns when the erase has ended
    case SromOperation::Write:
        return xHcWriteSerialROM(devAddr, size, data, 1);
    case SromOperation::Read:
        return xHcReadSerialROM(devAddr, 0, size, nullptr, nullptr, 1);
    }
    return XHC_ERR_INVALID_PARAM;
}

// One status request; a read that has ended also fetches its bytes into data.
int PollOperation(SromOperation op, uint16_t devAddr, uint8_t* data, uint32_t size, uint32_t* count)
{
    *count = 0;
    if (op == SromOperation::Read) return xHcGetReadData(devAddr, size, data, count);
    return xHcGetWriteStatus(devAddr, count);
}

// The percentage of size that count makes, never above 100: the driver may
// count the whole flash where the line counts the image.
void PrintProgress(const char* verb, uint32_t count, uint32_t size)
{
    uint32_t percent = size ? static_cast<uint32_t>(count * 100u) / size : 0;
    if (percent > 100) percent = 100;
    Print("\r%s Serial ROM....  %3ld%% ", verb, static_cast<long>(percent));
    std::fflush(stdout);
}

// RunSromOperation without its time.
int RunOperation(SromOperation op, const char* verb, uint16_t devAddr, uint8_t* data, uint32_t size)
{
    const char* noun = NounOf(op);
    if (int result = CheckInterrupt(false)) return result; // no new operation starts
    int status = StartOperation(op, devAddr, data, size);
    if (status == XHC_ERR_TIMEOUT) { // the library's own wait for an erase gave up
        Print("Serial ROM %s timed out: no end after %d polls\n", noun, kMaxErasePollAnswers);
        return kExitSromAccess;
    }
    if (status != 0) {
        Print("Serial ROM %s error (%d)\n", noun, status);
        // A write that cannot start passes the library's reason on.
        return op == SromOperation::Write ? ConvertStatus(status) : kExitSromAccess;
    }
    Print("%s Serial ROM....  0%% ", verb);
    std::fflush(stdout);

    uint32_t count = 0;
    PollPause();
    if (int result = CheckInterrupt(true)) return result;
    const WaitEnd end = PollUntilEnd([&] {
        status = PollOperation(op, devAddr, data, size, &count);
        if (status < 0) return false;
        PrintProgress(verb, count, size);
        return status == XHC_IN_PROGRESS;
    });
    if (end == WaitEnd::Interrupted) return kResultInterrupted;
    if (status < 0) {
        Print("\nSerial ROM %s error (%d)\n", noun, status);
        return kExitSromAccess;
    }
    if (end == WaitEnd::GaveUp) {
        Print("\nSerial ROM %s timed out: no end after %d polls\n", noun, kMaxPollAnswers);
        return kExitSromAccess;
    }
    if (op == SromOperation::Read && count != size) { // bytes that were never read
        Print("\nSerial ROM read error: %lu of %lu bytes read\n",
              static_cast<unsigned long>(count), static_cast<unsigned long>(size));
        return kExitSromAccess;
    }
    return 0;
}

ReportPhase PhaseOf(SromOperation op)
{
    switch (op) { // every operation, or the compiler says which one lacks its phase
    case SromOperation::Erase: return ReportPhase::Erase;
    case SromOperation::Write: return ReportPhase::Write;
    case SromOperation::Read: return ReportPhase::Read;
    }
    return ReportPhase::Read;
}

} // namespace

int RunSromOperation(SromOperation op, const char* verb, uint16_t devAddr, uint8_t* data,
                     uint32_t size)
{
    const int64_t start = PhaseStart();
    const int result = RunOperation(op, verb, devAddr, data, size);
    PhaseEnd(PhaseOf(op), start);
    return result;
}

uint32_t WaitWriteResultCode(uint16_t devAddr)
{
    const int64_t start = PhaseStart();
    uint32_t code = 0;
    const WaitEnd end = PollUntilEnd([&] {
        code = 0; // a refused request counts as no result yet
        xHcGetROMWriteResultCode(devAddr, &code);
        return code != kWriteVerified && code != kWriteMismatch;
    });
    PhaseEnd(ReportPhase::ResultWait, start);
    if (end == WaitEnd::Ended) return code;
    Print("Serial ROM write result timed out: no result code after %d polls\n",
          kMaxPollAnswers);
    return 0;
}

int AllocateBuffer(HeapBytes& buffer, uint32_t size)
{
    buffer.reset(static_cast<uint8_t*>(std::malloc(size)));
    if (!buffer) {
        Print("Memory allocate error = %ld\n", static_cast<long>(size));
        return kExitNoMemory;
    }
    return 0;
}
