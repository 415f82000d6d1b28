// The description of a simulated machine, as machine.json holds it: the Windows it runs, the time
// scale of its clock, and its USB devices in order. Keys this layer does not know are kept as they
// are (extra), so later layers can add their own.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/fault.h"
#include "sim/memory.h"

namespace sim {

struct MemoryConfig {
    MemoryKind kind = MemoryKind::spi;
    uint32_t size = 0;
};

struct DeviceConfig {
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t rev = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::string chip;
    // The bytes at XDATA 0xFE21 and 0xFE22.
    uint8_t chipId[2] = {0, 0};
    std::vector<MemoryConfig> memories;
    std::vector<Fault> faults;
    // Place in the USB tree: the location path and the hub port.
    std::string location;
    uint32_t port = 1;
    bool plugged = true;
    // XDATA registers a fresh device starts with (address -> byte).
    std::map<uint16_t, uint8_t> registers;
    nlohmann::json extra = nlohmann::json::object();

    const MemoryConfig* FindMemory(MemoryKind kind) const;
    // "VID_7A4C&PID_0001&REV_0100"
    std::string IdText() const;
};

struct WindowsConfig {
    std::string version = "10.0.19045";
    std::string processor = "x64";  // x86, x64 or arm64
    // Whether kernel32 offers IsWow64Process2; unset: as the version has it (Windows 10 1511,
    // build 10586, and later).
    std::optional<bool> hasIsWow64Process2;
    // Whether the program runs as an administrator: without it the service manager and the
    // machine's registry keys open for reading only.
    bool admin = true;
    uint32_t Major() const;
    uint32_t Minor() const;
    uint32_t Build() const;
    bool HasIsWow64Process2() const;
};

struct MachineConfig {
    WindowsConfig windows;
    double timeScale = 1.0;
    bool logTransfers = true;
    std::vector<DeviceConfig> devices;
    nlohmann::json extra = nlohmann::json::object();
};

// One VKM3130-family chip with 1 MiB of serial flash, on port port.
DeviceConfig DefaultDevice(uint32_t port = 1);
// 64-bit Windows 10 on x64 with one default device.
MachineConfig DefaultMachineConfig();

// Both throw MachineError naming the key at fault.
MachineConfig ParseMachineConfig(const nlohmann::json& value);
DeviceConfig ParseDeviceConfig(const nlohmann::json& value, const std::string& where);
nlohmann::json MachineConfigToJson(const MachineConfig& config);
nlohmann::json DeviceConfigToJson(const DeviceConfig& device);

}  // namespace sim
