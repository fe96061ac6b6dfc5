// The front end's translation of library statuses into exit codes.
#pragma once

#include "exit_codes.h"

struct StatusConvRow {
    int status;
    int exitCode;
};
extern const StatusConvRow g_StatusConvTable[25];
// The exit code of the first row that holds the status; kExitGeneral for none.
int ConvertStatus(int status);
