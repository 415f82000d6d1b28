#include "sim/chip.h"

#include <cstdio>
#include <limits>
#include <mutex>

#include "sim/chip_internal.h"
#include "sim/clock.h"
#include "sim/json_file.h"
#include "sim/machine.h"

namespace sim {

const char kStateGeneration[] = "generation";
const char kStateAbsentUntil[] = "absent_until";
const char kStateResets[] = "resets";
const char kStateLastReset[] = "last_reset";

namespace {

uint64_t ExtraNumber(const DeviceConfig& device, const char* key, uint64_t fallback,
                     uint64_t max) {
    if (!device.extra.contains(key)) return fallback;
    return JsonUnsigned(device.extra[key], std::string("device.") + key, max);
}

bool IsDataIn(const SetupPacket& setup) { return setup.DeviceToHost() && setup.wLength > 0; }

// Acts out the faults that end a request before the chip looks at it.
std::optional<TransferResult> ActOutFault(Machine& machine, size_t device, DeviceState& state,
                                          const Fault& fault, bool& stateChanged) {
    switch (fault.kind) {
    case FaultKind::stall:
        return chip::Stall();
    case FaultKind::timeout:
        return TransferResult{TransferStatus::timeout, 0};
    case FaultKind::disconnect:
        // Off the bus until plugged again; handles opened before belong to the old generation.
        machine.SetPlugged(device, false);
        state.values[kStateGeneration] = ChipGeneration(state) + 1;
        stateChanged = true;
        return TransferResult{TransferStatus::not_connected, 0};
    default:
        return std::nullopt;
    }
}

}  // namespace

ChipUsbConfig ChipUsbConfigFor(const DeviceConfig& device) {
    ChipUsbConfig usb;
    usb.interfaceNumber =
        static_cast<uint8_t>(ExtraNumber(device, "audio_interface", usb.interfaceNumber, 0xFF));
    usb.unitId = static_cast<uint8_t>(ExtraNumber(device, "xu_unit_id", usb.unitId, 0xFF));
    usb.extensionCode =
        static_cast<uint16_t>(ExtraNumber(device, "xu_code", usb.extensionCode, 0xFFFF));
    usb.maxDataSize =
        static_cast<uint16_t>(ExtraNumber(device, "xu_max_data_size", usb.maxDataSize, 1024));
    if (usb.maxDataSize < 8) usb.maxDataSize = 8;
    usb.resetAbsentMs = static_cast<uint32_t>(
        ExtraNumber(device, "reset_absent_ms", usb.resetAbsentMs, 0xFFFFFFFFu));
    usb.readyDelayMs = static_cast<uint32_t>(
        ExtraNumber(device, "ready_delay_ms", usb.readyDelayMs, 0xFFFFFFFFu));
    return usb;
}

uint32_t ChipGeneration(const DeviceState& state) {
    return static_cast<uint32_t>(state.Value(kStateGeneration, 0));
}

bool ChipOnBus(const DeviceConfig& device, const DeviceState& state, uint64_t nowMs) {
    if (!device.plugged) return false;
    const int64_t absentUntil = state.Value(kStateAbsentUntil, 0);
    return absentUntil <= 0 || nowMs >= static_cast<uint64_t>(absentUntil);
}

bool ChipOnBus(Machine& machine, size_t device) {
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
    return "?";
}

Chip::Chip(Machine& machine, size_t device) : machine_(machine), device_(device) {}

namespace {

// Which part of the chip answers a request, and what it is about for the fault query.
struct Route {
    chip::Target target;
    TransferResult (*handler)(chip::Request&) = nullptr;
    bool xu = false;
};

std::optional<Route> RouteOf(const SetupPacket& setup, const uint8_t* data,
                             const DeviceState& state) {
    Route route;
    if (chip::IsStandardRequest(setup)) {
        route.target = chip::StandardTarget(setup);
        route.handler = chip::HandleStandard;
    } else if (chip::IsVendorRequest(setup)) {
        route.target = chip::VendorTarget(setup);
        route.handler = chip::HandleVendor;
    } else if (chip::IsClassInterfaceRequest(setup)) {
        route.target = chip::XuTarget(setup, data, state);
        route.handler = chip::HandleXu;
        route.xu = true;
    } else {
        return std::nullopt;
    }
    return route;
}

// Runs the request with the fault that fired for it, if any.
TransferResult Perform(chip::Request& request, const Route& route) {
    if (request.fault) {
        if (auto ended = ActOutFault(request.machine, request.device, request.state,
                                     *request.fault, request.stateChanged)) {
            return *ended;
        }
        if (request.fault->kind == FaultKind::device_error) {
            const auto code = static_cast<uint8_t>(request.fault->value);
            if (route.xu) chip::XuLatchStatus(request, code);
            return chip::Stall();
        }
    }
    TransferResult result = route.handler(request);
    if (request.FaultIs(FaultKind::corrupt_read) && IsDataIn(request.setup) &&
        result.status == TransferStatus::ok) {
        for (uint32_t i = 0; i < result.moved; ++i) request.data[i] ^= request.fault->mask;
    }
    return result;
}

}  // namespace

TransferResult Chip::Control(const SetupPacket& setup, uint8_t* data) {
    std::lock_guard<MachineLock> guard(machine_.Lock());
    const DeviceConfig config = machine_.Device(device_);
    const ChipUsbConfig usb = ChipUsbConfigFor(config);
    DeviceState state = machine_.State(device_);
    const uint64_t now = ClockNowMs();
    if (!ChipOnBus(config, state, now)) return {TransferStatus::not_connected, 0};
    const int64_t absentUntil = state.Value(kStateAbsentUntil, 0);
    if (absentUntil > 0 && now < static_cast<uint64_t>(absentUntil) + usb.readyDelayMs) {
        return {TransferStatus::not_ready, 0};
    }
    if (setup.wLength > 0 && !data) return chip::Stall();
    const std::optional<Route> route = RouteOf(setup, data, state);
    if (!route) return chip::Stall();

    FaultQuery query;
    query.operation = route->target.operation;
    query.requestType = setup.bmRequestType;
    query.request = setup.bRequest;
    query.address = route->target.address;
    query.length = route->target.length;
    chip::Request request{machine_, device_, config, usb, state, setup, data, now, {}, false};
    request.fault = machine_.FaultFor(device_, query);
    const TransferResult result = Perform(request, *route);
    if (request.stateChanged) machine_.SetState(device_, state);
    return result;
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

TransferResult Ok(uint32_t moved) { return {TransferStatus::ok, moved}; }
TransferResult Stall() { return {TransferStatus::stall, 0}; }

}  // namespace chip
}  // namespace sim
