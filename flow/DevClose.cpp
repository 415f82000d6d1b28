/*
 * Closes g_pDevFlow's open device when it holds a handle, then zeroes the handle; without a flow
 * object, does nothing.
 */
#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "support/TraceLog.h"

void CDevFlow::DEV_CloseDevice() {
    CTraceScope scope{L"CDevFlow::DEV_CloseDevice", FALSE, TRACE_FLOW};
    if (!g_pDevFlow) return;
    if (g_pDevFlow->m_hDevice != 0) DevLib_CloseDevice();
    g_pDevFlow->m_hDevice = 0;
}
