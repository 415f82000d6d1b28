// Logging off, shutting down and restarting Windows. The simulated machine never acts on the
// host: a request that Windows would carry out is recorded in the machine folder instead
// (restarts.txt, one line per request), where tests and the control tool can read it.
#pragma once
#include <string>
#include <vector>

#include "platform/kernel/types.h"

#define EWX_LOGOFF 0x00000000
#define EWX_SHUTDOWN 0x00000001
#define EWX_REBOOT 0x00000002
#define EWX_FORCE 0x00000004
#define EWX_POWEROFF 0x00000008

#define SHTDN_REASON_FLAG_PLANNED 0x80000000
#define SHTDN_REASON_MAJOR_OPERATINGSYSTEM 0x00020000
#define SHTDN_REASON_MINOR_UPGRADE 0x00000003

#define ERROR_PRIVILEGE_NOT_HELD 1314L

// A shutdown or restart needs SeShutdownPrivilege enabled in the process token (1314 without);
// a log-off does not. The request is recorded as "ExitWindowsEx flags 0x%08X reason 0x%08X".
BOOL ExitWindowsEx(UINT flags, DWORD reason);

// The requests recorded on the current machine, oldest first.
std::vector<std::string> Shutdown_RecordedRequests();
