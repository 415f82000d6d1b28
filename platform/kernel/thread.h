// Thread identity, last error, time and critical sections.
#pragma once
#include "platform/kernel/types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Milliseconds on the machine's clock, wrapping at 2^32 like the real one.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);

struct CRITICAL_SECTION {
    void* impl = nullptr;  // a recursive mutex, made by InitializeCriticalSection
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
