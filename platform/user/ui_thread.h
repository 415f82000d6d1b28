// Work handed to the thread that runs the dialogs' modal loop: a message box asked from a worker
// is shown there, since only that thread may touch the windows.
#pragma once
#include <functional>

#include "platform/kernel/types.h"

// Runs fn on the thread of the running modal loop and waits until it has run; on that thread
// itself fn runs at once. False, with fn not run, when no modal loop runs (or its last loop ends
// before fn got its turn).
bool UiThread_Call(const std::function<void()>& fn);

// ---- For the modal loops ----

// The calling thread starts or ends a modal loop; the first thread with a loop is the UI thread
// until its last loop ends (loops nest). Calls still waiting then are refused.
void UiThread_EnterLoop();
void UiThread_LeaveLoop();
// Runs the calls waiting for the calling thread (nothing on other threads).
void UiThread_RunPending();
// The UI thread's id, 0 while no modal loop runs.
DWORD UiThread_Id();
