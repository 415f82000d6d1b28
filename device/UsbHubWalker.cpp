// The USB hub walk over the hub IOCTLs. Every failure leaves the affected value absent: a record
// that no port matches keeps devnode 0 (or its interface's), empty strings, bcdDevice 0xFFFF and
// port 0.
#include "device/UsbHubWalker.h"

#include <cstring>
#include <vector>

#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/locale.h"
#include "platform/setupapi/guid.h"
#include "platform/setupapi/setupapi.h"

COsInfo g_OsInfo;

namespace {

const DWORD kDriverKeySizeProbe = 10;

DWORD Dword(const BYTE* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24;
}
WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
void PutDword(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// UTF-16LE code units into text.
CString FromUtf16(const BYTE* bytes, DWORD count) {
    CString text;
    for (DWORD i = 0; i < count; ++i) {
        const wchar_t unit = static_cast<wchar_t>(Word(bytes + 2 * i));
        if (unit == 0) break;
        text.AppendChar(unit);
    }
    return text;
}

bool Ioctl(HANDLE hub, DWORD code, BYTE* buffer, DWORD size, DWORD* returned = nullptr) {
    DWORD moved = 0;
    const BOOL ok = DeviceIoControl(hub, code, buffer, size, buffer, size, &moved, nullptr);
    if (returned) *returned = moved;
    return ok != FALSE;
}

}  // namespace

BOOL CUsbHubWalker::EnumInterfaces(const GUID* interfaceClass,
                                   std::vector<UsbPortDeviceRecord>& list) {
    HDEVINFO set = SetupDiGetClassDevsW(interfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return FALSE;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, interfaceClass, i, &data)) break;
        DWORD needed = 0;
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<BYTE> buffer(needed + sizeof(WCHAR), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = SP_DEVICE_INTERFACE_DETAIL_DATA_W_CBSIZE;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, &info)) continue;
        UsbPortDeviceRecord record;
        record.devInst = info.DevInst;
        record.interfacePath = detail->DevicePath;
        list.push_back(record);
    }
    SetupDiDestroyDeviceInfoList(set);
    return TRUE;
}

void CUsbHubWalker::KeepAncestorsOf(std::vector<UsbPortDeviceRecord>& list, DWORD devInst) {
    std::vector<DWORD> line = {devInst};
    for (DEVINST node = devInst, parent = 0; CM_Get_Parent(&parent, node, 0) == CR_SUCCESS;) {
        line.push_back(parent);
        node = parent;
    }
    // Nearest first: the API reads the first record, and an external hub above the device is a
    // USB device too, listed before it.
    std::vector<UsbPortDeviceRecord> kept;
    for (DWORD node : line) {
        for (const auto& record : list) {
            if (record.devInst == node) kept.push_back(record);
        }
    }
    list.swap(kept);
}

BOOL CUsbHubWalker::Walk(DWORD devInst) {
    m_hubs.clear();
    m_devices.clear();
    if (!EnumInterfaces(&GUID_DEVINTERFACE_USB_HUB, m_hubs)) return FALSE;
    if (devInst != 0) KeepAncestorsOf(m_hubs, devInst);
    EnumInterfaces(&GUID_DEVINTERFACE_USB_DEVICE, m_devices);
    for (const auto& hubRecord : m_hubs) {
        HANDLE hub = CreateFileW(hubRecord.interfacePath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (hub == INVALID_HANDLE_VALUE || hub == nullptr) continue;
        ScanHubPorts(hub);
        CloseHandle(hub);
    }
    return TRUE;
}

BOOL CUsbHubWalker::ScanHubPorts(HANDLE hub) {
    BYTE node[USB_NODE_INFORMATION_SIZE] = {};
    const BYTE ports = Ioctl(hub, IOCTL_USB_GET_NODE_INFORMATION, node, sizeof node) ? node[6] : 0;
    for (BYTE port = 1; port != 0 && port <= ports; ++port) {
        BYTE connection[USB_CONNECTION_INFO_SIZE] = {};
        PutDword(connection, port);
        if (!Ioctl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, connection,
                   sizeof connection)) {
            std::memset(connection, 0, sizeof connection);
            PutDword(connection, port);
            if (!Ioctl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, connection,
                       sizeof connection)) {
                return FALSE;
            }
            // The older answer holds a low-speed flag where the newer one holds the speed.
            connection[USB_CONNECTION_SPEED_AT] = connection[USB_CONNECTION_SPEED_AT] ? 0 : 1;
        }
        if (Dword(connection + USB_CONNECTION_STATUS_AT) == 1 &&
            !connection[USB_CONNECTION_IS_HUB_AT]) {
            RecordPortDevice(hub, port, connection);
        }
    }
    return TRUE;
}

void CUsbHubWalker::RecordPortDevice(HANDLE hub, DWORD port, const BYTE* connection) {
    CString key;
    if (!GetDriverKeyName(hub, port, key)) return;
    DWORD devInst = 0;
    if (!FindDevNodeByDriverKey(key, &devInst)) return;
    const BYTE* descriptor = connection + USB_CONNECTION_DESCRIPTOR_AT;
    for (auto& record : m_devices) {
        if (record.devInst != devInst) continue;
        record.bcdDevice = Word(descriptor + 12);
        record.vendorId = Word(descriptor + 8);
        record.productId = Word(descriptor + 10);
        record.port = port;
        // Index 0 means the device has no such string (string 0 is the language list).
        if (descriptor[16]) GetStringDescriptor(hub, port, descriptor[16], record.serialNumber);
        if (descriptor[14]) GetStringDescriptor(hub, port, descriptor[14], record.manufacturer);
    }
}

bool CUsbHubWalker::GetDriverKeyName(HANDLE hub, DWORD port, CString& key) {
    BYTE probe[kDriverKeySizeProbe] = {};
    PutDword(probe, port);
    if (!Ioctl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, probe, sizeof probe)) {
        return false;
    }
    const DWORD size = Dword(probe + 4);
    if (size <= 8) return false;
    std::vector<BYTE> full(size, 0);
    PutDword(full.data(), port);
    if (!Ioctl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, full.data(), size)) return false;
    key = FromUtf16(full.data() + 8, (size - 8) / 2);
    return true;
}

BOOL CUsbHubWalker::GetStringDescriptor(HANDLE hub, DWORD port, BYTE index, CString& text) {
    BYTE request[USB_DESCRIPTOR_REQUEST_SIZE] = {};
    PutDword(request, port);
    request[4 + 2] = index;  // wValue: 0x0300 | index
    request[4 + 3] = 3;
    const LANGID language = GetSystemDefaultLangID();
    request[4 + 4] = static_cast<BYTE>(language);
    request[4 + 5] = static_cast<BYTE>(language >> 8);
    request[4 + 6] = 255;
    DWORD returned = 0;
    if (!Ioctl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, sizeof request,
               &returned)) {
        return FALSE;
    }
    const BYTE* data = request + USB_DESCRIPTOR_REQUEST_HEADER;
    if (returned < USB_DESCRIPTOR_REQUEST_HEADER + 2 || data[1] != 3) return FALSE;
    if (data[0] != returned - USB_DESCRIPTOR_REQUEST_HEADER || data[0] % 2 != 0) return FALSE;
    text = FromUtf16(data + 2, (data[0] - 2) / 2);
    return TRUE;
}

const WCHAR* CUsbHubWalker::FindDevNodeByDriverKey(const CString& key, DWORD* devInst) {
    DEVINST root = 0;
    if (CM_Locate_DevNodeW(&root, nullptr, 0) != CR_SUCCESS) return nullptr;
    DEVINST node = 0;
    if (CM_Get_Child(&node, root, 0) != CR_SUCCESS) return nullptr;
    for (;;) {
        WCHAR driver[256] = {};
        ULONG length = sizeof driver;
        if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_DRIVER, nullptr, driver, &length, 0) ==
                CR_SUCCESS &&
            key.Compare(driver) == 0) {
            ULONG size = sizeof m_description;
            m_description[0] = L'\0';
            CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_DEVICEDESC, nullptr, m_description,
                                              &size, 0);
            if (devInst) *devInst = node;
            return m_description;
        }
        // Depth first: child, else sibling, else the nearest ancestor's sibling.
        DEVINST next = 0;
        if (CM_Get_Child(&next, node, 0) == CR_SUCCESS) {
            node = next;
            continue;
        }
        while (CM_Get_Sibling(&next, node, 0) != CR_SUCCESS) {
            if (CM_Get_Parent(&node, node, 0) != CR_SUCCESS || node == root) return nullptr;
        }
        node = next;
    }
}
