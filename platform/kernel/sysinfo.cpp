#include "platform/kernel/sysinfo.h"

#include <cstring>

#include "platform/kernel/thread.h"

namespace {

// The default machine's profile: 64-bit Windows 10 on x64.
constexpr DWORD kMajor = 10, kMinor = 0, kBuild = 19045;
constexpr bool kMachineIs64Bit = true;

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const DWORD size = info->dwOSVersionInfoSize;
    std::memset(reinterpret_cast<BYTE*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
    info->dwMajorVersion = kMajor;
    info->dwMinorVersion = kMinor;
    info->dwBuildNumber = kBuild;
    info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
    if (size == sizeof(OSVERSIONINFOEXW))
        static_cast<OSVERSIONINFOEXW*>(info)->wProductType = 1;  // workstation
    return TRUE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

BOOL IsWow64Process(HANDLE process, BOOL* wow64) {
    if (!wow64) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *wow64 = kMachineIs64Bit ? TRUE : FALSE;
    return TRUE;
}
