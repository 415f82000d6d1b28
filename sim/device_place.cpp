/*
 * Works out where each configured device sits on the USB bus and checks the devices against one
 * another. Places parses every device's root hub, hub chain and port once, and builds a
 * case-insensitive key for the device's own port and for each port its hubs occupy. It also
 * derives the location path, giving each distinct root hub a controller number in the order
 * devices first name it. Every public function builds a fresh Places from the whole config, so one
 * device's path, clashes and place number depend on all devices, and a wrong location on any
 * device makes each of them throw.
 */
#include "sim/device_place.h"

#include <map>

#include "sim/chip.h"
#include "sim/json_file.h"
#include "sim/machine_config.h"
#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {
namespace {

using nlohmann::json;

// Accepts exactly one backslash with text on both sides: "USB\ROOT_HUB30" passes, while
// "ROOT_HUB30", "\X", "USB\" and "A\B\C" throw. The text is returned with its case kept; PortKey
// lower-cases it later.
std::string RootHubId(const json& value, const std::string& where) {
    const std::string text = JsonText(value, where);
    const size_t slash = text.find('\\');
    if (slash == 0 || slash == std::string::npos || slash + 1 == text.size() ||
        text.find('\\', slash + 1) != std::string::npos) {
        throw MachineError(where + ": expected ENUMERATOR\\ID such as USB\\ROOT_HUB30, not \"" +
                           text + "\"");
    }
    return text;
}

// Each entry must be from 1 to 255. An empty list is accepted and puts the device straight on the
// root hub.
std::vector<uint32_t> HubPorts(const json& value, const std::string& where) {
    if (!value.is_array()) throw MachineError(where + ": expected a list of hub ports");
    std::vector<uint32_t> ports;
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const auto port = JsonUnsigned(value[i], at, 255);
        if (port == 0) throw MachineError(at + ": ports count from 1");
        ports.push_back(static_cast<uint32_t>(port));
    }
    // The chain length is checked only after every entry has been parsed, so a bad port is
    // reported before a chain that is too long.
    if (ports.size() > kMaxExternalHubs) {
        throw MachineError(where + ": " + std::to_string(ports.size()) +
                           " hubs in a chain; USB allows at most " +
                           std::to_string(kMaxExternalHubs) + " below the root hub");
    }
    return ports;
}

// The hub port itself, without regard to the case of the root hub id.
std::string PortKey(const DevicePlace& place) {
    // With root "USB\ROOT_HUB30", hubs [2] and port 1 the key is "usb\root_hub30/2#1". The '#'
    // keeps that key apart from "usb\root_hub30/2/1#..." of a device one hub deeper.
    std::string key = AsciiLower(place.rootHub);
    for (uint32_t port : place.hubs) key += "/" + std::to_string(port);
    return key + "#" + std::to_string(place.port);
}

std::string Where(size_t device) { return "devices[" + std::to_string(device) + "]"; }

// Every device's port and location path, worked out once.
struct Places {
    std::vector<std::string> ports;
    std::vector<std::string> paths;  // the location paths their places give
    std::vector<std::vector<std::string>> hubPorts;  // the ports the device's hubs sit on

    // The first loop collects the distinct root hubs before any path is built, because a path's
    // controller number is the root hub's position in that list.
    explicit Places(const MachineConfig& config) {
        std::vector<DevicePlace> places;
        std::vector<std::string> rootHubs;  // lower case, in the order the devices name them
        for (size_t i = 0; i < config.devices.size(); ++i) {
            places.push_back(ParseDevicePlace(config.devices[i], Where(i)));
            const std::string id = AsciiLower(places.back().rootHub);
            bool known = false;
            for (const auto& hub : rootHubs) known = known || hub == id;
            if (!known) rootHubs.push_back(id);
        }
        for (size_t i = 0; i < places.size(); ++i) {
            ports.push_back(PortKey(places[i]));
            hubPorts.emplace_back();
            for (size_t depth = 0; depth < places[i].hubs.size(); ++depth) {
                // The hub at depth d is described as a place of its own: the first d hub ports,
                // then hubs[d] as its port. For hubs [2,3] this yields the keys "r#2" and "r/2#3".
                DevicePlace hub = places[i];
                hub.hubs.resize(depth);
                hub.port = places[i].hubs[depth];
                hubPorts.back().push_back(PortKey(hub));
            }
            size_t controller = 0;
            while (rootHubs[controller] != AsciiLower(places[i].rootHub)) ++controller;
            // Controller 0 gives "PCI(1400)" and controller 1 gives "PCI(1410)".
            std::string path = "PCIROOT(0)#PCI(14" + std::to_string(controller) + "0)#USBROOT(0)";
            for (uint32_t port : places[i].hubs) path += "#USB(" + std::to_string(port) + ")";
            path += "#USB(" + std::to_string(places[i].port) + ")";
            paths.push_back(path);
            // Running this inside the constructor makes every public function refuse a config in
            // which any device's location differs from its derived path.
            CheckLocation(config.devices[i].location, path, i);
        }
    }

    // A location given by hand is the path its place gives; any other would put the device where
    // its hub and port say it is not (behind another device, on another controller).
    static void CheckLocation(const std::string& location, const std::string& path,
                              size_t device) {
        if (location.empty() || location == path) return;
        throw MachineError(Where(device) + ".location: " + location +
                           " is not where its root_hub, hub and port put it (" + path +
                           "); write that path, or \"\" to have it derived");
    }

    // Why other takes device's place: "port" or "hub" (a hub in front of other sits on the port,
    // plugged or not), or nothing. A location path is the port's, so two on one path share a port.
    const char* Clash(const MachineConfig& config, size_t device, size_t other) const {
        // The hub test comes before the plugged test: a hub in front of other occupies the port
        // whether or not other is plugged. A shared port counts only when other is plugged.
        // Whether device itself is plugged is not considered here.
        if (other == device) return nullptr;
        for (const auto& hubPort : hubPorts[other]) {
            if (hubPort == ports[device]) return "hub";
        }
        if (!config.devices[other].plugged) return nullptr;
        if (ports[device] == ports[other]) return "port";
        return nullptr;
    }
};

}  // namespace

// The key combines the port key with the lower-cased location path, so a move to another port, hub
// or controller changes the number. Shifting right by one keeps the result within 0 to 2^63-1.
int64_t ChipPlaceNumber(const MachineConfig& config, size_t device) {
    const Places places(config);
    const std::string key = places.ports[device] + "|" + AsciiLower(places.paths[device]);
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : key) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return static_cast<int64_t>(hash >> 1);
}

// A missing root_hub or hub key leaves the defaults from DevicePlace: the default root hub and no
// hubs.
DevicePlace ParseDevicePlace(const DeviceConfig& device, const std::string& where) {
    DevicePlace place;
    const json& extra = device.extra;
    if (extra.contains("root_hub")) place.rootHub = RootHubId(extra["root_hub"], where + ".root_hub");
    if (extra.contains("hub")) place.hubs = HubPorts(extra["hub"], where + ".hub");
    place.port = device.port;
    return place;
}

std::string DeviceLocationPath(const MachineConfig& config, size_t device) {
    return Places(config).paths[device];
}

// Returns the lowest-indexed device that clashes. For each device the hub test runs before the
// port test.
std::optional<PlaceTaken> DeviceInPlaceOf(const MachineConfig& config, size_t device) {
    const Places places(config);
    for (size_t other = 0; other < config.devices.size(); ++other) {
        if (const char* why = places.Clash(config, device, other)) return PlaceTaken{other, why};
    }
    return std::nullopt;
}

// Unplugged devices are skipped here as the checked device; they still count as hub holders
// through Clash.
void CheckDevicePlaces(const MachineConfig& config) {
    const Places places(config);
    std::map<std::string, size_t> ports;
    for (size_t device = 0; device < config.devices.size(); ++device) {
        if (!config.devices[device].plugged) continue;
        for (size_t other = 0; other < config.devices.size(); ++other) {
            const char* why = places.Clash(config, device, other);
            // Only "hub" clashes throw here, and other need not be plugged for one. Port sharing
            // is caught by the map below.
            if (why && std::string(why) == "hub") {
                throw MachineError(Where(device) + ".port: port " +
                                   std::to_string(config.devices[device].port) +
                                   " holds a hub in front of " + Where(other));
            }
        }
        // The first plugged device on a port claims its key. A later one on the same key throws
        // and names the earlier device. The message shows only the last port number, although the
        // key also covers the root hub and hub chain.
        const auto port = ports.emplace(places.ports[device], device);
        if (!port.second) {
            throw MachineError(Where(device) + ".port: port " +
                               std::to_string(config.devices[device].port) + " is taken by " +
                               Where(port.first->second));
        }
    }
}

}  // namespace sim
