// The run's report: with "/report file", what the run found and did, written
// at its end as one JSON document (schema/lx410fwxx-report.schema.json) for
// production stations to parse instead of the text a person reads. The
// commands note their facts where they find them; without "/report" every
// note is ignored and nothing of a run changes.
#pragma once

#include <cstdint>

#include "xhc410w.h"

// What became of an erase or a write the command had to do.
enum class StepOutcome : uint8_t { NotReached, Done, Skipped, DryRun, Failed };
enum class ReportStep : uint8_t { Erase, Write };

// The arguments as given and the name of the command that runs.
void ReportBegin(int argc, char** argv, const char* command);
// A controller the command works on or lists; the notes below are about the
// last one noted.
void ReportController(uint16_t addr, int variant, unsigned revision);
// Its flash part: the product ID it answered and its catalogue row.
void ReportFlash(uint32_t productID, int row);
void ReportStepOutcome(ReportStep step, StepOutcome outcome);
// The controller's write result code (0: none came in time).
void ReportWriteCheck(uint32_t code);
// What the flash held before a write: the image, or not from that byte on.
void ReportReadBack(bool same, uint32_t firstDifference);
// The outcome of "/verify": 0, kExitVerifyMismatch or the failure's code.
void ReportVerify(int result);
void ReportDump(uint32_t bytes);
// What the listing read of the stored images: status 0 with info, or a
// damaged block.
void ReportStored(bool damaged, const _XHC_DEVICE_INFO& info);
// An image built for a chip variant: its size, the firmware's bytes and
// version, and what else it holds.
void ReportImage(int variant, uint32_t size, const _XHC_FW_FILE_INFO& fw, const _XHC_IMAGE_INFO& image);

// Writes the report for a run that ends with result (kResultInterrupted for
// a stopping signal) and returns the run's exit code: result, or, when the
// report cannot be written whole after a success, kExitReport or
// kExitNoMemory after its message. The report never replaces the log open,
// the dump or an input file of the run.
int WriteReport(int result);
