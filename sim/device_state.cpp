/*
 * Converts a chip's remembered state between JSON and DeviceState. Parsing accepts only the mode
 * names in kModes, register addresses in hex up to 0xFFFF holding bytes, and named values within
 * the range kValueRanges or the otp_fail_ rule gives them; any other name may hold any int64.
 * Missing keys keep DeviceState's defaults. Writing always emits all three keys, with register
 * addresses as four hex digits.
 */
#include "sim/device_state.h"

#include <limits>

#include "sim/json_file.h"
#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {
namespace {

// One table serves both DeviceModeName and ParseDeviceMode, so the names written and the names
// accepted are the same.
constexpr std::pair<DeviceMode, const char*> kModes[] = {
    {DeviceMode::firmware, "firmware"},
    {DeviceMode::update, "update"},
    {DeviceMode::rom, "rom"},
};

// These bounds apply to any value name that RangeOf does not know.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct ValueRange {
    const char* name;  // a value's name, or a prefix ending in ':'
    int64_t min, max;
};

// What the chip model can have stored in each value it keeps; a value outside its range is a
// damaged file. Names not listed are kept as they are.
constexpr ValueRange kValueRanges[] = {
    {"generation", 0, 0xFFFFFFFF},
    {"id_generation", 0, 0x100000000},
    {"id_by_port", 0, 1},
    {"absent_until", 0, kMax},  // the largest: the device never comes back
    {"resets", 0, kMax},
    {"last_reset", 0, 0xFFFFFFFF},  // mode << 16 | argument
    {"spi_sr", 0, 0xFF},
    {"spi_busy_until", -1, kMax},  // -1: busy for ever
    {"otp_fail_count", 0, kMax},
    {"otp_repairs", 0, 8},
    {"otp_stopped_at", -1, 0xFFFF},  // -1: not stopped
    {"vendor10", 0, 0xFFFF},
    {"job70", 0, 0xFFFF},
    {"job70_count", 0, kMax},
    {"signature_polls", 0, kMax},
    {"boot_strap", 0, 0xFF},
    {"booted_image", 0, 1},
    {"booted_version", kMin, kMax},
    {"powered", 0, 1},
    {"place", 0, kMax},
    {"plugged_at", 0, kMax},
    {"imem:", 0, 0xFF},
    {"phy:", 0, 0xFF},
    {"i2c:", 0, 0xFF},
    {"i2creg:", 0, 0xFF},
};

// "otp_fail_" has 9 characters, so this rule matches only otp_fail_0 to otp_fail_8. otp_fail_count
// is 14 characters long and falls through to its table entry, while a name such as otp_fail_9 gets
// no range at all.
const ValueRange* RangeOf(const std::string& name) {
    if (name.rfind("otp_fail_", 0) == 0 && name.size() == 10 && name[9] >= '0' && name[9] <= '8') {
        static constexpr ValueRange kFailedAddress = {"otp_fail_", 0, 0xFFFF};
        return &kFailedAddress;
    }
    // The first entry that matches wins. An entry ending in ':' matches as a prefix, so "phy:1A"
    // takes the "phy:" range of 0 to 0xFF, while other entries need the exact name.
    for (const auto& range : kValueRanges) {
        const std::string key = range.name;
        const bool prefix = key.back() == ':';
        if (prefix ? name.rfind(key, 0) == 0 : name == key) return &range;
    }
    return nullptr;
}

}  // namespace

// A value outside kModes yields "?", which ParseDeviceMode does not accept.
const char* DeviceModeName(DeviceMode mode) {
    for (const auto& [m, name] : kModes) {
        if (m == mode) return name;
    }
    return "?";
}

// Matching is exact and case-sensitive: "Firmware" is refused.
std::optional<DeviceMode> ParseDeviceMode(std::string_view name) {
    for (const auto& [m, text] : kModes) {
        if (name == text) return m;
    }
    return std::nullopt;
}

// The fallback is used only when the address was never stored.
uint8_t DeviceState::Register(uint16_t address, uint8_t fallback) const {
    const auto it = registers.find(address);
    return it == registers.end() ? fallback : it->second;
}

int64_t DeviceState::Value(const std::string& name, int64_t fallback) const {
    const auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

// With no mode, registers or values keys the result is firmware with empty maps.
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
            // Keys are read as hex, so "E000" is address 0xE000. "0E000" names the same address,
            // so the one iterated later overwrites the other.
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
            // A listed name must lie within its range, or the file counts as damaged and parsing
            // throws.
            const ValueRange* range = RangeOf(item.key());
            state.values[item.key()] =
                JsonIntegerIn(item.value(), where + ": values." + item.key(),
                              range ? range->min : kMin, range ? range->max : kMax);
        }
    }
    return state;
}

// The mode is written even when it is the default, and empty maps are written as {}.
nlohmann::json DeviceStateToJson(const DeviceState& state) {
    nlohmann::json registers = nlohmann::json::object();
    for (const auto& [address, byte] : state.registers) registers[HexText(address, 4)] = byte;
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [name, number] : state.values) values[name] = number;
    return {{"mode", DeviceModeName(state.mode)}, {"registers", registers}, {"values", values}};
}

}  // namespace sim
