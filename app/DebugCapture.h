// The debug-output capture thread: with "Debug Log" on, it writes this process's debug strings to
// DebugLog.txt beside the program until shut-down asks it to stop.
#pragma once
#include <atomic>

#include "platform/kernel/types.h"

// DebugLog.txt while the thread runs; closed and cleared when it ends.
extern HANDLE g_DebugLogFile;
// 0 before the thread starts; shut-down sets 1. Read by the thread while the main thread writes.
extern std::atomic<BOOL> g_StopDebugCapture;
// Made by the thread and signalled on every way out of it once made; shut-down resets and closes
// it.
extern HANDLE g_DebugCaptureDone;

// The thread function (the parameter is unused): 0 after a normal stop (or when DebugLog.txt
// cannot be made), 1 when the channel could not be set up. It sees the stop request within
// about 50 ms of the machine clock, whether or not debug strings arrive.
UINT DebugCaptureThreadProc(LPVOID parameter);
