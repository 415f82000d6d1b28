#include "app/DebugCapture.h"

std::atomic<BOOL> g_StopDebugCapture{0};
HANDLE g_DebugCaptureDone = nullptr;

// Placeholder until the debug-output capture is built: no channel, so the thread ends at once.
UINT DebugCaptureThreadProc(LPVOID) { return 1; }
