// The audio client and its capture service over the machine's audio endpoints. A running capture
// stream makes one packet per device period of the machine clock; the packets wait in the
// client's buffer until the caller takes them, and a buffer that overflows drops the oldest
// sound and marks the next packet as a discontinuity.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/audio_objects.h"
#include "platform/kernel/sync.h"
#include "sim/clock.h"

namespace {

const DWORD kRate = 48000;
const WORD kChannels = 2;
const WORD kBits = 32;
// One frame is 2 channels of 4 bytes, so 8 bytes; one period is 48000 * 10 / 1000 = 480 frames, so
// a packet is 3840 bytes; kPeriod is the same 10 ms in 100-ns units, 100000.
const UINT32 kFrameBytes = kChannels * kBits / 8;
const uint64_t kPeriodMs = 10;
const UINT32 kPeriodFrames = kRate * kPeriodMs / 1000;
const REFERENCE_TIME kPeriod = kPeriodMs * 10000;
// The engine never looks at its streams more often than this, in wall time, so a machine whose
// clock runs very fast does not spin the host.
const auto kMinWallWait = std::chrono::microseconds(200);
// How long a seen presence of the device stays good, on the machine clock.
const uint64_t kPresenceRecheckMs = kPeriodMs;

std::mutex g_countsLock;
// Counters per endpoint id, kept after every client of the endpoint is gone so AudioEngine_Counts
// can still report them.
std::map<std::wstring, AudioStreamCounts> g_counts;

template <class Change>
void Count(const std::wstring& id, Change change) {
    std::lock_guard<std::mutex> guard(g_countsLock);
    // operator[] adds a value-initialized entry the first time an id is counted.
    change(g_counts[id]);
}

WAVEFORMATEXTENSIBLE MixFormat() {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = kChannels;
    format.Format.nSamplesPerSec = kRate;
    format.Format.nAvgBytesPerSec = kRate * kFrameBytes;
    format.Format.nBlockAlign = kFrameBytes;
    format.Format.wBitsPerSample = kBits;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.wValidBitsPerSample = kBits;
    format.dwChannelMask = 0x3;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return format;
}

// Only these five fields are compared, so a plain WAVEFORMATEX, or an extensible one with another
// channel mask or subformat, still matches.
bool IsMixFormat(const WAVEFORMATEX& format) {
    const WAVEFORMATEX mix = MixFormat().Format;
    return format.wFormatTag == mix.wFormatTag && format.nChannels == mix.nChannels &&
           format.nSamplesPerSec == mix.nSamplesPerSec && format.nBlockAlign == mix.nBlockAlign &&
           format.wBitsPerSample == mix.wBitsPerSample;
}

// The state of one client's stream, shared by the client, its capture service and the engine
// thread that signals the caller's event.
struct Stream {
    explicit Stream(AudioEndpointInfo info) : endpoint(std::move(info)) {}

    const AudioEndpointInfo endpoint;
    std::mutex lock;
    std::condition_variable wake;
    bool initialized = false;
    // Set once by Initialize from AUDCLNT_STREAMFLAGS_EVENTCALLBACK; Start then requires event to
    // be set.
    bool eventMode = false;
    bool running = false;
    // Sticky: once Present finds the device gone, every call that checks presence fails with
    // AUDCLNT_E_DEVICE_INVALIDATED, even if the device returns.
    bool invalidated = false;
    HANDLE event = nullptr;
    UINT32 bufferFrames = 0;
    // Packets made since the stream's first start, and those not yet taken.
    uint64_t produced = 0;
    uint64_t runStartMs = 0;
    // produced at the moment of the latest Start; Refresh counts new packets from this baseline,
    // so time spent stopped makes none.
    uint64_t producedAtRunStart = 0;
    uint64_t pending = 0;
    bool discontinuity = false;
    uint64_t positionFrames = 0;  // the first frame of the oldest packet waiting
    // True between a GetBuffer that handed out a packet and its ReleaseBuffer.
    bool packetOut = false;
    std::vector<BYTE> packet;
    uint64_t presenceSeenMs = 0;
    bool presenceSeen = false;
    std::thread engine;

    // Under lock: whether the endpoint is still there; a device that has left invalidates the
    // stream for good.
    bool Present() {
        if (invalidated) return false;
        if (endpoint.deviceIndex < 0) return true;
        const uint64_t now = sim::ClockNowMs();
        // Presence is cached for one period of machine time: seen at 1000 ms, a check at 1009 ms
        // trusts the cache and one at 1010 ms asks the engine again.
        if (presenceSeen && now - presenceSeenMs < kPresenceRecheckMs) return true;
        if (!AudioEngine_DevicePresent(static_cast<size_t>(endpoint.deviceIndex))) {
            invalidated = true;
            return false;
        }
        presenceSeen = true;
        presenceSeenMs = now;
        return true;
    }

    // Under lock: adds the packets the machine clock says have been made while running.
    void Refresh() {
        if (!running) return;
        // With runStartMs 1000, producedAtRunStart 0 and the clock at 1035, due is 3; a partly
        // elapsed period makes no packet.
        const uint64_t due = producedAtRunStart + (sim::ClockNowMs() - runStartMs) / kPeriodMs;
        if (due <= produced) return;
        pending += due - produced;
        produced = due;
        // The buffer holds at least one packet. At the minimum 960 frames, capacity is 2, so with
        // 3 pending, positionFrames moves past 480 frames, pending drops to 2 and the next packet
        // is flagged as a discontinuity.
        const uint64_t capacity = std::max<UINT32>(bufferFrames / kPeriodFrames, 1);
        if (pending > capacity) {
            positionFrames += (pending - capacity) * kPeriodFrames;
            pending = capacity;
            discontinuity = true;
        }
    }

    void FillPacket() {
        packet.resize(static_cast<size_t>(kPeriodFrames) * kFrameBytes);
        const uint64_t first = positionFrames * kFrameBytes;
        for (size_t i = 0; i < packet.size(); ++i) {
            // Each byte is derived from its absolute byte offset in the stream, so the content
            // carries on across packets, and each value is between 1 and 251, never zero.
            packet[i] = static_cast<BYTE>((first + i) % 251 + 1);
        }
    }
};

// Signals the caller's event once per device period while packets wait.
void RunEngine(std::shared_ptr<Stream> stream) {
    // One device period of machine time, converted to wall time, with kMinWallWait as the floor.
    const auto period = std::max<std::chrono::nanoseconds>(
        std::chrono::nanoseconds(sim::ClockWallNsFor(kPeriodMs)), kMinWallWait);
    std::unique_lock<std::mutex> guard(stream->lock);
    while (stream->running) {
        // The wait ends after one period or when Stop notifies; an early or spurious wake only
        // runs one extra check.
        stream->wake.wait_for(guard, period);
        if (!stream->running) break;
        if (!stream->Present()) continue;
        stream->Refresh();
        const HANDLE event = stream->pending > 0 && stream->eventMode ? stream->event : nullptr;
        if (event) {
            // The lock is dropped around SetEvent, so a caller woken by the event can take it in
            // GetBuffer without waiting on this thread.
            guard.unlock();
            SetEvent(event);
            guard.lock();
        }
    }
}

class CaptureClient : public ComObject<IAudioCaptureClient> {
public:
    CaptureClient(IAudioClient* owner, std::shared_ptr<Stream> stream)
        : owner_(owner), stream_(std::move(stream)) {
        // The capture service keeps its audio client alive until the service itself is released.
        owner_->AddRef();
    }
    ~CaptureClient() override { owner_->Release(); }

    HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                      UINT64* qpcPosition) override {
        if (!data || !frames || !flags) return E_POINTER;
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        Stream& s = *stream_;
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // A second GetBuffer before ReleaseBuffer fails; the outputs are already zeroed.
        if (s.packetOut) return AUDCLNT_E_OUT_OF_ORDER;
        s.Refresh();
        // An empty buffer is a success code that leaves data null and frames 0.
        if (s.pending == 0) return AUDCLNT_S_BUFFER_EMPTY;
        s.FillPacket();
        s.packetOut = true;
        *data = s.packet.data();
        *frames = kPeriodFrames;
        if (s.discontinuity) *flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
        if (s.endpoint.silent) *flags |= AUDCLNT_BUFFERFLAGS_SILENT;
        if (devicePosition) *devicePosition = s.positionFrames;
        // The machine clock in milliseconds, given in 100-ns units.
        if (qpcPosition) *qpcPosition = sim::ClockNowMs() * 10000;
        Count(s.endpoint.id, [](AudioStreamCounts& c) { ++c.packets; });
        return S_OK;
    }

    HRESULT ReleaseBuffer(UINT32 frames) override {
        Stream& s = *stream_;
        std::lock_guard<std::mutex> guard(s.lock);
        // Releasing nothing with no packet out is allowed; any other count is out of order.
        if (!s.packetOut) return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        if (frames != 0 && frames != kPeriodFrames) return AUDCLNT_E_INVALID_SIZE;
        s.packetOut = false;
        // positionFrames is unchanged, so the next GetBuffer fills the same bytes again.
        if (frames == 0) return S_OK;  // the packet stays for the next GetBuffer
        // Taking a whole packet advances the stream by 480 frames and clears the discontinuity
        // that the packet reported.
        s.pending -= 1;
        s.positionFrames += frames;
        s.discontinuity = false;
        return S_OK;
    }

    HRESULT GetNextPacketSize(UINT32* frames) override {
        if (!frames) return E_POINTER;
        Stream& s = *stream_;
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
        s.Refresh();
        *frames = s.pending > 0 ? kPeriodFrames : 0;
        return S_OK;
    }

private:
    bool Implements(REFIID iid) const override { return iid == IID_IAudioCaptureClient; }
    IAudioClient* owner_;
    std::shared_ptr<Stream> stream_;
};

class AudioClient : public ComObject<IAudioClient> {
public:
    explicit AudioClient(const AudioEndpointInfo& endpoint)
        : stream_(std::make_shared<Stream>(endpoint)) {
        // clients counts every client ever made for the endpoint, alive only those not yet
        // destroyed.
        Count(endpoint.id, [](AudioStreamCounts& c) { ++c.clients, ++c.alive; });
    }
    ~AudioClient() override {
        // Stops and joins the engine thread before the alive count drops.
        Stop();
        Count(stream_->endpoint.id, [](AudioStreamCounts& c) { --c.alive; });
    }

    HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags,
                       REFERENCE_TIME bufferDuration, REFERENCE_TIME, const WAVEFORMATEX* format,
                       LPCGUID) override {
        if (!format) return E_POINTER;
        Stream& s = *stream_;
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
        if (!s.Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if ((streamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) && s.endpoint.flow == eCapture) {
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        if (shareMode != AUDCLNT_SHAREMODE_SHARED || !IsMixFormat(*format)) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        // A requested 20 ms, 200000 in 100-ns units, gives 200000 * 48000 / 10000000 = 960 frames;
        // a negative duration counts as 0.
        const uint64_t frames = static_cast<uint64_t>(std::max<REFERENCE_TIME>(bufferDuration, 0)) *
                                kRate / 10000000u;
        // The buffer is never smaller than two packets, 960 frames.
        s.bufferFrames = static_cast<UINT32>(std::max<uint64_t>(frames, 2 * kPeriodFrames));
        s.eventMode = (streamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
        s.initialized = true;
        return S_OK;
    }

    HRESULT GetBufferSize(UINT32* frames) override {
        if (!frames) return E_POINTER;
        std::lock_guard<std::mutex> guard(stream_->lock);
        if (!stream_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
        *frames = stream_->bufferFrames;
        return S_OK;
    }

    HRESULT GetStreamLatency(REFERENCE_TIME* latency) override {
        if (!latency) return E_POINTER;
        *latency = kPeriod;
        return S_OK;
    }

    HRESULT GetCurrentPadding(UINT32* frames) override {
        if (!frames) return E_POINTER;
        Stream& s = *stream_;
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.initialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (!s.Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
        s.Refresh();
        *frames = static_cast<UINT32>(s.pending * kPeriodFrames);
        return S_OK;
    }

    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        if (!format) return E_POINTER;
        *format = nullptr;
        {
            std::lock_guard<std::mutex> guard(stream_->lock);
            if (!stream_->Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // The caller frees the result with CoTaskMemFree; *format points at the Format member,
        // which is the start of the allocation.
        auto* copy =
            static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
        if (!copy) return E_OUTOFMEMORY;
        *copy = MixFormat();
        *format = &copy->Format;
        return S_OK;
    }

    HRESULT GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minPeriod) override {
        if (defaultPeriod) *defaultPeriod = kPeriod;
        // kPeriod / 3 truncates to 33333.
        if (minPeriod) *minPeriod = kPeriod / 3;
        return S_OK;
    }

    HRESULT Start() override {
        Stream& s = *stream_;
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.initialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (s.running) return AUDCLNT_E_NOT_STOPPED;
        if (s.eventMode && !s.event) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
        if (!s.Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
        s.running = true;
        s.runStartMs = sim::ClockNowMs();
        // Packets made before this start stay counted, and the run's clock starts now.
        s.producedAtRunStart = s.produced;
        // The thread owns its own reference to the stream.
        s.engine = std::thread(RunEngine, stream_);
        Count(s.endpoint.id, [](AudioStreamCounts& c) { ++c.starts, ++c.running; });
        return S_OK;
    }

    HRESULT Stop() override {
        Stream& s = *stream_;
        std::thread engine;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (!s.running) return S_FALSE;
            // Refresh runs before running is cleared so that the packets made up to the stop are
            // still counted.
            s.Refresh();
            s.running = false;
            // The thread is taken out under the lock but joined only after the lock is released,
            // because RunEngine must take the lock to see running false; joining while holding it
            // would deadlock.
            engine.swap(s.engine);
        }
        s.wake.notify_all();
        if (engine.joinable()) engine.join();
        Count(s.endpoint.id, [](AudioStreamCounts& c) { ++c.stops, --c.running; });
        return S_OK;
    }

    HRESULT Reset() override {
        Stream& s = *stream_;
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.initialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (s.running) return AUDCLNT_E_NOT_STOPPED;
        // Packets that were never taken are dropped, but the position moves past them: 2 pending
        // advance it by 960 frames.
        s.positionFrames += s.pending * kPeriodFrames;
        s.pending = 0;
        return S_OK;
    }

    HRESULT SetEventHandle(HANDLE event) override {
        if (!event) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(stream_->lock);
        if (!stream_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (!stream_->eventMode) return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        stream_->event = event;
        return S_OK;
    }

    HRESULT GetService(REFIID iid, void** service) override {
        if (!service) return E_POINTER;
        *service = nullptr;
        {
            std::lock_guard<std::mutex> guard(stream_->lock);
            if (!stream_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
        }
        // An unknown interface gives E_NOINTERFACE before the endpoint's flow is checked, so a
        // render endpoint answers AUDCLNT_E_WRONG_ENDPOINT_TYPE only for IID_IAudioCaptureClient.
        if (iid != IID_IAudioCaptureClient) return E_NOINTERFACE;
        if (stream_->endpoint.flow != eCapture) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        *service = static_cast<IAudioCaptureClient*>(new CaptureClient(this, stream_));
        return S_OK;
    }

private:
    bool Implements(REFIID iid) const override { return iid == IID_IAudioClient; }
    std::shared_ptr<Stream> stream_;
};

}  // namespace

HRESULT AudioClient_Create(const AudioEndpointInfo& endpoint, IAudioClient** client) {
    *client = nullptr;
    const auto current = AudioEngine_FindEndpoint(endpoint.id);
    // The endpoint is looked up again, so a caller's stale copy cannot open a device that is no
    // longer active, and the client gets the current information.
    if (!current || current->state != DEVICE_STATE_ACTIVE) return AUDCLNT_E_DEVICE_INVALIDATED;
    *client = new AudioClient(*current);
    return S_OK;
}

AudioStreamCounts AudioEngine_Counts(const std::wstring& endpointId) {
    std::lock_guard<std::mutex> guard(g_countsLock);
    const auto found = g_counts.find(endpointId);
    // An id never counted reads as a value-initialized AudioStreamCounts.
    return found == g_counts.end() ? AudioStreamCounts{} : found->second;
}
