// Debug output: a debug string goes to the machine's debug-output listener over the channel of
// named objects every listener opens ("DBWinMutex", the events "DBWIN_BUFFER_READY" and
// "DBWIN_DATA_READY", the 4096-byte section "DBWIN_BUFFER": the sender's process id, then the
// text with its terminating zero). Without a listener the string goes nowhere.
#pragma once
#include "platform/kernel/types.h"

// Waits at most 10 s for the listener to be ready; a text longer than the buffer goes in chunks.
void OutputDebugStringA(LPCSTR text);
// The text in the ANSI code page.
void OutputDebugStringW(LPCWSTR text);
