// The endpoint list of the machine and the enumerator, collection, endpoint and property store
// objects over it; CoCreateInstance and the task allocator.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <mutex>

#include "platform/audio/audio_engine.h"
#include "platform/audio/audio_objects.h"
#include "platform/kernel/machine_failure.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/strconv.h"
#include "platform/ole/objbase.h"
#include "platform/setupapi/device_tree.h"
#include "platform/setupapi/device_tree_keys.h"
#include "sim/clock.h"
#include "sim/machine_error.h"

// Our own identifiers; nothing outside this platform sees their values.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_MMDeviceEnumerator = {0x5A1E0001, 0x7A4C, 0x4D31, {0x9E, 1, 0, 0, 0, 0, 0, 1}};
const IID IID_IMMDeviceEnumerator = {0x5A1E0002, 0x7A4C, 0x4D31, {0x9E, 1, 0, 0, 0, 0, 0, 2}};
const IID IID_IMMDevice = {0x5A1E0003, 0x7A4C, 0x4D31, {0x9E, 1, 0, 0, 0, 0, 0, 3}};
const IID IID_IMMDeviceCollection = {0x5A1E0004, 0x7A4C, 0x4D31, {0x9E, 1, 0, 0, 0, 0, 0, 4}};
const IID IID_IMMNotificationClient = {0x5A1E0005, 0x7A4C, 0x4D31, {0x9E, 1, 0, 0, 0, 0, 0, 5}};
const IID IID_IPropertyStore = {0x5A1E0006, 0x7A4C, 0x4D31, {0x9E, 1, 0, 0, 0, 0, 0, 6}};
const IID IID_IAudioClient = {0x5A1E0007, 0x7A4C, 0x4D31, {0x9E, 1, 0, 0, 0, 0, 0, 7}};
const IID IID_IAudioCaptureClient = {0x5A1E0008, 0x7A4C, 0x4D31, {0x9E, 1, 0, 0, 0, 0, 0, 8}};
const IID IID_IAudioSessionEvents = {0x5A1E0009, 0x7A4C, 0x4D31, {0x9E, 1, 0, 0, 0, 0, 0, 9}};
const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const PROPERTYKEY PKEY_Device_FriendlyName = {
    {0x5A1E0100, 0x7A4C, 0x4D31, {0x9E, 1, 0, 0, 0, 0, 1, 0}}, 14};

namespace {

DWORD StateFromText(const std::string& text) {
    // Any other text, a missing state included, makes the endpoint active.
    if (text == "disabled") return DEVICE_STATE_DISABLED;
    if (text == "notpresent") return DEVICE_STATE_NOTPRESENT;
    if (text == "unplugged") return DEVICE_STATE_UNPLUGGED;
    return DEVICE_STATE_ACTIVE;
}

// Endpoints listed directly in the machine configuration. A value that is not an array adds
// nothing. Entries that are not objects are skipped but still use up their index, so an entry's id
// stays tied to its position in the list. Any flow other than "render" is capture.
void AddOwnEndpoints(const nlohmann::json& list, std::vector<AudioEndpointInfo>& endpoints) {
    if (!list.is_array()) return;
    for (size_t i = 0; i < list.size(); ++i) {
        const nlohmann::json& entry = list[i];
        if (!entry.is_object()) continue;
        AudioEndpointInfo info;
        info.flow = entry.value("flow", std::string("capture")) == "render" ? eRender : eCapture;
        // A capture entry at position 2 gets
        // {0.0.1.00000000}.{5a1e0000-0000-4000-8000-000000000002}; the middle digit is 1 for
        // capture and 0 for render.
        info.id = FormatWide(L"{0.0.%d.00000000}.{5a1e0000-0000-4000-8000-%012zx}",
                             info.flow == eCapture ? 1 : 0, i);
        if (entry.contains("name") && entry["name"].is_string()) {
            info.name = Utf8ToWide(entry["name"].get<std::string>());
        }
        info.state = StateFromText(entry.value("state", std::string("active")));
        endpoints.push_back(info);
    }
}

void AddDeviceEndpoints(const sim::MachineConfig& config, size_t index, bool present,
                        std::vector<AudioEndpointInfo>& endpoints) {
    const sim::DeviceConfig& device = config.devices[index];
    const DeviceTreeKeys keys = ReadDeviceTreeKeys(device, index);
    // Nonzero problem means a device function that did not start; it adds no endpoints at all, not
    // even unplugged ones.
    if (keys.problem != 0) return;  // a function that did not start has no endpoints
    for (EDataFlow flow : {eCapture, eRender}) {
        AudioEndpointInfo info;
        info.flow = flow;
        info.id = AudioEngine_DeviceEndpointId(index, flow);
        const std::wstring kind = flow == eCapture ? L"Microphone" : L"Speakers";
        // With a friendly name this reads "Microphone (" name ")"; without one it reads
        // "Microphone", or "Speakers" for render.
        info.name = keys.friendlyName ? kind + L" (" + *keys.friendlyName + L")" : kind;
        // A device that is not present still lists its endpoints, as unplugged, so a mask of
        // DEVICE_STATE_ACTIVE alone leaves them out.
        info.state = present ? DEVICE_STATE_ACTIVE : DEVICE_STATE_UNPLUGGED;
        info.deviceIndex = static_cast<int>(index);
        // Taken from the device's extra settings, false when absent; capture packets of the
        // endpoint then carry AUDCLNT_BUFFERFLAGS_SILENT.
        info.silent = device.extra.value("capture_silent", false);
        endpoints.push_back(info);
    }
}

}  // namespace

std::wstring AudioEngine_DeviceEndpointId(size_t device, EDataFlow flow) {
    // Device ids use a different prefix from listed endpoints, so the two kinds cannot collide for
    // the same index.
    return FormatWide(L"{0.0.%d.00000000}.{5a1e0001-7a4c-4000-8000-%012zx}",
                      flow == eCapture ? 1 : 0, device);
}

// The list is rebuilt on each call from a copy of the configuration taken under the machine lock.
// Listed endpoints come first, then two per device, capture before render, in device order.
std::vector<AudioEndpointInfo> AudioEngine_Endpoints() {
    std::vector<AudioEndpointInfo> endpoints;
    try {
        sim::Machine& machine = Platform_Machine();
        std::lock_guard<sim::MachineLock> guard(machine.Lock());
        const sim::MachineConfig config = machine.Config();
        if (config.extra.contains("audio_endpoints")) {
            AddOwnEndpoints(config.extra["audio_endpoints"], endpoints);
        }
        const uint64_t now = sim::ClockNowMs();
        for (size_t i = 0; i < config.devices.size(); ++i) {
            const bool present = DeviceTree_IsPresent(config, i, machine.State(i), now);
            AddDeviceEndpoints(config, i, present, endpoints);
        }
    } catch (const sim::MachineError& e) {
        // A damaged machine file goes to Platform_MachineFailed; any other exception yields an
        // empty list, so a half-built list is never returned.
        Platform_MachineFailed(e.what());  // a damaged machine file, as everywhere else
    } catch (const std::exception&) {
        endpoints.clear();
    }
    return endpoints;
}

bool AudioEngine_DevicePresent(size_t device) {
    try {
        sim::Machine& machine = Platform_Machine();
        std::lock_guard<sim::MachineLock> guard(machine.Lock());
        const sim::MachineConfig config = machine.Config();
        // An index past the configured devices is not present.
        return device < config.devices.size() &&
               DeviceTree_IsPresent(config, device, machine.State(device), sim::ClockNowMs());
    } catch (const sim::MachineError& e) {
        Platform_MachineFailed(e.what());  // a damaged machine file, as everywhere else
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<AudioEndpointInfo> AudioEngine_FindEndpoint(const std::wstring& id) {
    // Each lookup rebuilds the whole list and so reads the machine again; the first endpoint with
    // an equal id wins.
    for (const AudioEndpointInfo& info : AudioEngine_Endpoints()) {
        if (info.id == id) return info;
    }
    return std::nullopt;
}

// ---- COM objects ----

namespace {

LPWSTR CoTaskCopy(const std::wstring& text) {
    // The copy includes the terminating null, and the result is null when allocation fails.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy) std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

class PropertyStore : public ComObject<IPropertyStore> {
public:
    explicit PropertyStore(std::optional<std::wstring> name) : name_(std::move(name)) {}
    HRESULT GetCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = name_ ? 1 : 0;
        return S_OK;
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (!value) return E_POINTER;
        PropVariantInit(value);
        // Only the friendly name is held, matched on both pid and format id.
        if (name_ && key.pid == PKEY_Device_FriendlyName.pid &&
            key.fmtid == PKEY_Device_FriendlyName.fmtid) {
            value->pwszVal = CoTaskCopy(*name_);
            if (!value->pwszVal) return E_OUTOFMEMORY;
            value->vt = VT_LPWSTR;
        }
        // PropVariantInit leaves other keys zeroed, with no string allocated.
        return S_OK;  // a property the store does not hold reads as empty
    }

private:
    bool Implements(REFIID iid) const override { return iid == IID_IPropertyStore; }
    std::optional<std::wstring> name_;
};

class Endpoint : public ComObject<IMMDevice> {
public:
    explicit Endpoint(AudioEndpointInfo info) : info_(std::move(info)) {}
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IAudioClient) return E_NOINTERFACE;
        // The endpoint's stored information is passed on, and AudioClient_Create checks it against
        // the live list.
        return AudioClient_Create(info_, reinterpret_cast<IAudioClient**>(object));
    }
    HRESULT OpenPropertyStore(DWORD, IPropertyStore** store) override {
        if (!store) return E_POINTER;
        *store = new PropertyStore(info_.name);
        return S_OK;
    }
    HRESULT GetId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = CoTaskCopy(info_.id);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetState(DWORD* state) override {
        if (!state) return E_POINTER;
        // The state is read live, so an endpoint gone from the list reports
        // DEVICE_STATE_NOTPRESENT instead of the state it had when it was enumerated.
        const auto now = AudioEngine_FindEndpoint(info_.id);
        *state = now ? now->state : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

private:
    bool Implements(REFIID iid) const override { return iid == IID_IMMDevice; }
    AudioEndpointInfo info_;
};

class Collection : public ComObject<IMMDeviceCollection> {
public:
    // A snapshot taken at enumeration; later changes to the machine do not change its count or
    // items.
    explicit Collection(std::vector<AudioEndpointInfo> list) : list_(std::move(list)) {}
    HRESULT GetCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<UINT>(list_.size());
        return S_OK;
    }
    HRESULT Item(UINT index, IMMDevice** device) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (index >= list_.size()) return E_INVALIDARG;
        *device = new Endpoint(list_[index]);
        return S_OK;
    }

private:
    bool Implements(REFIID iid) const override { return iid == IID_IMMDeviceCollection; }
    std::vector<AudioEndpointInfo> list_;
};

class Enumerator : public ComObject<IMMDeviceEnumerator> {
public:
    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                               IMMDeviceCollection** devices) override {
        if (!devices) return E_POINTER;
        *devices = nullptr;
        // A zero stateMask passes this check but matches no endpoint, so the call returns an empty
        // collection.
        if (flow > eAll || (stateMask & ~DEVICE_STATEMASK_ALL) != 0) return E_INVALIDARG;
        std::vector<AudioEndpointInfo> kept;
        for (const AudioEndpointInfo& info : AudioEngine_Endpoints()) {
            if ((flow == eAll || info.flow == flow) && (info.state & stateMask)) {
                kept.push_back(info);
            }
        }
        *devices = new Collection(std::move(kept));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** device) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        for (const AudioEndpointInfo& info : AudioEngine_Endpoints()) {
            // The first active endpoint of the flow in list order, so listed endpoints come before
            // devices; the role is not used.
            if (info.flow == flow && info.state == DEVICE_STATE_ACTIVE) {
                *device = new Endpoint(info);
                return S_OK;
            }
        }
        return E_NOTFOUND;
    }
    HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
        if (!device || !id) return E_POINTER;
        *device = nullptr;
        const auto info = AudioEngine_FindEndpoint(id);
        if (!info) return E_NOTFOUND;
        *device = new Endpoint(*info);
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        if (!client) return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        // Each registered client holds a reference until it is unregistered or the enumerator is
        // destroyed.
        client->AddRef();
        clients_.push_back(client);
        return S_OK;
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the first matching registration is removed, so a client registered twice needs two
        // unregisters.
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (*it == client) {
                clients_.erase(it);
                client->Release();
                return S_OK;
            }
        }
        return E_NOTFOUND;
    }
    ~Enumerator() override {
        for (IMMNotificationClient* client : clients_) client->Release();
    }

private:
    bool Implements(REFIID iid) const override { return iid == IID_IMMDeviceEnumerator; }
    std::mutex lock_;
    std::vector<IMMNotificationClient*> clients_;
};

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The calling thread must have initialized COM first.
    if (Com_ThreadInitCount() <= 0) return CO_E_NOTINITIALIZED;
    if (clsid != CLSID_MMDeviceEnumerator || !(context & CLSCTX_INPROC_SERVER)) {
        return REGDB_E_CLASSNOTREG;
    }
    if (outer) return E_INVALIDARG;  // aggregation is not offered
    Enumerator* enumerator = new Enumerator();
    // QueryInterface runs before Release, so the caller's reference is taken before the reference
    // the enumerator was made with is dropped.
    const HRESULT hr = enumerator->QueryInterface(iid, object);
    enumerator->Release();
    return hr;
}

// A zero size allocates one byte, so a successful call returns a non-null pointer.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof *value); }

HRESULT PropVariantClear(PROPVARIANT* value) {
    if (!value) return S_OK;
    // Only a VT_LPWSTR value owns memory here; every variant is zeroed afterwards, so clearing
    // twice frees nothing twice.
    if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
    PropVariantInit(value);
    return S_OK;
}
