/*
 * Implements the capture object. Initialize opens a shared-mode, event-driven stream on the
 * endpoint and keeps the mix format's frame size. Each burst then starts a capture thread that
 * waits on the shutdown and samples-ready events and copies packets into the caller's buffer. The
 * thread runs until JoinCaptureThread signals shutdown and waits for it. Shutdown undoes
 * Initialize and may run more than once, since it clears every field it frees. The object is
 * reference-counted; its destructor is private, so only Release deletes it.
 */
#include "app/WakeUpThreadCapture.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/sync.h"
#include "platform/ole/objbase.h"

namespace {

const UINT32 kEngineLatencyMs = 20;
const REFERENCE_TIME kBufferDuration = 200000;  // 20 ms in 100-ns units
const DWORD kStreamFlags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;

}  // namespace

// The endpoint gets a reference of its own, which Shutdown drops.
CWASAPICapture::CWASAPICapture(IMMDevice* endpoint) : m_pEndpoint(endpoint) {
    if (m_pEndpoint) m_pEndpoint->AddRef();
}

CWASAPICapture::~CWASAPICapture() { Shutdown(); }

HRESULT CWASAPICapture::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IAudioSessionEvents) {
        *object = static_cast<IAudioSessionEvents*>(this);
    } else if (iid == IID_IMMNotificationClient) {
        *object = static_cast<IMMNotificationClient*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CWASAPICapture::AddRef() { return static_cast<ULONG>(++m_cRef); }

// Deletes the object when the count reaches 0; the destructor then runs Shutdown.
ULONG CWASAPICapture::Release() {
    const LONG left = --m_cRef;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

BOOL CWASAPICapture::Initialize() {
    if (!m_pEndpoint) return FALSE;
    // Both events are manual-reset. The capture thread resets samples-ready after each packet, and
    // StartCaptureThread resets shutdown at the start of each burst.
    m_hShutdownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hSamplesReadyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A failure here or further down leaves whatever was made so far. Shutdown releases it, since
    // it checks each field for null.
    if (!m_hShutdownEvent || !m_hSamplesReadyEvent) return FALSE;
    if (FAILED(m_pEndpoint->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr,
                                     reinterpret_cast<void**>(&m_pAudioClient)))) {
        return FALSE;
    }
    // Made as the stream's owner always did; nothing uses it further.
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&m_pDeviceEnumerator)))) {
        return FALSE;
    }
    if (FAILED(m_pAudioClient->GetMixFormat(&m_pMixFormat))) return FALSE;
    // Bytes per frame: 32-bit samples in two channels give 4 * 2 = 8.
    m_nFrameSize = m_pMixFormat->wBitsPerSample / 8 * m_pMixFormat->nChannels;
    // A zero frame size would divide by zero in TakePacket.
    if (m_nFrameSize == 0) return FALSE;
    m_nEngineLatencyMs = kEngineLatencyMs;
    if (FAILED(m_pAudioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, kBufferDuration,
                                          0, m_pMixFormat, nullptr))) {
        return FALSE;
    }
    if (FAILED(m_pAudioClient->GetBufferSize(&m_nBufferFrames))) return FALSE;
    if (FAILED(m_pAudioClient->SetEventHandle(m_hSamplesReadyEvent))) return FALSE;
    if (FAILED(m_pAudioClient->GetService(IID_IAudioCaptureClient,
                                          reinterpret_cast<void**>(&m_pCaptureClient)))) {
        return FALSE;
    }
    return TRUE;
}

void CWASAPICapture::Shutdown() {
    // The capture thread uses the events and the capture client, so it must end before they go.
    JoinCaptureThread();
    for (HANDLE* event : {&m_hShutdownEvent, &m_hSamplesReadyEvent}) {
        if (*event) CloseHandle(*event);
        *event = nullptr;
    }
    if (m_pCaptureClient) m_pCaptureClient->Release();
    if (m_pAudioClient) m_pAudioClient->Release();
    if (m_pDeviceEnumerator) m_pDeviceEnumerator->Release();
    if (m_pEndpoint) m_pEndpoint->Release();
    m_pCaptureClient = nullptr;
    m_pAudioClient = nullptr;
    m_pDeviceEnumerator = nullptr;
    m_pEndpoint = nullptr;
    // The mix format came from GetMixFormat and is freed with CoTaskMemFree.
    CoTaskMemFree(m_pMixFormat);
    m_pMixFormat = nullptr;
}

void CWASAPICapture::SetCaptureBuffer(BYTE* buffer, UINT32 size) {
    m_pCaptureBuffer = buffer;
    m_nCaptureBufferSize = size;
    m_nWriteIndex = 0;
}

BOOL CWASAPICapture::StartCaptureThread() {
    // The shutdown event of the last burst is still signalled: every burst starts with it clear,
    // so each one takes its packets.
    ResetEvent(m_hShutdownEvent);
    m_hCaptureThread = CreateThread(nullptr, 0, &CWASAPICapture::WASAPICaptureThread, this, 0,
                                    nullptr);
    return m_hCaptureThread != nullptr;
}

void CWASAPICapture::JoinCaptureThread() {
    if (!m_hCaptureThread) return;
    SetEvent(m_hShutdownEvent);
    WaitForSingleObject(m_hCaptureThread, INFINITE);
    CloseHandle(m_hCaptureThread);
    m_hCaptureThread = nullptr;
}

DWORD CWASAPICapture::WASAPICaptureThread(LPVOID context) {
    return static_cast<CWASAPICapture*>(context)->DoCaptureThread();
}

DWORD CWASAPICapture::DoCaptureThread() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Shutdown comes first: when both events are signalled, the wait reports the lower index, so a
    // stop wins over a waiting packet.
    const HANDLE events[2] = {m_hShutdownEvent, m_hSamplesReadyEvent};
    for (;;) {
        const DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (result != WAIT_OBJECT_0 + 1) break;  // shutdown, or a wait that failed
        TakePacket();
        // The event is manual-reset; without this reset the wait would return again at once.
        ResetEvent(m_hSamplesReadyEvent);
    }
    CoUninitialize();
    return 0;
}

void CWASAPICapture::TakePacket() {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    // A device that has gone hands out nothing; the shutdown event ends the thread.
    if (m_pCaptureClient->GetBuffer(&data, &frames, &flags, nullptr, nullptr) != S_OK) return;
    // The room left in the buffer; it is 0 once the write index has reached the end.
    const UINT32 room = m_nCaptureBufferSize - std::min(m_nWriteIndex, m_nCaptureBufferSize);
    // Only whole frames that fit are kept. With 200 bytes left and 8-byte frames, a 100-frame
    // packet keeps 25 frames, which is 200 bytes.
    const UINT32 keptBytes = std::min(frames, room / m_nFrameSize) * m_nFrameSize;
    if (keptBytes > 0) {
        // A packet flagged silent is stored as zeros instead of its data.
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
            std::memset(m_pCaptureBuffer + m_nWriteIndex, 0, keptBytes);
        } else {
            std::memcpy(m_pCaptureBuffer + m_nWriteIndex, data, keptBytes);
        }
        m_nWriteIndex += keptBytes;
    }
    // The whole packet is released even when only part of it was kept, so the stream keeps
    // delivering.
    m_pCaptureClient->ReleaseBuffer(frames);
}
