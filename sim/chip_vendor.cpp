// The chip's vendor device requests: one row per (bmRequestType, bRequest). Rows that the chip
// does not know stall.
#include <algorithm>
#include <cstring>

#include "sim/chip_internal.h"

namespace sim {
namespace chip {
namespace {

constexpr uint32_t kXdataSize = 0x10000;

// Memory encoding: address bits 0-15 in wIndex, bits 16-19 in the low nibble of wValue's high
// byte.
uint32_t MemoryAddress(const SetupPacket& setup) {
    return static_cast<uint32_t>(setup.wIndex) | (static_cast<uint32_t>(setup.wValue >> 8) & 0xF)
                                                     << 16;
}

bool InXdata(uint32_t address, uint32_t length) {
    return address < kXdataSize && length <= kXdataSize - address;
}

TransferResult Read06(Request& request) {
    if (request.setup.wLength == 0) return Ok();
    request.data[0] = ModeByte(request.state);
    return Ok(1);
}

TransferResult GetDevStatus(Request& request) {
    const uint32_t offset = (request.setup.wValue & 0xFFu) * 8;
    const std::vector<uint8_t> area = StatusArea(request.config, request.state,
                                                 request.FaultIs(FaultKind::wrong_signature));
    const uint32_t moved = std::min<uint32_t>(request.setup.wLength, 8);
    std::memcpy(request.data, &area[offset], moved);
    return Ok(moved);
}

TransferResult ReadMem(Request& request) {
    const uint32_t address = MemoryAddress(request.setup);
    if (!InXdata(address, request.setup.wLength)) return Stall();
    for (uint32_t i = 0; i < request.setup.wLength; ++i) {
        request.data[i] =
            ReadXdata(request.config, request.state, static_cast<uint16_t>(address + i));
    }
    return Ok(request.setup.wLength);
}

TransferResult WriteMem(Request& request) {
    const uint32_t address = MemoryAddress(request.setup);
    if (!InXdata(address, request.setup.wLength)) return Stall();
    for (uint32_t i = 0; i < request.setup.wLength; ++i) {
        WriteXdata(request, static_cast<uint16_t>(address + i), request.data[i]);
    }
    return Ok(request.setup.wLength);
}

template <uint16_t Mode>
TransferResult ResetTo(Request& request) {
    Reset(request, Mode, request.setup.wValue);
    return Ok();
}

// Request 0x01: a reset with the mode in wIndex.
TransferResult Request01(Request& request) {
    const uint16_t mode = request.setup.wIndex;
    if (mode < 7 || mode > 9) return Stall();
    Reset(request, mode, request.setup.wValue);
    return Ok();
}

struct VendorRow {
    uint8_t requestType;
    uint8_t request;
    const char* operation;
    TransferResult (*handle)(Request&);
    bool memory;  // memory encoding: the fault query gets the address range
};

const VendorRow kVendorRows[] = {
    {0xC0, 0x06, "VendorRead06", Read06, false},
    {0xC0, 0x07, "GetDevStatus", GetDevStatus, false},
    {0x40, 0x01, "Request01", Request01, false},
    {0x40, 0x20, "ResetToUpdateFW", ResetTo<7>, false},
    {0x40, 0x21, "ResetToUpdateFW2", ResetTo<8>, false},
    {0x40, 0x22, "ResetToRom", ResetTo<9>, false},
    {0x40, 0x24, "WriteMem", WriteMem, true},
    {0xC0, 0x25, "ReadMem", ReadMem, true},
};

const VendorRow* FindRow(const SetupPacket& setup) {
    for (const VendorRow& row : kVendorRows) {
        if (row.requestType == setup.bmRequestType && row.request == setup.bRequest) return &row;
    }
    return nullptr;
}

}  // namespace

bool IsVendorRequest(const SetupPacket& setup) { return (setup.bmRequestType & 0x60) == 0x40; }

Target VendorTarget(const SetupPacket& setup) {
    Target target;
    const VendorRow* row = FindRow(setup);
    target.operation = row ? row->operation : "VendorRequest";
    if (row && row->memory) {
        target.address = MemoryAddress(setup);
        target.length = setup.wLength;
    } else if (row && row->handle == GetDevStatus) {
        target.address = (setup.wValue & 0xFFu) * 8;
        target.length = 8;
    }
    return target;
}

TransferResult HandleVendor(Request& request) {
    const VendorRow* row = FindRow(request.setup);
    if (!row) return Stall();
    return row->handle(request);
}

}  // namespace chip
}  // namespace sim
