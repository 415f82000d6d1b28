// Where a device sits on the machine's USB bus: its root hub, the external hubs on the way and
// its port on the last of them, and the location path Windows gives that place. Two plugged
// devices cannot share a port, and a device's location is the path of its port: a machine that
// says otherwise is damaged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct DeviceConfig;
struct MachineConfig;

inline constexpr const char kDefaultRootHubId[] = "USB\\ROOT_HUB30";
// USB's seven tiers: the root hub, at most five external hubs, the device.
inline constexpr size_t kMaxExternalHubs = 5;

struct DevicePlace {
    std::string rootHub = kDefaultRootHubId;  // root_hub: ENUMERATOR\ID of the root hub
    std::vector<uint32_t> hubs;               // hub: the external hubs' ports, root port first
    uint32_t port = 1;                        // the port on the last hub
};

// The device keys root_hub and hub with its port; throws MachineError naming where and the key.
DevicePlace ParseDevicePlace(const DeviceConfig& device, const std::string& where);
// The location path of the device's USB node, the one its place gives
// ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)"); a `location` that says otherwise is refused.
// Root hubs take host controllers in the order the devices first name them.
std::string DeviceLocationPath(const MachineConfig& config, size_t device);
struct PlaceTaken {
    size_t device;    // the other device
    std::string why;  // "port", or "hub": a hub in front of it sits on the port
};
// The other device that takes device's place: a plugged one on its port, or any one with a hub on
// its port.
std::optional<PlaceTaken> DeviceInPlaceOf(const MachineConfig& config, size_t device);
// Throws MachineError ("devices[2].port: ...") when two plugged devices share a port of one hub, or
// a plugged device sits on a port that holds a hub, or a device's location is not its port's path.
// More than five hubs in a chain, or a hub port 0, is named as devices[2].hub.
void CheckDevicePlaces(const MachineConfig& config);

}  // namespace sim
