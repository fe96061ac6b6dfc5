// Library statuses into exit codes.
#include "lx410FWxx.h"

// Searched from the first row on; a status that no row holds gives -1.
const StatusConvRow g_StatusConvTable[25] = {
    {0, 0},     {-1, -1},   {-11, -6},  {-12, -1},  {-13, -1},  {-14, -1},  {-15, -1},
    {-16, -2},  {-17, -5},  {-21, -5},  {-22, -5},  {-31, -1},  {-32, -1},  {-33, -1},
    {-34, -1},  {-41, -7},  {-42, -12}, {-43, -7},  {-44, -10}, {-45, -7},  {-46, -11},
    {-51, -15}, {-53, -15}, {-54, -15}, {-55, -17},
};

int ConvertStatus(int status)
{
    for (const auto& row : g_StatusConvTable)
        if (row.status == status) return row.exitCode;
    return -1;
}
