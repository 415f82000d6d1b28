// The device list over a machine with a composite chip behind a hub (and its twin on the same
// hub), a foreign audio device, a chip whose audio function has a problem, and a chip whose
// function has no friendly name.
#include <cwchar>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/setupapi/device_tree.h"
#include "usb_dev_fixture.h"

namespace {

using nlohmann::json;

struct Entry {
    DWORD devInst;
    std::wstring friendlyName;
    std::wstring instanceId;
    std::wstring locationPath;
    bool operator==(const Entry& o) const {
        return devInst == o.devInst && friendlyName == o.friendlyName &&
               instanceId == o.instanceId && locationPath == o.locationPath;
    }
};

void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.devInst << ", " << testing::PrintToString(e.friendlyName) << ", "
        << testing::PrintToString(e.instanceId) << ", "
        << testing::PrintToString(e.locationPath) << "}";
}

class DeviceList : public treetest::MachineFixture {
protected:
    void SetUp() override {
        json chip = treetest::Device("7A4C", "0001", "KA3130000001", 2);
        chip["hub"] = {3};
        json foreign = treetest::Device("0D8C", "0014", "", 1);
        foreign["product"] = "Foreign USB Audio";
        foreign["xu_code"] = "1234";
        json broken = treetest::Device("7A4C", "0001", "KA3130000003", 4);
        broken["problem"] = 28;
        json nameless = treetest::Device("7A4C", "0002", "KB0001", 6);
        nameless["friendly_name"] = nullptr;
        json twin = treetest::Device("7A4C", "0001", "KA3130000002", 1);
        twin["hub"] = {3};
        MakeMachine({chip, foreign, broken, nameless, twin});
    }

    std::vector<Entry> List(DWORD* error = nullptr) {
        CamDevListEntry* list = reinterpret_cast<CamDevListEntry*>(0x1);
        DWORD count = 77;
        const DWORD result = UsbDev_EnumerateDevices(&list, &count, 0);
        if (error) *error = result;
        std::vector<Entry> entries;
        if (result != ERROR_SUCCESS) {
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(count, 0u);
            return entries;
        }
        for (DWORD i = 0; i < count; ++i) {
            entries.push_back({list[i].devInst, list[i].friendlyName, list[i].instanceId,
                               list[i].locationPath});
        }
        CamDevList_Free(list);
        return entries;
    }
};

TEST_F(DeviceList, ListsTheAudioFunctionsByTheirUsbDevices) {
    const std::wstring hub = L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";
    const std::vector<Entry> expected = {
        {DeviceTree_DeviceDevnode(0, 0, 0), L"USB Audio Codec", L"USB\\VID_7A4C&PID_0001",
         hub + L"#USB(2)#USBMI(0)"},
        {DeviceTree_DeviceDevnode(1, 0, 0), L"Foreign USB Audio", L"USB\\VID_0D8C&PID_0014",
         L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USBMI(0)"},
        // The fourth device of the set: the one with a problem is skipped but counted.
        {DeviceTree_DeviceDevnode(3, 0, 0), L"Usb Video Device #4", L"USB\\VID_7A4C&PID_0002",
         L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(6)#USBMI(0)"},
        // Same ids as the first: told apart by the location.
        {DeviceTree_DeviceDevnode(4, 0, 0), L"USB Audio Codec", L"USB\\VID_7A4C&PID_0001",
         hub + L"#USB(1)#USBMI(0)"},
    };
    EXPECT_EQ(List(), expected);
}

// Windows before 6.0 has no location paths: the twins of one VID and PID are told apart by the
// USB device that carries each audio function.
TEST_F(DeviceList, BeforeWindows6TheTwinsMapToTheirOwnUsbDevices) {
    Machine().UpdateConfig([](sim::MachineConfig& config) {
        config.windows.version = "5.1.2600";
        config.windows.processor = "x86";
    });
    const std::vector<Entry> entries = List();
    ASSERT_EQ(entries.size(), 4u);
    const DWORD expected[] = {DeviceTree_DeviceDevnode(0, 0, 0), DeviceTree_DeviceDevnode(1, 0, 0),
                              DeviceTree_DeviceDevnode(3, 0, 0), DeviceTree_DeviceDevnode(4, 0, 0)};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].devInst, expected[i]) << i;
        EXPECT_EQ(entries[i].locationPath, L"") << i;
    }
}

// A single-function device is its own USB device; the mapping leaves its devnode.
TEST_F(DeviceList, ASingleFunctionDeviceKeepsItsDevnode) {
    Machine().UpdateConfig([](sim::MachineConfig& config) {
        config.devices[0].extra["composite"] = false;
    });
    const std::vector<Entry> entries = List();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].devInst, DeviceTree_DeviceDevnode(0, 0, 0));
    EXPECT_EQ(entries[0].instanceId, L"USB\\VID_7A4C&PID_0001\\KA3130000001");
    EXPECT_EQ(entries[0].locationPath, L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)");
}

TEST_F(DeviceList, DevnodesFollowTheDevicesGeneration) {
    Reenumerate(4);
    Reenumerate(4);
    const std::vector<Entry> entries = List();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].devInst, DeviceTree_DeviceDevnode(4, 2, 0));
}

TEST_F(DeviceList, NoDeviceAndNullOutputs) {
    for (size_t device = 0; device < 5; ++device) Machine().SetPlugged(device, false);
    DWORD error = 0;
    EXPECT_TRUE(List(&error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

    // Only the device with a problem is left: still nothing to list.
    Machine().SetPlugged(2, true);
    EXPECT_TRUE(List(&error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

    CamDevListEntry* list = nullptr;
    DWORD count = 0;
    EXPECT_EQ(UsbDev_EnumerateDevices(nullptr, &count, 0), static_cast<DWORD>(87));
    EXPECT_EQ(UsbDev_EnumerateDevices(&list, nullptr, 0), static_cast<DWORD>(87));
}

class OpenByIndex : public usbdevtest::DriverFixture {
protected:
    void SetUp() override {
        json chip = treetest::Device("7A4C", "0001", "KA3130000001", 2);
        json foreign = treetest::Device("0D8C", "0014", "", 1);
        foreign["product"] = "Foreign USB Audio";
        MakeMachine({chip, foreign});
        StartDriver();
    }
};

TEST_F(OpenByIndex, OpensTheEntryAndTakesItsName) {
    CamDevContext& context = NewContext();
    ASSERT_EQ(UsbDev_OpenByIndex(&context, 1, 0), 0u);
    EXPECT_EQ(context.devInst, DeviceTree_DeviceDevnode(1, 0, 0));
    EXPECT_EQ(std::wstring(context.friendlyName), L"Foreign USB Audio");

    // Another pass keeps the name the open read: the USB device's own description.
    CamDevContext& other = NewContext();
    ASSERT_EQ(UsbDev_OpenByIndex(&other, 0, 1), 0u);
    EXPECT_EQ(std::wstring(other.friendlyName), L"USB Composite Device");

    CamDevContext& past = NewContext();
    EXPECT_EQ(UsbDev_OpenByIndex(&past, 2, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(past.devInst, 0u);

    Machine().SetPlugged(0, false);
    Machine().SetPlugged(1, false);
    EXPECT_EQ(UsbDev_OpenByIndex(&past, 0, 0), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
}

}  // namespace
