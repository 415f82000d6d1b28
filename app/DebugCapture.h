// The debug-output capture thread: with "Debug Log" on, it writes this process's debug strings to
// DebugLog.txt beside the program until shut-down asks it to stop.
#pragma once
#include <atomic>

#include "platform/kernel/types.h"

// 0 before the thread starts; shut-down sets 1. Read by the thread while the main thread writes.
extern std::atomic<BOOL> g_StopDebugCapture;
// Made and signalled by the thread when it has stopped; shut-down resets and closes it.
extern HANDLE g_DebugCaptureDone;

// The thread function (the parameter is unused): 0 after a normal stop, 1 when the channel could
// not be set up.
UINT DebugCaptureThreadProc(LPVOID parameter);
