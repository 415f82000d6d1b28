// Loading system libraries and finding their functions by name. The machine's kernel32 is the one
// library: it exports the functions that the program looks up at run time, and only those that
// the machine's Windows has (IsWow64Process2 only where `has_iswow64process2` holds).
#pragma once
#include "platform/kernel/types.h"

// Callers cast it to the function's own type; void (*)() converts to every function type without
// a warning.
typedef void (*FARPROC)();

// "kernel32" or "kernel32.dll" (any case, with or without a folder); else null with 126.
HMODULE LoadLibraryW(LPCWSTR fileName);
BOOL FreeLibrary(HMODULE module);
// Null with 127 for a name the module does not export, with 6 for a handle that is no module.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
