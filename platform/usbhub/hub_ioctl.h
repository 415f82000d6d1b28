// The hub IOCTLs on a hub's device interface: the hub descriptor, what is connected to each port
// (device descriptor, speed, hub or not), the driver key of the device on a port, and descriptor
// requests passed to that device. Answers follow the machine's device tree as it is at each call;
// descriptor requests are real transfers on the chip: its faults apply, and the transfer log
// shows them.
//
// A hub has as many ports as the larger of 4 and the highest port a device names below it. The
// machine key "hub_access_denied" (a list of hub location paths, e.g.
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)") makes those hubs refuse to open with 5.
#pragma once
#include <memory>

#include "platform/setupapi/device_tree.h"

#define IOCTL_USB_GET_NODE_INFORMATION 0x220408u
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION 0x22040Cu
#define IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION 0x220410u
#define IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME 0x220420u
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX 0x220448u

// The file of an opened hub interface, or null with error 5 for a hub the user may not open.
std::shared_ptr<DeviceInterfaceFile> UsbHub_OpenFile(const DevNodeInfo& hub, DWORD& error);
