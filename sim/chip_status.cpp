// What the chip keeps across requests: XDATA and the status area.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "sim/chip_internal.h"
#include "sim/machine_error.h"
#include "sim/memory.h"
#include "sim/text.h"

namespace sim {
namespace chip {
namespace {

constexpr uint32_t kSignatureOffset = 24;
constexpr uint32_t kModeWordOffset = 4;
constexpr uint32_t kVersionRecordsOffset = 64;
// The chips that report their boot mode read a second copy of the version at block 128, byte 12.
constexpr uint32_t kBootChipVersionOffset = 128 * 8 + 12;
// Where an image keeps its eight version bytes: 283 in an image below 64 KiB, else 4108.
constexpr uint32_t kSmallImageVersionOffset = 283;
constexpr uint32_t kLargeImageVersionOffset = 4108;
constexpr uint32_t kLargeImageSize = 0x10000;

using VersionBytes = std::array<uint8_t, 8>;

// What the status area says of the firmware: its version record (block bytes 72-79), the four
// bytes after it, and the version bytes the boot-mode chips report at block 128, byte 12. Where
// the version of the code that runs is not known, those bytes say "no real firmware"
// (B.BBB.BBBB-BBBB.BBBB), which any image counts as older than itself.
struct FirmwareVersion {
    VersionBytes record = {0x21, 0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00};
    std::array<uint8_t, 4> after = {0, 0, 0, 0};
    VersionBytes again = {0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB};
};

// machine.json "fw_version".
FirmwareVersion ConfiguredVersion(const DeviceConfig& config) {
    FirmwareVersion version;
    const std::vector<uint8_t> record = ConfiguredVersionRecord(config);
    std::copy(record.begin(), record.end(), version.record.begin());
    version.again = version.record;
    return version;
}

// The version bytes of the image in a flash that holds firmware.
std::optional<VersionBytes> FlashImageVersion(const Request& request) {
    for (const MemoryKind kind : BootMemories(request)) {
        if (kind != MemoryKind::spi && kind != MemoryKind::nor) continue;
        if (!BootsFromMemory(request, kind)) continue;
        const Memory& flash = *request.FindMemory(kind);
        const uint32_t at = FlashImageBase(request.config) +
                            (flash.Size() < kLargeImageSize ? kSmallImageVersionOffset
                                                            : kLargeImageVersionOffset);
        VersionBytes bytes{};
        if (flash.Read(at, 8, bytes.data()) != MemoryResult::ok) return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

// The version the firmware reports for an image: a record of code type 0x31 (the dotted layout)
// whose bytes 4-7 and the four after it hold the image's version bytes 3, 2, 1, 0 and 7, 6, 5, 4.
FirmwareVersion ImageVersion(const VersionBytes& v) {
    FirmwareVersion version;
    version.record = {0x31, 0x01, 0x10, 0x00, v[3], v[2], v[1], v[0]};
    version.after = {v[7], v[6], v[5], v[4]};
    version.again = v;
    return version;
}

constexpr char kStateBootedImage[] = "booted_image";      // 1: booted an image of a flash
constexpr char kStateBootedVersion[] = "booted_version";  // its version bytes, v0 highest

// The firmware's version: "fw_version" when the machine names one; else that of the image the chip
// booted from its flash, kept when it started (a chip fresh from the factory, whose start the
// machine never saw, runs what its flash held when it first answered); else (no firmware in a flash, or
// firmware from another memory) the defaults.
FirmwareVersion RunningVersion(const Request& request) {
    if (request.config.extra.contains("fw_version")) return ConfiguredVersion(request.config);
    std::optional<VersionBytes> image;
    if (request.state.values.count(kStateBootedImage) == 0) {
        image = FlashImageVersion(request);
    } else if (request.Value(kStateBootedImage, 0) != 0) {
        const uint64_t bits = static_cast<uint64_t>(request.Value(kStateBootedVersion, 0));
        image.emplace();
        for (size_t i = 0; i < image->size(); ++i) {
            (*image)[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        }
    }
    return image ? ImageVersion(*image) : FirmwareVersion();
}

}  // namespace

void RecordBootedVersion(Request& request) {
    const std::optional<VersionBytes> image = FlashImageVersion(request);
    uint64_t bits = 0;
    for (uint8_t byte : image.value_or(VersionBytes{})) bits = bits << 8 | byte;
    request.SetValue(kStateBootedImage, image ? 1 : 0);
    request.SetValue(kStateBootedVersion, image ? static_cast<int64_t>(bits) : 0);
}

void RecordBootIfUnseen(Request& request) {
    if (request.state.values.count(kStateBootedImage) == 0) RecordBootedVersion(request);
}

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
// code the first is blank and the second holds the firmware's (RunningVersion, bytes 80-83 after
// it); in ROM code byte 64 is 0x12. Bytes 1036-1043 hold the firmware's version bytes again
// outside ROM code.
std::vector<uint8_t> StatusArea(const Request& request) {
    const DeviceState& state = request.state;
    std::vector<uint8_t> area(kStatusAreaSize, 0);
    const uint16_t modeWord = state.mode == DeviceMode::update ? 0x8000
                              : state.mode == DeviceMode::rom  ? 0x4000
                                                               : 0x0000;
    area[kModeWordOffset] = static_cast<uint8_t>(modeWord);
    area[kModeWordOffset + 1] = static_cast<uint8_t>(modeWord >> 8);
    std::memcpy(&area[kSignatureOffset], kSignature, sizeof kSignature);
    if (request.FaultIs(FaultKind::wrong_signature)) area[kSignatureOffset + 6] = 'X';
    if (state.mode == DeviceMode::rom) {
        area[kVersionRecordsOffset] = 0x12;
    } else {
        const FirmwareVersion version = RunningVersion(request);
        uint8_t* record = &area[kVersionRecordsOffset + 8];
        std::memcpy(record, version.record.data(), version.record.size());
        std::memcpy(record + 8, version.after.data(), version.after.size());
        std::memcpy(&area[kBootChipVersionOffset], version.again.data(), version.again.size());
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

std::vector<uint8_t> ConfiguredVersionRecord(const DeviceConfig& config, const std::string& where) {
    const auto& value = config.extra["fw_version"];
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    const std::string error = where + ".fw_version: expected 16 hexadecimal digits";
    if (text.size() != 16) throw MachineError(error);
    std::vector<uint8_t> record;
    for (size_t i = 0; i < 8; ++i) {
        const auto byte = ParseHexDigits(text.substr(2 * i, 2));
        if (!byte) throw MachineError(error);
        record.push_back(static_cast<uint8_t>(*byte));
    }
    return record;
}

}  // namespace chip
}  // namespace sim
