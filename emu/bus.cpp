/*
 * Builds the controllers from the configuration, each with its flash opened, and works out from
 * the count of FIND_DEVICE calls which of them are present.
 */
#include "bus.h"

namespace emu {

int BusLoad(Bus& bus, const EmuConfig& config, std::string& err)
{
    BusUnload(bus);
    bus.controllers.resize(config.controllers.size());
    for (size_t i = 0; i < config.controllers.size(); ++i) {
        Controller& c = bus.controllers[i];
        // Borrowed, not copied: config must outlive the bus, and its controller list must not be
        // resized meanwhile.
        c.cfg = &config.controllers[i];
        if (int fail = FlashOpen(c.flash, c.cfg->flashFile, c.cfg->flashSize, err)) {
            BusUnload(bus);
            return fail;
        }
    }
    return 0;
}

void BusUnload(Bus& bus)
{
    for (Controller& c : bus.controllers) FlashClose(c.flash);
    bus.controllers.clear();
    bus.findCalls = 0;
}

Controller* BusFind(Bus& bus, uint32_t address)
{
    for (Controller& c : bus.controllers)
        if (c.cfg->address == address) return &c;
    return nullptr;
}

Controller* BusOpenController(Bus& bus)
{
    for (Controller& c : bus.controllers)
        if (c.open) return &c;
    return nullptr;
}

bool BusListed(const Controller& c, uint32_t call)
{
    // Both ends are inclusive, and a presentUntil of 0 sets no end: from 2 until 3 lists calls 2
    // and 3, not 1 or 4.
    return call >= c.cfg->presentFrom && (c.cfg->presentUntil == 0 || call <= c.cfg->presentUntil);
}

bool BusPresent(const Bus& bus, const Controller& c)
{
    return BusListed(c, bus.findCalls == 0 ? 1 : bus.findCalls);
}

} // namespace emu
