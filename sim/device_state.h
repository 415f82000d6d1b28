// What a simulated chip remembers between requests and between processes: the code it runs, its
// XDATA registers and any further named values the chip model keeps (status register, latched
// device status, ...). Stored as devices/<index>/state.json.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sim {

// Running its firmware, its update code or its ROM code.
enum class DeviceMode { firmware, update, rom };

const char* DeviceModeName(DeviceMode mode);
std::optional<DeviceMode> ParseDeviceMode(std::string_view name);

struct DeviceState {
    DeviceMode mode = DeviceMode::firmware;
    std::map<uint16_t, uint8_t> registers;
    std::map<std::string, int64_t> values;

    uint8_t Register(uint16_t address, uint8_t fallback) const;
    int64_t Value(const std::string& name, int64_t fallback) const;
};

// Throws MachineError naming where.
DeviceState ParseDeviceState(const nlohmann::json& value, const std::string& where);
nlohmann::json DeviceStateToJson(const DeviceState& state);

}  // namespace sim
