// Inside the chip model: one request as the handlers of chip_descriptors.cpp, chip_vendor.cpp and
// chip_xu.cpp see it, and the chip-wide pieces they share (XDATA, status area, resets).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/device_state.h"
#include "sim/fault.h"
#include "sim/machine_config.h"

namespace sim {

class Machine;

namespace chip {

// One transfer in progress. Handlers change state freely; it is stored after the request when
// stateChanged is set.
struct Request {
    Machine& machine;
    size_t device;
    const DeviceConfig& config;
    const ChipUsbConfig& usb;
    DeviceState& state;
    const SetupPacket& setup;
    uint8_t* data;
    uint64_t nowMs;
    std::optional<Fault> fault;  // fired for this request (stall, timeout, disconnect handled)
    bool stateChanged = false;

    bool FaultIs(FaultKind kind) const { return fault && fault->kind == kind; }
    int64_t Value(const char* name, int64_t fallback) const { return state.Value(name, fallback); }
    void SetValue(const char* name, int64_t value) {
        state.values[name] = value;
        stateChanged = true;
    }
};

TransferResult Ok(uint32_t moved = 0);
TransferResult Stall();

// What a request is about, for the fault query: operation name and the address range it touches.
struct Target {
    std::string operation;
    std::optional<uint32_t> address;
    uint32_t length = 1;
};

// Standard requests (GET_DESCRIPTOR).
bool IsStandardRequest(const SetupPacket& setup);
Target StandardTarget(const SetupPacket& setup);
TransferResult HandleStandard(Request& request);
std::vector<uint8_t> DeviceDescriptor(const DeviceConfig& config);
std::vector<uint8_t> ConfigurationDescriptor(const ChipUsbConfig& usb);
// Nothing for an index the chip has no string for.
std::optional<std::vector<uint8_t>> StringDescriptor(const DeviceConfig& config,
                                                     const ChipUsbConfig& usb, uint8_t index);

// Vendor device requests.
bool IsVendorRequest(const SetupPacket& setup);
Target VendorTarget(const SetupPacket& setup);
TransferResult HandleVendor(Request& request);

// Class requests to the extension unit.
bool IsClassInterfaceRequest(const SetupPacket& setup);
Target XuTarget(const SetupPacket& setup, const uint8_t* data, const DeviceState& state);
TransferResult HandleXu(Request& request);
// A device_error fault on an extension-unit request latches its status code.
void XuLatchStatus(Request& request, uint8_t status);
// Forgets any command in progress and the latched status (after a reset).
void XuResetState(DeviceState& state);

// XDATA: 64 KiB; the chip id bytes are read-only, unset bytes read 0.
uint8_t ReadXdata(const DeviceConfig& config, const DeviceState& state, uint16_t address);
void WriteXdata(Request& request, uint16_t address, uint8_t value);

// The status area that the status requests read in 8-byte blocks (2048 bytes).
constexpr uint32_t kStatusAreaSize = 2048;
std::vector<uint8_t> StatusArea(const DeviceConfig& config, const DeviceState& state,
                                bool wrongSignature);
extern const uint8_t kSignature[8];  // "TESSAMO" and a zero byte

// The chip takes a reset into mode (7 update code, 8 update code, 9 ROM code): it leaves the bus.
void Reset(Request& request, uint16_t mode, uint16_t argument);

// The one-byte answer of request 0x06: the code the chip runs (0 firmware, 1 update, 2 ROM).
uint8_t ModeByte(const DeviceState& state);

}  // namespace chip
}  // namespace sim
