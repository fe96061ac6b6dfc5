// Every exit code the program can end with, by name, and (in the table below)
// what each means to a script that branches on it. The shell sees a code
// modulo 256 (-4 as 252).
#pragma once

enum ExitCode : int {
    kExitSuccess = 0,
    kExitGeneral = -1,
    kExitNoMemory = -2,
    kExitParameter = -4,
    kExitSromAccess = -5,
    kExitNoDevice = -6,
    kExitFileOpen = -7,
    kExitVerifyMismatch = -8,
    kExitFwExtension = -9,
    kExitCfgFile = -10,
    kExitEuiFile = -11,
    kExitFileIo = -12,
    kExitCfgBlock = -15,
    kExitRevision = -16,
    kExitSromUnsupported = -17,
};

struct ExitCodeInfo {
    ExitCode code;
    const char* name;    // stable, for the report's records and the scripts that read them
    const char* meaning; // one line, as the manual page and the README give it
};

// In the order of the codes; the manual page's table and the report's schema
// are checked against it.
constexpr ExitCodeInfo g_ExitCodeTable[] = {
    {kExitSuccess, "success", "the command succeeded, or the help was shown"},
    {kExitGeneral, "general",
     "general failure: the driver's node ./xhc410 could not be opened, a controller failed to open, the serial "
     "ROM was not identified, or a controller failed during the listing"},
    {kExitNoMemory, "no-memory", "a memory allocation failed, or the image does not fit the serial ROM"},
    {kExitParameter, "parameter", "parameter error on the command line"},
    {kExitSromAccess, "srom-access", "reading, erasing or writing the serial ROM failed or did not end in time"},
    {kExitNoDevice, "no-device",
     "no supported controller found, the enumeration failed, several controllers found without /address, or the "
     "address is not a supported controller"},
    {kExitFileOpen, "file-open",
     "the firmware, configuration or EUI-64 file failed to open, or the firmware version could not be read"},
    {kExitVerifyMismatch, "verify-mismatch",
     "the flash differs from the image: /verify found a difference, or the controller's own check after a write "
     "failed"},
    {kExitFwExtension, "firmware-extension", "file1 does not end in .mem"},
    {kExitCfgFile, "configuration-file", "file2 does not end in .ini, or the configuration file is not valid"},
    {kExitEuiFile, "eui64-file", "file3 does not end in .eui, or the EUI-64 file is not valid"},
    {kExitFileIo, "file-io", "creating or writing the dump file failed, or reading the firmware file failed"},
    {kExitCfgBlock, "configuration-block",
     "a configuration block read back is not valid (reserved: no command ends with it)"},
    {kExitRevision, "revision", "the chip revision or the firmware revision is not supported or does not match"},
    {kExitSromUnsupported, "srom-unsupported", "the serial ROM part fitted is not in the catalogue"},
};
