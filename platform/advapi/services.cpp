/*
 * Implements the service control manager calls over the simulated machine's service database.
 * Manager and service handles are kernel objects that remember the access asked for, and a service
 * handle keeps only the name, so every call looks the record up again. CreateServiceW adds a
 * record and copies its settings into the Services registry key. StartServiceW loads the driver
 * file from the host file system, checks it with DriverImage_IsDamaged and the machine's
 * processor, and marks the record running with what it loaded. DeleteService marks a record for
 * deletion and removes it at once if it is stopped; otherwise ControlService removes it when it
 * stops it. Service_RunningDriver and Service_ImageInUse report which files running services hold.
 */
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/advapi/driver_image.h"
#include "platform/advapi/winsvc.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/path.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/thread.h"

namespace {

// What a user who is not an administrator may ask of the manager and of a service.
constexpr DWORD kReadManager = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                               SC_MANAGER_QUERY_LOCK_STATUS | 0x00020000 /* read control */;
// Any bit outside this set needs an administrator when a service is opened.
constexpr DWORD kReadService = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                               SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                               SERVICE_USER_DEFINED_CONTROL | 0x00020000 /* read control */;
// The trailing backslash lets a service name be appended directly.
const char kServicesKey[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\";

struct ManagerObject : KernelObject {
    DWORD access = 0;
};

// access is checked per call by OpenedService.
struct ServiceObject : KernelObject {
    std::string name;  // as the service database keeps it
    DWORD access = 0;
};

sim::Services& Store() { return Platform_Machine().ServiceStore(); }
// Several steps on the service database and the registry as one, for every process.
using MachineGuard = std::lock_guard<sim::MachineLock>;
sim::MachineLock& MachineLock() { return Platform_Machine().Lock(); }
sim::Registry& Registry() { return Platform_Machine().RegistryStore(); }
bool IsAdmin() { return Platform_Windows().admin; }

template <class T>
T* Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

BOOL FailBool(DWORD error) {
    SetLastError(error);
    return FALSE;
}

template <class T>
std::shared_ptr<T> Get(SC_HANDLE handle) {
    return Handle_Get<T>(reinterpret_cast<HANDLE>(handle));
}

SC_HANDLE Insert(std::shared_ptr<KernelObject> object) {
    return reinterpret_cast<SC_HANDLE>(Handle_Insert(std::move(object)));
}

bool IsEmpty(LPCWSTR text) { return !text || !*text; }

// A missing record reads as a stopped kernel driver, and only a running service reports that it
// accepts stop.
void FillStatus(const sim::ServiceRecord* record, LPSERVICE_STATUS status) {
    if (!status) return;
    *status = SERVICE_STATUS{};
    status->dwServiceType = record ? record->type : SERVICE_KERNEL_DRIVER;
    status->dwCurrentState = record ? static_cast<DWORD>(record->state) : SERVICE_STOPPED;
    if (status->dwCurrentState == SERVICE_RUNNING) status->dwControlsAccepted = SERVICE_ACCEPT_STOP;
}

// Removes the service with its registry key.
void RemoveService(const std::string& name) {
    // The registry key goes along with the record, so the key written by CreateServiceW does not
    // outlive the service.
    Store().Remove(name);
    Registry().DeleteKey(kServicesKey + name);
}

// The Windows path of a driver's binary: the forms the kernel accepts for ImagePath.
std::wstring KernelImagePath(const std::wstring& binaryPath) {
    // Prefixes are compared without regard to case.
    auto startsWith = [&](const wchar_t* prefix) {
        const std::wstring p = prefix;
        return binaryPath.size() >= p.size() &&
               Path_SameNameNoCase(binaryPath.substr(0, p.size()), p);
    };
    if (startsWith(L"\\SystemRoot\\")) return L"C:\\Windows\\" + binaryPath.substr(12);
    if (startsWith(L"\\??\\")) return binaryPath.substr(4);
    if (startsWith(L"System32\\")) return L"C:\\Windows\\" + binaryPath;
    return binaryPath;
}

// Loads the driver file of a kernel service: 0 and what it loaded, or the error of the start.
DWORD LoadDriver(const sim::ServiceRecord& record, sim::ServiceRecord& loaded) {
    const std::wstring path = KernelImagePath(Utf8ToWide(record.binaryPath));
    std::string host;
    {
        // The native view lasts only for the path conversion, because the block ends right after
        // it.
        Wow64NativeView native;  // the kernel sees the real system folder
        host = Path_ToHost(path);
    }
    struct stat info;
    // A missing or unconvertible path, or something that is not a regular file, counts as file not
    // found.
    if (host.empty() || stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::ifstream in(host, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An empty file or a cut image is no executable image.
    if (DriverImage_IsDamaged(bytes.str())) return ERROR_BAD_EXE_FORMAT;
    const auto image = DriverImage_Parse(bytes.str());
    // A file that is not an image of ours still loads, with empty processor and version. One of
    // ours must match the machine's processor.
    if (image && image->processor != Sysinfo_MachineProcessor()) return ERROR_BAD_EXE_FORMAT;
    loaded.loadedFile = WideToUtf8(path);
    loaded.loadedProcessor = image ? image->processor : "";
    loaded.loadedVersion = image ? image->version : "";
    return ERROR_SUCCESS;
}

// The service behind a handle with the access asked; sets the error and gives null otherwise.
std::shared_ptr<ServiceObject> OpenedService(SC_HANDLE handle, DWORD needed) {
    auto service = Get<ServiceObject>(handle);
    if (!service) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((service->access & needed) != needed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return service;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD access) {
    // Only the local machine is served, and the database name must be null or the active
    // database's name, compared without case.
    if (!IsEmpty(machineName)) return Fail<SC_HANDLE__>(ERROR_INVALID_NAME);
    if (databaseName && !Path_SameNameNoCase(databaseName, SERVICES_ACTIVE_DATABASEW)) {
        return Fail<SC_HANDLE__>(ERROR_DATABASE_DOES_NOT_EXIST);
    }
    if ((access & ~kReadManager) && !IsAdmin()) return Fail<SC_HANDLE__>(ERROR_ACCESS_DENIED);
    auto manager = std::make_shared<ManagerObject>();
    manager->access = access;
    return Insert(manager);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access) {
    if (!Get<ManagerObject>(manager)) return Fail<SC_HANDLE__>(ERROR_INVALID_HANDLE);
    if (IsEmpty(serviceName)) return Fail<SC_HANDLE__>(ERROR_INVALID_PARAMETER);
    // The stored name, not the caller's spelling, goes into the handle.
    const auto record = Store().Find(WideToUtf8(serviceName));
    if (!record) return Fail<SC_HANDLE__>(ERROR_SERVICE_DOES_NOT_EXIST);
    // Existence is checked before access, so a non-administrator asking for a missing service gets
    // ERROR_SERVICE_DOES_NOT_EXIST.
    if ((access & ~kReadService) && !IsAdmin()) return Fail<SC_HANDLE__>(ERROR_ACCESS_DENIED);
    auto service = std::make_shared<ServiceObject>();
    service->name = record->name;
    service->access = access;
    return Insert(service);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                         DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                         LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId,
                         LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR password) {
    auto scm = Get<ManagerObject>(manager);
    if (!scm) return Fail<SC_HANDLE__>(ERROR_INVALID_HANDLE);
    if (!(scm->access & SC_MANAGER_CREATE_SERVICE)) return Fail<SC_HANDLE__>(ERROR_ACCESS_DENIED);
    const bool knownType = serviceType == SERVICE_KERNEL_DRIVER ||
                           serviceType == SERVICE_FILE_SYSTEM_DRIVER ||
                           serviceType == SERVICE_WIN32_OWN_PROCESS;
    // Start types run up to SERVICE_DISABLED, and error-control values run from 0 to 3.
    if (IsEmpty(serviceName) || IsEmpty(binaryPathName) || !knownType ||
        startType > SERVICE_DISABLED || errorControl > 3) {
        return Fail<SC_HANDLE__>(ERROR_INVALID_PARAMETER);
    }
    sim::ServiceRecord record;
    record.name = WideToUtf8(serviceName);
    // An empty display name falls back to the service name.
    record.displayName = IsEmpty(displayName) ? record.name : WideToUtf8(displayName);
    record.binaryPath = WideToUtf8(binaryPathName);
    record.type = serviceType;
    record.startType = startType;
    record.errorControl = errorControl;
    MachineGuard guard(MachineLock());
    // A name already taken fails. If that service is pending deletion, the error is
    // ERROR_SERVICE_MARKED_FOR_DELETE instead of ERROR_SERVICE_EXISTS.
    if (!Store().Create(record)) {
        const auto existing = Store().Find(record.name);
        const bool pending = existing && existing->deletePending;
        return Fail<SC_HANDLE__>(pending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    }
    const std::string key = kServicesKey + record.name;
    Registry().SetDword(key, "Type", record.type);
    Registry().SetDword(key, "Start", record.startType);
    Registry().SetDword(key, "ErrorControl", record.errorControl);
    Registry().SetString(key, "ImagePath", record.binaryPath);
    Registry().SetString(key, "DisplayName", record.displayName);
    // No load-order tags are kept, so the tag is always 0.
    if (tagId) *tagId = 0;
    auto service = std::make_shared<ServiceObject>();
    service->name = record.name;
    service->access = access;
    return Insert(service);
}

BOOL StartServiceW(SC_HANDLE handle, DWORD argCount, LPCWSTR* args) {
    auto service = OpenedService(handle, SERVICE_START);
    if (!service) return FALSE;
    const auto record = Store().Find(service->name);
    // A record that is gone is reported the same way as one pending deletion.
    if (!record || record->deletePending) return FailBool(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (record->state != sim::ServiceState::stopped) return FailBool(ERROR_SERVICE_ALREADY_RUNNING);
    if (record->startType == SERVICE_DISABLED) return FailBool(ERROR_SERVICE_DISABLED);
    sim::ServiceRecord loaded;
    // The driver file is read before the update, outside any lock, so the update callback only
    // copies results.
    if (DWORD error = LoadDriver(*record, loaded)) return FailBool(error);
    // Another process may have started it meanwhile: the state is looked at again in the update.
    DWORD error = ERROR_SERVICE_MARKED_FOR_DELETE;
    // error keeps ERROR_SERVICE_MARKED_FOR_DELETE unless the callback reaches the already-running
    // branch or the success branch.
    Store().Update(service->name, [&](sim::ServiceRecord& current) {
        if (current.deletePending) return;
        if (current.state != sim::ServiceState::stopped) {
            error = ERROR_SERVICE_ALREADY_RUNNING;
            return;
        }
        current.state = sim::ServiceState::running;
        current.loadedFile = loaded.loadedFile;
        current.loadedProcessor = loaded.loadedProcessor;
        current.loadedVersion = loaded.loadedVersion;
        error = ERROR_SUCCESS;
    });
    if (error) return FailBool(error);
    return TRUE;
}

BOOL ControlService(SC_HANDLE handle, DWORD control, LPSERVICE_STATUS status) {
    // The status pointer is checked first, even before the handle.
    if (!status) return FailBool(ERROR_INVALID_PARAMETER);
    DWORD needed = 0;
    if (control == SERVICE_CONTROL_STOP) needed = SERVICE_STOP;
    if (control == SERVICE_CONTROL_INTERROGATE) needed = SERVICE_INTERROGATE;
    auto service = OpenedService(handle, needed);
    if (!service) return FALSE;
    // An unknown control needs no access, so a bad handle is still reported as
    // ERROR_INVALID_HANDLE before ERROR_INVALID_SERVICE_CONTROL.
    if (!needed) return FailBool(ERROR_INVALID_SERVICE_CONTROL);
    bool wasRunning = false;
    bool remove = false;
    MachineGuard guard(MachineLock());
    Store().Update(service->name, [&](sim::ServiceRecord& current) {
        // Interrogate only reads the state; wasRunning drives the result of both controls.
        wasRunning = current.state != sim::ServiceState::stopped;
        if (!wasRunning || control != SERVICE_CONTROL_STOP) return;
        current.state = sim::ServiceState::stopped;
        current.loadedFile.clear();
        current.loadedProcessor.clear();
        current.loadedVersion.clear();
        // Stopping a service that is pending deletion removes it right after the update.
        remove = current.deletePending;
    });
    if (remove) RemoveService(service->name);
    const auto record = Store().Find(service->name);
    // The status is filled even when the call then fails with ERROR_SERVICE_NOT_ACTIVE.
    FillStatus(record ? &*record : nullptr, status);
    if (!wasRunning) return FailBool(ERROR_SERVICE_NOT_ACTIVE);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE handle, LPSERVICE_STATUS status) {
    auto service = OpenedService(handle, SERVICE_QUERY_STATUS);
    if (!service) return FALSE;
    // Unlike ControlService, the handle is checked before the status pointer.
    if (!status) return FailBool(ERROR_INVALID_PARAMETER);
    const auto record = Store().Find(service->name);
    FillStatus(record ? &*record : nullptr, status);  // a removed service reads as stopped
    return TRUE;
}

BOOL DeleteService(SC_HANDLE handle) {
    auto service = OpenedService(handle, DELETE);
    if (!service) return FALSE;
    // A second delete on the same service keeps this error.
    DWORD error = ERROR_SERVICE_MARKED_FOR_DELETE;
    bool remove = false;
    MachineGuard guard(MachineLock());
    Store().Update(service->name, [&](sim::ServiceRecord& current) {
        if (current.deletePending) return;
        error = ERROR_SUCCESS;
        current.deletePending = true;
        // A running service stays listed until ControlService stops it.
        remove = current.state == sim::ServiceState::stopped;
    });
    if (remove) RemoveService(service->name);
    if (error) return FailBool(error);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    // Only manager and service handles are accepted.
    if (!Get<ManagerObject>(handle) && !Get<ServiceObject>(handle)) {
        return FailBool(ERROR_INVALID_HANDLE);
    }
    return CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// Only running records answer, with the path, processor and version that LoadDriver stored.
std::optional<LoadedDriver> Service_RunningDriver(const std::wstring& serviceName) {
    const auto record = Store().Find(WideToUtf8(serviceName));
    if (!record || record->state != sim::ServiceState::running) return std::nullopt;
    return LoadedDriver{Utf8ToWide(record->loadedFile), record->loadedProcessor,
                        record->loadedVersion};
}

// Files are compared by device and inode, so different paths to the same host file still match. A
// target that does not exist is never in use.
bool Service_ImageInUse(const std::string& hostPath) {
    struct stat target;
    if (stat(hostPath.c_str(), &target) != 0) return false;
    // If reading the service list or converting a path throws, the result is false.
    try {
        for (const auto& record : Store().List()) {
            if (record.state != sim::ServiceState::running || record.loadedFile.empty()) continue;
            std::string loaded;
            {
                Wow64NativeView native;  // loadedFile is the kernel's view of the path
                loaded = Path_ToHost(Utf8ToWide(record.loadedFile));
            }
            struct stat info;
            if (!loaded.empty() && stat(loaded.c_str(), &info) == 0 &&
                info.st_dev == target.st_dev && info.st_ino == target.st_ino) {
                return true;
            }
        }
    } catch (const std::exception&) {
        // A service database that cannot be read holds no file.
    }
    return false;
}
