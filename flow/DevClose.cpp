#include "flow/DevFlow.h"

// Placeholder until the device access API can open and close a device: none is ever open yet, so
// closing only forgets the handle.
void CDevFlow::DEV_CloseDevice() {
    if (g_pDevFlow) g_pDevFlow->m_hDevice = 0;
}
