// Builds the device tree from the machine's description and its devices' state.
#include "platform/setupapi/device_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/kernel/machine_failure.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/strconv.h"
#include "platform/setupapi/device_tree_keys.h"
#include "sim/chip.h"
#include "sim/clock.h"
#include "sim/device_place.h"
#include "sim/machine_error.h"

namespace {

// The status of a started node with a loaded driver. Hubs and USB devices add DN_REMOVABLE, and a
// function with a problem swaps DN_STARTED for DN_HAS_PROBLEM.
const ULONG kRunning =
    DN_DRIVER_LOADED | DN_STARTED | DN_DISABLEABLE | DN_NT_ENUMERATOR | DN_NT_DRIVER;
// The made-up maker of the host controllers and external hubs.
const wchar_t kHubVendor[] = L"VID_1E31&PID_0610";

// Upper-case hex padded with zeros to at least digits: Hex(0x1A, 4) gives "001A", and longer
// values are not cut.
std::wstring Hex(uint64_t value, int digits) {
    return FormatWide(L"%0*llX", digits, static_cast<unsigned long long>(value));
}

std::wstring Lower(std::wstring text) {
    for (auto& ch : text) ch = static_cast<wchar_t>(std::towlower(ch));
    return text;
}

// The part of an instance id that Windows makes from the parent's id ("5&2A3B4C5D").
std::wstring IdPrefix(int level, const std::wstring& parentId) {
    // 32-bit FNV-1a over the lower-cased parent id, so the prefix depends only on the parent id,
    // whatever its case, and comes out the same in every build and process. The hash is printed in
    // upper-case hex without padding.
    uint32_t hash = 2166136261u;
    for (wchar_t ch : Lower(parentId)) {
        hash ^= static_cast<uint32_t>(ch);
        hash *= 16777619u;
    }
    return std::to_wstring(level) + L"&" + FormatWide(L"%X", hash);
}

std::wstring InterfaceBase(const std::wstring& instanceId) {
    std::wstring base = L"\\\\?\\" + Lower(instanceId);
    for (size_t i = 4; i < base.size(); ++i) {
        if (base[i] == L'\\') base[i] = L'#';
    }
    return base;
}

DevNodeInterface Interface(const std::wstring& instanceId, const GUID& guid,
                           const wchar_t* reference = L"") {
    // Base path, then '#', then GuidText's text of the interface GUID, then the reference; the
    // audio interfaces pass "\global".
    return {guid, InterfaceBase(instanceId) + L"#" + GuidText(guid, true) + reference};
}

// The class GUID text, a backslash and the number padded to four digits: number 3 ends in "\0003".
std::wstring DriverKey(const GUID& classGuid, unsigned number) {
    return GuidText(classGuid, true) + L"\\" + FormatWide(L"%04u", number);
}

std::wstring Wide(const std::string& utf8) { return Utf8ToWide(utf8); }

}  // namespace

// Adds the nodes level by level; every node is linked to its parent as it is added.
class DeviceTreeBuilder {
public:
    // Keeps references to config and states; a builder lives only inside DeviceTree::Build, which
    // outlives neither of them.
    DeviceTreeBuilder(const sim::MachineConfig& config, const std::vector<sim::DeviceState>& states,
                      uint64_t nowMs)
        : config_(config), states_(states), nowMs_(nowMs) {}

    // CheckDevicePlaces runs first, so a bad placement throws before any node exists. Root hubs,
    // then hub chains, come before any device, so HubOf and Node find every hub a device needs.
    // tree_ is moved out, so each builder builds once.
    DeviceTree Build() {
        sim::CheckDevicePlaces(config_);
        AddRoot();
        std::vector<DeviceTreeKeys> keys;
        for (size_t i = 0; i < config_.devices.size(); ++i) {
            keys.push_back(ReadDeviceTreeKeys(config_.devices[i], i));
        }
        AddRootHubs(keys);
        for (size_t i = 0; i < keys.size(); ++i) AddHubChain(keys[i]);
        const std::map<size_t, bool> present = NameDevices();
        for (const auto& [i, byPort] : present) {
            AddDevice(i, keys[i], DeviceTree_Generation(State(i)), byPort);
        }
        return std::move(tree_);
    }

private:
    // A device with no entry in states, when the states are fewer than the devices, is read as a
    // freshly constructed state.
    const sim::DeviceState& State(size_t device) const {
        static const sim::DeviceState kFresh;
        return device < states_.size() ? states_[device] : kFresh;
    }

    // The devices on the bus, each with whether its instance id is made from its port. Windows
    // names a device by its serial number unless a device present when it arrived holds that id
    // already: the devices keep the names they arrived with, and the others are named in the order
    // they arrived.
    std::map<size_t, bool> NameDevices() const {
        std::vector<size_t> order;
        for (size_t i = 0; i < config_.devices.size(); ++i) {
            if (DeviceTree_IsPresent(config_, i, State(i), nowMs_)) order.push_back(i);
        }
        // True when KeepNames stored a name for the device's current generation. A device never
        // named holds 0, and one that arrived again with a new generation holds an older value, so
        // both count as unnamed.
        const auto named = [&](size_t i) {
            const sim::DeviceState& state = State(i);
            return state.Value(sim::kStateIdGeneration, 0) == DeviceTree_Generation(state) + 1;
        };
        // Named devices first, so they claim their ids before newcomers; then arrival order; the
        // stable sort keeps index order among ties.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (named(a) != named(b)) return named(a);
            return sim::ChipArrivedBefore(State(a), State(b));
        });
        std::map<size_t, bool> byPort;
        std::set<std::wstring> taken;  // lower-case "VID_xxxx&PID_xxxx\serial" of the named
        for (size_t i : order) {
            const sim::DeviceConfig& device = config_.devices[i];
            const std::wstring serial = UsableSerial(device.serial);
            // The key of a taken name, in lower case: vid 0x1234, pid 0x1 and serial "AB" give
            // "1234&0001\ab".
            const std::wstring id = Lower(FormatWide(L"%04X&%04X\\", device.vid, device.pid) + serial);
            // A device asks for its serial only if it has a usable one and was not named by port
            // before; a device named by port keeps that name while it stays.
            const bool wantsSerial =
                !serial.empty() && !(named(i) && State(i).Value(sim::kStateIdByPort, 0) != 0);
            // insert().second is false when an earlier device in the order holds the same id. If
            // two unnamed devices share vid, pid and serial, the earlier arrival gets the serial
            // name and the later one its port name.
            byPort[i] = !(wantsSerial && taken.insert(id).second);
        }
        return byPort;
    }

    // The enumerator is the id up to the first backslash ("USB" from "USB\..."). The node is
    // listed as a child of its parent when the parent is already in the tree. The returned
    // reference points into the vector and goes stale at the next Add, so every caller here
    // finishes with it before adding again.
    DevNodeInfo& Add(DevNodeInfo node) {
        node.enumerator = node.instanceId.substr(0, node.instanceId.find(L'\\'));
        auto& data = *tree_.data_;
        if (node.parent) {
            const auto parent = data.byDevnode.find(node.parent);
            if (parent != data.byDevnode.end()) {
                data.nodes[parent->second].children.push_back(node.devnode);
            }
        }
        data.byDevnode.emplace(node.devnode, data.nodes.size());
        data.nodes.push_back(std::move(node));
        return data.nodes.back();
    }

    // Find's result is dereferenced unchecked: the devnode must already be in the tree.
    const DevNodeInfo& Node(DEVINST devnode) const { return *tree_.Find(devnode); }

    void AddRoot() {
        DevNodeInfo root;
        // The root is devnode 1. Host controllers take 0x10+i, root hubs 0x20+i, external hubs
        // 0x100+j, and devices use DeviceTree_DeviceDevnode.
        root.devnode = 1;
        root.kind = DevNodeKind::root;
        root.instanceId = L"HTREE\\ROOT\\0";
        root.status = DN_ROOT_ENUMERATED | DN_DRIVER_LOADED | DN_STARTED | DN_NT_ENUMERATOR |
                      DN_NT_DRIVER;
        Add(root);
    }

    // One host controller and root hub per distinct root hub id, in the order devices name them.
    void AddRootHubs(const std::vector<DeviceTreeKeys>& keys) {
        // Ids are compared in lower case, so the first spelling of a root hub id is the one used.
        // With no devices, one default root hub is still added.
        for (const auto& key : keys) {
            if (rootHubs_.count(Lower(key.rootHub)) == 0) AddRootHub(key.rootHub);
        }
        if (rootHubs_.empty()) AddRootHub(kDefaultRootHub);
    }

    void AddRootHub(const std::wstring& rootHubId) {
        // i is the number of root hubs added so far. For i = 1 the controller becomes DEV_7A11
        // with instance part "&0&A8", driver key 0001, location path PCI(1410) and address
        // 0x140001.
        const unsigned i = static_cast<unsigned>(rootHubs_.size());
        DevNodeInfo hc;
        hc.devnode = 0x10 + i;
        hc.parent = 1;
        hc.kind = DevNodeKind::host_controller;
        hc.instanceId = L"PCI\\VEN_1E31&DEV_7A1" + Hex(i, 1) +
                        L"&SUBSYS_00000000&REV_10\\3&11583659&0&" + Hex(0xA0 + 8 * i, 2);
        hc.className = L"USB";
        hc.classGuid = GUID_DEVCLASS_USB;
        hc.service = L"USBXHCI";
        hc.driverKey = DriverKey(GUID_DEVCLASS_USB, i);
        hc.deviceDesc = L"USB Host Controller";
        hc.manufacturer = L"(Standard USB Host Controller)";
        // The hardware id is the instance id without its last part.
        hc.hardwareIds = {hc.instanceId.substr(0, hc.instanceId.rfind(L'\\'))};
        hc.locationInformation = FormatWide(L"PCI bus 0, device 20, function %u", i);
        hc.locationPaths = {FormatWide(L"PCIROOT(0)#PCI(14%u0)", i)};
        hc.pdoName = FormatWide(L"\\Device\\NTPNP_PCI%04u", 12 + i);
        hc.address = 0x140000 + i;
        hc.status = kRunning;
        hc.interfaces = {Interface(hc.instanceId, GUID_DEVINTERFACE_USB_HOST_CONTROLLER)};
        const DevNodeInfo& added = Add(hc);

        DevNodeInfo hub;
        hub.devnode = 0x20 + i;
        hub.parent = added.devnode;
        hub.kind = DevNodeKind::root_hub;
        // The given root hub id plus "\4&" and the hash of the controller's instance id, then
        // "&0&0".
        hub.instanceId = rootHubId + L"\\" + IdPrefix(4, added.instanceId) + L"&0&0";
        hub.className = L"USB";
        hub.classGuid = GUID_DEVCLASS_USB;
        hub.service = L"USBHUB3";
        hub.driverKey = DriverKey(GUID_DEVCLASS_USB, 20 + i);
        hub.deviceDesc = L"USB Root Hub";
        hub.manufacturer = L"(Standard USB HUBs)";
        hub.hardwareIds = {rootHubId};
        hub.locationPaths = {added.locationPaths[0] + L"#USBROOT(0)"};
        hub.pdoName = FormatWide(L"\\Device\\USBPDO-%u", i);
        hub.status = kRunning;
        hub.interfaces = {Interface(hub.instanceId, GUID_DEVINTERFACE_USB_HUB)};
        Add(hub);
        // Hub numbers for the "Hub_#" location text: root hubs count from 1. Every root hub exists
        // before any chain is built, so external hubs are numbered from the root hub count + 1.
        hubNumbers_[hub.devnode] = i + 1;
        rootHubs_[Lower(rootHubId)] = hub.devnode;
    }

    // The external hubs on the way to a device; devices that name the same ports share them.
    void AddHubChain(const DeviceTreeKeys& key) {
        // Each hub is keyed by its root hub and the ports leading to it, for example
        // "usb\root_hub30/2/4"; every prefix of the path is one hub, so devices naming the same
        // ports share those hubs. The root hub is found because AddRootHubs read the same keys.
        DEVINST parent = rootHubs_.at(Lower(key.rootHub));
        std::wstring path = Lower(key.rootHub);
        for (uint32_t port : key.hubs) {
            path += L"/" + std::to_wstring(port);
            auto found = hubs_.find(path);
            if (found == hubs_.end()) {
                found = hubs_.emplace(path, AddHub(parent, port)).first;
            }
            parent = found->second;
        }
    }

    DEVINST AddHub(DEVINST parentDevnode, uint32_t port) {
        const DevNodeInfo& parent = Node(parentDevnode);
        // j is the number of external hubs before this one, because the caller adds it to hubs_
        // only after AddHub returns; it sets devnode 0x100+j, driver key 40+j and PDO 8+j.
        const unsigned j = static_cast<unsigned>(hubs_.size());
        DevNodeInfo hub;
        hub.devnode = 0x100 + j;
        hub.parent = parentDevnode;
        hub.kind = DevNodeKind::hub;
        hub.instanceId = std::wstring(L"USB\\") + kHubVendor + L"\\" +
                         IdPrefix(5, parent.instanceId) + L"&0&" + std::to_wstring(port);
        hub.className = L"USB";
        hub.classGuid = GUID_DEVCLASS_USB;
        hub.service = L"USBHUB3";
        hub.driverKey = DriverKey(GUID_DEVCLASS_USB, 40 + j);
        hub.deviceDesc = L"Generic USB Hub";
        hub.manufacturer = L"(Generic USB Hub)";
        hub.hardwareIds = {std::wstring(L"USB\\") + kHubVendor + L"&REV_0100",
                           std::wstring(L"USB\\") + kHubVendor};
        hub.compatibleIds = {L"USB\\Class_09&SubClass_00&Prot_00", L"USB\\Class_09&SubClass_00",
                             L"USB\\Class_09"};
        PlaceOnPort(hub, parent, port);
        hub.pdoName = FormatWide(L"\\Device\\USBPDO-%u", 8 + j);
        hub.status = kRunning | DN_REMOVABLE;
        hub.interfaces = {Interface(hub.instanceId, GUID_DEVINTERFACE_USB_DEVICE),
                          Interface(hub.instanceId, GUID_DEVINTERFACE_USB_HUB)};
        Add(hub);
        hubNumbers_[hub.devnode] = static_cast<unsigned>(rootHubs_.size()) + j + 1;
        return hub.devnode;
    }

    // Port 3 on hub number 2 gives address 3, "Port_#0003.Hub_#0002" and the hub's first path plus
    // "#USB(3)". Under a root hub a second ACPI path names the controller by devnode - 0x20: root
    // hub 0x21, port 3 gives XHC1 and HS03.
    void PlaceOnPort(DevNodeInfo& node, const DevNodeInfo& hub, uint32_t port) {
        node.address = port;
        node.locationInformation =
            FormatWide(L"Port_#%04u.Hub_#%04u", port, hubNumbers_.at(hub.devnode));
        node.locationPaths = {hub.locationPaths[0] + FormatWide(L"#USB(%u)", port)};
        if (hub.kind == DevNodeKind::root_hub) {
            node.locationPaths.push_back(
                FormatWide(L"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC%u)#ACPI(RHUB)#ACPI(HS%02u)",
                           hub.devnode - 0x20, port));
        }
    }

    // Builds the same key as AddHubChain; a device with no hubs sits on its root hub directly.
    DEVINST HubOf(const DeviceTreeKeys& key) const {
        std::wstring path = Lower(key.rootHub);
        for (uint32_t port : key.hubs) path += L"/" + std::to_wstring(port);
        return key.hubs.empty() ? rootHubs_.at(Lower(key.rootHub)) : hubs_.at(path);
    }

    // A device without a composite key is itself the MEDIA function. A composite device becomes a
    // usbccgp node with the audio function as its child in slot 1.
    void AddDevice(size_t index, const DeviceTreeKeys& key, uint32_t generation, bool byPort) {
        const sim::DeviceConfig& device = config_.devices[index];
        const DevNodeInfo& hub = Node(HubOf(key));
        const std::wstring ids = L"VID_" + Hex(device.vid, 4) + L"&PID_" + Hex(device.pid, 4);
        const std::wstring rev = L"&REV_" + Hex(device.rev, 4);

        DevNodeInfo usb;
        usb.devnode = DeviceTree_DeviceDevnode(index, generation, 0);
        usb.parent = hub.devnode;
        usb.kind = DevNodeKind::usb_device;
        usb.deviceIndex = static_cast<int>(index);
        usb.generation = generation;
        usb.namedByPort = byPort;
        // byPort is always true for an empty serial, because such a device never asks for its
        // serial, so the serial branch never leaves the instance part empty.
        usb.instanceId = L"USB\\" + ids + L"\\" +
                         (byPort ? IdPrefix(5, hub.instanceId) + L"&0&" + std::to_wstring(device.port)
                                 : UsableSerial(device.serial));
        usb.hardwareIds = {L"USB\\" + ids + rev, L"USB\\" + ids};
        PlaceOnPort(usb, hub, device.port);
        // Index 2, generation 7 gives USBPDO-2107.
        usb.pdoName = FormatWide(L"\\Device\\USBPDO-%u",
                                 static_cast<unsigned>(100 + 1000 * index + generation % 1000));
        usb.status = kRunning | DN_REMOVABLE;
        usb.interfaces = {Interface(usb.instanceId, GUID_DEVINTERFACE_USB_DEVICE)};
        if (!key.composite) {
            MakeAudioFunction(usb, index, key);
            usb.compatibleIds = {L"USB\\Class_01&SubClass_01&Prot_00", L"USB\\Class_01&SubClass_01",
                                 L"USB\\Class_01"};
            Add(usb);
            return;
        }
        usb.className = L"USB";
        usb.classGuid = GUID_DEVCLASS_USB;
        usb.service = L"usbccgp";
        usb.driverKey = DriverKey(GUID_DEVCLASS_USB, 100 + static_cast<unsigned>(index));
        usb.deviceDesc = L"USB Composite Device";
        usb.manufacturer = L"(Standard USB Host Controller)";
        usb.compatibleIds = {L"USB\\DevClass_00&SubClass_00&Prot_00", L"USB\\DevClass_00",
                             L"USB\\COMPOSITE"};
        const DevNodeInfo& parent = Add(usb);

        DevNodeInfo function;
        // Same index and generation as the parent, so the two devnodes differ only in the slot
        // nibble.
        function.devnode = DeviceTree_DeviceDevnode(index, generation, 1);
        function.parent = parent.devnode;
        function.kind = DevNodeKind::audio_function;
        function.deviceIndex = static_cast<int>(index);
        function.generation = generation;
        const std::wstring mi = FormatWide(L"&MI_%02X", key.audioInterface);
        // Interface 1 gives "USB\VID_xxxx&PID_xxxx&MI_01\7&<hash of the parent id>&0&0001".
        function.instanceId = L"USB\\" + ids + mi + L"\\" + IdPrefix(7, parent.instanceId) +
                              L"&0&" + Hex(key.audioInterface, 4);
        function.hardwareIds = {L"USB\\" + ids + rev + mi, L"USB\\" + ids + mi};
        function.compatibleIds = {L"USB\\Class_01&SubClass_01&Prot_00",
                                  L"USB\\Class_01&SubClass_01", L"USB\\Class_01"};
        function.address = key.audioInterface;
        if (!parent.locationPaths.empty()) {
            for (const auto& path : parent.locationPaths) {
                function.locationPaths.push_back(path +
                                                 FormatWide(L"#USBMI(%u)", key.audioInterface));
            }
        }
        // The devnode as eight lower-case hex digits.
        function.pdoName = FormatWide(L"\\Device\\%08x", function.devnode);
        function.status = kRunning;
        MakeAudioFunction(function, index, key);
        Add(function);
    }

    // The MEDIA side of a node: class, driver, names, problem and the audio interfaces.
    static void MakeAudioFunction(DevNodeInfo& node, size_t index, const DeviceTreeKeys& key) {
        node.className = L"MEDIA";
        node.classGuid = GUID_DEVCLASS_MEDIA;
        node.service = L"usbaudio";
        node.driverKey = DriverKey(GUID_DEVCLASS_MEDIA, static_cast<unsigned>(index));
        node.deviceDesc = L"USB Audio Device";
        node.manufacturer = L"(Generic USB Audio)";
        node.friendlyName = key.friendlyName;
        // Must run after the node's status is set, since a problem takes DN_STARTED out of that
        // status.
        if (key.problem != 0) {
            node.status = (node.status & ~DN_STARTED) | DN_HAS_PROBLEM;
            node.problem = key.problem;
            return;  // a function that did not start offers no interfaces
        }
        for (const GUID* guid : {&KSCATEGORY_AUDIO, &KSCATEGORY_RENDER, &KSCATEGORY_CAPTURE}) {
            node.interfaces.push_back(Interface(node.instanceId, *guid, L"\\global"));
        }
    }

    // A serial number names the device only when every character may stand in an instance id.
    static std::wstring UsableSerial(const std::string& serial) {
        for (unsigned char ch : serial) {
            if (ch <= 0x20 || ch >= 0x7F || ch == ',' || ch == '\\') return L"";
        }
        return Wide(serial);
    }

    const sim::MachineConfig& config_;
    const std::vector<sim::DeviceState>& states_;
    uint64_t nowMs_;
    DeviceTree tree_;
    std::map<std::wstring, DEVINST> rootHubs_;  // lower-case root hub id -> devnode
    std::map<std::wstring, DEVINST> hubs_;      // root hub and ports -> devnode
    // Hub devnode -> the hub number used in the location text.
    std::map<DEVINST, unsigned> hubNumbers_;
};

DeviceTree DeviceTree::Build(const sim::MachineConfig& config,
                             const std::vector<sim::DeviceState>& states, uint64_t nowMs) {
    return DeviceTreeBuilder(config, states, nowMs).Build();
}

namespace {

// What stat tells of machine.json: a rewrite by any editor, in place or by a rename, changes its
// change time, and mostly its inode or size too.
std::string ConfigIdentity(const std::string& folder) {
    // A missing or unreadable machine.json gives an empty identity. Otherwise it is inode, size,
    // change time and modify time, with nanoseconds.
    struct stat info {};
    if (stat((folder + "/machine.json").c_str(), &info) != 0) return std::string();
    return std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" +
           std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec) + ":" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
}

// The last tree this process built, and what it was built from: the change stamp counts the
// machine's own writes, the identity of machine.json shows the edits of any other editor.
struct TreeCache {
    std::mutex lock;
    std::string folder;
    std::string configIdentity;
    uint64_t stamp = 0;
    uint64_t builtAtMs = 0;
    uint64_t validUntilMs = 0;  // the first time a device of the tree comes back after a reset
    std::optional<DeviceTree> tree;

    // Holds only for a built tree whose non-zero stamp equals the machine's, in the same folder,
    // with the clock neither gone back before the build nor past the next device's return, and
    // with machine.json unchanged on disk. A stamp of 0 never fits.
    bool Fits(const sim::Machine& machine, uint64_t nowStamp, uint64_t nowMs) const {
        return tree && nowStamp != 0 && nowStamp == stamp && folder == machine.Folder() &&
               nowMs >= builtAtMs && nowMs < validUntilMs &&
               configIdentity == ConfigIdentity(machine.Folder());
    }
};

TreeCache& Cache() {
    // A function-local static, made on first use and kept to program end.
    static TreeCache cache;
    return cache;
}

// When the first device that is away now comes back (no end: UINT64_MAX).
uint64_t NextReturn(const std::vector<sim::DeviceState>& states, uint64_t nowMs) {
    // Only future absence times count, and zero or less means not away. With times 5000 and 8000
    // at 6000 ms, the result is 8000.
    uint64_t next = UINT64_MAX;
    for (const auto& state : states) {
        const int64_t absentUntil = state.Value(sim::kStateAbsentUntil, 0);
        if (absentUntil > 0 && static_cast<uint64_t>(absentUntil) > nowMs) {
            next = std::min(next, static_cast<uint64_t>(absentUntil));
        }
    }
    return next;
}

// A device keeps the instance id it arrived with while it stays on the bus: the names given in
// this build go into the devices' state for every later one, in every process.
void KeepNames(sim::Machine& machine, const DeviceTree& tree,
               const std::vector<sim::DeviceState>& states) {
    // Only a device's top node, slot 0 of its generation, carries its name; audio functions, hubs,
    // controllers and the root are skipped.
    for (const DevNodeInfo& node : tree.Nodes()) {
        if (node.deviceIndex < 0 ||
            node.devnode != DeviceTree_DeviceDevnode(node.deviceIndex, node.generation, 0)) {
            continue;
        }
        const sim::DeviceState& state = states[node.deviceIndex];
        // Stored as generation + 1 so that 0 keeps meaning never named, the value NameDevices
        // tests against.
        const int64_t generation = static_cast<int64_t>(node.generation) + 1;
        const int64_t byPort = node.namedByPort ? 1 : 0;
        // Skips devices whose state already holds this name, so a build that names nothing new
        // writes nothing.
        if (state.Value(sim::kStateIdGeneration, 0) == generation &&
            state.Value(sim::kStateIdByPort, 0) == byPort) {
            continue;
        }
        machine.UpdateState(static_cast<size_t>(node.deviceIndex), [&](sim::DeviceState& now) {
            now.values[sim::kStateIdGeneration] = generation;
            now.values[sim::kStateIdByPort] = byPort;
        });
    }
}

}  // namespace

// The quick path takes only the cache lock and releases it before the machine lock is taken. The
// slow path takes the machine lock first, then the cache lock, and checks Fits again, since
// another thread may have rebuilt the tree in between.
DeviceTree DeviceTree::Current() {
    try {
        sim::Machine& machine = Platform_Machine();
        TreeCache& cache = Cache();
        {
            // The kept tree needs no machine lock: the stamp says whether it still stands.
            std::lock_guard<std::mutex> cacheGuard(cache.lock);
            if (cache.Fits(machine, machine.ChangeStamp(), sim::ClockNowMs())) return *cache.tree;
        }
        std::lock_guard<sim::MachineLock> guard(machine.Lock());
        std::lock_guard<std::mutex> cacheGuard(cache.lock);
        const uint64_t stamp = machine.ChangeStamp();
        const uint64_t now = sim::ClockNowMs();
        if (cache.Fits(machine, stamp, now)) return *cache.tree;
        // Read before the build, so an edit made during the build leaves a mismatch and the next
        // call builds again.
        const std::string identity = ConfigIdentity(machine.Folder());
        machine.FollowHandPlugs();
        const sim::MachineConfig config = machine.Config();
        std::vector<sim::DeviceState> states;
        for (size_t i = 0; i < config.devices.size(); ++i) states.push_back(machine.State(i));
        try {
            cache.tree = Build(config, states, now);
        } catch (const sim::MachineError& e) {
            // The tree's own keys of machine.json: the line names the file as the machine does.
            throw sim::MachineError(machine.Folder() + "/machine.json: " + e.what());
        }
        // Runs while the machine lock is still held, so the names are stored against the same
        // states the tree was built from.
        KeepNames(machine, *cache.tree, states);
        cache.folder = machine.Folder();
        cache.configIdentity = identity;
        cache.stamp = stamp;
        cache.builtAtMs = now;
        // The tree also goes stale when an away device comes back, even with no write to the
        // machine.
        cache.validUntilMs = NextReturn(states, now);
        return *cache.tree;
    } catch (const sim::MachineError& e) {
        // A damaged machine file (a device's state.json, a tree key of machine.json) ends the
        // run as every other machine file does, not as a machine without devices.
        Platform_MachineFailed(e.what());
    } catch (const std::exception& e) {
        // Only the first such failure in the process is printed.
        static std::once_flag reported;
        std::call_once(reported, [&] { std::fprintf(stderr, "device tree: %s\n", e.what()); });
    }
    // Any other failure of the build shows a tree without devices.
    return Build(sim::MachineConfig{}, {}, 0);
}

// Null for a devnode not in the tree.
const DevNodeInfo* DeviceTree::Find(DEVINST devnode) const {
    const auto found = data_->byDevnode.find(devnode);
    return found == data_->byDevnode.end() ? nullptr : &data_->nodes[found->second];
}

// A linear search over every node, comparing ids without regard to case.
const DevNodeInfo* DeviceTree::FindInstanceId(const std::wstring& instanceId) const {
    const std::wstring wanted = Lower(instanceId);
    for (const auto& node : data_->nodes) {
        if (Lower(node.instanceId) == wanted) return &node;
    }
    return nullptr;
}

const DevNodeInfo* DeviceTree::FindInterface(const std::wstring& path,
                                             const DevNodeInterface** found) const {
    // The query is lower-cased and compared with each stored interface path exactly as built.
    const std::wstring wanted = Lower(path);
    for (const auto& node : data_->nodes) {
        for (const auto& item : node.interfaces) {
            if (item.path == wanted) {
                if (found) *found = &item;
                return &node;
            }
        }
    }
    return nullptr;
}

DEVINST DeviceTree_DeviceDevnode(size_t device, uint32_t generation, unsigned slot) {
    // Bits 16 and up hold the index + 1, so the value is never below 0x10000 and stays apart from
    // the fixed devnodes used here; bits 4–15 hold the generation mod 4096; bits 0–3 hold the
    // slot. Device 0, generation 3, slot 1 gives 0x10031.
    return static_cast<DEVINST>(((device + 1) << 16) | ((generation & 0xFFFu) << 4) |
                                (slot & 0xFu));
}

uint32_t DeviceTree_Generation(const sim::DeviceState& state) { return sim::ChipGeneration(state); }

bool DeviceTree_IsPresent(const sim::MachineConfig& config, size_t device,
                          const sim::DeviceState& state, uint64_t nowMs) {
    // An index past the configured devices is never present.
    return device < config.devices.size() && sim::ChipOnBus(config.devices[device], state, nowMs);
}
