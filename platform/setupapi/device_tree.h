// The machine's device tree, as SetupAPI and the configuration manager show it (platform-internal).
//
// The tree is derived from machine.json and the devices' state; a process builds it again only
// when the machine's change stamp moved or a device's return time passed:
//
//   HTREE\ROOT\0                                          root, devnode 1
//     PCI\VEN_1E31&DEV_7A10&...                           host controller, one per root hub
//       USB\ROOT_HUB30\4&...&0&0                          root hub (device key root_hub)
//         USB\VID_1E31&PID_0610\5&...&0&<port>            external hub (device key hub)
//           USB\VID_7A4C&PID_0001\<serial>                the chip's USB device (class USB)
//             USB\VID_7A4C&PID_0001&MI_00\7&...&0&0000    its audio function (class MEDIA)
//
// A device that is not composite (key composite false) is itself the MEDIA node. A device is in
// the tree while it is plugged and its "absent until" time has passed on the machine clock; its
// devnodes derive from (device index, generation), so a device that comes back after a reset
// gets new devnode numbers at the same instance ids, interface paths and location paths.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/kernel/file.h"
#include "platform/setupapi/guid.h"

namespace sim {
struct MachineConfig;
struct DeviceState;
}  // namespace sim

enum class DevNodeKind { root, host_controller, root_hub, hub, usb_device, audio_function };

struct DevNodeInterface {
    GUID classGuid;
    // "\\?\usb#vid_7a4c&pid_0001#ka3130000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"
    std::wstring path;
};

struct DevNodeInfo {
    DEVINST devnode = 0;
    DEVINST parent = 0;  // 0 for the root
    std::vector<DEVINST> children;
    DevNodeKind kind = DevNodeKind::root;
    // The machine device the node belongs to (its USB device and audio function), else -1.
    int deviceIndex = -1;
    uint32_t generation = 0;
    // A USB device whose serial number repeated that of a device present when it arrived: its
    // instance id is made from its hub and port, as for a device without a serial number.
    bool namedByPort = false;

    std::wstring instanceId;
    std::wstring enumerator;  // the instance id up to the first backslash
    std::wstring className;   // "USB", "MEDIA"; empty for the root
    std::optional<GUID> classGuid;
    std::wstring service;
    std::wstring driverKey;  // "{class guid}\0003"
    std::wstring deviceDesc;
    std::wstring manufacturer;
    std::optional<std::wstring> friendlyName;
    std::vector<std::wstring> hardwareIds;
    std::vector<std::wstring> compatibleIds;
    std::wstring locationInformation;         // "Port_#0001.Hub_#0002"; empty: none
    std::vector<std::wstring> locationPaths;  // the first is the USB one; empty: none
    std::wstring pdoName;                     // "\Device\USBPDO-..."
    std::optional<DWORD> address;            // the hub port, or the interface number
    ULONG status = 0;                         // DN_ bits
    ULONG problem = 0;                        // with DN_HAS_PROBLEM
    std::vector<DevNodeInterface> interfaces;
};

class DeviceTree {
public:
    // The tree of the machine the platform works on, as it is now.
    static DeviceTree Current();
    // The tree of a description and the devices' states (one per device) at a clock time.
    static DeviceTree Build(const sim::MachineConfig& config,
                            const std::vector<sim::DeviceState>& states, uint64_t nowMs);

    // Every node; the root first, then the host controllers, root hubs and external hubs, then
    // each present device's nodes in device order. Children keep that order.
    const std::vector<DevNodeInfo>& Nodes() const { return data_->nodes; }
    const DevNodeInfo* Find(DEVINST devnode) const;
    // Without regard to case.
    const DevNodeInfo* FindInstanceId(const std::wstring& instanceId) const;
    // The node that carries the interface path (without regard to case), and the interface.
    const DevNodeInfo* FindInterface(const std::wstring& path,
                                     const DevNodeInterface** found = nullptr) const;

private:
    struct Data {
        std::vector<DevNodeInfo> nodes;
        std::unordered_map<DEVINST, size_t> byDevnode;  // index in nodes
    };
    // A built tree never changes: its copies share it.
    std::shared_ptr<Data> data_ = std::make_shared<Data>();
    friend class DeviceTreeBuilder;
};

// The devnode of a device's node: slot 0 is its USB device, slot 1 its audio function.
DEVINST DeviceTree_DeviceDevnode(size_t device, uint32_t generation, unsigned slot);

// Whether the machine device is on the bus now, and its generation: the chip model's own rule
// (sim::ChipOnBus, sim::ChipGeneration over the state values "generation" and "absent_until").
bool DeviceTree_IsPresent(const sim::MachineConfig& config, size_t device,
                          const sim::DeviceState& state, uint64_t nowMs);
uint32_t DeviceTree_Generation(const sim::DeviceState& state);

// What CreateFileW on a device interface path returns. The proxy driver stand-in maps it to the
// machine device; a file whose device has left the bus since (another generation, or absent)
// answers 1167 (ERROR_DEVICE_NOT_CONNECTED) there.
struct DeviceInterfaceFile : DeviceFileObject {
    int deviceIndex = -1;  // -1 for a hub or host controller interface
    DEVINST devnode = 0;   // the node whose interface was opened
    GUID interfaceClass{};
    std::wstring path;
    uint32_t generation = 0;  // the device's generation when it was opened
};

// Whether the file's device is still on the bus in the generation it was opened on.
bool DeviceInterfaceFile_IsCurrent(const DeviceInterfaceFile& file);

// Registers the CreateFileW opener of interface paths (once; SetupAPI and the configuration
// manager call it on first use, so a caller that found a path can open it).
void DeviceTree_RegisterOpener();
