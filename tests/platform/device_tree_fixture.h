// A machine of its own for tests of the device tree and the layers above it: the platform's
// machine (UNIFOLD_MACHINE) points at a fresh folder made from a list of devices.
#pragma once
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/temp_folder.h"
#include "platform/kernel/sim_machine.h"
#include "sim/machine.h"

namespace treetest {

// A device with the keys machine.json requires; callers add the tree keys they need.
inline nlohmann::json Device(const std::string& vid, const std::string& pid,
                             const std::string& serial, unsigned port) {
    return {{"vid", vid},         {"pid", pid},     {"rev", "0100"},
            {"manufacturer", "Kestrup Audio"},  {"product", "USB Audio Codec"},
            {"serial", serial},   {"chip", "VKM3130"}, {"chip_id", "10B0"},
            {"memories", nlohmann::json::array({{{"kind", "spi"}, {"size", 65536}}})},
            {"location", ""},     {"port", port}};
}

class MachineFixture : public ::testing::Test {
protected:
    // Creates the machine with these devices (and Windows 10 on x64 unless windows is given).
    void MakeMachine(std::initializer_list<nlohmann::json> devices,
                     const nlohmann::json& windows = nullptr, bool logTransfers = false) {
        nlohmann::json config = {
            {"windows", windows.is_null() ? nlohmann::json{{"version", "10.0.19045"},
                                                           {"processor", "x64"}}
                                          : windows},
            {"time_scale", 0},
            {"log_transfers", logTransfers},
            {"devices", nlohmann::json::array()}};
        for (const auto& device : devices) config["devices"].push_back(device);
        sim::Machine::Create(machine_.Path(), sim::ParseMachineConfig(config));
    }

    sim::Machine& Machine() { return Platform_Machine(); }

    // The device leaves the bus and comes back with the next generation.
    void Reenumerate(size_t device) {
        Machine().UpdateState(device, [](sim::DeviceState& state) {
            state.values["generation"] = state.Value("generation", 0) + 1;
        });
    }

    testutil::ScopedMachine machine_;
};

}  // namespace treetest
