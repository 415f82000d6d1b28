// Resets: the chip leaves the bus, its generation grows (new devnodes, old handles dead), and it
// comes back after reset_absent_ms in the code that the reset and its memory decide. The
// device-change list gets the removal now and the arrival at the time the chip comes back.
//
// Which code runs after a reset:
//   7, 8  the update code
//   9     the ROM code; it starts the firmware when one of its boot memories holds one
// The boot memories are named by the boot-mode byte on the chips that have one (8 SPI, 24
// SPI&&OTP, 32 ROM&&SPI: the serial or NOR flash, then for 24 the OTP; 16 ROM&&OTP: the OTP;
// 0 ROM and anything else: none); the other chips look in every memory they have. A memory holds
// firmware (BootsFromMemory) when
//   spi, nor         its tag 55 AA is at the tag address and its first byte is neither 0x00
//                    (the mark that retires an image) nor 0xFF (blank); or a code header (its
//                    first byte 0x55) stands at one of the boot header addresses
//   eeprom8/16       byte 1 is the tag 0xA5
//   otp              an entry of the block table (16 of 5 bytes at 0x3F70) is a live code block
// A chip with a boot-mode byte that finds nothing to start reports boot mode 0 (ROM) while its
// ROM code runs; the strapped byte is kept aside and comes back with the next code that starts.
#include <limits>

#include "sim/chip_events.h"
#include "sim/clock.h"
#include "sim/chip_internal.h"
#include "sim/json_file.h"
#include "sim/machine_error.h"
#include "sim/machine.h"
#include "sim/memory.h"

namespace sim {
namespace chip {
namespace {

constexpr uint32_t kFlashTagLength = 2;
constexpr uint32_t kEepromTagAddress = 1;
constexpr uint8_t kEepromTag = 0xA5;
constexpr uint32_t kOtpBlockTable = 0x3F70;
constexpr uint32_t kOtpBlockEntries = 16;
constexpr uint32_t kOtpBlockEntrySize = 5;
constexpr uint8_t kOtpLiveCodeBlock = 0x55;
constexpr uint8_t kCodeHeaderMark = 0x55;
constexpr uint32_t kDefaultBootHeader = 0xF000;
constexpr char kBootHeaderKey[] = "boot_header_addresses";
constexpr char kStateBootStrap[] = "boot_strap";

// Where the ROM code of the chip id's family finds the header of a 64 KiB image: the chips of
// ids 00 00 and 10 70 keep it at 0xAE00; the others at 0xF000 of the image, which lies where
// FlashImageBase says (0x1F000 in the flash for the chips that place it at 64 KiB).
uint32_t FamilyBootHeader(const DeviceConfig& config) {
    const uint16_t pair = static_cast<uint16_t>(config.chipId[0] << 8 | config.chipId[1]);
    if (pair == 0x0000 || pair == 0x1070) return 0xAE00;
    return FlashImageBase(config) + kDefaultBootHeader;
}

bool FlashHoldsCodeHeader(Memory& flash, const std::vector<uint32_t>& addresses) {
    for (const uint32_t address : addresses) {
        if (address >= flash.Size()) continue;
        uint8_t mark = 0;
        flash.Read(address, 1, &mark);
        if (mark == kCodeHeaderMark) return true;
    }
    return false;
}

bool FlashHoldsFirmware(Memory& flash, uint32_t tagAddress) {
    if (tagAddress > flash.Size() || flash.Size() - tagAddress < kFlashTagLength) return false;
    uint8_t tag[kFlashTagLength] = {0, 0};
    uint8_t first = 0;
    flash.Read(tagAddress, kFlashTagLength, tag);
    flash.Read(0, 1, &first);
    return tag[0] == 0x55 && tag[1] == 0xAA && first != 0x00 && first != 0xFF;
}

bool OtpHoldsFirmware(Memory& otp) {
    const uint32_t tableEnd = kOtpBlockTable + kOtpBlockEntries * kOtpBlockEntrySize;
    if (otp.Size() < tableEnd) return false;
    for (uint32_t i = 0; i < kOtpBlockEntries; ++i) {
        uint8_t flag = 0;
        otp.Read(kOtpBlockTable + i * kOtpBlockEntrySize + 4, 1, &flag);
        if (flag == kOtpLiveCodeBlock) return true;
    }
    return false;
}

}  // namespace

// Where the ROM code looks for a code header in a flash (the device key, else the family's).
std::vector<uint32_t> BootHeaderAddresses(const DeviceConfig& config, const std::string& where) {
    if (!config.extra.contains(kBootHeaderKey)) return {FamilyBootHeader(config)};
    const std::vector<uint64_t> list = JsonUnsignedList(
        config.extra[kBootHeaderKey], where + "." + kBootHeaderKey, 0xFFFFFF, "flash addresses");
    return std::vector<uint32_t>(list.begin(), list.end());
}

namespace {

// The removal now, and the arrival when the device comes back (none when it never does).
void RecordLeave(Request& request, std::optional<uint64_t> returnsAt) {
    const uint32_t generation = ChipGeneration(request.state);
    RecordDeviceChange(request.machine, {0, request.nowMs, request.device, generation, false});
    CancelPendingArrivals(request.machine, request.device, request.nowMs);
    if (returnsAt) {
        RecordDeviceChange(request.machine, {0, *returnsAt, request.device, generation, true});
    }
}

}  // namespace

// The chips of masked ids E010 and 1010 keep their image at 64 KiB in the flash; the others at 0.
uint32_t FlashImageBase(const DeviceConfig& config) {
    const uint8_t b0 = config.chipId[0];
    const uint8_t b1 = config.chipId[1];
    const uint16_t masked = static_cast<uint16_t>((b1 & 0xF0) << 8 | (b0 & 0xF0));
    return masked == 0xE010 || masked == 0x1010 ? 0x10000 : 0;
}

bool HasBootModeByte(const DeviceConfig& config) {
    const uint8_t b0 = config.chipId[0];
    const uint8_t b1 = config.chipId[1];
    const uint16_t masked = static_cast<uint16_t>((b1 & 0xF0) << 8 | (b0 & 0xF0));
    const uint16_t raw = static_cast<uint16_t>(b0 << 8 | b1);
    switch (masked) {
    case 0x1010:
    case 0xB010:
    case 0xC010:
    case 0xD010:
    case 0xE010:
    case 0xF010:
    case 0x8050:
        return true;
    case 0x7010:
        return b0 != 0x11;
    default:
        return raw == 0x56FF;
    }
}

uint16_t BootModeAddress(const DeviceConfig& config) {
    const uint16_t pair = static_cast<uint16_t>(config.chipId[1] << 8 | config.chipId[0]);
    return pair == 0x7110 ? 0xC2A6 : kBootModeAddress;
}

namespace {

// The boot-mode byte the chip is strapped with.
uint8_t BootStrap(const Request& request) {
    const int64_t kept = request.state.Value(kStateBootStrap, -1);
    if (kept >= 0) return static_cast<uint8_t>(kept);
    return ReadXdata(request.config, request.state, BootModeAddress(request.config));
}

}  // namespace

// The boot-mode byte as the restarted chip reports it: 0 while the ROM code runs for want of
// anything to start, the strapped byte again once code starts.
void ReportBootMode(Request& request) {
    DeviceState& state = request.state;
    const uint16_t address = BootModeAddress(request.config);
    const uint8_t strap = BootStrap(request);
    const bool kept = state.values.count(kStateBootStrap) != 0;
    if (state.mode == DeviceMode::rom) {
        if (strap == 0) return;
        state.values[kStateBootStrap] = strap;
        state.registers[address] = 0;
    } else if (kept) {
        state.registers[address] = strap;
        state.values.erase(kStateBootStrap);
    }
}

std::vector<MemoryKind> BootMemories(const Request& request) {
    const DeviceConfig& config = request.config;
    if (!HasBootModeByte(config)) {
        return {MemoryKind::spi, MemoryKind::nor, MemoryKind::eeprom16, MemoryKind::eeprom8,
                MemoryKind::otp};
    }
    switch (BootStrap(request)) {
    case 8:
    case 32:
        return {MemoryKind::spi, MemoryKind::nor};
    case 24:
        return {MemoryKind::spi, MemoryKind::nor, MemoryKind::otp};
    case 16:
        return {MemoryKind::otp};
    default:
        return {};
    }
}

bool BootsFromMemory(const Request& request, MemoryKind kind) {
    Memory* memory = request.FindMemory(kind);
    if (!memory) return false;
    switch (kind) {
    case MemoryKind::spi:
        return FlashHoldsFirmware(*memory, request.memory.spiTagAddress) ||
               FlashHoldsCodeHeader(*memory, BootHeaderAddresses(request.config));
    case MemoryKind::nor:
        return FlashHoldsFirmware(*memory, request.memory.norTagAddress) ||
               FlashHoldsCodeHeader(*memory, BootHeaderAddresses(request.config));
    case MemoryKind::eeprom8:
    case MemoryKind::eeprom16: {
        if (memory->Size() <= kEepromTagAddress) return false;
        uint8_t tag = 0;
        memory->Read(kEepromTagAddress, 1, &tag);
        return tag == kEepromTag;
    }
    case MemoryKind::otp:
        return OtpHoldsFirmware(*memory);
    }
    return false;
}

DeviceMode ModeAfterReset(const Request& request, uint16_t mode) {
    if (mode != 9) return DeviceMode::update;
    for (const MemoryKind kind : BootMemories(request)) {
        if (BootsFromMemory(request, kind)) return DeviceMode::firmware;
    }
    return DeviceMode::rom;
}

void Reset(Request& request, uint16_t mode, uint16_t argument) {
    DeviceState& state = request.state;
    state.mode = ModeAfterReset(request, mode);
    if (HasBootModeByte(request.config)) ReportBootMode(request);
    RecordBootedVersion(request);
    state.values[kStateResets] = state.Value(kStateResets, 0) + 1;
    state.values[kStateLastReset] = static_cast<int64_t>(mode) << 16 | argument;
    state.values[kStateGeneration] = ChipGeneration(state) + 1;
    std::optional<uint64_t> returnsAt;
    if (request.FaultIs(FaultKind::never_returns)) {
        state.values[kStateAbsentUntil] = std::numeric_limits<int64_t>::max();
    } else {
        returnsAt = request.nowMs + request.usb.resetAbsentMs;
        state.values[kStateAbsentUntil] = static_cast<int64_t>(*returnsAt);
        state.values[kStateArrivalOrder] = ChipNextArrivalOrder(request.machine);
    }
    // The restarted firmware gives up on a flash that never finished.
    if (state.Value(kStateFlashBusyUntil, 0) < 0) state.values.erase(kStateFlashBusyUntil);
    XuResetState(request);
    request.stateChanged = true;
    RecordLeave(request, returnsAt);
}

void Disconnect(Request& request) {
    // Off the bus until plugged again: the chip loses its power (SetPlugged), and handles opened
    // before belong to the old generation.
    request.machine.SetPlugged(request.device, false, false);  // its own leave is recorded below
    request.state = request.machine.State(request.device);
    XuResetState(request);
    request.stateChanged = true;
    RecordLeave(request, std::nullopt);
}

namespace {

// What a chip keeps without power: the OTP lock fuse and the flash's non-volatile status bits
// (block protect, status-register protect); the counters of the machine's own bookkeeping.
void KeepAcrossPowerLoss(const DeviceState& before, DeviceState& after) {
    if (before.Register(kOtpStatusAddress, 0) & kOtpLockBit) {
        after.registers[kOtpStatusAddress] =
            static_cast<uint8_t>(after.Register(kOtpStatusAddress, 0) | kOtpLockBit);
    }
    if (before.values.count(kStateFlashStatus)) {
        after.values[kStateFlashStatus] = before.Value(kStateFlashStatus, 0) & ~0x03;
    }
    for (const char* name : {kStateResets, kStateLastReset}) {
        if (before.values.count(name)) after.values[name] = before.Value(name, 0);
    }
    after.values[kStateGeneration] = ChipGeneration(before) + 1;
}

}  // namespace

}  // namespace chip

void ChipPowerCycle(Machine& machine, size_t device, bool plugged) {
    std::lock_guard<MachineLock> guard(machine.Lock());
    const DeviceConfig config = machine.Device(device);
    const ChipUsbConfig usb = ChipUsbConfigFor(config);
    const ChipMemoryConfig memory = ChipMemoryConfigFor(config);
    const DeviceState before = machine.State(device);
    DeviceState state = machine.InitialState(device);
    chip::KeepAcrossPowerLoss(before, state);
    chip::XuState xu;
    const SetupPacket setup;
    const uint64_t now = ClockNowMs();
    chip::Request request{machine, device, config, usb, memory, state, xu, setup, nullptr, now,
                          {},      true};
    // The ROM code starts as after a restart: the firmware when a boot memory holds one.
    state.mode = chip::ModeAfterReset(request, 9);
    if (chip::HasBootModeByte(config)) chip::ReportBootMode(request);
    chip::RecordBootedVersion(request);
    if (plugged) {
        state.values[kStatePluggedAt] = static_cast<int64_t>(now);
        state.values[kStateArrivalOrder] = ChipNextArrivalOrder(machine);
        state.values[kStatePlace] = ChipPlaceNumber(machine.Config(), device);
    }
    state.values[kStatePowered] = plugged ? 1 : 0;
    machine.SetState(device, state);
    chip::StoreXuState(machine, device, xu);
}
}  // namespace sim
