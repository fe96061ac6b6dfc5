// The run's report: with "/report file", one JSON object a line (JSON Lines,
// schema/lx410fwxx-report.schema.json) appended to the file for each
// controller the run works on, as each is done, and one line with no
// controller for a run whose end no controller's line gives. Production
// stations parse it instead of the text a person reads. The commands note
// what they find where they find it; without an open report every note is
// ignored, and a run prints, logs and asks the driver what it would without
// "/report".
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "xhc410w.h"

// Once the library is initialised (a run that ends before it writes no
// line): the file of "/report" opened for appending (OpenAppendDescriptor),
// or "Report file open error" and the run goes on without a report. The log,
// an input file or the driver's node is never the report. argv holds the
// arguments and command names the command that runs.
void OpenReport(int argc, char** argv, const char* command);
// The file st describes is the report this run has open.
bool IsOpenReport(const struct stat& st);

// A controller the command works on or lists; the notes below are about it
// until its line is written.
void ReportController(uint16_t addr, int variant, unsigned revision);
// Its flash part: the product ID it answered, and whether it was identified
// (a catalogue part of the type asked for).
void ReportFlash(uint32_t productID, bool identified);
// The image built for a chip variant: size bytes at image, the firmware
// file it came from and what else it holds.
void ReportImage(int variant, const uint8_t* image, uint32_t size, const _XHC_FW_FILE_INFO& fw,
                 const _XHC_IMAGE_INFO& info);
// "/skipsame" found the flash holding the image.
void ReportAlreadyPresent();
// What the listing read of the image slots: info, or a damaged block.
void ReportSlots(bool damaged, const _XHC_DEVICE_INFO& info);

// The phases whose milliseconds a line gives.
enum class ReportPhase : uint8_t { Erase, Write, ResultWait, Read };
constexpr int kReportPhases = 4;
// The monotonic clock in microseconds for PhaseEnd; 0 without a report.
int64_t PhaseStart();
// The time since start counts to that phase of the controller noted.
void PhaseEnd(ReportPhase phase, int64_t start);

// The controller noted is done with result (0, an exit code, or
// kResultInterrupted): its line.
void ReportControllerDone(int result);
// The run ends with result: the line of the controller still noted, or a
// line with no controller when no line gives that end. Then the file is
// closed, and "Report file write error" printed once when a line could not
// be written. The exit code stays the command's: the result, or
// kResultInterrupted when a stopping signal ended the wait of a FIFO that
// took no more.
int ReportRunEnd(int result);
