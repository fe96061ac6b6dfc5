// Long flash operations on a controller: a read, write or erase starts on its
// request, runs for busy_polls status answers (or, with timing = part, for its
// modelled duration on the emulator clock), and then takes effect at once.
#pragma once

#include "bus.h"
#include "config.h"

#include <cstdint>

namespace emu {

struct StatusAnswer {
    uint32_t word;  // status word: lower half nonzero while running
    uint32_t count; // bytes done so far
};

// Whether a read, write or erase is running on the controller.
bool OpRunning(const Controller& c);

// Start one operation. The request fields are already checked; hang = the
// operation never ends; shortBy = a read delivers that many bytes fewer.
void OpStartRead(const EmuConfig& cfg, Controller& c, uint32_t offset, uint32_t length, bool hang,
                 uint32_t shortBy);
void OpStartWrite(const EmuConfig& cfg, Controller& c, uint32_t offset, const uint8_t* data, uint32_t length,
                  bool hang);
void OpStartErase(const EmuConfig& cfg, Controller& c, uint32_t length, bool hang);

// timing = part: ends the running operation once its duration has passed.
void OpSettle(const EmuConfig& cfg, Controller& c);

// One status request on the read (READ_STATUS) or on the write or erase
// (WRITE_STATUS).
StatusAnswer OpPoll(const EmuConfig& cfg, Controller& c, Operation& op);

// Ends the running operation as failed with that status word (a status fault).
void OpFail(Controller& c, Operation& op, uint32_t word);
// The controller is closed or reset: a running operation is dropped.
void OpAbandon(Controller& c);

// The answer of WRITE_RESULT: 0 while no verdict is available, else 1 or 2
// (or the code of a result fault).
uint32_t OpWriteResult(const EmuConfig& cfg, Controller& c);

} // namespace emu
