// The audio endpoint interfaces: the enumerator lists the machine's capture and render endpoints
// (the audio functions of the USB devices, and the machine's own endpoints of "audio_endpoints"),
// each with an id, a state and a property store holding its friendly name.
#pragma once
#include "platform/audio/unknwn.h"

typedef enum { eRender = 0, eCapture = 1, eAll = 2 } EDataFlow;
typedef enum { eConsole = 0, eMultimedia = 1, eCommunications = 2 } ERole;

#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
#define DEVICE_STATEMASK_ALL 0x0000000F

#define STGM_READ 0x00000000

#define VT_EMPTY 0
#define VT_LPWSTR 31

// Not found: the endpoint id or the default endpoint does not exist.
#define E_NOTFOUND ((HRESULT)0x80070490)

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
typedef const PROPERTYKEY& REFPROPERTYKEY;

struct PROPVARIANT {
    WORD vt;
    union {
        LPWSTR pwszVal;
        ULONG ulVal;
    };
};
void PropVariantInit(PROPVARIANT* value);
// Frees what the value holds (a string through CoTaskMemFree) and empties it.
HRESULT PropVariantClear(PROPVARIANT* value);

extern const PROPERTYKEY PKEY_Device_FriendlyName;

struct IPropertyStore : IUnknown {
    virtual HRESULT GetCount(DWORD* count) = 0;
    virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
};

struct IMMDevice : IUnknown {
    // Makes an object of the endpoint: IAudioClient (audioclient.h).
    virtual HRESULT Activate(REFIID iid, DWORD context, PROPVARIANT* parameters,
                             void** object) = 0;
    virtual HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) = 0;
    // The endpoint id, allocated with CoTaskMemAlloc.
    virtual HRESULT GetId(LPWSTR* id) = 0;
    virtual HRESULT GetState(DWORD* state) = 0;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT GetCount(UINT* count) = 0;
    virtual HRESULT Item(UINT index, IMMDevice** device) = 0;
};

struct IMMNotificationClient : IUnknown {
    virtual HRESULT OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) = 0;
    virtual HRESULT OnDeviceAdded(LPCWSTR deviceId) = 0;
    virtual HRESULT OnDeviceRemoved(LPCWSTR deviceId) = 0;
    virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultId) = 0;
    virtual HRESULT OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
    // The endpoints of the flow whose state is in the mask, in a fixed order: the machine's own
    // endpoints first, then the USB devices' in device order.
    virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                       IMMDeviceCollection** devices) = 0;
    // The first active endpoint of the flow.
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) = 0;
    virtual HRESULT GetDevice(LPCWSTR id, IMMDevice** device) = 0;
    // Kept and released; the machine sends no endpoint notifications.
    virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
    virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
};

extern const CLSID CLSID_MMDeviceEnumerator;
extern const IID IID_IMMDeviceEnumerator;
extern const IID IID_IMMDevice;
extern const IID IID_IMMDeviceCollection;
extern const IID IID_IMMNotificationClient;
extern const IID IID_IPropertyStore;
