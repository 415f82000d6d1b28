// What the chip keeps across requests: XDATA and the status area.
#include <cstring>

#include "sim/chip_internal.h"
#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {
namespace chip {
namespace {

constexpr uint32_t kSignatureOffset = 24;
constexpr uint32_t kModeWordOffset = 4;
constexpr uint32_t kVersionRecordsOffset = 64;
// The chips that report their boot mode read a second copy of the version at block 128, byte 12.
constexpr uint32_t kBootChipVersionOffset = 128 * 8 + 12;

// The firmware's version record (8 bytes): machine.json "fw_version" as 16 hexadecimal digits.
std::vector<uint8_t> FirmwareVersionRecord(const DeviceConfig& config) {
    std::vector<uint8_t> record = {0x21, 0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00};
    if (!config.extra.contains("fw_version")) return record;
    const auto& value = config.extra["fw_version"];
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (text.size() != 16) throw MachineError("device.fw_version: expected 16 hexadecimal digits");
    for (size_t i = 0; i < 8; ++i) {
        const auto byte = ParseHexDigits(text.substr(2 * i, 2));
        if (!byte) throw MachineError("device.fw_version: expected 16 hexadecimal digits");
        record[i] = static_cast<uint8_t>(*byte);
    }
    return record;
}

}  // namespace

const uint8_t kSignature[8] = {'T', 'E', 'S', 'S', 'A', 'M', 'O', 0};

uint8_t ReadXdata(const DeviceConfig& config, const DeviceState& state, uint16_t address) {
    if (address == kChipIdAddress) return config.chipId[0];
    if (address == kChipIdAddress + 1) return config.chipId[1];
    return state.Register(address, 0);
}

void WriteXdata(Request& request, uint16_t address, uint8_t value) {
    if (address == kChipIdAddress || address == kChipIdAddress + 1) return;  // read-only id
    // The OTP lock is a fuse: once set, it stays set.
    if (address == kOtpStatusAddress) value |= request.state.Register(address, 0) & kOtpLockBit;
    request.state.registers[address] = value;
    request.stateChanged = true;
}

// Layout: bytes 4-5 a mode word (0x0000 firmware, 0x8000 update code, 0x4000 ROM code), bytes
// 24-31 the signature, bytes 64-71 and 72-79 two firmware version records: in firmware and update
// code the first is blank and the second holds the firmware's; in ROM code byte 64 is 0x12.
// Bytes 1036-1043 hold the firmware's version record again outside ROM code.
std::vector<uint8_t> StatusArea(const DeviceConfig& config, const DeviceState& state,
                                bool wrongSignature) {
    std::vector<uint8_t> area(kStatusAreaSize, 0);
    const uint16_t modeWord = state.mode == DeviceMode::update ? 0x8000
                              : state.mode == DeviceMode::rom  ? 0x4000
                                                               : 0x0000;
    area[kModeWordOffset] = static_cast<uint8_t>(modeWord);
    area[kModeWordOffset + 1] = static_cast<uint8_t>(modeWord >> 8);
    std::memcpy(&area[kSignatureOffset], kSignature, sizeof kSignature);
    if (wrongSignature) area[kSignatureOffset + 6] = 'X';
    if (state.mode == DeviceMode::rom) {
        area[kVersionRecordsOffset] = 0x12;
    } else {
        const std::vector<uint8_t> record = FirmwareVersionRecord(config);
        std::memcpy(&area[kVersionRecordsOffset + 8], record.data(), record.size());
        std::memcpy(&area[kBootChipVersionOffset], record.data(), record.size());
    }
    return area;
}

uint8_t ModeByte(const DeviceState& state) {
    switch (state.mode) {
    case DeviceMode::firmware: return 0;
    case DeviceMode::update: return 1;
    case DeviceMode::rom: return 2;
    }
    return 0;
}

}  // namespace chip
}  // namespace sim
