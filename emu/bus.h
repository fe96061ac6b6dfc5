// The PCI bus of emulated controllers: each with its configuration, its flash
// part, whether it is open, its external ROM access, its read position, and
// its last read and its last write or erase.
#pragma once

#include "config.h"
#include "flash.h"

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

enum class OpKind { None, Read, Write, Erase };

// A long flash operation: started by one request, answered by status requests.
struct Operation {
    OpKind kind = OpKind::None;
    bool running = false;
    bool hang = false;         // never ends
    uint32_t endWord = 0;      // status word once it has ended (0 = success)
    uint32_t pos = 0;          // read: flash position; write: offset; erase: span start
    uint32_t length = 0;       // the request's Length; erase: length of the span
    uint32_t total = 0;        // byte count at the end
    uint32_t count = 0;        // byte count of the last answer
    uint32_t polls = 0;        // "still running" answers given
    uint64_t startUs = 0;
    uint64_t durationUs = 0;   // timing = part
    std::vector<uint8_t> data; // read: the bytes read; write: the bytes to program
};

struct WriteResult {
    bool wrote = false;      // a write has been started on this controller
    uint32_t verdict = 0;    // 1 = the flash holds the written data, 2 = it does not
    bool overridden = false; // a result fault replaces the verdict
    uint32_t code = 0;       // the replacement
    uint32_t answered = 0;   // WRITE_RESULT answers since the write ended
    uint64_t readyUs = 0;    // timing = part: when the read-back check is over
};

struct Controller {
    const ControllerConfig* cfg = nullptr;
    Flash flash;
    bool open = false;
    bool extrom = false;
    uint32_t readPos = 0; // where a read at Offset 0 continues
    Operation read;       // the last read
    Operation write;      // the last write or erase
    WriteResult result;
    uint32_t sromSize = 0, sromAttribute = 0, sromParameter = 0; // last SET_SROM_ID
};

struct Bus {
    std::vector<Controller> controllers;
    uint32_t findCalls = 0; // FIND_DEVICE calls served this session
};

// Builds the bus from the configuration and opens every backing file.
// Returns 0, or an errno value (EBUSY: a flash is in use elsewhere) with err
// saying why.
int BusLoad(Bus& bus, const EmuConfig& config, std::string& err);
void BusUnload(Bus& bus);

// The controller with that address word (upper half 0), or null.
Controller* BusFind(Bus& bus, uint32_t address);
// The open controller, or null.
Controller* BusOpenController(Bus& bus);
// Whether FIND_DEVICE call number `call` lists the controller.
bool BusListed(const Controller& c, uint32_t call);
// Whether the controller is on the bus now: listed by the latest FIND_DEVICE
// call (by the first, before any).
bool BusPresent(const Bus& bus, const Controller& c);

} // namespace emu
