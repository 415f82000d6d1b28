// The configuration manager over a machine: a composite chip behind a hub, a foreign audio device
// straight on a root port, a function with a problem, and a device on a USB 2 root hub.
#include "platform/cfgmgr/cfgmgr32.h"

#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/setupapi/setupapi.h"
#include "platform/setupapi/device_tree.h"
#include "sim/clock.h"
#include "device_tree_fixture.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::wstring IdOf(DEVINST devInst) {
    WCHAR id[MAX_PATH] = {};
    if (CM_Get_Device_IDW(devInst, id, MAX_PATH, 0) != CR_SUCCESS) return L"<none>";
    return id;
}

// CM_Locate_DevNodeW takes a non-const pointer, so the id is copied into a writable string; on
// failure the test is marked failed and 0 comes back.
DEVINST Locate(const std::wstring& id) {
    DEVINST devInst = 0;
    std::wstring copy = id;
    EXPECT_EQ(CM_Locate_DevNodeW(&devInst, copy.data(), 0), CR_SUCCESS) << id.c_str();
    return devInst;
}

DEVINST ParentOf(DEVINST devInst) {
    DEVINST parent = 0;
    // 0 doubles as "no parent"; the root has none, so a walk up the tree ends there.
    return CM_Get_Parent(&parent, devInst, 0) == CR_SUCCESS ? parent : 0;
}

std::wstring TextProperty(DEVINST devInst, ULONG property) {
    WCHAR buffer[512] = {};
    ULONG length = sizeof buffer;
    if (CM_Get_DevNode_Registry_PropertyW(devInst, property, nullptr, buffer, &length, 0) !=
        CR_SUCCESS) {
        return L"<none>";
    }
    return buffer;
}

class CfgMgr : public treetest::MachineFixture {
protected:
    void SetUp() override {
        // Device order matters: the chip is device 0, which Reenumerate and SetPlugged address by
        // index, and the broken chip is device 2. The chip sits behind a hub on root port 3, the
        // foreign device has an empty serial and no friendly name, the broken chip's function has
        // problem 28, and the last device is non-composite on a USB 2 root hub.
        json chip = treetest::Device("7A4C", "0001", "KA3130000001", 2);
        chip["hub"] = {3};
        json foreign = treetest::Device("0D8C", "0014", "", 1);
        foreign["xu_code"] = "1234";
        foreign["friendly_name"] = nullptr;
        json broken = treetest::Device("7A4C", "0002", "KB0002", 4);
        broken["problem"] = 28;
        json usb2 = treetest::Device("7A4C", "0003", "KC0003", 1);
        usb2["root_hub"] = "USB\\ROOT_HUB20";
        usb2["composite"] = false;
        MakeMachine({chip, foreign, broken, usb2});
    }

    const std::wstring chipId = L"USB\\VID_7A4C&PID_0001\\KA3130000001";
};

TEST_F(CfgMgr, TheChipHangsBelowItsHubAndRootHub) {
    const DEVINST usb = Locate(chipId);
    DEVINST function = 0;
    // The chip is composite, so its first child is the interface function MI_00.
    ASSERT_EQ(CM_Get_Child(&function, usb, 0), CR_SUCCESS);
    EXPECT_THAT(IdOf(function), StartsWith(L"USB\\VID_7A4C&PID_0001&MI_00\\"));

    std::vector<std::wstring> chain;
    // Parents are followed until ParentOf gives 0: function, chip, hub, root hub, PCI host
    // controller and root, six nodes in all.
    for (DEVINST node = function; node != 0; node = ParentOf(node)) chain.push_back(IdOf(node));
    ASSERT_EQ(chain.size(), 6u);
    EXPECT_EQ(chain[1], chipId);
    EXPECT_THAT(chain[2], StartsWith(L"USB\\VID_1E31&PID_0610\\"));
    // The hub's id ends in &0&3, the port on its parent, which matches hub = {3} in SetUp.
    EXPECT_THAT(chain[2], testing::EndsWith(L"&0&3"));  // the hub sits on root port 3
    EXPECT_THAT(chain[3], StartsWith(L"USB\\ROOT_HUB30\\"));
    EXPECT_THAT(chain[4], StartsWith(L"PCI\\"));
    EXPECT_EQ(chain[5], L"HTREE\\ROOT\\0");

    DEVINST root = 0;
    // A null id locates the root of the tree.
    ASSERT_EQ(CM_Locate_DevNodeW(&root, nullptr, 0), CR_SUCCESS);
    EXPECT_EQ(IdOf(root), L"HTREE\\ROOT\\0");
}

// A walk over children and siblings from the root meets every node once, the way a search by
// driver key walks the tree.
TEST_F(CfgMgr, ChildrenAndSiblingsReachEveryNodeOnce) {
    DEVINST root = 0;
    ASSERT_EQ(CM_Locate_DevNodeW(&root, nullptr, 0), CR_SUCCESS);
    std::multiset<std::wstring> seen;
    // Each child must name node as its parent; siblings are followed until CM_Get_Sibling fails.
    std::function<void(DEVINST)> visit = [&](DEVINST node) {
        seen.insert(IdOf(node));
        DEVINST child = 0;
        if (CM_Get_Child(&child, node, 0) != CR_SUCCESS) return;
        do {
            EXPECT_EQ(ParentOf(child), node);
            visit(child);
        } while (CM_Get_Sibling(&child, child, 0) == CR_SUCCESS);
    };
    visit(root);
    // Root, 2 host controllers, 2 root hubs, 1 hub; 3 composite devices with their functions,
    // and the USB 2 device that is its own function.
    EXPECT_EQ(seen.size(), 13u);
    // A multiset keeps duplicates, so a node reached twice would count 2 here. The total of 13 is
    // 1 root + 2 controllers + 2 root hubs + 1 hub + 3 composite devices with 1 function each + 1
    // non-composite device.
    for (const auto& id : seen) EXPECT_EQ(seen.count(id), 1u) << id.c_str();
    EXPECT_EQ(seen.count(L"USB\\VID_7A4C&PID_0003\\KC0003"), 1u);
}

TEST_F(CfgMgr, PropertiesOfTheChipsNodes) {
    const DEVINST usb = Locate(chipId);
    DEVINST function = 0;
    ASSERT_EQ(CM_Get_Child(&function, usb, 0), CR_SUCCESS);

    struct Case {
        DEVINST node;
        ULONG property;
        std::wstring expected;
    } cases[] = {
        {usb, CM_DRP_CLASS, L"USB"},
        {usb, CM_DRP_SERVICE, L"usbccgp"},
        {usb, CM_DRP_DEVICEDESC, L"USB Composite Device"},
        {usb, CM_DRP_FRIENDLYNAME, L"<none>"},
        {usb, CM_DRP_LOCATION_PATHS, L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)"},
        {usb, CM_DRP_LOCATION_INFORMATION, L"Port_#0002.Hub_#0003"},
        {usb, CM_DRP_DRIVER, L"{36fc9e60-c465-11cf-8056-444553540000}\\0100"},
        {usb, CM_DRP_CLASSGUID, L"{36fc9e60-c465-11cf-8056-444553540000}"},
        {function, CM_DRP_CLASS, L"MEDIA"},
        {function, CM_DRP_SERVICE, L"usbaudio"},
        {function, CM_DRP_FRIENDLYNAME, L"USB Audio Codec"},
        {function, CM_DRP_LOCATION_PATHS,
         L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)#USBMI(0)"},
        {function, CM_DRP_HARDWAREID, L"USB\\VID_7A4C&PID_0001&REV_0100&MI_00"},
        {function, CM_DRP_DRIVER, L"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextProperty(c.node, c.property), c.expected) << "property " << c.property;
    }

    DWORD address = 0;
    ULONG length = sizeof address;
    ULONG type = 0;
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(usb, CM_DRP_ADDRESS, &type, &address, &length, 0),
              CR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // CM_DRP_ADDRESS comes back as a REG_DWORD holding the port on the hub, 2, which matches
    // USB(2) and Port_#0002.
    EXPECT_EQ(address, 2u);
}

TEST_F(CfgMgr, RootHubsByKindAndTheirDevices) {
    const DEVINST usb2 = Locate(L"USB\\VID_7A4C&PID_0003\\KC0003");
    EXPECT_THAT(IdOf(ParentOf(usb2)), StartsWith(L"USB\\ROOT_HUB20\\"));
    // The non-composite USB 2 device is its own media function: its class is MEDIA and it has no
    // child.
    EXPECT_EQ(TextProperty(usb2, CM_DRP_CLASS), L"MEDIA");
    // Its path runs through the other controller, PCI(1410), on root port 1.
    EXPECT_EQ(TextProperty(usb2, CM_DRP_LOCATION_PATHS), L"PCIROOT(0)#PCI(1410)#USBROOT(0)#USB(1)");
    DEVINST child = 0;
    EXPECT_EQ(CM_Get_Child(&child, usb2, 0), CR_NO_SUCH_DEVNODE);

    // A device without a usable serial number is named by its hub and port.
    const DEVINST rootHub = ParentOf(ParentOf(Locate(chipId)));
    DEVINST node = 0;
    ASSERT_EQ(CM_Get_Child(&node, rootHub, 0), CR_SUCCESS);
    std::vector<std::wstring> onRootHub;
    do {
        onRootHub.push_back(IdOf(node));
    } while (CM_Get_Sibling(&node, node, 0) == CR_SUCCESS);
    // Children come in sibling order: the hub, the foreign device, then the broken chip.
    ASSERT_EQ(onRootHub.size(), 3u);  // the hub, the foreign device, the broken chip
    // The foreign device has an empty serial, so its instance id is a generated one that starts
    // with 5& and ends in &0&1.
    EXPECT_THAT(onRootHub[1], StartsWith(L"USB\\VID_0D8C&PID_0014\\5&"));
    EXPECT_THAT(onRootHub[1], testing::EndsWith(L"&0&1"));
}

TEST_F(CfgMgr, StatusShowsTheProblemOfAFunctionThatDidNotStart) {
    const DEVINST broken = Locate(L"USB\\VID_7A4C&PID_0002\\KB0002");
    DEVINST function = 0;
    ASSERT_EQ(CM_Get_Child(&function, broken, 0), CR_SUCCESS);
    ULONG status = 0;
    ULONG problem = 0;
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, function, 0), CR_SUCCESS);
    // The problem sits on the function: DN_HAS_PROBLEM is set, it is not started, and problem 28
    // from SetUp is reported.
    EXPECT_TRUE(status & DN_HAS_PROBLEM);
    EXPECT_FALSE(status & DN_STARTED);
    EXPECT_EQ(problem, 28u);

    // The parent composite node started normally, so a function's problem does not show on its
    // parent.
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, broken, 0), CR_SUCCESS);
    EXPECT_FALSE(status & DN_HAS_PROBLEM);
    EXPECT_TRUE(status & DN_STARTED);
    EXPECT_EQ(problem, 0u);
}

TEST_F(CfgMgr, ErrorsAndSizes) {
    const DEVINST usb = Locate(chipId);
    DEVINST out = 0;
    ULONG value = 0;
    WCHAR small[8];
    ULONG length = 0;
    struct Case {
        const char* what;
        CONFIGRET result;
        CONFIGRET expected;
    } cases[] = {
        {"parent into null", CM_Get_Parent(nullptr, usb, 0), CR_INVALID_POINTER},
        {"parent of devnode 0", CM_Get_Parent(&out, 0, 0), CR_INVALID_DEVNODE},
        {"parent of an unknown devnode", CM_Get_Parent(&out, 0x7777, 0), CR_NO_SUCH_DEVINST},
        {"parent of the root", CM_Get_Parent(&out, 1, 0), CR_NO_SUCH_DEVNODE},
        {"sibling of the root", CM_Get_Sibling(&out, 1, 0), CR_NO_SUCH_DEVNODE},
        {"unknown id", CM_Locate_DevNodeW(&out, const_cast<WCHAR*>(L"USB\\VID_0000"), 0),
         CR_NO_SUCH_DEVNODE},
        {"id of an unknown devnode", CM_Get_Device_IDW(0x7777, small, 8, 0), CR_NO_SUCH_DEVINST},
        {"id into a short buffer", CM_Get_Device_IDW(usb, small, 8, 0), CR_BUFFER_SMALL},
        {"status into null", CM_Get_DevNode_Status(nullptr, &value, usb, 0), CR_INVALID_POINTER},
        {"property 0", CM_Get_DevNode_Registry_PropertyW(usb, 0, nullptr, nullptr, &length, 0),
         CR_INVALID_PROPERTY},
        {"property without a length",
         CM_Get_DevNode_Registry_PropertyW(usb, CM_DRP_CLASS, nullptr, nullptr, nullptr, 0),
         CR_INVALID_POINTER},
        {"property the node lacks",
         CM_Get_DevNode_Registry_PropertyW(usb, CM_DRP_FRIENDLYNAME, nullptr, nullptr, &length,
                                           0),
         CR_NO_SUCH_VALUE},
    };
    // Every call runs while the table is built, before any check, and each row names its call in
    // the failure message. Devnode 0 gives CR_INVALID_DEVNODE while an unknown non-zero one gives
    // CR_NO_SUCH_DEVINST; devnode 1 is the root, and the 8-character buffer receives the first 8
    // characters of the id with no terminator.
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;

    // The short buffer holds as much of the id as fits.
    EXPECT_EQ(std::wstring(small, 8), L"USB\\VID_");
    ASSERT_EQ(CM_Get_Device_ID_Size(&value, usb, 0), CR_SUCCESS);
    // The size excludes the terminator: it equals chipId.size(), which is 34 characters.
    EXPECT_EQ(value, chipId.size());
    // Ids are found without regard to case.
    EXPECT_EQ(Locate(L"usb\\vid_7a4c&pid_0001\\ka3130000001"), usb);

    // Sizing: a missing buffer gives the bytes needed, a buffer of that size the text.
    length = 0;
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(usb, CM_DRP_CLASS, nullptr, nullptr, &length, 0),
              CR_BUFFER_SMALL);
    // "USB" plus its terminator is 4 wide characters, 8 bytes.
    EXPECT_EQ(length, 4 * sizeof(WCHAR));
    std::vector<WCHAR> text(length / sizeof(WCHAR));
    // One byte short of 8 is refused, and that failed call sets length back to the 8 bytes needed,
    // which is why the identical call after it succeeds.
    length -= 1;
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(usb, CM_DRP_CLASS, nullptr, text.data(), &length,
                                                0),
              CR_BUFFER_SMALL);
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(usb, CM_DRP_CLASS, nullptr, text.data(), &length,
                                                0),
              CR_SUCCESS);
    EXPECT_EQ(std::wstring(text.data()), L"USB");
}

// A device that comes back after a reset has new devnodes at the same ids and location paths;
// the old devnodes are gone.
TEST_F(CfgMgr, ADeviceThatComesBackHasNewDevnodes) {
    const DEVINST before = Locate(chipId);
    const std::wstring location = TextProperty(before, CM_DRP_LOCATION_PATHS);
    const std::wstring pdo = TextProperty(before, CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME);
    // Reenumerate(0) resets the chip, device 0.
    Reenumerate(0);

    const DEVINST after = Locate(chipId);
    // The devnode handle is new while the id and location path stay the same; the physical device
    // object name changes.
    EXPECT_NE(after, before);
    EXPECT_EQ(TextProperty(after, CM_DRP_LOCATION_PATHS), location);
    EXPECT_NE(TextProperty(after, CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME), pdo);
    DEVINST parent = 0;
    // The old handle no longer names any node.
    EXPECT_EQ(CM_Get_Parent(&parent, before, 0), CR_NO_SUCH_DEVINST);
    // The other devices keep theirs.
    EXPECT_EQ(Locate(L"USB\\VID_7A4C&PID_0002\\KB0002"),
              DeviceTree_DeviceDevnode(2, 0, 0));
}

TEST_F(CfgMgr, DevicesOffTheBusAreAbsent) {
    DEVINST out = 0;
    WCHAR id[] = L"USB\\VID_7A4C&PID_0001\\KA3130000001";
    // absent_until one minute ahead on the simulated clock hides the device; setting it to 0
    // brings the same device back.
    Machine().UpdateState(0, [](sim::DeviceState& state) {
        state.values["absent_until"] = static_cast<int64_t>(sim::ClockNowMs() + 60000);
    });
    EXPECT_EQ(CM_Locate_DevNodeW(&out, id, 0), CR_NO_SUCH_DEVNODE);
    Machine().UpdateState(0, [](sim::DeviceState& state) { state.values["absent_until"] = 0; });
    EXPECT_EQ(CM_Locate_DevNodeW(&out, id, 0), CR_SUCCESS);

    // Unplugging the device hides it from lookup by id as well.
    Machine().SetPlugged(0, false);
    EXPECT_EQ(CM_Locate_DevNodeW(&out, id, 0), CR_NO_SUCH_DEVNODE);
    // The hub the device hung on stays.
    ULONG idLength = 0;
    EXPECT_EQ(CM_Get_Device_ID_Size(&idLength, 0x100, 0), CR_SUCCESS);
}

}  // namespace
