// Shared parts of the audio stand-in's COM objects (platform-internal).
#pragma once
#include <atomic>
#include <optional>

#include "platform/audio/audio_engine.h"
#include "platform/audio/audioclient.h"

// One interface with its reference count; the object starts with one reference and deletes
// itself when the last goes.
template <class Interface>
class ComObject : public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || Implements(iid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual bool Implements(REFIID iid) const = 0;

private:
    std::atomic<ULONG> refs_{1};
};

// Whether the machine device is on the bus now.
bool AudioEngine_DevicePresent(size_t device);
std::optional<AudioEndpointInfo> AudioEngine_FindEndpoint(const std::wstring& id);
// Makes the audio client of an endpoint; AUDCLNT_E_DEVICE_INVALIDATED when the endpoint is not
// active now.
HRESULT AudioClient_Create(const AudioEndpointInfo& endpoint, IAudioClient** client);
