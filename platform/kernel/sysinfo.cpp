/*
 * Answers Windows version, architecture and system-information queries from the simulated
 * machine's settings (Platform_Windows). Version checks follow the condition-mask scheme, three
 * bits of condition per type bit, which VerSetConditionMask builds and VerifyVersionInfoW reads. A
 * per-thread flag records whether file-system redirection is off. Wow64_RedirectDriveCNames reads
 * that flag to map Windows\System32 paths on 64-bit machines, and the Wow64 disable and revert
 * calls and Wow64NativeView change it.
 */
#include "platform/kernel/sysinfo.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>

#include "platform/kernel/path.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/thread.h"

namespace {

// Set through Sysinfo_SetIsWow64Process2Fails to make IsWow64Process2 fail with
// ERROR_INVALID_HANDLE.
std::atomic<bool> g_isWow64Process2Fails{false};
// Whether the calling thread has turned file-system redirection off.
thread_local bool t_redirectionOff = false;

const wchar_t kSystemDirectory[] = L"C:\\Windows\\system32";

// Only the handle GetCurrentProcess returns is accepted by the process queries.
bool IsCurrentProcess(HANDLE process) { return process == GetCurrentProcess(); }

// Any processor name other than "x64" or "arm64" is treated as x86.
USHORT NativeMachine(const std::string& processor) {
    if (processor == "x64") return IMAGE_FILE_MACHINE_AMD64;
    if (processor == "arm64") return IMAGE_FILE_MACHINE_ARM64;
    return IMAGE_FILE_MACHINE_I386;
}

WORD NativeArchitecture(const std::string& processor) {
    if (processor == "x64") return PROCESSOR_ARCHITECTURE_AMD64;
    if (processor == "arm64") return PROCESSOR_ARCHITECTURE_ARM64;
    return PROCESSOR_ARCHITECTURE_INTEL;
}

// An unknown condition makes the check fail.
bool Holds(BYTE condition, DWORD machine, DWORD asked) {
    switch (condition) {
        case VER_EQUAL: return machine == asked;
        case VER_GREATER: return machine > asked;
        case VER_GREATER_EQUAL: return machine >= asked;
        case VER_LESS: return machine < asked;
        case VER_LESS_EQUAL: return machine <= asked;
        default: return false;
    }
}

// The condition stored for one type bit: three bits per bit position of the type.
BYTE ConditionOf(ULONGLONG mask, DWORD typeBit) {
    // Finds the bit's position; for example, type bit 0x4 has position 2, and its condition is
    // taken from mask bits 6 to 8.
    int index = 0;
    while ((typeBit >> index) != 1) ++index;
    return static_cast<BYTE>((mask >> (index * 3)) & 0x7);
}

struct VersionField {
    DWORD typeBit;
    DWORD machine;
    DWORD asked;
};

// Major, minor, service pack major and minor compare as one number: the first that differs
// decides with its own condition; when all are equal the last one's condition decides.
bool VersionHolds(const OSVERSIONINFOEXW& asked, const OSVERSIONINFOEXW& machine, DWORD typeMask,
                  ULONGLONG conditions) {
    // Ordered from most to least significant, so the first differing field in the type mask
    // decides.
    const VersionField fields[] = {
        {VER_MAJORVERSION, machine.dwMajorVersion, asked.dwMajorVersion},
        {VER_MINORVERSION, machine.dwMinorVersion, asked.dwMinorVersion},
        {VER_SERVICEPACKMAJOR, machine.wServicePackMajor, asked.wServicePackMajor},
        {VER_SERVICEPACKMINOR, machine.wServicePackMinor, asked.wServicePackMinor},
    };
    BYTE last = 0;
    for (const VersionField& field : fields) {
        if (!(typeMask & field.typeBit)) continue;
        last = ConditionOf(conditions, field.typeBit);
        // Example: asked 6.1 with greater-or-equal on both; on a 10.0 machine the majors differ,
        // and 10 >= 6 holds.
        if (field.machine != field.asked) return Holds(last, field.machine, field.asked);
    }
    // No version field in the mask counts as holding. With all fields equal, equal,
    // greater-or-equal and less-or-equal hold, while greater and less do not.
    return last == 0 || Holds(last, 0, 0);
}

bool SuiteHolds(BYTE condition, WORD machine, WORD asked) {
    // VER_AND needs every asked suite bit; VER_OR needs any of them, or an empty request.
    if (condition == VER_AND) return (machine & asked) == asked;
    if (condition == VER_OR) return (machine & asked) != 0 || asked == 0;
    return false;
}

// The machine reports no service pack and no suites, and is always a workstation.
void FillVersion(OSVERSIONINFOEXW& info) {
    const sim::WindowsConfig windows = Platform_Windows();
    info.dwMajorVersion = windows.Major();
    info.dwMinorVersion = windows.Minor();
    info.dwBuildNumber = windows.Build();
    info.dwPlatformId = VER_PLATFORM_WIN32_NT;
    info.szCSDVersion[0] = L'\0';
    info.wServicePackMajor = 0;
    info.wServicePackMinor = 0;
    info.wSuiteMask = 0;
    info.wProductType = VER_NT_WORKSTATION;
}

bool IsName(const std::wstring& name, const wchar_t* expected) {
    return Path_SameNameNoCase(name, expected);
}

// Folders below System32 that Windows keeps shared between the 64- and the 32-bit view.
bool IsSharedSystemFolder(const std::vector<std::wstring>& names) {
    // names holds path parts after the drive, so [0] is Windows, [1] is System32 and [2] is the
    // folder below it.
    if (names.size() < 3) return false;
    for (const wchar_t* shared : {L"catroot", L"catroot2", L"driverstore", L"logfiles", L"spool"}) {
        if (IsName(names[2], shared)) return true;
    }
    // Only drivers\etc is shared, not the rest of drivers.
    return names.size() >= 4 && IsName(names[2], L"drivers") && IsName(names[3], L"etc");
}

}  // namespace

std::string Sysinfo_MachineProcessor() { return Platform_Windows().processor; }

// Every processor name except "x86" counts as 64-bit.
bool Sysinfo_MachineIs64Bit() { return Sysinfo_MachineProcessor() != "x86"; }

void Sysinfo_SetIsWow64Process2Fails(bool fails) { g_isWow64Process2Fails = fails; }

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    // Only the exact sizes of the two known structures are accepted.
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    OSVERSIONINFOEXW full{};
    full.dwOSVersionInfoSize = info->dwOSVersionInfoSize;
    FillVersion(full);
    // Copies only as many bytes as the caller's size, so the shorter structure gets just the
    // leading fields.
    std::memcpy(info, &full, info->dwOSVersionInfoSize);
    return TRUE;
}

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
    // Only the low three bits of the condition count; a zero condition or an empty type mask
    // leaves the mask as it is.
    condition &= 0x7;
    if (typeMask == 0 || condition == 0) return conditionMask;
    // Example: type mask 0x3 with condition 3 sets bits 0-2 and 3-5 to 3 each, giving 0x1B.
    for (int index = 0; index < 8; ++index) {
        if (!(typeMask & (1u << index))) continue;
        conditionMask &= ~(0x7ull << (index * 3));
        conditionMask |= static_cast<ULONGLONG>(condition) << (index * 3);
    }
    return conditionMask;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
    // Type bits above the low eight are rejected, as is any requested bit with no condition in the
    // mask.
    bool valid = info && typeMask != 0 && (typeMask & ~0xFFu) == 0;
    for (int index = 0; valid && index < 8; ++index) {
        if ((typeMask & (1u << index)) && ConditionOf(conditionMask, 1u << index) == 0) {
            valid = false;
        }
    }
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    OSVERSIONINFOEXW machine{};
    FillVersion(machine);
    // Build, platform, product and suite are each checked separately on top of the combined
    // version fields.
    bool holds = VersionHolds(*info, machine, typeMask, conditionMask);
    if (typeMask & VER_BUILDNUMBER) {
        holds = holds && Holds(ConditionOf(conditionMask, VER_BUILDNUMBER), machine.dwBuildNumber,
                               info->dwBuildNumber);
    }
    if (typeMask & VER_PLATFORMID) {
        holds = holds && Holds(ConditionOf(conditionMask, VER_PLATFORMID), machine.dwPlatformId,
                               info->dwPlatformId);
    }
    if (typeMask & VER_PRODUCT_TYPE) {
        holds = holds && Holds(ConditionOf(conditionMask, VER_PRODUCT_TYPE), machine.wProductType,
                               info->wProductType);
    }
    if (typeMask & VER_SUITENAME) {
        holds = holds && SuiteHolds(ConditionOf(conditionMask, VER_SUITENAME), machine.wSuiteMask,
                                    info->wSuiteMask);
    }
    if (!holds) {
        // A valid request that does not match reports ERROR_OLD_WIN_VERSION rather than
        // ERROR_INVALID_PARAMETER.
        SetLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    return TRUE;
}

BOOL IsWow64Process(HANDLE process, BOOL* wow64) {
    if (!IsCurrentProcess(process)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!wow64) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *wow64 = Sysinfo_MachineIs64Bit() ? TRUE : FALSE;
    return TRUE;
}

BOOL IsWow64Process2(HANDLE process, USHORT* processMachine, USHORT* nativeMachine) {
    const sim::WindowsConfig windows = Platform_Windows();
    // Machines configured without this function report it as missing, as if it were not exported.
    if (!windows.HasIsWow64Process2()) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    if (g_isWow64Process2Fails || !IsCurrentProcess(process)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!processMachine) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    const bool wow64 = windows.processor != "x86";
    *processMachine = wow64 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_UNKNOWN;
    // The native machine is optional and written only when asked for.
    if (nativeMachine) *nativeMachine = NativeMachine(windows.processor);
    return TRUE;
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) {
    if (!info) return;
    const std::string processor = Sysinfo_MachineProcessor();
    // Zeroes every field first, so the ones not set below read as 0.
    std::memset(info, 0, sizeof *info);
    info->wProcessorArchitecture = NativeArchitecture(processor);
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(
        processor == "x86" ? 0x7FFEFFFFull : 0x7FFFFFFEFFFFull);
    // Four processors, so the mask has the low four bits set.
    info->dwActiveProcessorMask = 0xF;
    info->dwNumberOfProcessors = 4;
    // arm64 gets processor type 0.
    info->dwProcessorType = processor == "x64" ? 8664 : processor == "x86" ? 586 : 0;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = processor == "arm64" ? 8 : 6;
}

BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue) {
    if (!Sysinfo_MachineIs64Bit()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!oldValue) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *oldValue = reinterpret_cast<PVOID>(static_cast<uintptr_t>(t_redirectionOff ? 1 : 0));
    t_redirectionOff = true;
    return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID oldValue) {
    // Fails on x86 machines, as disabling does.
    if (!Sysinfo_MachineIs64Bit()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    t_redirectionOff = reinterpret_cast<uintptr_t>(oldValue) != 0;
    return TRUE;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    const UINT length = static_cast<UINT>(std::wcslen(kSystemDirectory));
    // When the buffer is null or too small, returns the size needed including the terminator; on
    // success, the length without it.
    if (!buffer || size <= length) return length + 1;
    std::wmemcpy(buffer, kSystemDirectory, length + 1);
    return length;
}

void Wow64_RedirectDriveCNames(std::vector<std::wstring>& names) {
    // Redirection applies only to C:\Windows\System32 and C:\Windows\Sysnative, and only while the
    // thread has not turned it off.
    if (names.size() < 2 || t_redirectionOff || !IsName(names[0], L"Windows")) return;
    const bool system32 = IsName(names[1], L"System32");
    const bool sysnative = IsName(names[1], L"Sysnative");
    if (!system32 && !sysnative) return;
    bool is64Bit = false;
    try {
        is64Bit = Sysinfo_MachineIs64Bit();
    } catch (const std::exception&) {
        // A machine that cannot be read leaves its paths unmapped.
        return;  // a machine that cannot be read maps its paths as they are
    }
    if (!is64Bit) return;
    // Sysnative reaches the real System32; System32 itself becomes SysWOW64 except for the shared
    // folders.
    if (sysnative) {
        names[1] = L"System32";
    } else if (!IsSharedSystemFolder(names)) {
        names[1] = L"SysWOW64";
    }
}

// Turns redirection off for the scope and restores the saved state afterwards, so views can nest.
Wow64NativeView::Wow64NativeView() : saved_(t_redirectionOff) { t_redirectionOff = true; }

Wow64NativeView::~Wow64NativeView() { t_redirectionOff = saved_; }
