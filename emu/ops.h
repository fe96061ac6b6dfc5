// Long flash operations on a controller: a read, write or erase starts on its
// request, runs for busy_polls status answers (or, with timing = part, for its
// modelled duration on the emulator clock), and then takes effect at once.
// This unit also owns what a controller keeps of them: its last read, its
// last write or erase and the verdict of its last write.
#pragma once

#include "config.h"
#include "trace.h"

#include <cstdint>
#include <vector>

namespace emu {

struct Controller;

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

struct StatusAnswer {
    uint32_t word;  // status word: lower half nonzero while running
    uint32_t count; // bytes done so far
};

// Whether a read, write or erase is running on the controller.
bool OpRunning(const Controller& c);

// Start one operation. The request fields are already checked; hang = the
// operation never ends; shortBy = a read delivers that many bytes fewer.
void OpStartRead(const EmuConfig& cfg, Trace& trace, Controller& c, uint32_t offset, uint32_t length, bool hang,
                 uint32_t shortBy);
void OpStartWrite(const EmuConfig& cfg, Trace& trace, Controller& c, uint32_t offset, const uint8_t* data,
                  uint32_t length, bool hang);
// An erase also voids the verdict of the last write.
void OpStartErase(const EmuConfig& cfg, Trace& trace, Controller& c, uint32_t length, bool hang);

// The power fails while the running erase or write has done `at` bytes of
// its span, counted from its first byte: the part keeps what it holds at that
// moment. An erase has set the bytes before `at` to 0xFF and left the rest as
// they were; a write has programmed the bytes before `at`, and of the byte at
// `at` only the bits of its low half (NOR programming only clears bits: the
// high half keeps what it held), and left the rest as they were. At or past
// the end of the span the whole operation took effect. The changes go to the
// backing file; the operation ends there. Returns the length of the span.
uint32_t OpTear(Controller& c, uint32_t at);

// timing = part: ends each running operation whose modelled duration has
// passed on the emulator clock.
void OpFinishElapsed(const EmuConfig& cfg, Trace& trace, Controller& c);

// One status request on the read (READ_STATUS) or on the write or erase
// (WRITE_STATUS).
StatusAnswer OpPoll(const EmuConfig& cfg, Trace& trace, Controller& c, Operation& op);

// Ends the running operation as failed with that status word (a status fault).
void OpFail(Trace& trace, Controller& c, Operation& op, uint32_t word);

// The controller is opened: it starts afresh, with no operation, verdict or
// read data left from an earlier open.
void OpOpenController(Trace& trace, Controller& c);
// The controller is closed: a running operation is dropped and external ROM
// access ends.
void OpCloseController(Trace& trace, Controller& c);
// The controller is reset: a running operation is dropped, and it starts
// afresh as after an open (no operation, verdict or read data, external ROM
// access off, reads from the first byte), but stays open.
void OpResetController(Trace& trace, Controller& c);

// The answer of WRITE_RESULT: 0 while no verdict is available, else 1 or 2
// (or the code of a result fault).
uint32_t OpWriteResult(const EmuConfig& cfg, Controller& c);

} // namespace emu
