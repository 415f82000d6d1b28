// The console of the calling process. A program started from a terminal or a script inherits that
// terminal's streams; attaching to the parent's console makes them the program's console, and
// the standard streams reopened on "CONIN$" and "CONOUT$" are those inherited streams.
#pragma once
#include <cstdio>

#include "platform/kernel/types.h"

#define ATTACH_PARENT_PROCESS ((DWORD)-1)

// Only ATTACH_PARENT_PROCESS is known. Fails with 5 when already attached, with 6 when the
// process has neither standard output nor standard error, with 87 for another process id.
BOOL AttachConsole(DWORD processId);
// Whether AttachConsole has succeeded in this process.
BOOL Console_IsAttached();

// Reopens a standard stream on the attached console ("CONIN$" for stdin, "CONOUT$" for stdout
// and stderr): the stream itself, or null when no console is attached or the name is another.
FILE* _wfreopen(const wchar_t* path, const wchar_t* mode, FILE* stream);
