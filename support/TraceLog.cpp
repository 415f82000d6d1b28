#include "support/TraceLog.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <string>

#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/strconv.h"
#include "platform/mfc/cstring.h"
#include "support/FileUtil.h"

DWORD g_TraceMask;
BOOL g_TraceToFile;
BOOL g_TraceReady;
HANDLE g_TraceFile = nullptr;
CRITICAL_SECTION g_TraceLock;
wchar_t g_TraceLine[512];

namespace {

const size_t kLineCap = sizeof g_TraceLine / sizeof g_TraceLine[0];

// The line as UTF-16LE bytes for Log.txt; every character may take a surrogate pair.
BYTE g_TraceBytes[kLineCap * 4];

CString LogFilePath() {
    CString folder;
    GetExeFolder(folder);
    return folder + L"Log.txt";
}

// Lines before TraceLog_Init or after TraceLog_Close have no lock to take and are dropped.
bool LoggerStarted() { return g_TraceLock.impl != nullptr; }

size_t FormatAt(size_t pos, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    pos += FormatWideToBuffer(g_TraceLine + pos, kLineCap - pos, format, args);
    va_end(args);
    return pos;
}

// Formats the message into the line from pos on, cut to fit; returns the line's length. endsInLf
// tells whether the whole message ended in a line feed, also when the cut took it away.
size_t AppendMessage(size_t pos, const wchar_t* format, va_list args, bool& endsInLf) {
    const std::wstring message = FormatWideV(format, args);
    endsInLf = !message.empty() && message.back() == L'\n';
    const size_t n = std::min(message.size(), kLineCap - 1 - pos);
    std::wmemcpy(g_TraceLine + pos, message.data(), n);
    g_TraceLine[pos + n] = L'\0';
    return pos + n;
}

size_t AppendAt(size_t pos, const wchar_t* text) {
    while (text && *text && pos + 1 < kLineCap) g_TraceLine[pos++] = *text++;
    g_TraceLine[pos] = L'\0';
    return pos;
}

// A final LF becomes CR LF. A message that ended in LF keeps its line end also when it was cut:
// the CR LF then takes the place of the last characters that fit.
size_t EndLine(size_t length, bool messageEndsInLf) {
    const bool lineEndsInLf = length > 0 && g_TraceLine[length - 1] == L'\n';
    if (!lineEndsInLf && !messageEndsInLf) return length;
    if (lineEndsInLf) --length;
    length = std::min(length, kLineCap - 3);
    g_TraceLine[length] = L'\r';
    g_TraceLine[length + 1] = L'\n';
    g_TraceLine[length + 2] = L'\0';
    return length + 2;
}

void WriteLineToFile(size_t length) {
    if (!g_TraceToFile || g_TraceFile == nullptr) return;
    size_t bytes = 0;
    for (size_t i = 0; i < length; ++i) {
        uint32_t ch = static_cast<uint32_t>(g_TraceLine[i]);
        uint16_t units[2] = {static_cast<uint16_t>(ch), 0};
        int count = 1;
        if (ch >= 0x10000 && ch <= 0x10FFFF) {
            ch -= 0x10000;
            units[0] = static_cast<uint16_t>(0xD800 + (ch >> 10));
            units[1] = static_cast<uint16_t>(0xDC00 + (ch & 0x3FF));
            count = 2;
        }
        for (int u = 0; u < count; ++u) {
            g_TraceBytes[bytes++] = static_cast<BYTE>(units[u] & 0xFF);
            g_TraceBytes[bytes++] = static_cast<BYTE>(units[u] >> 8);
        }
    }
    DWORD written = 0;
    WriteFile(g_TraceFile, g_TraceBytes, static_cast<DWORD>(bytes), &written, nullptr);
}

void FinishLine(size_t length, bool messageEndsInLf) {
    length = EndLine(length, messageEndsInLf);
    WriteLineToFile(length);
}

}  // namespace

CTraceScope::~CTraceScope() {
    if (entered) TraceLog(this, L"EXIT <<<---\n");
}

void TraceLog(CTraceScope* scope, const wchar_t* format, ...) {
    if ((scope->category & g_TraceMask) == 0 || !LoggerStarted()) return;
    DWORD thread = GetCurrentThreadId();
    DWORD tick = GetTickCount();

    EnterCriticalSection(&g_TraceLock);
    size_t pos = FormatAt(0, L"(%X-%d):", thread, static_cast<int>(tick));
    pos = AppendAt(pos, scope->name);
    pos = AppendAt(pos, L":> ");
    bool endsInLf = false;
    va_list args;
    va_start(args, format);
    pos = AppendMessage(pos, format, args, endsInLf);
    va_end(args);
    FinishLine(pos, endsInLf);
    LeaveCriticalSection(&g_TraceLock);
}

void TraceLogRaw(CTraceScope* scope, const wchar_t* format, ...) {
    if ((scope->category & g_TraceMask) == 0 || !LoggerStarted()) return;

    EnterCriticalSection(&g_TraceLock);
    bool endsInLf = false;
    va_list args;
    va_start(args, format);
    size_t length = AppendMessage(0, format, args, endsInLf);
    va_end(args);
    FinishLine(length, endsInLf);
    LeaveCriticalSection(&g_TraceLock);
}

void TraceLog_Init() {
    // An existing read-only Log.txt is made writable; a missing one is not created.
    CString path = LogFilePath();
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetFileAttributesW(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    g_TraceReady = TRUE;
    g_TraceToFile = FALSE;
    if (!LoggerStarted()) InitializeCriticalSection(&g_TraceLock);
    g_TraceMask = TRACE_UI | TRACE_FLOW | TRACE_OTP;
}

BOOL TraceLog_OpenFile() {
    if (!LoggerStarted()) return FALSE;
    HANDLE file = CreateFileW(LogFilePath(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    SetFilePointer(file, 0, nullptr, FILE_END);
    EnterCriticalSection(&g_TraceLock);
    if (g_TraceFile != nullptr) CloseHandle(g_TraceFile);
    g_TraceFile = file;
    g_TraceToFile = TRUE;
    LeaveCriticalSection(&g_TraceLock);
    return TRUE;
}

void TraceLog_Close() {
    if (g_TraceFile != nullptr) {
        FlushFileBuffers(g_TraceFile);
        CloseHandle(g_TraceFile);
        g_TraceFile = nullptr;
    }
    if (LoggerStarted()) DeleteCriticalSection(&g_TraceLock);
}
