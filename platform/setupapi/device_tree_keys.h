// The keys of a machine.json device that place it in the device tree (sim/README.md lists them).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace sim {
struct DeviceConfig;
}

inline constexpr const wchar_t kDefaultRootHub[] = L"USB\\ROOT_HUB30";

struct DeviceTreeKeys {
    std::wstring rootHub = kDefaultRootHub;  // root_hub: the root hub's id without its instance
    std::vector<uint32_t> hubs;              // hub: the ports of the external hubs, root first
    bool composite = true;                   // composite: an audio function below a USB device
    uint32_t audioInterface = 0;             // audio_interface: the function's interface number
    std::optional<std::wstring> friendlyName;  // friendly_name; null or "": none
    ULONG problem = 0;                       // problem: the audio function's problem number
};

// Throws sim::MachineError naming the key at fault.
DeviceTreeKeys ReadDeviceTreeKeys(const sim::DeviceConfig& device, size_t index);
