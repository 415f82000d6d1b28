/*
 * Simulates the chip's answers to USB control transfers over the machine's shared state.
 * Chip::Control takes the machine lock, reloads the device's config and state, refuses the
 * transfer while the chip is off the bus or not yet ready, routes it to the standard, vendor or
 * extension-unit handler, waits out a busy serial flash with the lock released, then applies any
 * fault the machine fires and writes back what changed. The ...ConfigFor functions read optional
 * per-device keys into USB and memory settings with range checks; CheckChipKeys runs them to
 * validate a device. The arrival helpers order devices by when they came onto the bus.
 */
#include "sim/chip.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "sim/chip_internal.h"
#include "sim/clock.h"
#include "sim/json_file.h"
#include "sim/machine.h"
#include "sim/machine_error.h"

namespace sim {

const char kStateGeneration[] = "generation";
const char kStateAbsentUntil[] = "absent_until";
const char kStateResets[] = "resets";
const char kStateLastReset[] = "last_reset";
const char kStateFlashStatus[] = "spi_sr";
const char kStateFlashBusyUntil[] = "spi_busy_until";
const char kStatePluggedAt[] = "plugged_at";
const char kStateArrivalOrder[] = "arrival_order";
const char kStatePowered[] = "powered";
const char kStatePlace[] = "place";
const char kStateIdGeneration[] = "id_generation";
const char kStateIdByPort[] = "id_by_port";

namespace {

// An absent key gives fallback with no range check; a present one is read through JsonUnsignedIn
// with the range [min, max] and the name where.key for its errors.
uint64_t ExtraNumber(const DeviceConfig& device, const char* key, uint64_t fallback, uint64_t max,
                     const std::string& where, uint64_t min = 0) {
    if (!device.extra.contains(key)) return fallback;
    return JsonUnsignedIn(device.extra[key], where + "." + key, min, max);
}

// Only a device-to-host transfer with a non-zero length brings data in; corrupt_read faults touch
// only those.
bool IsDataIn(const SetupPacket& setup) { return setup.DeviceToHost() && setup.wLength > 0; }

// The write-protect pin pair of the chip id's family: (enable, level, mask).
void DefaultWriteProtectPins(const DeviceConfig& device, ChipMemoryConfig& memory) {
    // masked keeps the high nibble of each id byte with b1's in the high byte, raw is b0 then b1
    // unmasked: ids 0x15, 0x72 give masked 0x7000 | 0x10 = 0x7010.
    const uint8_t b0 = device.chipId[0];
    const uint8_t b1 = device.chipId[1];
    const uint16_t masked = static_cast<uint16_t>((b1 & 0xF0) << 8 | (b0 & 0xF0));
    const uint16_t raw = static_cast<uint16_t>(b0 << 8 | b1);
    struct Pins {
        uint16_t enable, level;
        uint8_t mask;
    } pins{0xFEA0, 0xFEA6, 0x01};  // the older chips
    // The raw test matches only the exact id 0x56, 0xFF; any id matching no branch keeps the older
    // chips' pins.
    if (raw == 0x56FF || masked == 0x8050) {
        pins = {0x0404, 0x0406, 0x01};
    } else if (masked == 0x7010 && b0 != 0x11) {
        pins = {0x0650, 0x0652, 0x01};
    } else if (masked == 0xE010) {
        pins = {0x0505, 0x0507, 0x01};
    } else if (masked == 0x1010) {
        pins = {0x050C, 0x0512, 0x10};
    } else if (masked == 0xB010 || masked == 0xC010 || masked == 0xD010 || masked == 0xF010) {
        pins = {0xFEC0, 0xFEC6, 0x01};
    }
    memory.wpEnable = pins.enable;
    memory.wpLevel = pins.level;
    memory.wpMask = pins.mask;
}

// A device key {"enable": addr, "level": addr, "mask": bits} naming an XDATA pin pair; the fields
// it leaves out keep their values. False when the device has no such key.
bool ReadPinPair(const DeviceConfig& device, const char* key, uint16_t& enable, uint16_t& level,
                 uint8_t& mask, const std::string& where) {
    if (!device.extra.contains(key)) return false;
    const std::string name = where + "." + key;
    const nlohmann::json& pins = device.extra[key];
    if (!pins.is_object()) throw MachineError(name + ": expected an object");
    // A field the object leaves out returns the caller's current value, so a partial object
    // overrides only the fields it names.
    const auto field = [&](const char* field, uint64_t fallback, uint64_t max) {
        if (!pins.contains(field)) return fallback;
        return JsonUnsigned(pins[field], name + "." + field, max);
    };
    // Each max is the width of its target, so the casts keep every value that passes the check.
    enable = static_cast<uint16_t>(field("enable", enable, 0xFFFF));
    level = static_cast<uint16_t>(field("level", level, 0xFFFF));
    mask = static_cast<uint8_t>(field("mask", mask, 0xFF));
    return true;
}

// A tag address given for a flash the device has leaves room for the two tag bytes in it.
void CheckTagAddress(const DeviceConfig& device, MemoryKind kind, const char* key,
                     uint32_t address, const std::string& where) {
    const MemoryConfig* flash = device.FindMemory(kind);
    // Returns quietly when the key is absent (a default address is not checked), when the device
    // has no flash of that kind, or when the two tag bytes fit; the sum is taken in 64 bits so it
    // cannot wrap. A 4096-byte flash takes address 4094 but not 4095.
    if (!device.extra.contains(key) || !flash || uint64_t{address} + 2 <= flash->size) return;
    throw MachineError(where + "." + key + ": " + std::to_string(address) +
                       " leaves no room for the tag in the " + std::to_string(flash->size) +
                       "-byte flash");
}

}  // namespace

ChipUsbConfig ChipUsbConfigFor(const DeviceConfig& device, const std::string& where) {
    // The lambda shadows the namespace ExtraNumber to bind where, so each call below names only
    // the key, default and range.
    const auto ExtraNumber = [&](const DeviceConfig& d, const char* key, uint64_t fallback,
                                 uint64_t max, uint64_t min = 0) {
        return sim::ExtraNumber(d, key, fallback, max, where, min);
    };
    ChipUsbConfig usb;
    // The audio streaming interface follows the control interface, so 255 has no room for it.
    usb.interfaceNumber =
        static_cast<uint8_t>(ExtraNumber(device, "audio_interface", usb.interfaceNumber, 0xFE));
    // Unit id 0 is reserved: it names no unit.
    usb.unitId = static_cast<uint8_t>(ExtraNumber(device, "xu_unit_id", usb.unitId, 0xFF, 1));
    usb.extensionCode =
        static_cast<uint16_t>(ExtraNumber(device, "xu_code", usb.extensionCode, 0xFFFF));
    // The data size must lie from 8 to 1024 when given.
    usb.maxDataSize =
        static_cast<uint16_t>(ExtraNumber(device, "xu_max_data_size", usb.maxDataSize, 1024, 8));
    // The 32-bit max keeps every accepted value within uint32_t.
    usb.resetAbsentMs = static_cast<uint32_t>(
        ExtraNumber(device, "reset_absent_ms", usb.resetAbsentMs, 0xFFFFFFFFu));
    usb.readyDelayMs = static_cast<uint32_t>(
        ExtraNumber(device, "ready_delay_ms", usb.readyDelayMs, 0xFFFFFFFFu));
    return usb;
}

ChipMemoryConfig ChipMemoryConfigFor(const DeviceConfig& device, const std::string& where) {
    ChipMemoryConfig memory;
    const auto number = [&](const char* key, uint32_t fallback, uint64_t max = 0xFFFFFFFFu) {
        return static_cast<uint32_t>(ExtraNumber(device, key, fallback, max, where));
    };
    // Tag addresses are limited to 24 bits.
    memory.spiTagAddress = number("spi_tag_address", memory.spiTagAddress, 0xFFFFFF);
    memory.norTagAddress = number("nor_tag_address", memory.norTagAddress, 0xFFFFFF);
    memory.chipEraseMs = number("spi_chip_erase_ms", memory.chipEraseMs);
    memory.blockEraseMs = number("spi_block_erase_ms", memory.blockEraseMs);
    memory.sectorEraseMs = number("spi_sector_erase_ms", memory.sectorEraseMs);
    memory.statusWriteMs = number("spi_sr_write_ms", memory.statusWriteMs);
    memory.busyWaitMs = number("flash_busy_wait_ms", memory.busyWaitMs);
    memory.initialStatus = static_cast<uint8_t>(number("spi_sr", memory.initialStatus, 0xFF));
    // Busy and write-enable are clear in a part that has just got its power.
    if (memory.initialStatus & 0x03) {
        throw MachineError(where + ".spi_sr: " + std::to_string(memory.initialStatus) +
                           " sets bit 0 or 1 (busy, write enable), which a fresh part clears");
    }
    // The checks run after the reads, so they test the configured address, not the default.
    CheckTagAddress(device, MemoryKind::spi, "spi_tag_address", memory.spiTagAddress, where);
    CheckTagAddress(device, MemoryKind::nor, "nor_tag_address", memory.norTagAddress, where);
    // The family defaults come first so wp_pins can override them field by field; eeprom_wp_pin
    // has no family default, and eepromWpWired records whether its key was present.
    DefaultWriteProtectPins(device, memory);
    ReadPinPair(device, "wp_pins", memory.wpEnable, memory.wpLevel, memory.wpMask, where);
    memory.eepromWpWired = ReadPinPair(device, "eeprom_wp_pin", memory.eepromWpEnable,
                                       memory.eepromWpLevel, memory.eepromWpMask, where);
    return memory;
}

// Each setting is built and thrown away: the calls are made for their checks of the device's keys.
// fw_version and capture_silent are checked only when present.
void CheckChipKeys(const DeviceConfig& device, const std::string& where) {
    ChipUsbConfigFor(device, where);
    ChipMemoryConfigFor(device, where);
    chip::BootHeaderAddresses(device, where);
    chip::SignatureStates(device, where);
    if (device.extra.contains("fw_version")) chip::ConfiguredVersionRecord(device, where);
    if (device.extra.contains("capture_silent")) {
        JsonBool(device.extra["capture_silent"], where + ".capture_silent");
    }
}

// A missing generation reads as 0.
uint32_t ChipGeneration(const DeviceState& state) {
    return static_cast<uint32_t>(state.Value(kStateGeneration, 0));
}

// The later of the end of the last absence and the plug time; when neither is positive the result
// is 0.
uint64_t ChipArrivedAt(const DeviceState& state) {
    const int64_t at = std::max(state.Value(kStateAbsentUntil, 0), state.Value(kStatePluggedAt, 0));
    return at > 0 ? static_cast<uint64_t>(at) : 0;
}

// Equal times fall back to arrival_order, so devices that arrived in the same millisecond keep a
// fixed order.
bool ChipArrivedBefore(const DeviceState& a, const DeviceState& b) {
    const uint64_t atA = ChipArrivedAt(a), atB = ChipArrivedAt(b);
    if (atA != atB) return atA < atB;
    return a.Value(kStateArrivalOrder, 0) < b.Value(kStateArrivalOrder, 0);
}

// One past the largest arrival_order of any device; 1 when none has one.
int64_t ChipNextArrivalOrder(Machine& machine) {
    int64_t last = 0;
    for (size_t device = 0; device < machine.Config().devices.size(); ++device) {
        last = std::max(last, machine.State(device).Value(kStateArrivalOrder, 0));
    }
    return last + 1;
}

// An unplugged device is never on the bus; an absent_until of 0 or less means no absence. With
// absent_until 5000 the chip is off at 4999 and on at 5000.
bool ChipOnBus(const DeviceConfig& device, const DeviceState& state, uint64_t nowMs) {
    if (!device.plugged) return false;
    const int64_t absentUntil = state.Value(kStateAbsentUntil, 0);
    return absentUntil <= 0 || nowMs >= static_cast<uint64_t>(absentUntil);
}

bool ChipOnBus(Machine& machine, size_t device) {
    // This overload takes the machine lock and reads the clock itself.
    std::lock_guard<MachineLock> guard(machine.Lock());
    return ChipOnBus(machine.Device(device), machine.State(device), ClockNowMs());
}

const char* TransferStatusName(TransferStatus status) {
    switch (status) {
    case TransferStatus::ok: return "ok";
    case TransferStatus::stall: return "stall";
    case TransferStatus::timeout: return "timeout";
    case TransferStatus::not_connected: return "not_connected";
    case TransferStatus::not_ready: return "not_ready";
    }
    // Reached only for a value outside the named enumerators.
    return "?";
}

Chip::Chip(Machine& machine, size_t device) : machine_(machine), device_(device) {}

namespace {

// Which part of the chip answers a request, and what it is about for the fault query.
struct Route {
    chip::Target target;
    TransferResult (*handler)(chip::Request&) = nullptr;
    // Set only for extension-unit requests, so a device_error fault latches its status there.
    bool xu = false;
};

// No route when the request is neither standard, vendor nor class-interface; Control stalls it.
// The extension unit's target is worked out from the data and the unit's state.
std::optional<Route> RouteOf(const SetupPacket& setup, const uint8_t* data,
                             const chip::XuState& xu) {
    Route route;
    if (chip::IsStandardRequest(setup)) {
        route.target = chip::StandardTarget(setup);
        route.handler = chip::HandleStandard;
    } else if (chip::IsVendorRequest(setup)) {
        route.target = chip::VendorTarget(setup);
        route.handler = chip::HandleVendor;
    } else if (chip::IsClassInterfaceRequest(setup)) {
        route.target = chip::XuTarget(setup, data, xu);
        route.handler = chip::HandleXu;
        route.xu = true;
    } else {
        return std::nullopt;
    }
    return route;
}

// Runs the request with the fault that fired for it, if any.
TransferResult Perform(chip::Request& request, const Route& route) {
    // Stall, timeout and disconnect faults answer without running the handler, so the request
    // changes nothing else; other kinds, such as corrupt_read, fall through to it.
    if (request.fault) {
        switch (request.fault->kind) {
        case FaultKind::stall:
            return chip::Stall();
        case FaultKind::timeout:
            return {TransferStatus::timeout, 0};
        case FaultKind::disconnect:
            chip::Disconnect(request);
            return {TransferStatus::not_connected, 0};
        case FaultKind::device_error:
            // On an extension-unit request the fault's value is latched as the unit's status
            // before the stall; other routes just stall.
            if (route.xu) chip::XuLatchStatus(request, static_cast<uint8_t>(request.fault->value));
            return chip::Stall();
        default:
            break;
        }
    }
    TransferResult result = route.handler(request);
    // A corrupt_read fault acts after the handler, only on a successful data-in transfer, XORing
    // each returned byte with its mask.
    if (request.FaultIs(FaultKind::corrupt_read) && IsDataIn(request.setup) &&
        result.status == TransferStatus::ok) {
        // A fault with an address range flips only the bytes that lie in it.
        const Fault& fault = *request.fault;
        const std::optional<uint32_t>& at = route.target.address;
        for (uint32_t i = 0; i < result.moved; ++i) {
            // With target address 0x100 and a fault from 0x102 to 0x103, only bytes 2 and 3 flip;
            // without a range, or when the route has no address, every moved byte flips.
            if (fault.from && at && (*at + i < *fault.from || *at + i > fault.to)) continue;
            request.data[i] ^= fault.mask;
        }
    }
    return result;
}

// Another maker's extension unit answers none of the chip's own requests.
bool ForeignUnit(const ChipUsbConfig& usb) {
    // Any extension code other than the default configuration's counts as foreign.
    return usb.extensionCode != ChipUsbConfig().extensionCode;
}

// Why the chip cannot take a request now, before it looks at what the request asks.
std::optional<TransferResult> NotAnswering(const DeviceConfig& config, const ChipUsbConfig& usb,
                                           const DeviceState& state, uint64_t now) {
    // With absent_until 5000 and readyDelayMs 200 the chip is not_connected at 4999, not_ready
    // from 5000 to 5199 and answers from 5200.
    if (!ChipOnBus(config, state, now)) return TransferResult{TransferStatus::not_connected, 0};
    const int64_t absentUntil = state.Value(kStateAbsentUntil, 0);
    if (absentUntil > 0 && now < static_cast<uint64_t>(absentUntil) + usb.readyDelayMs) {
        return TransferResult{TransferStatus::not_ready, 0};
    }
    return std::nullopt;
}

}  // namespace

TransferResult Chip::Control(const SetupPacket& setup, uint8_t* data) {
    // A unique_lock, so it can be released while a busy flash is waited out.
    std::unique_lock<MachineLock> lock(machine_.Lock());
    uint64_t waited = 0;
    for (;;) {
        // Config, state and extension-unit state are reloaded on each pass, since another process
        // may have written them while the lock was dropped.
        const DeviceConfig config = machine_.Device(device_);
        const ChipUsbConfig usb = ChipUsbConfigFor(config);
        const ChipMemoryConfig memory = ChipMemoryConfigFor(config);
        DeviceState state = machine_.State(device_);
        const chip::XuState xuBefore = chip::LoadXuState(machine_, device_);
        const uint64_t now = ClockNowMs();
        if (auto refused = NotAnswering(config, usb, state, now)) return *refused;
        // A request that carries data but has no buffer stalls before it is routed.
        if (setup.wLength > 0 && !data) return chip::Stall();
        const std::optional<Route> route = RouteOf(setup, data, xuBefore);
        if (!route) return chip::Stall();
        // A foreign unit still answers standard requests.
        if (!chip::IsStandardRequest(setup) && ForeignUnit(usb)) return chip::Stall();

        // The firmware waits for a busy serial flash before it sends the next command to it.
        if (route->target.waitsForFlash) {
            const uint64_t busy = chip::FlashBusyFor(state, now);
            // A busy time beyond busyWaitMs times out at once without waiting; shorter waits add
            // up in waited over the passes and come back in waitedMs.
            if (busy > memory.busyWaitMs) return {TransferStatus::timeout, 0};
            if (busy > 0) {
                lock.unlock();
                ClockSleepUntilMs(now + busy);  // until the flash is done, on the clock
                waited += busy;
                lock.lock();
                continue;  // another process may have changed the chip meanwhile
            }
        }

        FaultQuery query;
        query.operation = route->target.operation;
        query.requestType = setup.bmRequestType;
        query.request = setup.bRequest;
        query.address = route->target.address;
        query.length = route->target.length;
        chip::XuState xu = xuBefore;
        chip::Request request{machine_, device_, config, usb,  memory, state,
                              xu,       setup,   data,   now, {},     false};
        // The fault is looked up with the routed operation, the request ids and the target's
        // address and length.
        request.fault = machine_.FaultFor(device_, query);
        chip::RecordBootIfUnseen(request);
        TransferResult result = Perform(request, *route);
        result.waitedMs = waited;
        // State is written back only when the request marked it changed, and the extension-unit
        // state only when it differs from its value before.
        if (request.stateChanged) machine_.SetState(device_, state);
        if (xu != xuBefore) chip::StoreXuState(machine_, device_, xu);
        return result;
    }
}

std::string FormatTransfer(size_t device, const SetupPacket& setup, const uint8_t* data,
                           const TransferResult& result) {
    char head[96];
    std::snprintf(head, sizeof head, "dev %zu %02X %02X %04X %04X %04X %s %u", device,
                  setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength,
                  TransferStatusName(result.status), result.moved);
    std::string line = head;
    // Out data is shown as sent; in data only as far as it came back.
    const uint32_t shown = setup.DeviceToHost() ? result.moved : setup.wLength;
    if (data && shown > 0) {
        line += ":";
        // At most 64 bytes are shown: a 100-byte read shows 64 and then " ...".
        const uint32_t count = shown < 64 ? shown : 64;
        for (uint32_t i = 0; i < count; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02X", data[i]);
            line += byte;
        }
        if (count < shown) line += " ...";
    }
    return line;
}

namespace chip {

// Ok carries the moved count; a stall moves nothing.
TransferResult Ok(uint32_t moved) { return {TransferStatus::ok, moved}; }
TransferResult Stall() { return {TransferStatus::stall, 0}; }

}  // namespace chip
}  // namespace sim
