// Device-information sets over the device tree. A set keeps the devnodes and interfaces it was
// made with; properties are read from the tree as it is now, so a device that left answers
// ERROR_NO_SUCH_DEVINST.
#include "platform/setupapi/setupapi.h"

#include <cstddef>
#include <cstring>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/thread.h"
#include "platform/setupapi/device_properties.h"
#include "platform/setupapi/device_tree.h"

namespace {

// A snapshot of one node taken when the set was made. Properties are still read from the current
// tree by devnode, so this devnode is what detects a device that left.
struct SetDevice {
    DEVINST devnode = 0;
    GUID classGuid{};
    std::vector<DevNodeInterface> interfaces;
};

struct DeviceInfoSet {
    std::vector<SetDevice> devices;
};

// Guards g_sets. FindSet hands out a shared_ptr, so a set destroyed on another thread stays alive
// until a call already using it returns.
std::mutex g_setsLock;
std::map<HDEVINFO, std::shared_ptr<DeviceInfoSet>> g_sets;

std::shared_ptr<DeviceInfoSet> FindSet(HDEVINFO handle) {
    std::lock_guard<std::mutex> guard(g_setsLock);
    const auto found = g_sets.find(handle);
    return found == g_sets.end() ? nullptr : found->second;
}

// Sets the last error and returns the failure value, so each error path is one return.
template <class T>
T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return true;
}

// Whether the node passes the class filter of the flags.
bool InClass(const DevNodeInfo& node, const GUID* classGuid, DWORD flags) {
    // Interface mode: with DIGCF_ALLCLASSES any node with at least one interface passes; otherwise
    // one interface must be of classGuid. SetupDiGetClassDevsW already rejected a null classGuid
    // without DIGCF_ALLCLASSES.
    if (flags & DIGCF_DEVICEINTERFACE) {
        if (flags & DIGCF_ALLCLASSES) return !node.interfaces.empty();
        for (const auto& item : node.interfaces) {
            if (item.classGuid == *classGuid) return true;
        }
        return false;
    }
    // Setup-class mode: a node without a class GUID, such as the root, passes only under
    // DIGCF_ALLCLASSES.
    return (flags & DIGCF_ALLCLASSES) || (node.classGuid && *node.classGuid == *classGuid);
}

// An enumerator is an enumerator name ("USB") or, with a backslash, one device instance id.
bool FromEnumerator(const DevNodeInfo& node, const std::wstring& enumerator) {
    // An empty enumerator matches every node.
    if (enumerator.empty()) return true;
    if (enumerator.find(L'\\') != std::wstring::npos) {
        return EqualNoCase(node.instanceId, enumerator);
    }
    return EqualNoCase(node.enumerator, enumerator);
}

bool KnownEnumerator(const DeviceTree& tree, const std::wstring& enumerator) {
    // An instance id is always accepted, so an unknown id gives an empty set. A plain name must be
    // the enumerator of some node, or the caller fails with ERROR_INVALID_DATA.
    if (enumerator.empty() || enumerator.find(L'\\') != std::wstring::npos) return true;
    for (const auto& node : tree.Nodes()) {
        if (EqualNoCase(node.enumerator, enumerator)) return true;
    }
    return false;
}

SetDevice MakeSetDevice(const DevNodeInfo& node, const GUID* classGuid, DWORD flags) {
    SetDevice device;
    device.devnode = node.devnode;
    if (node.classGuid) device.classGuid = *node.classGuid;
    for (const auto& item : node.interfaces) {
        // Same filter as InClass. In setup-class mode every interface of the node is kept.
        const bool wanted = !(flags & DIGCF_DEVICEINTERFACE) || (flags & DIGCF_ALLCLASSES) ||
                            item.classGuid == *classGuid;
        if (wanted) device.interfaces.push_back(item);
    }
    return device;
}

void FillDeviceInfo(SP_DEVINFO_DATA& info, const SetDevice& device, size_t index) {
    info.ClassGuid = device.classGuid;
    info.DevInst = device.devnode;
    // Stores index + 1, so a zeroed Reserved marks data this set never filled.
    info.Reserved = index + 1;
}

// The set's device that a caller's SP_DEVINFO_DATA names.
const SetDevice* DeviceOf(const DeviceInfoSet& set, const SP_DEVINFO_DATA& info) {
    if (info.Reserved == 0 || info.Reserved > set.devices.size()) return nullptr;
    const SetDevice& device = set.devices[info.Reserved - 1];
    // The devnode must match too, so data filled by a different set with the same index is refused
    // unless it names the same node.
    return device.devnode == info.DevInst ? &device : nullptr;
}

// Interface data carry (device index + 1) << 16 | interface index.
const DevNodeInterface* InterfaceOf(const DeviceInfoSet& set, const SP_DEVICE_INTERFACE_DATA& data,
                                    size_t* deviceIndex) {
    // For example, Reserved 0x20001 gives device 2 (set index 1) and interface 1; the encoding
    // holds only interface indexes below 0x10000.
    const size_t device = (data.Reserved >> 16);
    const size_t item = data.Reserved & 0xFFFF;
    if (device == 0 || device > set.devices.size()) return nullptr;
    const SetDevice& owner = set.devices[device - 1];
    if (item >= owner.interfaces.size()) return nullptr;
    *deviceIndex = device - 1;
    return &owner.interfaces[item];
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent,
                              DWORD flags) {
    // Registered first, so paths taken from this set can be opened with CreateFileW.
    DeviceTree_RegisterOpener();
    if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    const std::wstring wanted = enumerator ? enumerator : L"";
    // The tree is read once; the set keeps what it held at this moment.
    const DeviceTree tree = DeviceTree::Current();
    if (!KnownEnumerator(tree, wanted)) return Fail(ERROR_INVALID_DATA, INVALID_HANDLE_VALUE);
    auto set = std::make_shared<DeviceInfoSet>();
    for (const auto& node : tree.Nodes()) {
        if (FromEnumerator(node, wanted) && InClass(node, classGuid, flags)) {
            set->devices.push_back(MakeSetDevice(node, classGuid, flags));
        }
    }
    // The set's own address is the handle, unique while the map owns the set.
    const HDEVINFO handle = set.get();
    {
        std::lock_guard<std::mutex> guard(g_setsLock);
        g_sets[handle] = set;
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    std::lock_guard<std::mutex> guard(g_setsLock);
    // An unknown or already destroyed handle erases nothing and fails.
    if (g_sets.erase(set) == 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA deviceInfo) {
    const auto set = FindSet(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!deviceInfo) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
    }
    if (index >= set->devices.size()) return Fail(ERROR_NO_MORE_ITEMS, FALSE);
    FillDeviceInfo(*deviceInfo, set->devices[index], index);
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA deviceInfo,
                                 const GUID* classGuid, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData) {
    const auto set = FindSet(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!classGuid || !interfaceData) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
    }
    size_t first = 0;
    size_t last = set->devices.size();
    if (deviceInfo) {
        if (deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
            return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
        }
        if (!DeviceOf(*set, *deviceInfo)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
        // DeviceOf has checked that Reserved lies within the set, so the range covers exactly that
        // device.
        first = deviceInfo->Reserved - 1;
        last = first + 1;
    }
    DWORD seen = 0;
    for (size_t d = first; d < last; ++d) {
        const auto& interfaces = set->devices[d].interfaces;
        for (size_t i = 0; i < interfaces.size(); ++i) {
            // Only interfaces of classGuid count toward index, because seen++ is evaluated only
            // when the class matches. Example: two devices with one matching interface each; index
            // 1 skips the first and returns the second device's.
            if (interfaces[i].classGuid != *classGuid || seen++ != index) continue;
            interfaceData->InterfaceClassGuid = interfaces[i].classGuid;
            interfaceData->Flags = SPINT_ACTIVE;
            // InterfaceOf decodes this later to find the interface again without searching.
            interfaceData->Reserved = ((d + 1) << 16) | i;
            return TRUE;
        }
    }
    return Fail(ERROR_NO_MORE_ITEMS, FALSE);
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfo) {
    const auto set = FindSet(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!interfaceData) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
    }
    size_t deviceIndex = 0;
    const DevNodeInterface* item = InterfaceOf(*set, *interfaceData, &deviceIndex);
    if (!item) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (deviceInfo && deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
    }
    const size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    const size_t pathBytes = (item->path.size() + 1) * sizeof(WCHAR);
    // With pack(1) the path starts at offset 4. A path of 60 characters needs 4 + 61 *
    // sizeof(WCHAR) bytes, terminator included.
    const DWORD needed = static_cast<DWORD>(pathOffset + pathBytes);
    // Reported before any buffer check, so the sizing call (null detail, size 0) learns the size
    // along with ERROR_INSUFFICIENT_BUFFER.
    if (requiredSize) *requiredSize = needed;
    if (!detail) {
        // A null buffer with a nonzero size is a bad buffer, not a short one.
        return Fail(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER,
                    FALSE);
    }
    // cbSize must be the fixed 6, not sizeof of the struct.
    if (detail->cbSize != SP_DEVICE_INTERFACE_DETAIL_DATA_W_CBSIZE) {
        return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
    }
    if (detailSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::memcpy(reinterpret_cast<BYTE*>(detail) + pathOffset, item->path.c_str(), pathBytes);
    // deviceInfo is filled only once the path has been copied.
    if (deviceInfo) FillDeviceInfo(*deviceInfo, set->devices[deviceIndex], deviceIndex);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, PSP_DEVINFO_DATA deviceInfo,
                                       DWORD property, PDWORD regDataType, PBYTE buffer,
                                       DWORD bufferSize, PDWORD requiredSize) {
    const auto set = FindSet(handle);
    if (!set) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!deviceInfo) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
    }
    const SetDevice* device = DeviceOf(*set, *deviceInfo);
    if (!device) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // Out-of-range properties are refused before the tree is read.
    if (property >= SPDRP_MAXIMUM_PROPERTY) return Fail(ERROR_INVALID_REG_PROPERTY, FALSE);
    const DeviceTree tree = DeviceTree::Current();
    const DevNodeInfo* node = tree.Find(device->devnode);
    // The devnode is gone from the current tree: the device left or came back under a new
    // generation.
    if (!node) return Fail(ERROR_NO_SUCH_DEVINST, FALSE);
    const auto value = DevNode_Property(*node, property);
    // The node lacks this property.
    if (!value) return Fail(ERROR_INVALID_DATA, FALSE);
    const DWORD size = static_cast<DWORD>(value->bytes.size());
    // Size and type are reported before the buffer check, so a sizing call gets both.
    if (requiredSize) *requiredSize = size;
    if (regDataType) *regDataType = value->type;
    // A null buffer fails even when bufferSize would be large enough.
    if (!buffer || bufferSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::memcpy(buffer, value->bytes.data(), size);
    return TRUE;
}
