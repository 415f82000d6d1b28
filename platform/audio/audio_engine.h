// The machine's audio endpoints and the counts of their streams (platform-internal; tests read
// the counts to see what a client did to a device's capture stream).
//
// Each USB device of the machine whose audio function has no problem offers a capture endpoint
// "Microphone (<friendly name>)" and a render endpoint "Speakers (<friendly name>)" (just
// "Microphone" / "Speakers" when the function has no friendly name); they are active while the
// device is on the bus and unplugged otherwise. The machine key "audio_endpoints" adds endpoints
// of the machine's own, listed before the USB ones:
//   [{"name": "Microphone (Onboard Audio)", "flow": "capture", "state": "active"}, ...]
// ("flow" capture or render, "state" active, disabled, notpresent or unplugged; a missing "name"
// gives an endpoint without a friendly name).
// A capture stream delivers one packet per 10 ms of the machine clock while it runs; byte k of
// the stream is k % 251 + 1. A device with the key "capture_silent" true marks its packets
// silent. A device that leaves the bus invalidates its endpoint's clients.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/mmdeviceapi.h"

struct AudioEndpointInfo {
    std::wstring id;
    std::optional<std::wstring> name;
    EDataFlow flow = eCapture;
    DWORD state = DEVICE_STATE_ACTIVE;
    int deviceIndex = -1;  // the machine device, -1 for the machine's own endpoints
    bool silent = false;
};

// Every endpoint of the machine as it is now; empty when the machine cannot be read.
std::vector<AudioEndpointInfo> AudioEngine_Endpoints();
// The id of a machine device's endpoint of the flow.
std::wstring AudioEngine_DeviceEndpointId(size_t device, EDataFlow flow);

struct AudioStreamCounts {
    uint64_t clients = 0;  // audio clients activated
    uint64_t starts = 0;   // successful Start calls
    uint64_t stops = 0;    // Stop calls that stopped a running stream
    uint64_t packets = 0;  // packets handed out by GetBuffer
    int running = 0;       // streams running now
    int alive = 0;         // audio clients not yet released
};
// What this process's clients did on the endpoint so far.
AudioStreamCounts AudioEngine_Counts(const std::wstring& endpointId);
