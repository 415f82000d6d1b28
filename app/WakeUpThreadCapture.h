// CWASAPICapture: the capture object of the wake-up thread's bursts. It opens a shared-mode,
// event-driven capture stream on one endpoint; during a burst its capture thread copies the
// packets into the burst's buffer until the shutdown event ends it.
#pragma once
#include <atomic>

#include "platform/audio/audioclient.h"

class CWASAPICapture : public IAudioSessionEvents, public IMMNotificationClient {
public:
    // AddRefs the endpoint; the count starts at 1.
    explicit CWASAPICapture(IMMDevice* endpoint);

    // Events, audio client, mix format, buffer size and capture service; FALSE on any failure.
    BOOL Initialize();
    // Ends a capture thread that still runs, closes the events, releases the interfaces.
    void Shutdown();
    // The buffer the next capture thread fills (owned by the caller); the write index starts
    // again at 0.
    void SetCaptureBuffer(BYTE* buffer, UINT32 size);
    // Starts the capture thread of a burst; FALSE when it cannot start.
    BOOL StartCaptureThread();
    // Signals the shutdown event, waits for the capture thread and closes it.
    void JoinCaptureThread();
    static DWORD WASAPICaptureThread(LPVOID context);

    // IUnknown: IUnknown and IAudioSessionEvents are the object, IMMNotificationClient its
    // second part.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IAudioSessionEvents and IMMNotificationClient: nothing to do.
    HRESULT OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
    HRESULT OnChannelVolumeChanged(DWORD, float*, DWORD, LPCGUID) override { return S_OK; }
    HRESULT OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT OnSessionDisconnected(AudioSessionDisconnectReason) override { return S_OK; }
    HRESULT OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

    std::atomic<LONG> m_cRef{1};
    IMMDevice* m_pEndpoint = nullptr;
    IAudioClient* m_pAudioClient = nullptr;
    IAudioCaptureClient* m_pCaptureClient = nullptr;
    HANDLE m_hCaptureThread = nullptr;
    HANDLE m_hShutdownEvent = nullptr;
    HANDLE m_hSamplesReadyEvent = nullptr;
    WAVEFORMATEX* m_pMixFormat = nullptr;
    UINT32 m_nFrameSize = 0;
    UINT32 m_nBufferFrames = 0;
    BYTE* m_pCaptureBuffer = nullptr;
    UINT32 m_nCaptureBufferSize = 0;
    UINT32 m_nWriteIndex = 0;
    IMMDeviceEnumerator* m_pDeviceEnumerator = nullptr;
    UINT32 m_nEngineLatencyMs = 0;

private:
    ~CWASAPICapture();
    DWORD DoCaptureThread();
    // Takes one packet into the capture buffer.
    void TakePacket();
};
