/*
 * Translates between raw buffers and the fields the driver code uses, with one set of offsets for
 * 32-bit and one for 64-bit Windows, chosen by Layout.is64. DecodeRequest and DecodeUrb read
 * fields, and StoreDeviceHandle and StoreUrbResult write results back at the same offsets.
 * SetupFromUrb turns decoded URB fields into a USB setup packet. Every read and write goes through
 * memcpy, so buffers need no alignment.
 */
#include "platform/drivers/zyvuapx_layout.h"

#include <cstring>

namespace zyvuapx {
namespace {

// memcpy reads values at any alignment, in host byte order.
template <class T>
T Get(const BYTE* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

template <class T>
void Put(BYTE* bytes, size_t offset, T value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}

// Offsets of the fields that differ between the layouts.
struct UrbOffsets {
    // tail is where the eight setup-style bytes begin; transferBufferLength is both read and
    // written back at its offset.
    size_t transferFlags, transferBufferLength, transferBuffer, tail;
};
// Each tail leaves exactly 8 bytes to the URB size: 72 + 8 = 80 and 128 + 8 = 136.
constexpr UrbOffsets kUrb32 = {20, 24, 28, 72};
constexpr UrbOffsets kUrb64 = {32, 36, 40, 128};

constexpr WORD kGetDescriptor = 0x000B;
constexpr WORD kVendorDevice = 0x0017;
constexpr WORD kClassInterface = 0x001B;

}  // namespace

Layout LayoutFor(bool is64) {
    Layout layout;
    layout.is64 = is64;
    layout.requestSize = is64 ? 40 : 24;
    layout.urbSize = is64 ? 136 : 80;
    return layout;
}

RequestFields DecodeRequest(const Layout& layout, const BYTE* buffer) {
    RequestFields fields;
    if (layout.is64) {
        // The device handle is a 64-bit field in both forms, at 16 here and at 8 in the 32-bit
        // form.
        fields.fileHandle = Get<ULONGLONG>(buffer, 8);
        fields.deviceHandle = Get<ULONGLONG>(buffer, 16);
        fields.urbAddress = Get<ULONGLONG>(buffer, 24);
        fields.timeoutMs = Get<DWORD>(buffer, 32);
    } else {
        fields.fileHandle = Get<DWORD>(buffer, 4);
        fields.deviceHandle = Get<ULONGLONG>(buffer, 8);
        fields.urbAddress = Get<DWORD>(buffer, 16);
        fields.timeoutMs = Get<DWORD>(buffer, 20);
    }
    return fields;
}

void StoreDeviceHandle(const Layout& layout, BYTE* buffer, ULONGLONG handle) {
    // This is the offset DecodeRequest reads deviceHandle from, so later submit and close requests
    // carry the handle back unchanged.
    Put<ULONGLONG>(buffer, layout.is64 ? 16 : 8, handle);
}

UrbFields DecodeUrb(const Layout& layout, const BYTE* urb) {
    const UrbOffsets& at = layout.is64 ? kUrb64 : kUrb32;
    UrbFields fields;
    fields.length = Get<WORD>(urb, 0);
    fields.function = Get<WORD>(urb, 2);
    fields.transferFlags = Get<DWORD>(urb, at.transferFlags);
    fields.transferBufferLength = Get<DWORD>(urb, at.transferBufferLength);
    // 32-bit addresses are zero-extended.
    fields.transferBuffer = layout.is64 ? Get<ULONGLONG>(urb, at.transferBuffer)
                                        : Get<DWORD>(urb, at.transferBuffer);
    fields.requestType = urb[at.tail];
    fields.request = urb[at.tail + 1];
    // The vendor/class fields and the descriptor fields overlay the same bytes: tail+2 is both the
    // low byte of value and descriptorIndex, and tail+3 is both its high byte and descriptorType.
    fields.value = Get<WORD>(urb, at.tail + 2);
    fields.index = Get<WORD>(urb, at.tail + 4);
    fields.descriptorIndex = urb[at.tail + 2];
    fields.descriptorType = urb[at.tail + 3];
    fields.languageId = Get<WORD>(urb, at.tail + 4);
    return fields;
}

void StoreUrbResult(const Layout& layout, BYTE* urb, DWORD status, DWORD transferred) {
    const UrbOffsets& at = layout.is64 ? kUrb64 : kUrb32;
    // Status sits at offset 4 in both layouts; the transferred count replaces the requested
    // length.
    Put<DWORD>(urb, 4, status);
    Put<DWORD>(urb, at.transferBufferLength, transferred);
}

bool SetupFromUrb(const UrbFields& urb, sim::SetupPacket& setup) {
    // TransferFlags bit 0 set means device to host.
    const BYTE in = (urb.transferFlags & 1) ? 0x80 : 0x00;
    // The value is cut to 16 bits here; the caller refuses lengths above 0xFFFF afterwards.
    setup.wLength = static_cast<uint16_t>(urb.transferBufferLength);
    switch (urb.function) {
    case kGetDescriptor:
        setup.bmRequestType = 0x80;
        setup.bRequest = 0x06;
        // Descriptor type high, index low; e.g. type 2, index 0 gives 0x0200.
        setup.wValue = static_cast<uint16_t>(urb.descriptorType << 8 | urb.descriptorIndex);
        setup.wIndex = urb.languageId;
        return true;
    case kVendorDevice:
        // e.g. bit 0 set gives 0xC0, clear gives 0x40.
        setup.bmRequestType = static_cast<uint8_t>(0x40 | in);
        break;
    case kClassInterface:
        setup.bmRequestType = static_cast<uint8_t>(0x21 | in);
        break;
    default:
        return false;
    }
    // The vendor and class forms share the request, value and index taken from the URB.
    setup.bRequest = urb.request;
    setup.wValue = urb.value;
    setup.wIndex = urb.index;
    return true;
}

}  // namespace zyvuapx
