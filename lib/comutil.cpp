// Translation of driver error numbers into library statuses.
#include "channel.h"

namespace {

struct DriverErrorRow {
    unsigned long driverError;
    int status;
};

// Searched from the first row on; the front end keeps its own table of the
// same name for exit codes.
constexpr DriverErrorRow g_StatusConvTable[] = {
    {0, XHC_SUCCESS},
    {1117, XHC_ERR_GENERAL},
    {1, XHC_ERR_GENERAL},
    {6, XHC_ERR_NOT_OPEN_DEVICE},
    {22, XHC_ERR_MODE},
    {87, XHC_ERR_INVALID_PARAM},
    {122, XHC_ERR_NO_MEMORY},
    {170, XHC_ERR_DRIVER_170},
    {1450, XHC_ERR_GENERAL},
    {35, XHC_ERR_ALREADY_OPEN},
    {21, XHC_ERR_DRIVER_21},
    {1169, XHC_ERR_SROM},
};

} // namespace

int ConvertStatus(unsigned long driverError)
{
    for (const auto& row : g_StatusConvTable)
        if (row.driverError == driverError) return row.status;
    return XHC_ERR_GENERAL;
}
