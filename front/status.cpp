// Library statuses into exit codes.
#include "status.h"
#include "xhc410w.h"

// Searched from the first row on; a status that no row holds gives kExitGeneral.
// The rows with bare numbers are statuses no library operation returns, so
// the library has no name for them.
const StatusConvRow g_StatusConvTable[25] = {
    {XHC_SUCCESS, kExitSuccess},
    {XHC_ERR_GENERAL, kExitGeneral},
    {XHC_ERR_ENUMERATION, kExitNoDevice},
    {XHC_ERR_NOT_OPEN_DEVICE, kExitGeneral},
    {XHC_ERR_ALREADY_OPEN, kExitGeneral},
    {XHC_ERR_DRIVER_170, kExitGeneral},
    {XHC_ERR_INVALID_PARAM, kExitGeneral},
    {XHC_ERR_NO_MEMORY, kExitNoMemory},
    {XHC_ERR_MODE, kExitSromAccess},
    {-21, kExitSromAccess},
    {XHC_ERR_RESET, kExitSromAccess},
    {XHC_ERR_NODE_NOT_OPEN, kExitGeneral},
    {XHC_ERR_NODE_OPEN, kExitGeneral},
    {-33, kExitGeneral},
    {-34, kExitGeneral},
    {XHC_ERR_FW_OPEN, kExitFileOpen},
    {XHC_ERR_FW_READ, kExitFileIo},
    {XHC_ERR_CFG_OPEN, kExitFileOpen},
    {XHC_ERR_CFG_INVALID, kExitCfgFile},
    {XHC_ERR_EUI_OPEN, kExitFileOpen},
    {XHC_ERR_EUI_INVALID, kExitEuiFile},
    {XHC_ERR_CFG_BLOCK, kExitCfgBlock},
    {-53, kExitCfgBlock},
    {-54, kExitCfgBlock},
    {XHC_ERR_SROM, kExitSromUnsupported},
};

int ConvertStatus(int status)
{
    for (const auto& row : g_StatusConvTable)
        if (row.status == status) return row.exitCode;
    return kExitGeneral;
}
