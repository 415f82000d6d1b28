// The byte layouts the proxy driver stand-in reads: its request buffer and the control URBs, in the
// 32-bit (24-byte buffer, 80-byte URB) and 64-bit (40-byte buffer, 136-byte URB) forms.
#pragma once
#include "platform/kernel/types.h"
#include "sim/chip.h"

namespace zyvuapx {

struct Layout {
    bool is64 = false;
    DWORD requestSize = 24;
    DWORD urbSize = 80;
};
Layout LayoutFor(bool is64);

struct RequestFields {
    ULONGLONG fileHandle = 0;
    ULONGLONG deviceHandle = 0;
    ULONGLONG urbAddress = 0;
    DWORD timeoutMs = 0;
};
// buffer holds at least layout.requestSize bytes.
RequestFields DecodeRequest(const Layout& layout, const BYTE* buffer);
void StoreDeviceHandle(const Layout& layout, BYTE* buffer, ULONGLONG handle);

struct UrbFields {
    WORD length = 0;
    WORD function = 0;
    DWORD transferFlags = 0;
    DWORD transferBufferLength = 0;
    ULONGLONG transferBuffer = 0;  // as the field holds it (32 or 64 bits)
    // Vendor or class form.
    BYTE requestType = 0;
    BYTE request = 0;
    WORD value = 0;
    WORD index = 0;
    // Descriptor form.
    BYTE descriptorIndex = 0;
    BYTE descriptorType = 0;
    WORD languageId = 0;
};
// urb holds at least layout.urbSize bytes.
UrbFields DecodeUrb(const Layout& layout, const BYTE* urb);
void StoreUrbResult(const Layout& layout, BYTE* urb, DWORD status, DWORD transferred);

// The setup packet the USB stack forms for the URB: get descriptor 0x0B (device to host), vendor
// device 0x17 and class interface 0x1B with the direction of TransferFlags bit 0 (the URB's own
// request-type byte is not used). False for any other function.
bool SetupFromUrb(const UrbFields& urb, sim::SetupPacket& setup);

}  // namespace zyvuapx
