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

// Reports the failure and exits with 1; a second failure on another thread waits for the first.
[[noreturn]] void Platform_MachineFailed(const std::string& what);
