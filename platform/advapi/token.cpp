/*
 * Simulates the access token of the current process, as far as enabling privileges goes. A single
 * process-wide record says whether the token holds its privileges and which ones are enabled; a
 * token handle carries nothing but the access it was opened with. A caller opens a token with
 * OpenProcessToken, turns a privilege name into a LUID with LookupPrivilegeValueW, and passes that
 * LUID to AdjustTokenPrivileges, which changes the shared record under its mutex.
 * Token_IsPrivilegeEnabled and Token_SetPrivilegesHeld read and reset that same record, so every
 * token handle sees one state.
 */
#include "platform/advapi/token.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

namespace {

// A privilege's LUID is kFirstLuid plus its position in this list (SeDebugPrivilege gets LowPart
// 20), so reordering the list changes every LUID handed out.
const wchar_t* const kPrivileges[] = {
    L"SeShutdownPrivilege", L"SeDebugPrivilege", L"SeBackupPrivilege",
    L"SeRestorePrivilege",  L"SeLoadDriverPrivilege", L"SeSystemtimePrivilege",
};
constexpr DWORD kPrivilegeCount = sizeof(kPrivileges) / sizeof(kPrivileges[0]);
constexpr DWORD kFirstLuid = 19;

struct ProcessToken {
    std::mutex lock;
    bool held = true;
    // Holds indexes into kPrivileges, not LUIDs.
    std::set<DWORD> enabled;
};

ProcessToken& Token() {
    static ProcessToken token;
    return token;
}

struct TokenObject : KernelObject {
    DWORD access = 0;
};

}  // namespace

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token) {
    // Only the pseudo handle from GetCurrentProcess is accepted; desiredAccess is stored without
    // any check and only tested later by AdjustTokenPrivileges.
    if (!token || process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = std::make_shared<TokenObject>();
    object->access = desiredAccess;
    *token = Handle_Insert(object);
    SetLastError(0);
    return TRUE;
}

BOOL LookupPrivilegeValueW(LPCWSTR, LPCWSTR name, LUID* luid) {
    // A null name or luid skips the loop, so either one fails with ERROR_NO_SUCH_PRIVILEGE rather
    // than an argument error.
    for (DWORD i = 0; name && luid && i < kPrivilegeCount; ++i) {
        if (std::wstring(name) == kPrivileges[i]) {
            *luid = LUID{kFirstLuid + i, 0};
            SetLastError(0);
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD,
                           PTOKEN_PRIVILEGES, DWORD* returnLength) {
    auto object = Handle_Get<TokenObject>(token);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(object->access & TOKEN_ADJUST_PRIVILEGES)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (returnLength) *returnLength = 0;
    ProcessToken& process = Token();
    std::lock_guard<std::mutex> guard(process.lock);
    // disableAll ignores newState and works even when held is false.
    if (disableAll) {
        process.enabled.clear();
        SetLastError(0);
        return TRUE;
    }
    bool all = true;
    for (DWORD i = 0; newState && i < newState->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& item = newState->Privileges[i];
        // LowPart is unsigned, so a LUID below kFirstLuid wraps: 5 - 19 becomes a huge index and
        // fails the range check like any unknown LUID.
        const DWORD index = item.Luid.LowPart - kFirstLuid;
        if (index >= kPrivilegeCount || item.Luid.HighPart != 0 || !process.held) {
            all = false;
            continue;
        }
        if (item.Attributes & SE_PRIVILEGE_ENABLED) {
            process.enabled.insert(index);
        } else {
            process.enabled.erase(index);
        }
    }
    // The call returns TRUE even when entries were skipped; only the last error reports it.
    SetLastError(all ? 0 : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

BOOL Token_IsPrivilegeEnabled(LPCWSTR name) {
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, name, &luid)) return FALSE;
    ProcessToken& process = Token();
    std::lock_guard<std::mutex> guard(process.lock);
    return process.enabled.count(luid.LowPart - kFirstLuid) ? TRUE : FALSE;
}

void Token_SetPrivilegesHeld(bool held) {
    ProcessToken& process = Token();
    std::lock_guard<std::mutex> guard(process.lock);
    process.held = held;
    process.enabled.clear();
}
