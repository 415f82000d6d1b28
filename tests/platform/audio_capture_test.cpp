// The audio endpoints of the machine and a capture stream on a chip's endpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/audio_engine.h"
#include "platform/audio/audioclient.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/ole/objbase.h"
#include "platform/device_tree_fixture.h"
#include "sim/clock.h"

namespace {

using treetest::Device;

// COM on the test thread, and a machine whose clock runs at 1/20 of real time.
class AudioCaptureTest : public treetest::MachineFixture {
protected:
    // COM is started in the multithreaded apartment on the test thread, because the enumerator is
    // created through CoCreateInstance.
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override {
        CoUninitialize();
        // The clock scale is process-wide and MakeAudioMachine changes it, so the value saved when
        // the fixture was built is put back here.
        sim::ClockSetTimeScale(savedScale_);
    }

    void MakeAudioMachine(std::initializer_list<nlohmann::json> devices,
                          const nlohmann::json& ownEndpoints = nlohmann::json::array()) {
        MakeMachine(devices);
        // The machine config and the process clock both get 0.05, so the simulated devices and the
        // test's waits run at the same 1/20 of real time; audio_endpoints holds the machine's own
        // endpoints, which are listed ahead of those of devices.
        Machine().UpdateConfig([&](sim::MachineConfig& config) {
            config.timeScale = 0.05;
            config.extra["audio_endpoints"] = ownEndpoints;
        });
        sim::ClockSetTimeScale(0.05);
    }

    // This is read when the fixture is constructed, before any MakeAudioMachine call, so it holds
    // the scale to restore.
    const double savedScale_ = sim::ClockTimeScale();

    IMMDeviceEnumerator* Enumerator() {
        IMMDeviceEnumerator* enumerator = nullptr;
        // A failed creation is recorded without stopping the test, and the caller then gets a null
        // enumerator.
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMMDeviceEnumerator,
                                   reinterpret_cast<void**>(&enumerator)),
                  S_OK);
        return enumerator;
    }

    // "name|state" of every endpoint the enumerator lists.
    std::vector<std::wstring> List(EDataFlow flow, DWORD mask) {
        std::vector<std::wstring> names;
        IMMDeviceEnumerator* enumerator = Enumerator();
        IMMDeviceCollection* collection = nullptr;
        EXPECT_EQ(enumerator->EnumAudioEndpoints(flow, mask, &collection), S_OK);
        UINT count = 0;
        collection->GetCount(&count);
        for (UINT i = 0; i < count; ++i) {
            IMMDevice* device = nullptr;
            IPropertyStore* store = nullptr;
            PROPVARIANT value;
            DWORD state = 0;
            EXPECT_EQ(collection->Item(i, &device), S_OK);
            device->GetState(&state);
            device->OpenPropertyStore(STGM_READ, &store);
            store->GetValue(PKEY_Device_FriendlyName, &value);
            names.push_back((value.vt == VT_LPWSTR ? value.pwszVal : L"<none>") +
                            std::wstring(L"|") + std::to_wstring(state));
            // PropVariantClear frees the string the store allocated, and each store and device is
            // released before the next item is fetched.
            PropVariantClear(&value);
            store->Release();
            device->Release();
        }
        collection->Release();
        enumerator->Release();
        return names;
    }

    // An initialised, event-driven shared capture client on a device's endpoint.
    IAudioClient* OpenCapture(size_t device, HANDLE event) {
        IMMDeviceEnumerator* enumerator = Enumerator();
        IMMDevice* endpoint = nullptr;
        // The engine supplies the endpoint id from the device index and the flow, so the test
        // needs no knowledge of how ids are built.
        EXPECT_EQ(enumerator->GetDevice(AudioEngine_DeviceEndpointId(device, eCapture).c_str(),
                                        &endpoint),
                  S_OK);
        enumerator->Release();
        IAudioClient* client = nullptr;
        EXPECT_EQ(endpoint->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr,
                                     reinterpret_cast<void**>(&client)),
                  S_OK);
        endpoint->Release();
        WAVEFORMATEX* format = nullptr;
        EXPECT_EQ(client->GetMixFormat(&format), S_OK);
        // 200000 is the buffer duration in 100 ns units, which is 20 ms. The stream is shared and
        // event-driven, and it is given the mix format, the one format RefusesWhatAStreamCannotDo
        // shows it accepts.
        EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                     AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 200000, 0, format,
                                     nullptr),
                  S_OK);
        // The format block comes from the COM task allocator and is freed once Initialize has used
        // it.
        CoTaskMemFree(format);
        EXPECT_EQ(client->SetEventHandle(event), S_OK);
        return client;
    }
};

TEST_F(AudioCaptureTest, ListsOwnEndpointsFirstThenEachDevicesByStateMask) {
    nlohmann::json unplugged = Device("7A4C", "0001", "KA2", 2);
    unplugged["plugged"] = false;
    nlohmann::json nameless = Device("7A4C", "0001", "KA3", 3);
    nameless["friendly_name"] = "";
    nlohmann::json broken = Device("7A4C", "0001", "KA4", 4);
    broken["problem"] = 28;
    // The machine's own capture endpoints come first, then one per device. The unplugged device is
    // listed with state 8, the nameless one as "Microphone", and the device with a problem appears
    // in neither capture list queried below.
    MakeAudioMachine({Device("7A4C", "0001", "KA1", 1), unplugged, nameless, broken},
                     {{{"name", "Microphone Array (Onboard Audio)"}, {"flow", "capture"}},
                      {{"name", "Line In"}, {"flow", "capture"}, {"state", "disabled"}},
                      {{"name", "Headphones"}, {"flow", "render"}}});

    const std::vector<std::wstring> activeOrUnplugged = {
        L"Microphone Array (Onboard Audio)|1", L"Microphone (USB Audio Codec)|1",
        L"Microphone (USB Audio Codec)|8", L"Microphone|1"};
    EXPECT_EQ(List(eCapture, DEVICE_STATE_ACTIVE | DEVICE_STATE_UNPLUGGED), activeOrUnplugged);
    // The disabled own endpoint shows up only under the DISABLED mask, and the render endpoint
    // only when the render flow is asked for.
    EXPECT_EQ(List(eCapture, DEVICE_STATE_DISABLED), std::vector<std::wstring>{L"Line In|2"});
    EXPECT_EQ(List(eRender, DEVICE_STATE_ACTIVE).front(), L"Headphones|1");
}

TEST_F(AudioCaptureTest, CaptureStreamHandsOutPacketsOfTheStreamWhileRunning) {
    MakeAudioMachine({Device("7A4C", "0001", "KA1", 1)});
    const std::wstring id = AudioEngine_DeviceEndpointId(0, eCapture);
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    IAudioClient* client = OpenCapture(0, ready);
    UINT32 frames = 0;
    ASSERT_EQ(client->GetBufferSize(&frames), S_OK);
    // 48000 frames per second × 0.02 s = 960 frames, the 200000 × 100 ns requested in OpenCapture.
    EXPECT_EQ(frames, 960u);  // 20 ms at 48 kHz
    IAudioCaptureClient* capture = nullptr;
    ASSERT_EQ(client->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(&capture)),
              S_OK);

    BYTE* data = nullptr;
    DWORD flags = 0;
    // Before Start no packet is waiting, so GetBuffer reports an empty buffer instead of an error.
    EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr),
              AUDCLNT_S_BUFFER_EMPTY);
    ASSERT_EQ(client->Start(), S_OK);
    // A second Start while running is refused and is not counted; counts.starts stays 1 below.
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_STOPPED);
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    UINT64 position = 99;
    ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, &position, nullptr), S_OK);
    // A packet is 480 frames, half the buffer, which is 10 ms at 48 kHz.
    ASSERT_EQ(frames, 480u);
    // Byte k of the stream is k % 251 + 1, from wherever the packet starts.
    const uint64_t first = position * 8;
    for (UINT32 i = 0; i < frames * 8; ++i) {
        ASSERT_EQ(data[i], static_cast<BYTE>((first + i) % 251 + 1)) << i;
    }
    // A second GetBuffer before the first packet is released is out of order.
    EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr),
              AUDCLNT_E_OUT_OF_ORDER);
    // ReleaseBuffer must name the whole packet: 7 frames is refused and 480 is accepted.
    EXPECT_EQ(capture->ReleaseBuffer(7), AUDCLNT_E_INVALID_SIZE);
    EXPECT_EQ(capture->ReleaseBuffer(480), S_OK);
    EXPECT_EQ(client->Stop(), S_OK);
    // Stopping a stream that is already stopped returns S_FALSE instead of an error.
    EXPECT_EQ(client->Stop(), S_FALSE);

    // The engine keeps counters per endpoint id; they show one start, one stop, at least one
    // packet, and nothing running.
    AudioStreamCounts counts = AudioEngine_Counts(id);
    EXPECT_EQ(counts.starts, 1u);
    EXPECT_EQ(counts.stops, 1u);
    EXPECT_GE(counts.packets, 1u);
    EXPECT_EQ(counts.running, 0);
    capture->Release();
    client->Release();
    // alive reaches 0 only after both the capture service and the client have been released.
    EXPECT_EQ(AudioEngine_Counts(id).alive, 0);
    CloseHandle(ready);
}

TEST_F(AudioCaptureTest, RefusesWhatAStreamCannotDo) {
    MakeAudioMachine({Device("7A4C", "0001", "KA1", 1)});
    IMMDeviceEnumerator* enumerator = nullptr;
    // Dropping COM first shows that creating the enumerator needs COM on the calling thread; COM
    // is started again so that TearDown's CoUninitialize still has a call to pair with.
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator)),
              CO_E_NOTINITIALIZED);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    enumerator = Enumerator();
    IMMDevice* endpoint = nullptr;
    ASSERT_EQ(enumerator->GetDevice(AudioEngine_DeviceEndpointId(0, eCapture).c_str(), &endpoint),
              S_OK);
    IAudioClient* client = nullptr;
    ASSERT_EQ(endpoint->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr,
                                 reinterpret_cast<void**>(&client)),
              S_OK);
    WAVEFORMATEX* format = nullptr;
    ASSERT_EQ(client->GetMixFormat(&format), S_OK);
    // Start before Initialize is refused.
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_INITIALIZED);
    WAVEFORMATEX other = *format;
    // Changing only the sample rate of the mix format is enough for Initialize to refuse it.
    other.nSamplesPerSec = 44100;
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200000, 0, &other, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                 200000, 0, format, nullptr),
              S_OK);
    // A client can be initialised once; a repeat is refused even with identical arguments.
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                 200000, 0, format, nullptr),
              AUDCLNT_E_ALREADY_INITIALIZED);
    // An event-callback client cannot start until SetEventHandle has given it a handle.
    EXPECT_EQ(client->Start(), AUDCLNT_E_EVENTHANDLE_NOT_SET);
    CoTaskMemFree(format);
    client->Release();
    endpoint->Release();
    enumerator->Release();
}

TEST_F(AudioCaptureTest, DeviceThatLeavesTheBusInvalidatesItsClients) {
    MakeAudioMachine({Device("7A4C", "0001", "KA1", 1)});
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    IAudioClient* client = OpenCapture(0, ready);
    IAudioCaptureClient* capture = nullptr;
    ASSERT_EQ(client->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(&capture)),
              S_OK);
    ASSERT_EQ(client->Start(), S_OK);
    // Device 0 is unplugged on the machine while its stream is running.
    Machine().SetPlugged(0, false);
    Sleep(20);  // longer than the client trusts a presence it has seen

    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr),
              AUDCLNT_E_DEVICE_INVALIDATED);
    // Stop still succeeds on an invalidated stream, while GetBuffer and a new Start report the
    // device invalidated.
    EXPECT_EQ(client->Stop(), S_OK);
    EXPECT_EQ(client->Start(), AUDCLNT_E_DEVICE_INVALIDATED);
    capture->Release();
    client->Release();

    // The endpoint stays listed, unplugged, and gives no new client.
    IMMDeviceEnumerator* enumerator = Enumerator();
    IMMDevice* endpoint = nullptr;
    ASSERT_EQ(enumerator->GetDevice(AudioEngine_DeviceEndpointId(0, eCapture).c_str(), &endpoint),
              S_OK);
    DWORD state = 0;
    endpoint->GetState(&state);
    // After the unplug, the same id still finds the endpoint; it reports UNPLUGGED, and Activate
    // refuses to make a client.
    EXPECT_EQ(state, static_cast<DWORD>(DEVICE_STATE_UNPLUGGED));
    EXPECT_EQ(endpoint->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr,
                                 reinterpret_cast<void**>(&client)),
              AUDCLNT_E_DEVICE_INVALIDATED);
    endpoint->Release();
    enumerator->Release();
    CloseHandle(ready);
}

}  // namespace
