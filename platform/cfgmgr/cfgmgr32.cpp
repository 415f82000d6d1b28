// The configuration manager reads the device tree as it is now on every call, so a devnode of a
// device that left (or came back with a new devnode) answers CR_NO_SUCH_DEVINST.
#include "platform/cfgmgr/cfgmgr32.h"

#include <cstring>

#include "platform/setupapi/device_properties.h"
#include "platform/setupapi/device_tree.h"

namespace {

// Looks the devnode up in the tree of now; result is CR_SUCCESS or the error.
const DevNodeInfo* Locate(const DeviceTree& tree, DEVINST devInst, CONFIGRET& result) {
    DeviceTree_RegisterOpener();
    // Devnode 0 never names a node, so it is refused as CR_INVALID_DEVNODE before any lookup; a
    // nonzero number absent from the tree of now gives CR_NO_SUCH_DEVINST instead.
    if (devInst == 0) {
        result = CR_INVALID_DEVNODE;
        return nullptr;
    }
    const DevNodeInfo* node = tree.Find(devInst);
    result = node ? CR_SUCCESS : CR_NO_SUCH_DEVINST;
    return node;
}

// The neighbour of a node in its parent's list of children.
CONFIGRET NextSibling(const DeviceTree& tree, const DevNodeInfo& node, PDEVINST sibling) {
    const DevNodeInfo* parent = tree.Find(node.parent);
    if (!parent) return CR_NO_SUCH_DEVNODE;
    const auto& children = parent->children;
    // The loop stops before the last child, so the last child, or a node missing from its parent's
    // list, has no sibling: with children {5, 7, 9}, node 7 gives 9 and node 9 gives
    // CR_NO_SUCH_DEVNODE.
    for (size_t i = 0; i + 1 < children.size(); ++i) {
        if (children[i] == node.devnode) {
            *sibling = children[i + 1];
            return CR_SUCCESS;
        }
    }
    return CR_NO_SUCH_DEVNODE;
}

}  // namespace

CONFIGRET CM_Locate_DevNodeW(PDEVINST devInst, DEVINSTID_W deviceId, ULONG flags) {
    DeviceTree_RegisterOpener();
    if (!devInst) return CR_INVALID_POINTER;
    *devInst = 0;
    // Any flag besides CM_LOCATE_DEVNODE_PHANTOM is refused; the output was already cleared, so
    // each failure leaves 0 in it.
    if (flags & ~CM_LOCATE_DEVNODE_PHANTOM) return CR_INVALID_FLAG;
    const DeviceTree tree = DeviceTree::Current();
    // A null or empty id takes the first node of the tree, which stands for its root.
    if (!deviceId || !*deviceId) {
        *devInst = tree.Nodes().front().devnode;
        return CR_SUCCESS;
    }
    const DevNodeInfo* node = tree.FindInstanceId(deviceId);
    if (!node) return CR_NO_SUCH_DEVNODE;
    *devInst = node->devnode;
    return CR_SUCCESS;
}

namespace {

// The walks to a related devnode: out is 0 unless pick finds one.
template <class Pick>
CONFIGRET Related(PDEVINST out, DEVINST devInst, Pick pick) {
    if (!out) return CR_INVALID_POINTER;
    *out = 0;
    // The tree is read once here and pick receives the same snapshot Locate searched, so the node
    // and its relations come from one reading.
    const DeviceTree tree = DeviceTree::Current();
    CONFIGRET result;
    const DevNodeInfo* node = Locate(tree, devInst, result);
    if (!node) return result;
    return pick(tree, *node, out);
}

}  // namespace

CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags) {
    return Related(parent, devInst, [](const DeviceTree&, const DevNodeInfo& node, PDEVINST out) {
        // A parent number of 0 means the node has none to report.
        if (node.parent == 0) return CR_NO_SUCH_DEVNODE;
        *out = node.parent;
        return CR_SUCCESS;
    });
}

CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags) {
    return Related(child, devInst, [](const DeviceTree&, const DevNodeInfo& node, PDEVINST out) {
        // Only the first child is given; CM_Get_Sibling walks from it to the rest.
        if (node.children.empty()) return CR_NO_SUCH_DEVNODE;
        *out = node.children.front();
        return CR_SUCCESS;
    });
}

CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags) {
    return Related(sibling, devInst, NextSibling);
}

CONFIGRET CM_Get_Device_IDW(DEVINST devInst, PWSTR buffer, ULONG bufferLen, ULONG flags) {
    if (!buffer || bufferLen == 0) return CR_INVALID_POINTER;
    // The buffer is emptied first, so an unknown or zero devnode leaves an empty string.
    buffer[0] = L'\0';
    const DeviceTree tree = DeviceTree::Current();
    CONFIGRET result;
    const DevNodeInfo* node = Locate(tree, devInst, result);
    if (!node) return result;
    const std::wstring& id = node->instanceId;
    // An id of 6 characters needs bufferLen 7; with bufferLen 6 all 6 slots take the id's first
    // characters and no terminator is written.
    if (id.size() + 1 > bufferLen) {
        std::wmemcpy(buffer, id.c_str(), bufferLen);
        return CR_BUFFER_SMALL;
    }
    std::wmemcpy(buffer, id.c_str(), id.size() + 1);
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_ID_Size(PULONG length, DEVINST devInst, ULONG flags) {
    if (!length) return CR_INVALID_POINTER;
    *length = 0;
    const DeviceTree tree = DeviceTree::Current();
    CONFIGRET result;
    const DevNodeInfo* node = Locate(tree, devInst, result);
    if (!node) return result;
    *length = static_cast<ULONG>(node->instanceId.size());
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problemNumber, DEVINST devInst,
                                ULONG flags) {
    if (!status || !problemNumber) return CR_INVALID_POINTER;
    *status = 0;
    *problemNumber = 0;
    const DeviceTree tree = DeviceTree::Current();
    CONFIGRET result;
    const DevNodeInfo* node = Locate(tree, devInst, result);
    if (!node) return result;
    *status = node->status;
    *problemNumber = node->problem;
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST devInst, ULONG property, PULONG regDataType,
                                            PVOID buffer, PULONG length, ULONG flags) {
    // A null buffer is allowed only with *length 0, which asks for the size alone.
    if (!length || (!buffer && *length != 0)) return CR_INVALID_POINTER;
    if (property < CM_DRP_MIN || property > CM_DRP_MAX) return CR_INVALID_PROPERTY;
    const DeviceTree tree = DeviceTree::Current();
    CONFIGRET result;
    const DevNodeInfo* node = Locate(tree, devInst, result);
    if (!node) return result;
    // property - 1 turns the CM_DRP_ number into the matching SPDRP_ value, so CM_DRP_FRIENDLYNAME
    // 0x0D is read as 0x0C.
    const auto value = DevNode_Property(*node, property - 1);
    if (!value) return CR_NO_SUCH_VALUE;
    const ULONG size = static_cast<ULONG>(value->bytes.size());
    // The data type is reported even when the call then fails with CR_BUFFER_SMALL.
    if (regDataType) *regDataType = value->type;
    // Nothing is copied when the buffer is missing or shorter than the value; *length then carries
    // the bytes needed for a second call.
    if (!buffer || *length < size) {
        *length = size;
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, value->bytes.data(), size);
    *length = size;
    return CR_SUCCESS;
}
