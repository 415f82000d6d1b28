// The hub IOCTLs on the hub interfaces of the machine's device tree, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device_tree_fixture.h"
#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "platform/usbhub/hub_ioctl.h"

namespace {

using treetest::Device;

// Reads a little-endian 32-bit value: bytes 06 00 00 00 give 6. The top byte is widened to DWORD
// before its shift by 24.
DWORD Dword(const BYTE* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24;
}
// Reads a little-endian 16-bit value: bytes 4C 7A give 0x7A4C, the vendor id checked below.
WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

class UsbHubIoctlTest : public treetest::MachineFixture {
protected:
    // A hub on root port 2 with a chip on its port 6; a second chip on root port 1.
    void SetUp() override {
        nlohmann::json behind = Device("7A4C", "0001", "KA1", 6);
        behind["hub"] = {2};
        behind["rev"] = "0103";
        MakeMachine({behind, Device("7A4C", "0002", "KA2", 1)});
        // The tree is read after MakeMachine, so it holds the devices just built.
        tree_ = DeviceTree::Current();
    }
    void TearDown() override {
        // Only a successful open is closed, since a failed open leaves hub_ at
        // INVALID_HANDLE_VALUE.
        if (hub_ != INVALID_HANDLE_VALUE) CloseHandle(hub_);
    }

    // Opens the hub interface of the tree node of the kind (the first such node).
    const DevNodeInfo* OpenHub(DevNodeKind kind) {
        for (const DevNodeInfo& node : tree_.Nodes()) {
            if (node.kind != kind) continue;
            for (const DevNodeInterface& i : node.interfaces) {
                if (i.classGuid != GUID_DEVINTERFACE_USB_HUB) continue;
                // hub_ is assigned even when the open fails, and the node is returned either way,
                // so callers must check hub_ itself to see whether the open succeeded.
                hub_ = CreateFileW(i.path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
                return &node;
            }
        }
        return nullptr;
    }

    // One buffer serves as both input and output, so the request fields written at its start are
    // overwritten by the answer.
    BOOL Ioctl(DWORD code, std::vector<BYTE>& buffer, DWORD* returned) {
        return DeviceIoControl(hub_, code, buffer.data(), static_cast<DWORD>(buffer.size()),
                               buffer.data(), static_cast<DWORD>(buffer.size()), returned,
                               nullptr);
    }

    std::vector<BYTE> Connection(DWORD code, DWORD port, BOOL* ok) {
        // The buffer is far larger than the 35 bytes a successful call reports. Byte 0 carries the
        // port as the request, and the answer puts its fields at fixed offsets such as 23, 24 and
        // 31.
        std::vector<BYTE> buffer(365, 0);
        buffer[0] = static_cast<BYTE>(port);
        DWORD returned = 0;
        *ok = Ioctl(code, buffer, &returned);
        if (*ok) {
            EXPECT_EQ(returned, 35u);
        }
        return buffer;
    }

    DeviceTree tree_;
    HANDLE hub_ = INVALID_HANDLE_VALUE;
};

TEST_F(UsbHubIoctlTest, ExternalHubAnswersForEachOfItsPorts) {
    ASSERT_NE(OpenHub(DevNodeKind::hub), nullptr);
    ASSERT_NE(hub_, INVALID_HANDLE_VALUE);

    std::vector<BYTE> node(76, 0);
    DWORD returned = 0;
    ASSERT_TRUE(Ioctl(IOCTL_USB_GET_NODE_INFORMATION, node, &returned));
    EXPECT_EQ(returned, 76u);
    EXPECT_EQ(node[5], 0x29);  // hub descriptor
    EXPECT_EQ(node[6], 6);     // as many ports as the highest one in use

    BOOL ok = FALSE;
    std::vector<BYTE> info = Connection(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, 6, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Dword(&info[0]), 6u);
    EXPECT_EQ(info[4], 18);                   // device descriptor
    EXPECT_EQ(Word(&info[4 + 8]), 0x7A4C);    // idVendor
    EXPECT_EQ(Word(&info[4 + 12]), 0x0103);   // bcdDevice
    EXPECT_EQ(info[4 + 16], 3);               // iSerialNumber
    EXPECT_EQ(info[23], 2);                   // high speed
    EXPECT_EQ(info[24], 0);                   // not a hub
    EXPECT_EQ(Dword(&info[31]), 1u);          // connected
    info = Connection(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, 6, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info[23], 0);  // the older layout's low-speed flag
    info = Connection(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, 5, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Dword(&info[31]), 0u);  // nothing on port 5
    // Ports count from 1 up to the port count, so on this six-port hub 0 and 7 are both rejected
    // with ERROR_INVALID_PARAMETER.
    for (DWORD port : {0u, 7u}) {
        Connection(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, port, &ok);
        EXPECT_FALSE(ok) << port;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// The first call uses a 10-byte buffer and returns the needed size at offset 4; the second call,
// made with that size, fills the UTF-16 key from offset 8. For example, a 10-character key needs 8
// + 2 × 11 = 30 bytes, the eleventh character being the null.
TEST_F(UsbHubIoctlTest, DriverKeyComesInTwoStepsAndNamesTheDeviceOnThePort) {
    ASSERT_NE(OpenHub(DevNodeKind::hub), nullptr);
    std::vector<BYTE> probe(10, 0);
    probe[0] = 6;
    DWORD returned = 0;
    ASSERT_TRUE(Ioctl(IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, probe, &returned));
    const DWORD size = Dword(&probe[4]);
    const DevNodeInfo* device = tree_.Find(DeviceTree_DeviceDevnode(0, 0, 0));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(size, 8 + 2 * (device->driverKey.size() + 1));

    std::vector<BYTE> full(size, 0);
    full[0] = 6;
    ASSERT_TRUE(Ioctl(IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, full, &returned));
    EXPECT_EQ(returned, size);
    std::wstring key;
    // Collects UTF-16 units from offset 8 until a null unit or the end of the buffer.
    for (DWORD i = 8; i + 1 < size && Word(&full[i]) != 0; i += 2) key += Word(&full[i]);
    EXPECT_EQ(key, device->driverKey);

    // Port 5 has no device, so there is no driver key to return and the call fails.
    std::vector<BYTE> empty(10, 0);
    empty[0] = 5;
    EXPECT_FALSE(Ioctl(IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, empty, &returned));
}

// Seen from the root hub, port 2 holds the external hub, so the connection answer flags it as a
// hub with device class 9.
TEST_F(UsbHubIoctlTest, RootHubShowsTheExternalHubAsAHub) {
    ASSERT_NE(OpenHub(DevNodeKind::root_hub), nullptr);
    BOOL ok = FALSE;
    const std::vector<BYTE> info =
        Connection(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, 2, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(info[24], 1);       // a hub
    EXPECT_EQ(info[4 + 4], 9);    // bDeviceClass: hub
    // The request takes a 12-byte header and room for 255 bytes of data, which matches the length
    // byte at offset 4+6.
    std::vector<BYTE> request(12 + 255, 0);
    request[0] = 2;
    request[4 + 3] = 3;  // a string of the hub
    request[4 + 6] = 255;
    DWORD returned = 0;
    EXPECT_FALSE(Ioctl(IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, request, &returned));
}

// Lists the hub's first location path under hub_access_denied in the machine config. Opening that
// hub then fails with ERROR_ACCESS_DENIED, while the root hub still opens.
TEST_F(UsbHubIoctlTest, HubNamedInTheMachineRefusesToOpen) {
    const DevNodeInfo* hub = nullptr;
    for (const DevNodeInfo& node : tree_.Nodes()) {
        if (node.kind == DevNodeKind::hub) hub = &node;
    }
    ASSERT_NE(hub, nullptr);
    Machine().UpdateConfig([&](sim::MachineConfig& config) {
        config.extra["hub_access_denied"] = {WideToUtf8(hub->locationPaths.at(0))};
    });
    // OpenHub still returns the node here; only hub_ shows the failure.
    OpenHub(DevNodeKind::hub);
    EXPECT_EQ(hub_, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    OpenHub(DevNodeKind::root_hub);
    EXPECT_NE(hub_, INVALID_HANDLE_VALUE);
}

}  // namespace
