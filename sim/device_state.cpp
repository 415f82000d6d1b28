#include "sim/device_state.h"

#include "sim/json_file.h"
#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr std::pair<DeviceMode, const char*> kModes[] = {
    {DeviceMode::firmware, "firmware"},
    {DeviceMode::update, "update"},
    {DeviceMode::rom, "rom"},
};

}  // namespace

const char* DeviceModeName(DeviceMode mode) {
    for (const auto& [m, name] : kModes) {
        if (m == mode) return name;
    }
    return "?";
}

std::optional<DeviceMode> ParseDeviceMode(std::string_view name) {
    for (const auto& [m, text] : kModes) {
        if (name == text) return m;
    }
    return std::nullopt;
}

uint8_t DeviceState::Register(uint16_t address, uint8_t fallback) const {
    const auto it = registers.find(address);
    return it == registers.end() ? fallback : it->second;
}

int64_t DeviceState::Value(const std::string& name, int64_t fallback) const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

DeviceState ParseDeviceState(const nlohmann::json& value, const std::string& where) {
    if (!value.is_object()) throw MachineError(where + ": expected an object");
    DeviceState state;
    if (value.contains("mode")) {
        const std::string name = JsonText(value["mode"], where + ": mode");
        const auto mode = ParseDeviceMode(name);
        if (!mode) throw MachineError(where + ": mode: expected firmware, update or rom");
        state.mode = *mode;
    }
    if (value.contains("registers")) {
        const auto& registers = value["registers"];
        if (!registers.is_object()) throw MachineError(where + ": registers: expected an object");
        for (const auto& item : registers.items()) {
            const auto address = ParseHexDigits(item.key());
            if (!address || *address > 0xFFFF) {
                throw MachineError(where + ": registers: bad address \"" + item.key() + "\"");
            }
            state.registers[static_cast<uint16_t>(*address)] = static_cast<uint8_t>(
                JsonUnsigned(item.value(), where + ": registers." + item.key(), 0xFF));
        }
    }
    if (value.contains("values")) {
        const auto& values = value["values"];
        if (!values.is_object()) throw MachineError(where + ": values: expected an object");
        for (const auto& item : values.items()) {
            if (!item.value().is_number_integer()) {
                throw MachineError(where + ": values." + item.key() + ": expected an integer");
            }
            state.values[item.key()] = item.value().get<int64_t>();
        }
    }
    return state;
}

nlohmann::json DeviceStateToJson(const DeviceState& state) {
    nlohmann::json registers = nlohmann::json::object();
    for (const auto& [address, byte] : state.registers) registers[HexText(address, 4)] = byte;
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [name, number] : state.values) values[name] = number;
    return {{"mode", DeviceModeName(state.mode)}, {"registers", registers}, {"values", values}};
}

}  // namespace sim
