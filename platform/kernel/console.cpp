/*
 * Records at most one attachment per process in an atomic flag. AttachConsole sets it only while
 * standard output or standard error is open, and _wfreopen succeeds only after that, handing back
 * the same stream since the inherited streams already are the console.
 */
#include "platform/kernel/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cwchar>

#include "platform/kernel/thread.h"

namespace {

std::atomic<bool> g_attached{false};

// F_GETFD returns -1 for a descriptor that is not open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

BOOL AttachConsole(DWORD processId) {
    if (processId != ATTACH_PARENT_PROCESS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (g_attached) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!IsOpen(STDOUT_FILENO) && !IsOpen(STDERR_FILENO)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_attached = true;
    return TRUE;
}

BOOL Console_IsAttached() { return g_attached ? TRUE : FALSE; }

FILE* _wfreopen(const wchar_t* path, const wchar_t* mode, FILE* stream) {
    if (!g_attached || !path || !mode || !stream) {
        errno = EINVAL;
        return nullptr;
    }
    const bool input = std::wcscmp(path, L"CONIN$") == 0;
    const bool output = std::wcscmp(path, L"CONOUT$") == 0;
    // "CONIN$" fits only stdin; "CONOUT$" fits any stream but stdin.
    if ((!input && !output) || (input && stream != stdin) || (output && stream == stdin)) {
        errno = EINVAL;
        return nullptr;
    }
    return stream;
}
