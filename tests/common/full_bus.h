// Machines with many USB devices, laid out as a real machine holds them: at most 100 devices on
// each host controller (its own root hub id), behind 7-port hubs on the root ports, so that no
// controller needs more than 127 addresses.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace testutil {

// device (a machine.json entry) placed as the index-th device of a crowded machine; up to 300.
inline nlohmann::json OnCrowdedBus(nlohmann::json device, size_t index) {
    static const char* const kRootHubs[] = {"USB\\ROOT_HUB30", "USB\\ROOT_HUB20", "USB\\ROOT_HUB"};
    const size_t onController = index % 100;
    device["root_hub"] = kRootHubs[index / 100];
    device["hub"] = {1 + onController / 7};
    device["port"] = 1 + onController % 7;
    device["location"] = "";
    return device;
}

}  // namespace testutil
