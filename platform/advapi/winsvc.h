// The Service Control Manager of the simulated machine (services.json), shared by every process of
// the machine. A kernel driver service "loads" its driver file when it starts: the file named by
// its binary path must exist on the machine's C: drive (else 2); a driver image of ours built for
// another processor is refused with 193; what was loaded is recorded for the device stand-ins
// (Service_RunningDriver). Every service also has its key
// HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\<name>, made at creation and removed with
// the service.
//
// Errors in the last error: 5 access not granted (the handle's access, or a machine whose user is
// not an administrator asking for more than reading), 6 not an open handle of the right kind,
// 87 bad arguments, 1056 already running, 1060 no such service, 1062 not running, 1072 marked for
// deletion, 1073 exists.
#pragma once
#include <optional>
#include <string>

#include "platform/kernel/types.h"

struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;

#define SERVICES_ACTIVE_DATABASEW L"ServicesActive"

#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_LOCK 0x0008
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020
#define SC_MANAGER_ALL_ACCESS 0x000F003F

#ifndef DELETE
#define DELETE 0x00010000L
#endif
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_PAUSE_CONTINUE 0x0040
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_USER_DEFINED_CONTROL 0x0100
#define SERVICE_ALL_ACCESS 0x000F01FF

#define SERVICE_KERNEL_DRIVER 0x00000001
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002
#define SERVICE_WIN32_OWN_PROCESS 0x00000010

#define SERVICE_BOOT_START 0x00000000
#define SERVICE_SYSTEM_START 0x00000001
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_DISABLED 0x00000004

#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001

#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004

#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_ACCEPT_STOP 0x00000001

#ifndef ERROR_INVALID_SERVICE_CONTROL
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#endif
#ifndef ERROR_DATABASE_DOES_NOT_EXIST
#define ERROR_DATABASE_DOES_NOT_EXIST 1065L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
typedef SERVICE_STATUS* LPSERVICE_STATUS;

// Only the local machine (name null or empty) and its active database (null or "ServicesActive").
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD access);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access);
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                         DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                         LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId,
                         LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR password);
BOOL StartServiceW(SC_HANDLE service, DWORD argCount, LPCWSTR* args);
// SERVICE_CONTROL_STOP and SERVICE_CONTROL_INTERROGATE; others fail with 1052. status is filled.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// A stopped service goes at once; a running one is marked and goes when it stops.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

// ---- For the platform's device stand-ins ----

// What a running kernel driver service loaded: the binary path it started from, and for a driver
// image of ours its processor ("x86", "x64", "arm64") and file version ("a.b.c.d"); both empty
// for any other file.
struct LoadedDriver {
    std::wstring file;
    std::string processor;
    std::string version;
};
// The driver of the service while it runs; nothing when it does not exist or is not running.
std::optional<LoadedDriver> Service_RunningDriver(const std::wstring& serviceName);
// Whether a running kernel driver service loaded the file at this host path: the kernel keeps
// that file in use, so it cannot be written or deleted until the service stops.
bool Service_ImageInUse(const std::string& hostPath);
