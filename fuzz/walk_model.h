// A model of the stored configuration walk, written from the image slot
// layout: what a flash's two slots report, word read by word read, given the
// outcome of each read. The reads and the final identification come from the
// caller (a fake flash, or the driver's answers), so the same model serves
// every target that reaches the walk.
#pragma once

#include <cstdint>
#include <functional>

#include "xhc410w.h"

namespace model {

// One 4-byte read as the walk sees it: its status, the bytes it says it
// delivered, the word, and whether the walk was told to stop during it.
struct WordRead {
    int status = 0;
    uint32_t delivered = 0;
    uint8_t word[4] = {};
    bool stop = false;
};

struct WalkResult {
    int status = 0;
    _XHC_DEVICE_INFO info = {};
    uint32_t reads = 0;     // reads made
    bool identified = false; // the identification was asked for
};

// The walk over a record the caller prepared (RomSize set); read gives the
// next read's outcome, identify answers the identification into the record.
// stopped: the walk was told to stop before it began.
WalkResult Walk(const _XHC_DEVICE_INFO& start, bool stopped, const std::function<WordRead()>& read,
                const std::function<int(_XHC_SROM_INFO*)>& identify);

} // namespace model
