// The chip's USB face: one simulated device answering control transfers on its default pipe.
//
// A transfer is a setup packet and a data buffer of wLength bytes (filled by the chip for a
// device-to-host request, read by it otherwise). The chip answers
// - standard GET_DESCRIPTOR: device, configuration (audio-control interface with the extension
//   unit) and string descriptors (manufacturer, product, serial from machine.json);
// - vendor device requests: rows of a table by (bmRequestType, bRequest), see chip_vendor.cpp;
// - class requests to the extension unit: an 8-byte command on selector 10, its data on selector
//   11, the device status read back from selector 10, see chip_xu.cpp;
// - resets: the device leaves the bus, its generation grows and it is absent until a later time
//   on the machine clock (the device tree hides it until then).
// Every request first asks the machine for a fault (Machine::FaultFor) and acts out stall,
// timeout, disconnect and the kinds that touch data.
//
// What the chip remembers lives in the device state (devices/<index>/state.json), so a request
// from one process sees what another did: XDATA bytes in `registers` (unset bytes read 0, the
// chip id bytes at 0xFE21/0xFE22 come from machine.json), the rest in `values` under the names
// below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/device_state.h"
#include "sim/machine_config.h"

namespace sim {

class Machine;

// Per-device USB details that machine.json may set (keys in brackets); defaults in the fields.
struct ChipUsbConfig {
    uint8_t interfaceNumber = 0;      // ["audio_interface"] the audio-control interface
    uint8_t unitId = 6;               // ["xu_unit_id"] bUnitID of the extension unit
    uint16_t extensionCode = 0x7A4B;  // ["xu_code"] wExtensionCode of the extension unit
    uint16_t maxDataSize = 64;        // ["xu_max_data_size"] largest data-control size
    uint32_t resetAbsentMs = 1000;    // ["reset_absent_ms"] time off the bus after a reset
    uint32_t readyDelayMs = 0;        // ["ready_delay_ms"] then answering "not ready" this long
    uint16_t languageId = 0x0409;     // string descriptor language
};
// Throws MachineError for a value out of range.
ChipUsbConfig ChipUsbConfigFor(const DeviceConfig& device);

// Device-state values the chip keeps that other layers read.
extern const char kStateGeneration[];   // "generation": grows each time the device leaves the bus
extern const char kStateAbsentUntil[];  // "absent_until": machine-clock ms; off the bus before it
extern const char kStateResets[];       // "resets": how many resets the chip took
extern const char kStateLastReset[];    // "last_reset": mode << 16 | argument of the last reset

uint32_t ChipGeneration(const DeviceState& state);
// Plugged, and not in the absent time after a reset.
bool ChipOnBus(const DeviceConfig& device, const DeviceState& state, uint64_t nowMs);
// The same for device index of the machine, read now.
bool ChipOnBus(Machine& machine, size_t device);

struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool DeviceToHost() const { return (bmRequestType & 0x80) != 0; }
};

enum class TransferStatus {
    ok,
    stall,          // the chip refused the request: the pipe stalled
    timeout,        // no answer within the request's time-out
    not_connected,  // the device is not on the bus (or left it during the request)
    not_ready,      // back on the bus after a reset but not yet answering
};

const char* TransferStatusName(TransferStatus status);

struct TransferResult {
    TransferStatus status = TransferStatus::ok;
    uint32_t moved = 0;  // bytes of the data stage moved
};

class Chip {
public:
    Chip(Machine& machine, size_t device);

    // Runs one control transfer. data holds wLength bytes (may be null when wLength is 0).
    // The whole request runs under the machine lock, so it is one step for every process.
    TransferResult Control(const SetupPacket& setup, uint8_t* data);

    size_t DeviceIndex() const { return device_; }

private:
    Machine& machine_;
    size_t device_;
};

// A one-line account of a transfer for the transfer log:
// "dev 0 C0 07 0000 0000 0008 ok 8: 00 11 22 ..." (data bytes of the stage, at most 64 shown).
std::string FormatTransfer(size_t device, const SetupPacket& setup, const uint8_t* data,
                           const TransferResult& result);

}  // namespace sim
