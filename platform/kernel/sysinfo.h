// The Windows of the simulated machine as the program sees it: its version and processor from
// machine.json `windows`, and the program's own place in it. The program is a 32-bit process, so
// on a 64-bit machine (x64 or arm64) it runs under WOW64: IsWow64Process says so, and its names
// under C:\Windows\System32 land in C:\Windows\SysWOW64 until it turns file-system redirection off
// for its thread.
#pragma once
#include <string>
#include <vector>

#include "platform/kernel/types.h"

typedef ULONGLONG DWORDLONG;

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
typedef OSVERSIONINFOEXW* LPOSVERSIONINFOEXW;

#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1

// Type bits and conditions of VerifyVersionInfoW / VerSetConditionMask.
#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080
#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7
#ifndef ERROR_OLD_WIN_VERSION
#define ERROR_OLD_WIN_VERSION 1150L
#endif

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define IMAGE_FILE_MACHINE_UNKNOWN 0
#define IMAGE_FILE_MACHINE_I386 0x014C
#define IMAGE_FILE_MACHINE_AMD64 0x8664
#define IMAGE_FILE_MACHINE_ARM64 0xAA64
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;

// Fails with 122 when dwOSVersionInfoSize is neither of the two structure sizes.
BOOL GetVersionExW(LPOSVERSIONINFOW info);
// Compares the fields that typeMask names with the machine's, each with its condition from
// conditionMask; major, minor and service pack compare as one number, most significant first.
// FALSE with 1150 when they do not hold, with 87 for an empty mask or a field without condition.
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask);
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);

HANDLE GetCurrentProcess();
BOOL IsWow64Process(HANDLE process, BOOL* wow64);
// Only where the machine's Windows has it (see `has_iswow64process2`): the program finds it with
// GetProcAddress in kernel32, which answers null on a machine without it; called anyway there, it
// fails with 127. processMachine is IMAGE_FILE_MACHINE_I386 under WOW64, else UNKNOWN.
BOOL IsWow64Process2(HANDLE process, USHORT* processMachine, USHORT* nativeMachine);
void GetNativeSystemInfo(LPSYSTEM_INFO info);

// Per thread; fail with 1 in a process that does not run under WOW64.
BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue);
BOOL Wow64RevertWow64FsRedirection(PVOID oldValue);

// "C:\Windows\system32", the real system folder as Windows names it also to a WOW64 process
// (whose accesses there are redirected). The length without the null, or the size needed with
// the null when the buffer is too small.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

// ---- For the platform ----

// The machine's native processor: "x86", "x64" or "arm64".
std::string Sysinfo_MachineProcessor();
bool Sysinfo_MachineIs64Bit();
// Test hook: IsWow64Process2 fails (as with a handle it may not query) while set.
void Sysinfo_SetIsWow64Process2Fails(bool fails);

// The path mapping asks this for the names of every C: path: under WOW64 with redirection on for
// the calling thread, Windows\System32\... becomes Windows\SysWOW64\... (except the folders
// Windows keeps shared) and Windows\Sysnative\... becomes Windows\System32\....
void Wow64_RedirectDriveCNames(std::vector<std::wstring>& names);

// Turns redirection off for the calling thread while it lives: the machine's own components (the
// service manager loading a driver) see the native file system.
class Wow64NativeView {
public:
    Wow64NativeView();
    ~Wow64NativeView();
    Wow64NativeView(const Wow64NativeView&) = delete;
    Wow64NativeView& operator=(const Wow64NativeView&) = delete;

private:
    bool saved_;
};
