// COM start and end per thread. No COM objects exist here; the calls keep the count that callers
// pair, with the Windows results (S_OK first, S_FALSE when already initialised).
#pragma once
#include "platform/kernel/types.h"

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// The calling thread's count of CoInitialize calls not yet ended by CoUninitialize.
int Com_ThreadInitCount();
