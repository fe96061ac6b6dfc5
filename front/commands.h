// The six commands, and the steps the write commands share.
#pragma once

#include <cstdint>

#include "command_line.h"
#include "firmware.h"

// The command bits an erase step receives from the write commands: their own
// bits and four that no option sets, as the erase step has always had them.
constexpr uint32_t kUnusedCommandBits = 0x3C;
constexpr uint32_t kEraseStepMask = CMD_WRITE | kUnusedCommandBits | CMD_WRITEALL;
static_assert(kEraseStepMask == 0x23D, "the erase step's mask");

int EraseCommand(unsigned long callerFlags);
int WriteCommand();
int VerifyCommand();
int SRomVerify(unsigned char* image, unsigned long size);
int DumpCommand();
int WriteAllCommand();
int EnumDevice();

// The erase step, unless "/noerase", then the write and the controller's own
// verification (0, or kExitVerifyMismatch when it did not verify), on the
// target. With "/skipsame" the flash is read first and neither is done when
// it already holds what they would leave; with "/dryrun" the lines that say
// what they would write and do stand in for both.
int EraseAndProgram(uint8_t* image, uint32_t size, const BuiltImage& built);
