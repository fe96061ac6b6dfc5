// The emulator's configuration: a small text file of [sections] and
// key = value lines, named by XHC410_EMU_CONFIG and read at each node open.
#pragma once

#include "abi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

enum class Timing { Off, Part };

struct ControllerConfig {
    int line = 0;              // line of the [controller] header
    uint16_t address = 0xFFFF; // PCI address word
    uint16_t vendor = 0x1C3A;
    uint16_t device = 0x0014;
    uint8_t revision = 3;
    bool identifies = true;    // false: flash_id = none
    uint32_t flashId = 0x00C22010;
    uint32_t flashSize = 0x8000;
    std::string flashFile;     // resolved against the configuration's directory
    int flashFileLine = 0;     // line of the flash_file key
    uint32_t presentFrom = 1;  // first FIND_DEVICE call that lists it
    uint32_t presentUntil = 0; // last one; 0 = always
    uint32_t readClockHz = 2000000;
    uint32_t pageProgramUs = 2000;
    uint32_t sectorEraseMs = 50;
    uint32_t chipEraseMs = 1000;
};

enum class FaultAction { Refuse, Status, Short, Hang, Result, Signal, Count, Rename, PowerCut };

struct FaultConfig {
    int line = 0;
    Request request = REQ_UNKNOWN; // REQ_UNKNOWN: a rename at the opens of a file
    uint32_t call = 0;             // 0 = every call
    bool hasController = false;
    uint16_t controller = 0;
    FaultAction action = FaultAction::Refuse;
    long long error = 0;    // refuse
    uint32_t word = 0;      // status
    uint32_t bytes = 0;     // short
    uint32_t code = 0;      // result
    int signal = 0;         // signal: the signal number
    bool interrupt = false; // signal: interrupts the request as an interruptible wait
    uint32_t found = 0;     // count: the FoundCount answered
    std::string from, to;   // rename: the paths, resolved against the configuration's directory
    std::string opened;     // rename: fires at the process's opens of this file (resolved), not at a request
    bool hasOffset = false; // power_cut: inside the erase or write the request starts, not as it arrives
    uint32_t offset = 0;    // power_cut: the byte of that operation, from its first, at which the power fails
};

struct EmuConfig {
    std::string path;
    bool virtualTime = false;
    std::string trace; // empty = no trace
    int traceLine = 0; // line of the trace key
    bool nodePresent = true;
    uint32_t busyPolls = 0;
    Timing timing = Timing::Off;
    uint32_t resultDelay = 0;
    bool strict = false; // serial ROM access only while external ROM access is on
    std::vector<ControllerConfig> controllers;
    std::vector<FaultConfig> faults;
};

// Reads and checks the configuration file. On any error prints one message
// "xhc410emu: <file>:<line>: <what>" on standard error (without the line when
// the error is the file's, not a line's) and returns false.
bool LoadConfig(const char* path, EmuConfig& config);

// The address word as the configuration writes it: bus-device-function.
std::string AddressText(uint16_t address);

const char* FaultActionName(FaultAction action);

} // namespace emu
