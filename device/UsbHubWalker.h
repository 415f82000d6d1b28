// The USB hub walk: with a "Lib Type" other than 0 the device access API reads a device's identity
// from the hubs instead of the device. Every hub's ports are asked through the hub IOCTLs which
// device is connected with which device descriptor; each connected device is matched by its
// driver key to a USB device interface.
#pragma once
#include <vector>

#include "device/OsInfo.h"
#include "platform/kernel/guid.h"
#include "platform/kernel/types.h"
#include "platform/mfc/cstring.h"

struct UsbPortDeviceRecord {
    DWORD devInst = 0;
    CString interfacePath;
    WORD bcdDevice = 0xFFFF;
    CString serialNumber;
    CString manufacturer;
    WORD vendorId = 0;
    WORD productId = 0;
    DWORD port = 0;
};

// The hub IOCTLs, with the byte layouts the walk sends and reads (packed, little-endian).
#define IOCTL_USB_GET_NODE_INFORMATION 0x220408u                  // 76 bytes; ports at byte 6
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION 0x22040Cu
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX 0x220448u    // 365 bytes, below
#define IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION 0x220410u   // 12-byte header + data
#define IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME 0x220420u    // port, size, UTF-16 name
#define USB_NODE_INFORMATION_SIZE 76
#define USB_CONNECTION_INFO_SIZE 365
// Connection information: port (4), device descriptor (18), configuration value, speed (the
// older request: low-speed flag), device-is-hub, address (2), open pipes (4), connection status
// (4), then the pipes.
#define USB_CONNECTION_DESCRIPTOR_AT 4
#define USB_CONNECTION_SPEED_AT 23
#define USB_CONNECTION_IS_HUB_AT 24
#define USB_CONNECTION_STATUS_AT 31
#define USB_DESCRIPTOR_REQUEST_HEADER 12
#define USB_DESCRIPTOR_REQUEST_SIZE 267

class CUsbHubWalker {
public:
    // Empties both lists, lists the hubs and USB devices, scans every hub that opens. FALSE only
    // when the hubs cannot be listed.
    BOOL Walk(DWORD devInst);
    // Keeps only the records whose devnode is devInst or one of its ancestors, nearest first.
    static void KeepAncestorsOf(std::vector<UsbPortDeviceRecord>& list, DWORD devInst);
    static BOOL EnumInterfaces(const GUID* interfaceClass, std::vector<UsbPortDeviceRecord>& list);

    BOOL ScanHubPorts(HANDLE hub);
    void RecordPortDevice(HANDLE hub, DWORD port, const BYTE* connection);
    bool GetDriverKeyName(HANDLE hub, DWORD port, CString& key);
    BOOL GetStringDescriptor(HANDLE hub, DWORD port, BYTE index, CString& text);
    // The device description of the devnode whose driver key is key, or null.
    const WCHAR* FindDevNodeByDriverKey(const CString& key, DWORD* devInst);

    std::vector<UsbPortDeviceRecord>& Records() { return m_devices; }

private:
    std::vector<UsbPortDeviceRecord> m_hubs;
    std::vector<UsbPortDeviceRecord> m_devices;
    WCHAR m_description[2048 / 2] = {};
};

// The OS information the API's hub walk queries around each walk.
extern COsInfo g_OsInfo;
