// The driver target's model of the library and the front end, written from
// the request tables and algorithms: the library's state, the requests each
// entry point must send (code, sizes and bytes, through the channel's EINTR
// retries), what it makes of the answers, and the front end's search, serial
// ROM operations, wait for the write result and identification over them.
// Each function walks the stand-in's log from where the last one stopped, so
// a request the library makes that the model does not expect (or one it
// leaves out) is a broken invariant.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_standin.h"
#include "polling.h"
#include "walk_model.h"
#include "xhc410w.h"

namespace driver_fuzz {

// ---------------------------------------------------------------------------
// The model: the library's state and the requests each operation makes.
// ---------------------------------------------------------------------------
constexpr uint16_t kNone = 0xFFFF;

struct SromInfo {
    uint32_t size = 0;
    uint16_t attribute = 0;
    uint32_t parameter = 0;
};

std::vector<uint8_t> Record(uint16_t addr, uint32_t offset, uint32_t length, uint32_t attribute, uint32_t parameter);

struct Entry {
    uint16_t addr;
    uint16_t vendor, device;
    uint8_t revision;
};

struct Model {
    // The library.
    bool nodeOpen = true;
    uint16_t openAddr = kNone;
    uint16_t mode = 0xFFFF;
    SromInfo srom;
    bool sromValid = false;
    bool stop = false;
    uint32_t lastError = 0;
    // The front end.
    bool listAllocated = false;
    std::vector<Entry> list;
    int findNum = 0;
    uint32_t setSromParam = 0;
    SromInfo srom0; // g_SRomInfo row 0
    // Walking the log of one operation.
    size_t next = 0;
    unsigned pauses = 0;

    const RawCall& Take();

    // One request as the library must send it, through the channel's EINTR
    // retries. False when the node is closed (nothing sent); else *accepted
    // and *status (the translated error) and the call that answered.
    struct Sent {
        bool accepted = false;
        int status = 0;
        const RawCall* call = nullptr;
    };
    Sent Request(uint32_t code, const std::vector<uint8_t>& in, const void* out, uint32_t outSize,
                 bool outIsIn = false);

    // A request of the serial ROM protocol: -31 with the node closed.
    Sent Send(uint32_t code, const std::vector<uint8_t>& in, const void* out, uint32_t outSize, bool outIsIn = false);

    // A status answer: the count, then the word (bits 0-15 running, then the
    // completion code; 0xFFF6 of a read is -55).
    static int Decode(const RawCall& c, bool read, uint32_t* count);

    // Polls with the operation's record until the answer is not 1; the limit
    // of "still running" answers, a pause after each one below it.
    int Poll(uint32_t code, std::vector<uint8_t>& record, bool read, int limit, int giveUp, uint32_t* count);

    // What a fetch brought: the bytes the library may count as delivered
    // (an answer that counts more than its buffer holds is a failed fetch),
    // and the bytes the driver wrote into the buffer.
    struct Fetch {
        uint32_t delivered = 0;
        uint32_t written = 0;
    };
    // The fetch's answer: BytesReturned within the buffer, or a failure.
    static int Fetched(const Sent& s, uint32_t size, uint32_t* progress, Fetch* fetch);

    // ReadSROM: start, and with data poll and fetch; fetched: what the fetch
    // put into data (never beyond what it asked for).
    int ReadSrom(uint16_t addr, uint32_t offset, uint32_t length, uint8_t* data, uint32_t* count, Fetch* fetched);

    int GetReadData(uint16_t addr, uint32_t length, uint8_t* data, uint32_t* count, Fetch* fetched);

    int Identify(uint16_t addr, SromInfo* info);

    // The stored configuration walk over this driver: each word one ReadSROM.
    model::WalkResult Walk(uint16_t addr, const _XHC_DEVICE_INFO& start);
    // Byte i of the last fetch's answer.
    uint8_t FetchedByte(uint32_t i) const;

    int Guard(uint16_t addr) const;

    // The library's own usable size of its current description.
    uint32_t Usable() const;
};

extern Model g_model;

// ---------------------------------------------------------------------------
// The library's entry points and the front end's steps, as the model makes
// them: each returns what the real one must return.
// ---------------------------------------------------------------------------

// xHcFindDevice, as the library itself: list and count.
int ModelFind(uint16_t vendor, uint16_t device, std::vector<Entry>* list, int capacity, uint32_t* found);
int ModelClose(uint16_t addr);
int ModelOpen(uint16_t addr, uint32_t mode, const SromInfo* info);
int ModelReset(uint16_t addr);
int ModelDetect(uint16_t addr, SromInfo* info);
int ModelSetInfo(uint16_t addr, const SromInfo* info);
int ModelWrite(uint16_t addr, uint32_t length, const uint8_t* data, int noWait);
int ModelErase(uint16_t addr, int noWait);
int ModelWriteStatus(uint16_t addr, uint32_t* count);
int ModelResultCode(uint16_t addr, uint32_t* code);

// The front end's identification: the part the driver names looked up in
// the catalogue, and that row's description set; the front end's result.
int ModelGetSromInfo(uint16_t addr);
// The front end's search of one chip variant, appended to its list.
int ModelFrontFind(int variant);
// RunSromOperation: start, a pause, then polls with their pauses until the
// operation ends, fails or has had 600 answers; a read must bring every byte.
int ModelRun(SromOperation op, uint16_t addr, uint8_t* data, uint32_t size, Model::Fetch* fetched);
// WaitWriteResultCode: the result code once it is 1 or 2, else 0 after 600
// answers, a pause after each one below.
uint32_t ModelWaitResult(uint16_t addr);

} // namespace driver_fuzz
