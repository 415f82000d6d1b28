// The device access API's identity queries (descriptors of the current device, or the USB hub
// walk with a "Lib Type" other than 0), the device's place in the tree, and the firmware version
// text of an image.
#include <cstdio>
#include <string>

#include "device/CamDev.h"
#include "device/DevLib.h"
#include "device/DevLibInternal.h"
#include "device/OsInfo.h"
#include "device/UsbHubWalker.h"
#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/kernel/thread.h"
#include "platform/setupapi/setupapi.h"
#include "vendorcmd/CamDev.h"

namespace {

// The language id that every string descriptor read asks for.
const WORD kEnglishUs = 0x0409;
// Device descriptor offsets.
const int kIdVendor = 8;
// Offsets defined by the USB device descriptor layout: idProduct and bcdDevice are little-endian
// words, iManufacturer and iSerialNumber are single string-index bytes.
const int kIdProduct = 10;
const int kBcdDevice = 12;
const int kManufacturerIndex = 14;
const int kSerialIndex = 16;

// Little-endian word at the offset: bytes 0x4B, 0x7A give 0x7A4B.
WORD Word(const BYTE* bytes, int at) { return static_cast<WORD>(bytes[at] | bytes[at + 1] << 8); }

// Null when no device is current or when it has no capability record yet; callers treat that as a
// failed query.
const BYTE* CurrentDescriptor() {
    if (!g_CurrentDevice) return nullptr;
    const CamDevCaps* caps = g_CurrentDevice->GetCaps(FALSE);
    return caps ? caps->deviceDescriptor : nullptr;
}

// A string descriptor of the current device into text; text stays as it was on failure.
void ReadCurrentString(int descriptorOffset, CString* text) {
    const BYTE* descriptor = CurrentDescriptor();
    if (!descriptor || !text) return;
    std::wstring read;
    // The descriptor byte at the offset is the string index, read in US English; on a failed read
    // text keeps its previous value.
    if (g_CurrentDevice->ReadString(descriptor[descriptorOffset], kEnglishUs, read)) *text = read;
}

// The hub walk's first record for the device at devInst (or any device with 0).
bool FirstHubRecord(DWORD devInst, UsbPortDeviceRecord& record) {
    // The OS information is queried before the walk and released after it, on both the found and
    // the not-found path.
    g_OsInfo.Query();
    CUsbHubWalker walker;
    walker.Walk(0);
    // With a non-zero devInst, the records are narrowed by KeepAncestorsOf before the first one is
    // taken.
    if (devInst != 0) CUsbHubWalker::KeepAncestorsOf(walker.Records(), devInst);
    const bool found = !walker.Records().empty();
    if (found) record = walker.Records().front();
    g_OsInfo.Release();
    return found;
}

bool IdentityFromHub(DWORD devInst, WORD* vid, WORD* pid, WORD* bcdDevice,
                     CString* manufacturer) {
    UsbPortDeviceRecord record;
    // vid and pid are written without null checks; DevLib_GetVidPidBcdManufacturer has already
    // rejected null for both.
    if (!FirstHubRecord(devInst, record)) return false;
    *vid = record.vendorId;
    *pid = record.productId;
    if (bcdDevice) *bcdDevice = record.bcdDevice;
    if (manufacturer) *manufacturer = record.manufacturer;
    return true;
}

}  // namespace

int DevLib_GetVidPidBcd(DWORD devInst, WORD* vid, WORD* pid, WORD* bcdDevice) {
    return DevLib_GetVidPidBcdManufacturer(devInst, vid, pid, bcdDevice, nullptr);
}

int DevLib_GetVidPidBcdManufacturer(DWORD devInst, WORD* vid, WORD* pid, WORD* bcdDevice,
                                    CString* manufacturer) {
    if (devInst == 0 || !vid || !pid) return 0;
    if (g_LibType != 0) {
        // Returns 1 even when the hub walk finds no record; the outputs then keep whatever the
        // caller put in them.
        IdentityFromHub(devInst, vid, pid, bcdDevice, manufacturer);
        return 1;
    }
    // With lib type 0, devInst is only checked against 0: the current device's descriptor answers
    // whatever devnode was passed.
    const BYTE* descriptor = CurrentDescriptor();
    if (!descriptor) return 0;
    *vid = Word(descriptor, kIdVendor);
    *pid = Word(descriptor, kIdProduct);
    if (bcdDevice) *bcdDevice = Word(descriptor, kBcdDevice);
    ReadCurrentString(kManufacturerIndex, manufacturer);
    return 1;
}

int DevLib_GetManufacturerString(CString* manufacturer) {
    if (!manufacturer) return 0;
    if (g_LibType != 0) {
        UsbPortDeviceRecord record;
        if (FirstHubRecord(0, record)) *manufacturer = record.manufacturer;
        return 1;
    }
    // Only without a current device: device 0 is opened for the read and closed again.
    if (g_CurrentDevice || DevLib_OpenDevice(0) == 0) return 1;
    ReadCurrentString(kManufacturerIndex, manufacturer);
    // This close clears the device but leaves g_CurrentDevInst at the devnode just opened.
    DevLib_CloseDevice();
    return 1;
}

int DevLib_GetSerialNumberString(DWORD devInst, CString* serial) {
    if (!serial) return 0;
    if (g_LibType != 0) {
        UsbPortDeviceRecord record;
        if (FirstHubRecord(devInst, record)) *serial = record.serialNumber;
        return 1;
    }
    if (!g_CurrentDevice) return 0;
    ReadCurrentString(kSerialIndex, serial);
    return 1;
}

int DevLib_GetFriendlyName(DWORD, CString* name) {
    if (!name || !g_CurrentDevice) return 0;
    *name = g_CurrentDevice->GetContext()->friendlyName;
    return 1;
}

int DevLib_GetPortAndHub(DWORD devInst, DWORD* port, DWORD* hubDevInst) {
    DWORD address = 0;
    ULONG length = sizeof address;
    // The port is written only when the CM_DRP_ADDRESS read succeeds, even if the function later
    // returns 0.
    if (port && CM_Get_DevNode_Registry_PropertyW(devInst, CM_DRP_ADDRESS, nullptr, &address,
                                                  &length, 0) == CR_SUCCESS) {
        *port = address;
    }
    WCHAR id[MAX_PATH] = {};
    DEVINST node = devInst;
    if (CM_Get_Device_IDW(devInst, id, MAX_PATH, 0) == CR_SUCCESS) {
        CString upper(id);
        upper.MakeUpper();
        // An id containing "MI_" (case is ignored through the upper-case copy) is an interface of
        // a composite device. Its parent, the USB device, is used instead, so the hub is the
        // parent of that parent.
        if (upper.Find(L"MI_") >= 0 && CM_Get_Parent(&node, devInst, 0) != CR_SUCCESS) return 0;
    }
    DEVINST hub = 0;
    if (CM_Get_Parent(&hub, node, 0) != CR_SUCCESS) return 0;
    if (hubDevInst) *hubDevInst = hub;
    return 1;
}

DWORD DevLib_GetPdoName(DWORD devInst, WCHAR* buffer, DWORD* size) {
    // ERROR_INVALID_PARAMETER (87) when there is nowhere to report the needed size.
    if (!size) return ERROR_INVALID_PARAMETER;
    WCHAR id[MAX_PATH] = {};
    if (CM_Get_Device_IDW(devInst, id, MAX_PATH, 0) != CR_SUCCESS) return 0;
    // With DIGCF_DEVICEINTERFACE, the enumerator argument may be a device instance id, which
    // limits the set to that one device.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, id, nullptr,
                                        DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    DWORD result = 0;
    // Only the first element of the set is read. An empty set returns 0, the same as a successful
    // read.
    if (SetupDiEnumDeviceInfo(set, 0, &info)) {
        DWORD needed = 0;
        // *size is the buffer's size in bytes, not in characters.
        if (!SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME,
                                               nullptr, reinterpret_cast<BYTE*>(buffer), *size,
                                               &needed)) {
            result = GetLastError();
            if (result == ERROR_INSUFFICIENT_BUFFER) *size = needed;
            // A failure that leaves no last error is reported as ERROR_GEN_FAILURE, so the caller
            // never mistakes it for success.
            if (result == 0) result = ERROR_GEN_FAILURE;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

int DevLib_FormatFwVersion(const BYTE* image, DWORD imageSize, char* text, WORD fields[6]) {
    // The version bytes sit at offset 283 in images under 64 KB and at 4108 otherwise; a
    // 0x8000-byte image must therefore hold at least 291 bytes.
    const DWORD at = imageSize < 0x10000 ? 283 : 4108;
    if (!image || imageSize < at + 8) return 0;
    const BYTE* b = image + at;
    // The first byte is split into nibbles, the second stands alone, and the rest form three
    // big-endian words. Bytes 12 03 00 05 00 01 AB CD give "1.203.0005-0001.ABCD".
    const WORD values[6] = {static_cast<WORD>(b[0] >> 4),
                            static_cast<WORD>(b[0] & 0x0F),
                            b[1],
                            static_cast<WORD>(b[2] << 8 | b[3]),
                            static_cast<WORD>(b[4] << 8 | b[5]),
                            static_cast<WORD>(b[6] << 8 | b[7])};
    if (fields) {
        for (int i = 0; i < 6; ++i) fields[i] = values[i];
    }
    // Hexadecimal digits only: the same bytes in every ANSI code page.
    if (text) {
        // Every value fits its field width, so the text is always exactly 20 characters plus the
        // terminator, which is the 21 that snprintf is allowed to write.
        std::snprintf(text, 21, "%01X.%01X%02X.%04X-%04X.%04X", values[0], values[1], values[2],
                      values[3], values[4], values[5]);
    }
    return 1;
}
