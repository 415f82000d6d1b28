/*
 * Installs and removes the proxy kernel driver. DrvInst_Install picks the image slot for the
 * native processor and takes the RefCount mutex. It then finds a driver file: a ready-made one at
 * the root of C:, or else the built-in image staged in the temp folder. DrvInst_CreateStartService
 * places that file in the drivers folder and runs the demand-start service; the device is then
 * opened and the mutex dropped. DrvInst_Uninstall closes the device and removes service and file
 * only when the service key's RefCount reads 0. DrvInst_LoadBuiltInImages must fill the context's
 * image slots before an install can stage a built-in image.
 */
#include "device/DrvInst.h"

#include <string>
#include <vector>

#include "platform/advapi/winsvc.h"
#include "platform/kernel/file.h"
#include "platform/kernel/library.h"
#include "platform/kernel/resource.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/version.h"

// The one context that install and uninstall share. It holds the open device and the mutex handle
// between the two calls.
ProxyDriverInstallContext g_ProxyInstall;

namespace {

// Every installing or uninstalling process opens the mutex by this same name. So only one process
// at a time checks and changes the service and its files.
const wchar_t kRefCountMutexName[] = L"RefCountMutex_2021_07_08";
const wchar_t kRefCountValue[] = L"RefCount";

typedef BOOL (*IsWow64Process2Fn)(HANDLE, USHORT*, USHORT*);
typedef BOOL (*Wow64DisableFn)(PVOID*);
typedef BOOL (*Wow64RevertFn)(PVOID);

// Turns file-system redirection off through kernel32's functions, found at run time; the
// destructor turns it back on and frees the library.
class RedirectionOff {
public:
    // Looks the two functions up at run time so that the same code also loads where kernel32 lacks
    // them. Begin returns false when either is missing or the disable call fails.
    bool Begin() {
        kernel32_ = LoadLibraryW(L"kernel32.dll");
        if (!kernel32_) return false;
        auto disable = reinterpret_cast<Wow64DisableFn>(
            GetProcAddress(kernel32_, "Wow64DisableWow64FsRedirection"));
        revert_ = reinterpret_cast<Wow64RevertFn>(
            GetProcAddress(kernel32_, "Wow64RevertWow64FsRedirection"));
        if (!disable || !revert_) return false;
        // off_ records success so that the destructor reverts only what was actually turned off.
        // old_ is the value that the revert call needs back.
        off_ = disable(&old_) != FALSE;
        return off_;
    }
    // Redirection stays off until the object leaves scope. In DrvInst_Install that covers every
    // file and service step up to the return.
    ~RedirectionOff() {
        if (off_) revert_(old_);
        if (kernel32_) FreeLibrary(kernel32_);
    }

private:
    HMODULE kernel32_ = nullptr;
    Wow64RevertFn revert_ = nullptr;
    PVOID old_ = nullptr;
    bool off_ = false;
};

std::wstring SystemDirectory() {
    wchar_t buffer[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    // On success the call returns the length without the terminator. A too-small buffer returns
    // the needed size (at least MAX_PATH), and failure returns 0. Both of those give an empty
    // string.
    return length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring TempDirectory() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, buffer);
    return length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// SYS: the service's binary in the system folder's drivers folder.
std::wstring SysPath(LPCWSTR name) {
    // For example, with system folder C:\Windows\system32 and name N, the result is
    // C:\Windows\system32\drivers\N.sys.
    return FormatWide(L"%s\\drivers\\%s.sys", SystemDirectory().c_str(), name);
}

std::wstring ServiceKey(LPCWSTR name) {
    return FormatWide(L"System\\CurrentControlSet\\SERVICES\\%s", name);
}

// Maps IMAGE_FILE_MACHINE_* values from IsWow64Process2 to image slots. Slot 2 is never produced,
// and any other machine gives DRVINST_IMAGE_NONE.
DWORD IndexOfMachine(USHORT machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386: return DRVINST_IMAGE_X86;
        case IMAGE_FILE_MACHINE_AMD64: return DRVINST_IMAGE_X64;
        case IMAGE_FILE_MACHINE_ARM64: return DRVINST_IMAGE_ARM64;
        default: return DRVINST_IMAGE_NONE;
    }
}

// The same mapping for the PROCESSOR_ARCHITECTURE_* values of GetNativeSystemInfo.
DWORD IndexOfArchitecture(WORD architecture) {
    switch (architecture) {
        case PROCESSOR_ARCHITECTURE_INTEL: return DRVINST_IMAGE_X86;
        case PROCESSOR_ARCHITECTURE_AMD64: return DRVINST_IMAGE_X64;
        case PROCESSOR_ARCHITECTURE_ARM64: return DRVINST_IMAGE_ARM64;
        default: return DRVINST_IMAGE_NONE;
    }
}

// IsWow64Process2 when kernel32 has it and it answers; false otherwise.
bool SelectByIsWow64Process2(DWORD* index, BOOL& wow64) {
    HMODULE kernel32 = LoadLibraryW(L"kernel32");
    if (!kernel32) return false;
    auto isWow64Process2 =
        reinterpret_cast<IsWow64Process2Fn>(GetProcAddress(kernel32, "IsWow64Process2"));
    USHORT processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
    USHORT nativeMachine = IMAGE_FILE_MACHINE_UNKNOWN;
    // The short-circuit keeps the call from going through a null pointer on systems without
    // IsWow64Process2.
    const bool answered =
        isWow64Process2 && isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine);
    FreeLibrary(kernel32);
    if (!answered) return false;
    *index = IndexOfMachine(nativeMachine);
    // IsWow64Process2 reports IMAGE_FILE_MACHINE_UNKNOWN as the process machine when the process
    // is not under WOW64. Any other value means WOW64.
    wow64 = processMachine != IMAGE_FILE_MACHINE_UNKNOWN ? TRUE : FALSE;
    return true;
}

// Writes the built-in image of the slot into path, created anew; false when it cannot.
bool WriteImage(const std::wstring& path, const BYTE* image, DWORD size) {
    // CREATE_ALWAYS truncates a leftover file, so the size written is the file's whole size. A
    // short write counts as failure.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, image, size, &written, nullptr) && written == size;
    CloseHandle(file);
    return ok;
}

bool CanOpenForReading(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// The file the service should carry: the staged copy of the built-in image, or SYS when SYS is
// not older. Empty when the image cannot be staged. Runs under the RefCount mutex: the temporary
// files are shared by every process of the machine.
std::wstring StageBuiltInImage(const ProxyDriverInstallContext& context,
                               const std::wstring& sys) {
    const std::wstring temp = TempDirectory();
    const std::wstring tmp = FormatWide(L"%s\\%s_s.sys", temp.c_str(), context.name);
    const std::wstring staged = FormatWide(L"%s\\%s_n.sys", temp.c_str(), context.name);
    const DWORD index = context.imageIndex;
    // An empty slot (no resource for this processor) gives an empty path, and DrvInst_Install then
    // fails.
    if (!context.images[index] || !context.imageSizes[index]) return L"";
    if (!WriteImage(tmp, context.images[index], context.imageSizes[index])) return L"";
    bool staging = true;
    // Copies over the staged file when there is none yet or the fresh image is newer. Unreadable
    // versions also count as newer. So an existing staged file of equal or higher version is kept.
    if (!DrvInst_FileExists(staged.c_str()) ||
        DrvInst_CompareFileVersion(tmp.c_str(), staged.c_str())) {
        staging = CopyFileW(tmp.c_str(), staged.c_str(), FALSE) != FALSE;
        // A half-written copy would count as staged in later runs: it goes.
        if (!staging) DeleteFileW(staged.c_str());
    }
    // The _s file is only a scratch copy for the version check. It is removed whether or not
    // staging worked.
    DeleteFileW(tmp.c_str());
    if (!staging) return L"";
    const bool sysNotOlder =
        DrvInst_FileExists(sys.c_str()) && !DrvInst_CompareFileVersion(staged.c_str(), sys.c_str());
    return sysNotOlder ? sys : staged;
}

bool WaitForRefCountMutex(ProxyDriverInstallContext* context) {
    const DWORD result = WaitForSingleObject(context->refCountMutex, INFINITE);
    // WAIT_ABANDONED still hands over ownership, so a process that died holding the mutex does not
    // block later ones.
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

BOOL IsStopped(SC_HANDLE service) {
    SERVICE_STATUS status{};
    QueryServiceStatus(service, &status);
    // The status is zeroed first, so a failed query leaves a state other than SERVICE_STOPPED. The
    // service then counts as running.
    return status.dwCurrentState == SERVICE_STOPPED;
}

}  // namespace

void DrvInst_LoadBuiltInImages(ProxyDriverInstallContext* context) {
    for (DWORD slot = 0; slot < DRVINST_IMAGE_SLOTS; ++slot) {
        context->images[slot] = nullptr;
        context->imageSizes[slot] = 0;
        // Slot n is resource id DRVINST_RESOURCE_BASE + n, so ids run from 4100 to 4103 for slots
        // 0 to 3.
        HRSRC resource = FindResourceW(
            nullptr, MAKEINTRESOURCEW(DRVINST_RESOURCE_BASE + slot), DRVINST_RESOURCE_TYPE);
        HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
        if (!loaded) continue;
        // The pointer refers into the loaded module's resource data and is not copied. It stays
        // valid while the executable is loaded.
        context->images[slot] = static_cast<const BYTE*>(LockResource(loaded));
        context->imageSizes[slot] = SizeofResource(nullptr, resource);
    }
}

BOOL DrvInst_Install(ProxyDriverInstallContext* context) {
    // A second install in the same process reuses the open handle and touches neither service nor
    // files.
    if (context->driverHandle) return TRUE;
    if (!context->refCountMutex) {
        context->refCountMutex = CreateMutexW(nullptr, FALSE, kRefCountMutexName);
    }
    DWORD index = DRVINST_IMAGE_NONE;
    context->wow64 = DrvInst_SelectImageIndex(&index);
    context->imageIndex = index;
    // An unsupported processor fails here, before any file, mutex wait or service change.
    if (index >= DRVINST_IMAGE_NONE) return FALSE;

    RedirectionOff redirection;
    // Under WOW64 a 32-bit process would otherwise see the redirected system folder instead of the
    // real drivers folder.
    if (context->wow64 && !redirection.Begin()) return FALSE;

    const std::wstring sys = SysPath(context->name);
    const std::wstring readyMade = FormatWide(L"C:\\%s.sys", context->name);
    // From here on files that other processes use are written: only under the mutex.
    WaitForRefCountMutex(context);
    // A readable file at the fixed root path takes precedence over the built-in image, and no
    // version check is made on it.
    std::wstring source = readyMade;
    if (!CanOpenForReading(readyMade)) {
        source = StageBuiltInImage(*context, sys);
        if (source.empty()) {
            DrvInst_ReleaseRefCountMutex(context);
            return FALSE;
        }
    }
    DWORD refCount = 0;
    if (!DrvInst_ReadRegDword(HKEY_LOCAL_MACHINE, ServiceKey(context->name).c_str(),
                              kRefCountValue, &refCount)) {
        // A missing key or value counts as 0, which lets DrvInst_CreateStartService stop a running
        // service and replace its file.
        refCount = 0;
    }
    // The manager is opened only as a probe. Without that access the service step is skipped, and
    // only opening an existing device is tried.
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
        CloseServiceHandle(manager);
        if (!DrvInst_CreateStartService(context->name, sys.c_str(), source.c_str(), refCount)) {
            DrvInst_ReleaseRefCountMutex(context);
            return FALSE;
        }
    }

    const std::wstring device = FormatWide(L"\\\\.\\%s", context->name);
    HANDLE driver = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    // The mutex is released only after the device open is attempted. Another process's uninstall
    // therefore cannot remove the service in between.
    DrvInst_ReleaseRefCountMutex(context);
    if (driver == INVALID_HANDLE_VALUE || !driver) {
        // On failure the mutex handle is also closed, so the next install creates it afresh.
        CloseHandle(context->refCountMutex);
        context->refCountMutex = nullptr;
        return FALSE;
    }
    context->driverHandle = driver;
    return TRUE;
}

BOOL DrvInst_Uninstall(ProxyDriverInstallContext* context) {
    // Without an open device the service and file are left alone; only the mutex handle is closed.
    if (context->driverHandle) {
        if (!context->refCountMutex) {
            context->refCountMutex = CreateMutexW(nullptr, FALSE, kRefCountMutexName);
        }
        WaitForRefCountMutex(context);
        CloseHandle(context->driverHandle);
        context->driverHandle = nullptr;
        DWORD refCount = 0;
        // Removal needs a RefCount that both reads successfully and is 0. A missing value keeps
        // the service.
        if (DrvInst_ReadRegDword(HKEY_LOCAL_MACHINE, ServiceKey(context->name).c_str(),
                                 kRefCountValue, &refCount) &&
            refCount == 0) {
            DrvInst_StopDeleteService(context->name);
            DrvInst_DeleteDriverFile(context);
        }
        DrvInst_ReleaseRefCountMutex(context);
    }
    // Runs on every path, so the context ends with no mutex handle and uninstall always returns
    // TRUE.
    if (context->refCountMutex) CloseHandle(context->refCountMutex);
    context->refCountMutex = nullptr;
    return TRUE;
}

BOOL DrvInst_SelectImageIndex(DWORD* index) {
    BOOL wow64 = FALSE;
    // A failing IsWow64Process2 leaves the choice to GetNativeSystemInfo, as on a Windows
    // without it, so that the index is always set.
    if (SelectByIsWow64Process2(index, wow64)) return wow64;
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    *index = IndexOfArchitecture(info.wProcessorArchitecture);
    // A failing IsWow64Process is treated as not WOW64, so redirection is left on.
    if (!IsWow64Process(GetCurrentProcess(), &wow64)) wow64 = FALSE;
    return wow64;
}

BOOL DrvInst_CreateStartService(LPCWSTR name, LPCWSTR sysPath, LPCWSTR sourcePath,
                                DWORD refCount) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return FALSE;
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
    // A service that fails to open for a reason other than not existing, such as denied access, is
    // still treated as existing. It is then neither created nor replaced.
    const bool exists = service || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
    bool running = false;
    if (service) {
        running = !IsStopped(service);
        // With RefCount 0 a running service is stopped so that its file can be replaced. Otherwise
        // a running service keeps both its file and its state.
        if (running && refCount == 0) {
            SERVICE_STATUS status{};
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            running = !IsStopped(service);
        }
    }
    // For example, an existing running service with RefCount 2 gets no copy and no start, and the
    // call returns TRUE.
    if (!exists || !running) CopyFileW(sourcePath, sysPath, FALSE);

    BOOL result = TRUE;
    if (!exists) {
        // The image path points at the drivers-folder copy just made, not at the source file.
        service = CreateServiceW(manager, name, name, DELETE | SERVICE_START | SERVICE_STOP,
                                 SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_IGNORE, sysPath, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
        if (!service) result = FALSE;
    }
    // A service that exists but did not open is left as it is.
    if (result && service && !running && !StartServiceW(service, 0, nullptr)) result = FALSE;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

void DrvInst_StopDeleteService(LPCWSTR name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return;
    if (SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS status{};
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        // The service is deleted only if the stop took effect. A service still running is kept.
        if (IsStopped(service)) DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

BOOL DrvInst_DeleteDriverFile(ProxyDriverInstallContext* context) {
    const std::wstring sys = SysPath(context->name);
    // Without WOW64 there is no redirection to turn off. Under WOW64, failing to turn it off gives
    // FALSE without any delete attempt.
    if (!context->wow64) return DeleteFileW(sys.c_str());
    RedirectionOff redirection;
    if (!redirection.Begin()) return FALSE;
    return DeleteFileW(sys.c_str());
}

BOOL DrvInst_CompareFileVersion(LPCWSTR a, LPCWSTR b) {
    WORD versionA[4] = {};
    WORD versionB[4] = {};
    // An unreadable version on either side counts as newer. Callers then treat the first file as
    // needing to be copied or used.
    if (!DrvInst_GetFileVersion(a, versionA) || !DrvInst_GetFileVersion(b, versionB)) return TRUE;
    // The whole version counts: the first field that differs decides.
    for (int field = 0; field < 4; ++field) {
        if (versionA[field] != versionB[field]) return versionA[field] > versionB[field];
    }
    return FALSE;
}

BOOL DrvInst_GetFileVersion(LPCWSTR file, WORD version[4]) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &handle);
    if (size == 0) return FALSE;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(file, handle, size, block.data())) return FALSE;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query "\" returns the fixed-size record. A shorter length is rejected so that the
    // field reads below stay inside the block.
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length) ||
        !fixed || length < sizeof(VS_FIXEDFILEINFO)) {
        return FALSE;
    }
    // Each 32-bit half carries two 16-bit fields, high word first. For example, MS 0x00010002
    // gives 1 and 2.
    version[0] = HIWORD(fixed->dwFileVersionMS);
    version[1] = LOWORD(fixed->dwFileVersionMS);
    version[2] = HIWORD(fixed->dwFileVersionLS);
    version[3] = LOWORD(fixed->dwFileVersionLS);
    return TRUE;
}

BOOL DrvInst_FileExists(LPCWSTR path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL DrvInst_ReadRegDword(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
    DWORD type = REG_NONE;
    // Reads at most 4 bytes into value. A value of another size fails and is not accepted.
    DWORD size = sizeof(DWORD);
    const LSTATUS status =
        RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && size == sizeof(DWORD);
}

void DrvInst_ReleaseRefCountMutex(ProxyDriverInstallContext* context) {
    // Safe to call after the mutex creation failed; then there is nothing to release.
    if (context->refCountMutex) ReleaseMutex(context->refCountMutex);
}
