// Puts back the globals one run of the system reads and writes.
#pragma once
#include "app/AppGlobals.h"
#include "flow/DevFlow.h"
#include "flow/MpConfig.h"
#include "worker/StatusReport.h"

namespace testutil {

// The globals of one run (memory type, record, step mask, image size, verdict, command-line
// mode) as the program starts; the start-up mode (g_CustomizeUI) and the bus type stay.
inline void ResetRunGlobals() {
    g_MpConfig = CMpConfig();
    g_nMemType = MEM_SPI;
    g_uUpdateStepMask = 19;
    g_uImageSize = 0x40000;
    g_LastStatus = 0;
    g_CmdLineMode = FALSE;
}

}  // namespace testutil
