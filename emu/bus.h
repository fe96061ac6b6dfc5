// The PCI bus of emulated controllers: each with its configuration, its flash
// part, whether it is open, its external ROM access, its read position, and
// its last read and its last write or erase.
#pragma once

#include "config.h"
#include "flash.h"
#include "ops.h"

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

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
