// Device-change notifications: a window registers for device-interface classes and gets
// WM_DEVICECHANGE with DBT_DEVICEARRIVAL and DBT_DEVICEREMOVECOMPLETE when interfaces of those
// classes appear on or leave the machine. The machine is watched by polling from the window's own
// thread (the dialogs' modal loops call DeviceNotify_Poll): the device changes the machine
// recorded since the last poll (so a device that left and came back in between is told both
// ways), then whatever else differs from the device tree. Each change is delivered there as a
// sent message whose DEV_BROADCAST_DEVICEINTERFACE_W lives for the call.
#pragma once
#include "platform/kernel/guid.h"
#include "platform/kernel/types.h"

#define DBT_DEVNODES_CHANGED 0x0007
#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEQUERYREMOVE 0x8001
#define DBT_DEVICEREMOVECOMPLETE 0x8004

#define DBT_DEVTYP_VOLUME 0x00000002
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
typedef DEV_BROADCAST_HDR* PDEV_BROADCAST_HDR;

struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];  // the interface path, null-terminated
};
typedef DEV_BROADCAST_DEVICEINTERFACE_W* PDEV_BROADCAST_DEVICEINTERFACE_W;
typedef DEV_BROADCAST_DEVICEINTERFACE_W DEV_BROADCAST_DEVICEINTERFACE;

typedef PVOID HDEVNOTIFY;

// The filter is a DEV_BROADCAST_DEVICEINTERFACE_W of type DBT_DEVTYP_DEVICEINTERFACE whose class
// is watched (every class with DEVICE_NOTIFY_ALL_INTERFACE_CLASSES). The interfaces present now
// are known from the start and not reported. Null with 1400 for a recipient that is not a window,
// 13 for another filter, 87 for other flags.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

// Tells the windows of the calling thread's registrations what changed since they were last told:
// one WM_DEVICECHANGE per interface, in the order the changes happened. Runs at most every 100 ms
// of wall time unless forced.
void DeviceNotify_Poll(bool force = false);
