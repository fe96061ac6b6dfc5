// The long serial ROM operations, each started by one request and then
// polled, the wait for the controller's verdict on a write, and the heap
// buffers they read into and write from.
#pragma once

#include <cstdint>

#include "owners.h"

enum class SromOperation { Erase, Write, Read };

// Runs one operation on the controller at devAddr to its end: starts it,
// prints "<verb> Serial ROM....  0% " and rewrites it after every poll, and
// says why when it fails or never ends. data is the image a write sends or
// the buffer a read fills (null for an erase); size is its length and the
// 100 % of the line. Returns 0, or an exit code after its message.
int RunSromOperation(SromOperation op, const char* verb, uint16_t devAddr, uint8_t* data,
                     uint32_t size);
// The controller's write result codes: its own check of what was written.
constexpr uint32_t kWriteVerified = 1;
constexpr uint32_t kWriteMismatch = 2;
// The controller's verdict on a finished write: kWriteVerified or
// kWriteMismatch; 0 after its message when none came in time.
uint32_t WaitWriteResultCode(uint16_t devAddr);

// buffer = size bytes on the heap; 0, or kExitNoMemory after its message.
int AllocateBuffer(HeapBytes& buffer, uint32_t size);
