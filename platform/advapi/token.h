// Access tokens, as far as a program asks for a privilege before restarting Windows: the process
// token, privilege lookup by name and enabling. The process token starts with every privilege
// held and none enabled; tests may take the right to adjust them away.
#pragma once
#include "platform/kernel/types.h"

#define TOKEN_ADJUST_PRIVILEGES 0x0020
#define TOKEN_QUERY 0x0008

#define SE_PRIVILEGE_ENABLED 0x00000002L
#define SE_SHUTDOWN_NAME L"SeShutdownPrivilege"

#define ERROR_NO_SUCH_PRIVILEGE 1313L

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
typedef TOKEN_PRIVILEGES* PTOKEN_PRIVILEGES;

// Only the calling process's own token can be opened (87 otherwise).
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
// Knows the privileges of this system by name; 1313 for another.
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid);
// As on Windows, success may still set the last error: 1300 when a privilege could not be
// enabled, else 0. 6 for a handle that is not a token, 5 without TOKEN_ADJUST_PRIVILEGES.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState,
                           DWORD bufferLength, PTOKEN_PRIVILEGES previousState,
                           DWORD* returnLength);

// TRUE when the named privilege is enabled in the process token.
BOOL Token_IsPrivilegeEnabled(LPCWSTR name);
// Tests: a process whose token does not hold its privileges (none can be enabled), or holds them
// again; either way every privilege is disabled.
void Token_SetPrivilegesHeld(bool held);
