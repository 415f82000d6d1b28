#include "app/DebugCapture.h"

#include <cstdio>
#include <cstring>

#include "platform/debugout/section.h"
#include "platform/kernel/file.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "support/FileUtil.h"

#ifndef FILE_FLAG_WRITE_THROUGH
#define FILE_FLAG_WRITE_THROUGH 0x80000000
#endif

HANDLE g_DebugLogFile = nullptr;
std::atomic<BOOL> g_StopDebugCapture{0};
HANDLE g_DebugCaptureDone = nullptr;

namespace {

const DWORD kBufferSize = 4096;
// How long one wait for a message lasts before the stop request is looked at again.
const DWORD kStopCheckMs = 50;

// The listener's side of the channel; everything it opened is closed when it goes.
struct Channel {
    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    HANDLE section = nullptr;
    const BYTE* view = nullptr;

    ~Channel() {
        if (view) UnmapViewOfFile(view);
        for (HANDLE handle : {section, dataReady, bufferReady}) {
            if (handle) CloseHandle(handle);
        }
    }

    // 0 when the channel is open, else the error line of the step that failed.
    const char* Open() {
        SECURITY_DESCRIPTOR descriptor;
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
            return "ERROR: InitializeSecurityDescriptor\n";
        }
        if (!SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)) {
            return "ERROR: SetSecurityDescriptorDacl\n";
        }
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), &descriptor, TRUE};
        bufferReady = CreateEventW(&security, FALSE, FALSE, L"DBWIN_BUFFER_READY");
        if (!bufferReady) return "ERROR: CreateEvent DBWIN_BUFFER_READY\n";
        dataReady = CreateEventW(&security, FALSE, FALSE, L"DBWIN_DATA_READY");
        if (!dataReady) return "ERROR: CreateEvent DBWIN_DATA_READY\n";
        section = CreateFileMappingW(INVALID_HANDLE_VALUE, &security, PAGE_READWRITE, 0,
                                     kBufferSize, L"DBWIN_BUFFER");
        if (!section) return "ERROR: CreateFileMapping DBWIN_BUFFER\n";
        view = static_cast<const BYTE*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, kBufferSize));
        if (!view) return "ERROR: MapViewOfFile\n";
        return nullptr;
    }
};

HANDLE CreateLogFile() {
    CString path;
    GetExeFolder(path);
    path += L"DebugLog.txt";
    if (g_DebugLogFile) CloseHandle(g_DebugLogFile);
    g_DebugLogFile = nullptr;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// Writes the message in the buffer when this process sent it.
void WriteOwnMessage(const BYTE* view, DWORD ownPid) {
    DWORD pid = 0;
    std::memcpy(&pid, view, sizeof pid);
    if (pid != ownPid) return;
    const char* text = reinterpret_cast<const char*>(view + sizeof pid);
    const DWORD length = static_cast<DWORD>(strnlen(text, kBufferSize - sizeof pid));
    DWORD written = 0;
    WriteFile(g_DebugLogFile, text, length, &written, nullptr);
}

// Runs the loop on an open channel: 0 after the stop request, 1 when a wait failed.
UINT Listen(const Channel& channel) {
    SetEvent(channel.bufferReady);
    const DWORD ownPid = GetCurrentProcessId();
    std::printf("Tracing PID: %d\n", static_cast<int>(ownPid));
    while (!g_StopDebugCapture) {
        const DWORD result = WaitForSingleObject(channel.dataReady, kStopCheckMs);
        // Only a taken message makes the buffer free again: signalling it after a mere time-out
        // could let a second sender overwrite a message not yet read.
        if (result == WAIT_TIMEOUT) continue;
        if (result != WAIT_OBJECT_0) {
            std::printf("ERROR: WaitForSingleObject\n");
            return 1;
        }
        WriteOwnMessage(channel.view, ownPid);
        SetEvent(channel.bufferReady);
    }
    return 0;
}

}  // namespace

UINT DebugCaptureThreadProc(LPVOID) {
    g_DebugLogFile = CreateLogFile();
    if (!g_DebugLogFile) return 0;
    g_DebugCaptureDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_DebugCaptureDone);
    UINT result;
    {
        Channel channel;
        const char* error = channel.Open();
        if (error) std::printf("%s", error);
        result = error ? 1 : Listen(channel);
    }
    CloseHandle(g_DebugLogFile);
    g_DebugLogFile = nullptr;
    // Shut-down waits for this on every way out.
    SetEvent(g_DebugCaptureDone);
    return result;
}
