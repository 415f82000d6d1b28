// A machine folder that cannot be used (a damaged file, a lock that cannot be taken, a memory file
// of the wrong size) ends the process in order: one line on standard error naming the file and
// the fault, the program's own last words through its hook, and exit code 1. The failure is
// caught where the main thread and every thread of ours start, and by the terminate handler for
// anything that escapes elsewhere.
#pragma once
#include <string>

// Called once with the line that was printed, before the process exits.
using MachineFailureHook = void (*)(const std::wstring& line);

void Platform_SetMachineFailureHook(MachineFailureHook hook);

// Reports the failure and exits with 1. A failure on another thread meanwhile waits for the first
// report (on the dialogs' thread it goes on showing the boxes handed to it, so the report's box
// appears); one met again inside the report ends the process at once.
[[noreturn]] void Platform_MachineFailed(const std::string& what);

// Whether a failure is being reported: the dialogs' loops then run nothing that may touch the
// machine again while its box waits for an answer.
bool Platform_MachineFailing();
