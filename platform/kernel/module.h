// The program's own module: its file name in the Windows form (Z: and the host path), its handle,
// its command line.
#pragma once
#include <string>

#include "platform/kernel/types.h"

// The name of the running program; size sizing and truncation as on Windows (122 when cut).
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// A null name (or the program's own name) gives the program's handle, Module_ProgramHandle().
HMODULE GetModuleHandleW(LPCWSTR moduleName);
LPWSTR GetCommandLineW();

HMODULE Module_ProgramHandle();

// Set by the program's entry from its argument vector.
void Module_SetCommandLine(const std::wstring& commandLine);
// Tests put the program into another folder: the Windows path of the program.
void Module_SetFileName(const std::wstring& windowsPath);
