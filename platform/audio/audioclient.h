// The audio stream interfaces of an endpoint: the audio client (format, buffer, start and stop)
// and its capture service, which hands out the packets the device has recorded. In event mode
// the client signals the caller's event once per device period while packets wait.
#pragma once
#include "platform/audio/mmdeviceapi.h"

typedef LONGLONG REFERENCE_TIME;  // 100-nanosecond units

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 3
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    WORD wValidBitsPerSample;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)

typedef enum { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 } AUDCLNT_SHAREMODE;

#define AUDCLNT_STREAMFLAGS_LOOPBACK 0x00020000
#define AUDCLNT_STREAMFLAGS_EVENTCALLBACK 0x00040000
#define AUDCLNT_STREAMFLAGS_NOPERSIST 0x00080000

#define AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY 0x1
#define AUDCLNT_BUFFERFLAGS_SILENT 0x2
#define AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR 0x4

#define AUDCLNT_E_NOT_INITIALIZED ((HRESULT)0x88890001)
#define AUDCLNT_E_ALREADY_INITIALIZED ((HRESULT)0x88890002)
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE ((HRESULT)0x88890003)
#define AUDCLNT_E_DEVICE_INVALIDATED ((HRESULT)0x88890004)
#define AUDCLNT_E_NOT_STOPPED ((HRESULT)0x88890005)
#define AUDCLNT_E_OUT_OF_ORDER ((HRESULT)0x88890007)
#define AUDCLNT_E_UNSUPPORTED_FORMAT ((HRESULT)0x88890008)
#define AUDCLNT_E_INVALID_SIZE ((HRESULT)0x88890009)
#define AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED ((HRESULT)0x88890011)
#define AUDCLNT_E_EVENTHANDLE_NOT_SET ((HRESULT)0x88890014)
#define AUDCLNT_S_BUFFER_EMPTY ((HRESULT)0x08890001)

struct IAudioClient : IUnknown {
    // Shared mode only: the format must be the mix format; the buffer holds duration of sound
    // (at least two device periods).
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags,
                               REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                               const WAVEFORMATEX* format, LPCGUID sessionGuid) = 0;
    virtual HRESULT GetBufferSize(UINT32* frames) = 0;
    virtual HRESULT GetStreamLatency(REFERENCE_TIME* latency) = 0;
    virtual HRESULT GetCurrentPadding(UINT32* frames) = 0;
    // The endpoint's shared-mode format, allocated with CoTaskMemAlloc.
    virtual HRESULT GetMixFormat(WAVEFORMATEX** format) = 0;
    virtual HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minPeriod) = 0;
    virtual HRESULT Start() = 0;
    // S_FALSE when the stream was not running.
    virtual HRESULT Stop() = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT SetEventHandle(HANDLE event) = 0;
    // IAudioCaptureClient on a capture endpoint.
    virtual HRESULT GetService(REFIID iid, void** service) = 0;
};

struct IAudioCaptureClient : IUnknown {
    // The next packet: AUDCLNT_S_BUFFER_EMPTY with 0 frames when none waits. Every packet must be
    // released (ReleaseBuffer with 0 or all its frames) before the next GetBuffer.
    virtual HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                              UINT64* qpcPosition) = 0;
    virtual HRESULT ReleaseBuffer(UINT32 frames) = 0;
    virtual HRESULT GetNextPacketSize(UINT32* frames) = 0;
};

typedef enum {
    AudioSessionStateInactive = 0,
    AudioSessionStateActive = 1,
    AudioSessionStateExpired = 2
} AudioSessionState;

typedef enum {
    DisconnectReasonDeviceRemoval = 0,
    DisconnectReasonServerShutdown = 1,
    DisconnectReasonFormatChanged = 2,
    DisconnectReasonSessionLogoff = 3,
    DisconnectReasonSessionDisconnected = 4,
    DisconnectReasonExclusiveModeOverride = 5
} AudioSessionDisconnectReason;

struct IAudioSessionEvents : IUnknown {
    virtual HRESULT OnDisplayNameChanged(LPCWSTR name, LPCGUID context) = 0;
    virtual HRESULT OnIconPathChanged(LPCWSTR path, LPCGUID context) = 0;
    virtual HRESULT OnSimpleVolumeChanged(float volume, BOOL mute, LPCGUID context) = 0;
    virtual HRESULT OnChannelVolumeChanged(DWORD count, float* volumes, DWORD changed,
                                           LPCGUID context) = 0;
    virtual HRESULT OnGroupingParamChanged(LPCGUID grouping, LPCGUID context) = 0;
    virtual HRESULT OnStateChanged(AudioSessionState state) = 0;
    virtual HRESULT OnSessionDisconnected(AudioSessionDisconnectReason reason) = 0;
};

extern const IID IID_IAudioClient;
extern const IID IID_IAudioCaptureClient;
extern const IID IID_IAudioSessionEvents;
extern const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
