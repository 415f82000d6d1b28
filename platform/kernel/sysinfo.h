// The Windows version and processor of the simulated machine.
#pragma once
#include "platform/kernel/types.h"

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXW : OSVERSIONINFOW {
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;

// Fails with 122 when dwOSVersionInfoSize is neither of the two structure sizes.
BOOL GetVersionExW(LPOSVERSIONINFOW info);
HANDLE GetCurrentProcess();
// The program is a 32-bit process: on a 64-bit machine it runs under WOW64.
BOOL IsWow64Process(HANDLE process, BOOL* wow64);
