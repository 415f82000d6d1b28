/*
 * Hands a debug string to a listening debugger through the machine-wide DBWIN shared buffer. A
 * named mutex admits one sender at a time, and Channel opens the listener's two events and its
 * section. Each chunk waits for buffer-ready, is written as process id, text and a zero byte, then
 * signals data-ready. When no listener has made the events and section, the text is dropped, and
 * the caller's last error is kept across the call.
 */
#include "platform/debugout/debugapi.h"

#include <cstring>
#include <string>

#include "platform/debugout/section.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

namespace {

const DWORD kBufferSize = 4096;
// 4096 bytes less 4 for the process id and 1 for the terminator leave 4091 bytes of text per
// chunk, so 10000 bytes go as 4091, 4091 and 1818.
const DWORD kTextRoom = kBufferSize - sizeof(DWORD) - 1;
const DWORD kReadyWaitMs = 10000;

// The listener's side of the channel, opened for one debug string.
struct Channel {
    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    HANDLE section = nullptr;
    BYTE* view = nullptr;

    bool Open() {
        bufferReady = OpenEventW(SYNCHRONIZE, FALSE, L"DBWIN_BUFFER_READY");
        dataReady = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"DBWIN_DATA_READY");
        if (!bufferReady || !dataReady) return false;
        section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"DBWIN_BUFFER");
        if (!section) return false;
        view = static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
        return view != nullptr;
    }

    // One chunk of the text, when the listener takes it in time.
    bool Send(const char* text, size_t length) {
        // A listener that does not free the buffer within 10 s ends the whole message; the chunks
        // not yet sent are dropped.
        if (WaitForSingleObject(bufferReady, kReadyWaitMs) != WAIT_OBJECT_0) return false;
        const DWORD pid = GetCurrentProcessId();
        std::memcpy(view, &pid, sizeof pid);
        std::memcpy(view + sizeof pid, text, length);
        view[sizeof pid + length] = 0;
        SetEvent(dataReady);
        return true;
    }

    ~Channel() {
        if (view) UnmapViewOfFile(view);
        for (HANDLE handle : {section, dataReady, bufferReady}) {
            if (handle) CloseHandle(handle);
        }
    }
};

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    const DWORD savedError = GetLastError();
    // One sender at a time on the machine: the buffer holds one message.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"DBWinMutex");
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    {
        Channel channel;
        if (channel.Open()) {
            size_t left = std::strlen(text);
            // Being a do-while, it still sends one empty chunk for an empty string.
            do {
                const size_t chunk = left < kTextRoom ? left : kTextRoom;
                if (!channel.Send(text, chunk)) break;
                text += chunk;
                left -= chunk;
            } while (left > 0);
        }
    }
    // The channel's handles are closed before the mutex is released, so the next sender finds the
    // buffer untouched by this call.
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    SetLastError(savedError);
}

void OutputDebugStringW(LPCWSTR text) {
    if (!text) return;
    OutputDebugStringA(WideToAnsi(text).c_str());
}
