// The request handlers of the driver model, behind the protocol checks.
#pragma once

#include "abi.h"
#include "faults.h"
#include "session.h"

#include <cstdint>
#include <string>

namespace emu {

// One request call whose envelope and sizes have passed the protocol checks.
struct Call {
    Session* session = nullptr;
    Request request = REQ_UNKNOWN;
    const uint8_t* in = nullptr;
    uint32_t inSize = 0;
    uint8_t* out = nullptr;
    uint32_t outSize = 0;
    uint32_t bytesReturned = 0;
    // Serial ROM record fields (or the address word of open, close, reset).
    uint8_t record[kSromRequestSize] = {};
    uint32_t devAddr = 0, offset = 0, length = 0, attribute = 0, parameter = 0;
    Controller* controller = nullptr; // the open controller a serial ROM request names
    FiredFaults faults;
    std::string answer; // answer fields for the trace, after "-> ok"
};

// Each returns 0 or a driver error number.
using Handler = int (*)(Call& call);

int HandleFindDevice(Call& call);
int HandleOpenDevice(Call& call);
int HandleCloseDevice(Call& call);
int HandleResetDevice(Call& call);
int HandleReadSrom(Call& call);
int HandleReadStatus(Call& call);
int HandleReadData(Call& call);
int HandleWriteSrom(Call& call);
int HandleEraseSrom(Call& call);
int HandleWriteStatus(Call& call);
int HandleGetSromId(Call& call);
int HandleSetSromId(Call& call);
int HandleExtromEnable(Call& call);
int HandleExtromDisable(Call& call);
int HandleWriteResult(Call& call);

} // namespace emu
