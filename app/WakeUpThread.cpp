/*
 * Runs the wake-up thread. At its start the thread posts itself one message. That message's
 * handler finds the first capture endpoint with "USB" in its name and repeats 50 ms capture bursts
 * on it until the stop flag is set or WM_QUIT waits in the queue. The done event is made in the
 * constructor, signalled when the handler returns and again in ExitInstance. WakeUpThread_Stop
 * waits on that event before posting WM_QUIT. WakeUpThread_Start registers the thread with
 * ShutdownJoin, so shut-down ends it too.
 */
#include "app/WakeUpThread.h"

#include <cwchar>
#include <cwctype>
#include <new>
#include <string>

#include "app/ShutdownJoin.h"
#include "app/WakeUpThreadCapture.h"
#include "platform/kernel/thread.h"
#include "platform/ole/objbase.h"

CWinThread* g_WakeUpThread = nullptr;

namespace {

const size_t kNameLimit = 256;
// The length of one burst; RunBurst sizes its buffer for the same span, a twentieth of a second.
const DWORD kBurstMs = 50;

// Upper-casing a copy makes the match case-insensitive, so "usb" or "Usb" match as well.
bool ContainsUsb(const WCHAR* name) {
    std::wstring upper(name);
    for (auto& ch : upper) ch = static_cast<wchar_t>(std::towupper(ch));
    return upper.find(L"USB") != std::wstring::npos;
}

// Whether the thread has been told to quit: a dialog that ended without its close command
// leaves the loop running, and shut-down's WM_QUIT must still end it.
bool QuitPending() {
    MSG msg;
    // A window handle of -1 limits the peek to messages posted to the thread itself. PM_NOREMOVE
    // leaves WM_QUIT queued, so the message loop still ends on it once the handler returns.
    return PeekMessageW(&msg, reinterpret_cast<HWND>(-1), WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

// One burst of about 50 ms of capture; false when it could not run.
bool RunBurst(CWASAPICapture& capture) {
    // Bytes for 50 ms of frames: at 48000 Hz with 8-byte frames, 48000 * 8 / 20 = 19200 bytes.
    const UINT32 size = capture.m_pMixFormat->nSamplesPerSec * capture.m_nFrameSize / 20;
    BYTE* buffer = new (std::nothrow) BYTE[size];
    if (!buffer) return false;
    capture.SetCaptureBuffer(buffer, size);
    // The capture thread starts before the stream does, so it is there to take the first packets.
    bool ran = capture.StartCaptureThread();
    if (ran && FAILED(capture.m_pAudioClient->Start())) ran = false;
    if (ran) {
        Sleep(kBurstMs);
        SetEvent(capture.m_hShutdownEvent);
        capture.m_pAudioClient->Stop();
    }
    // The capture thread writes into the buffer until it has ended.
    capture.JoinCaptureThread();
    // The buffer is detached before it is freed, so the object keeps no pointer to freed memory.
    capture.SetCaptureBuffer(nullptr, 0);
    delete[] buffer;
    return ran;
}

}  // namespace

IMPLEMENT_DYNCREATE(CWakeUpThread, CWinThread)

BEGIN_MESSAGE_MAP(CWakeUpThread, CWinThread)
    ON_THREAD_MESSAGE(WM_WAKEUP_RUN, OnWakeUp)
END_MESSAGE_MAP()

CWakeUpThread::CWakeUpThread() { m_hDoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

CWakeUpThread::~CWakeUpThread() {
    if (m_hDoneEvent) CloseHandle(m_hDoneEvent);
}

BOOL CWakeUpThread::InitInstance() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The stop flag is not cleared here: a stop asked for before the thread ran must hold.
    if (!m_hDoneEvent) m_hDoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(m_hDoneEvent);
    // The burst loop runs from the message loop through WM_WAKEUP_RUN, not here. InitInstance can
    // then return TRUE, and the thread keeps the message loop that later receives WM_QUIT.
    PostThreadMessage(WM_WAKEUP_RUN, 0, 0);
    return TRUE;
}

int CWakeUpThread::ExitInstance() {
    // Whoever still waits for the loop gets its answer before the event goes.
    if (m_hDoneEvent) {
        SetEvent(m_hDoneEvent);
        CloseHandle(m_hDoneEvent);
        m_hDoneEvent = nullptr;
    }
    CoUninitialize();
    return CWinThread::ExitInstance();
}

void CWakeUpThread::OnWakeUp(WPARAM, LPARAM) {
    IMMDevice* endpoint = nullptr;
    // With no USB capture endpoint the handler only signals the done event. The thread then stays
    // in its message loop until WM_QUIT.
    if (FindUsbCaptureEndpoint(&endpoint)) {
        CWASAPICapture* capture = new (std::nothrow) CWASAPICapture(endpoint);
        if (capture && capture->Initialize()) {
            // Both conditions are checked before each burst, so a stop or quit takes effect within
            // about 50 ms. A burst that could not run also ends the loop.
            while (!m_bStop && !QuitPending()) {
                if (!RunBurst(*capture)) break;
            }
        }
        if (capture) {
            // Shutdown runs first. Release then drops the count from 1 to 0 and deletes the
            // object, and the destructor's second Shutdown finds every field already cleared.
            capture->Shutdown();
            capture->Release();
        }
    }
    // Releases the reference that Item handed out; the capture object took its own in its
    // constructor.
    if (endpoint) endpoint->Release();
    SetEvent(m_hDoneEvent);
}

BOOL CWakeUpThread::WaitDone() {
    return m_hDoneEvent && WaitForSingleObject(m_hDoneEvent, INFINITE) == WAIT_OBJECT_0;
}

BOOL CWakeUpThread::FindUsbCaptureEndpoint(IMMDevice** endpoint) {
    *endpoint = nullptr;
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDeviceCollection* collection = nullptr;
    BOOL found = FALSE;
    UINT count = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMMDeviceEnumerator,
                                   reinterpret_cast<void**>(&enumerator))) &&
        SUCCEEDED(enumerator->EnumAudioEndpoints(
            eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_UNPLUGGED, &collection)) &&
        SUCCEEDED(collection->GetCount(&count))) {
        // The loop ends at the first match. A name that cannot be read ends the whole search
        // rather than skipping that endpoint.
        for (UINT i = 0; i < count && !found; ++i) {
            LPWSTR name = GetEndpointName(collection, i);
            if (!name) break;
            // Item fills the caller's pointer with a referenced endpoint only for the matching
            // index.
            if (ContainsUsb(name)) found = SUCCEEDED(collection->Item(i, endpoint));
            delete[] name;
        }
    }
    if (collection) collection->Release();
    if (enumerator) enumerator->Release();
    return found;
}

LPWSTR CWakeUpThread::GetEndpointName(IMMDeviceCollection* collection, UINT index) {
    IMMDevice* device = nullptr;
    LPWSTR id = nullptr;
    IPropertyStore* store = nullptr;
    PROPVARIANT value;
    PropVariantInit(&value);
    LPWSTR result = nullptr;
    if (SUCCEEDED(collection->Item(index, &device)) && SUCCEEDED(device->GetId(&id)) &&
        SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store)) &&
        SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value))) {
        // A friendly name that is not a wide string is shown as "Unknown".
        const std::wstring name = value.vt == VT_LPWSTR ? value.pwszVal : L"Unknown";
        std::wstring text = name + L" (" + id + L")";
        // The text is cut to 255 characters, leaving room for the terminator; a 300-character text
        // keeps its first 255.
        if (text.size() > kNameLimit - 1) text.resize(kNameLimit - 1);
        result = new (std::nothrow) WCHAR[text.size() + 1];
        // Copies size + 1 characters, so the terminator comes along.
        if (result) std::wcsncpy(result, text.c_str(), text.size() + 1);
    }
    PropVariantClear(&value);
    if (store) store->Release();
    CoTaskMemFree(id);
    if (device) device->Release();
    return result;
}

void WakeUpThread_Start() {
    // Starting again while a thread runs does nothing.
    if (g_WakeUpThread) return;
    g_WakeUpThread = AfxBeginThread(RUNTIME_CLASS(CWakeUpThread), THREAD_PRIORITY_NORMAL, 0, 0,
                                    nullptr);
    // When AfxBeginThread returned null, ShutdownJoin_Add ignores it.
    ShutdownJoin_Add(g_WakeUpThread);
}

void WakeUpThread_Stop() {
    // The cast holds because WakeUpThread_Start only makes CWakeUpThread objects.
    auto* thread = static_cast<CWakeUpThread*>(g_WakeUpThread);
    if (!thread) return;
    // The global is cleared first, so a repeated stop returns at once and a later start makes a
    // new thread.
    g_WakeUpThread = nullptr;
    thread->RequestStop();
    thread->WaitDone();
    // The thread ends on this and deletes its object; nothing touches it afterwards.
    thread->PostThreadMessage(WM_QUIT, 0, 0);
}
