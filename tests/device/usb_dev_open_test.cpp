// Opening a devnode into a context: the fields the open fills, the ancestor walk and its hub
// class, the older Windows, and failures that leave the caller's context and no handles behind.
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/ProxyDrv.h"
#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/kernel/address32.h"
#include "platform/kernel/handle.h"
#include "platform/setupapi/device_tree.h"
#include "usb_dev_fixture.h"

namespace {

using nlohmann::json;
using ::testing::ElementsAre;

DEVINST Locate(const std::wstring& id) {
    DEVINST devInst = 0;
    std::wstring copy = id;
    CM_Locate_DevNodeW(&devInst, copy.data(), 0);
    return devInst;
}

DEVINST ParentOf(DEVINST devInst) {
    DEVINST parent = 0;
    CM_Get_Parent(&parent, devInst, 0);
    return parent;
}

std::vector<DWORD> Ancestors(const CamDevContext& context) {
    return std::vector<DWORD>(context.ancestors, context.ancestors + context.depth - 1);
}

class OpenContext : public usbdevtest::DriverFixture {
protected:
    void SetUp() override {
        json chip = treetest::Device("7A4C", "0001", "KA3130000001", 2);
        chip["hub"] = {3};
        json mi3 = treetest::Device("7A4C", "0002", "KB0003", 4);
        mi3["audio_interface"] = 3;
        json mi10 = treetest::Device("7A4C", "0003", "KC0010", 5);
        mi10["audio_interface"] = 10;
        mi10["root_hub"] = "USB\\ROOT_HUB20";
        MakeMachine({chip, mi3, mi10});
        StartDriver();
    }

    const std::wstring chipId = L"USB\\VID_7A4C&PID_0001\\KA3130000001";
};

TEST_F(OpenContext, TheUsbDeviceOfAChipBehindAHub) {
    const DEVINST usb = Locate(chipId);
    CamDevContext& context = NewContext();
    ASSERT_EQ(UsbDev_OpenContext(&context, usb), 0u);

    EXPECT_EQ(std::string(context.magic, 4), "ZYCD");
    EXPECT_EQ(context.devInst, usb);
    EXPECT_NE(context.deviceHandleLow | context.deviceHandleHigh, 0u);
    auto file = Handle_Get<DeviceInterfaceFile>(context.interfaceFile);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->interfaceClass, GUID_DEVINTERFACE_USB_DEVICE);
    EXPECT_EQ(file->deviceIndex, 0);
    EXPECT_EQ(context.classMode, 1u);
    EXPECT_EQ(std::wstring(context.friendlyName), L"USB Composite Device");
    EXPECT_EQ(std::wstring(context.locationPath), L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(2)");
    EXPECT_EQ(context.deviceAddress, 0u);
    EXPECT_EQ(context.interfaceNumber, 0u);
    // The hub, then the USB 3 root hub where the walk stops.
    const DEVINST hub = ParentOf(usb);
    EXPECT_THAT(Ancestors(context), ElementsAre(hub, ParentOf(hub)));
    EXPECT_EQ(context.depth, 3u);
    EXPECT_EQ(context.hubClass, 3u);
    EXPECT_EQ(context.caps, nullptr);

    const HANDLE fileHandle = context.interfaceFile;
    file.reset();
    CamDevContext_Close(&context);
    EXPECT_EQ(context.devInst, 0u);
    EXPECT_EQ(context.depth, 0u);
    EXPECT_EQ(context.deviceHandleLow | context.deviceHandleHigh, 0u);
    EXPECT_EQ(context.interfaceFile, nullptr);
    EXPECT_FALSE(Handle_Lookup(fileHandle));
}

// An audio function is opened through its audio interface; its interface number comes from the
// instance id, and the walk starts at the USB device above it. The USB device above it takes the
// number of that function.
TEST_F(OpenContext, AudioFunctionsByInterfaceNumber) {
    struct Case {
        std::wstring usbId;
        DWORD interfaceNumber;
        DWORD hubClass;
    } cases[] = {
        {chipId, 0, 3},
        {L"USB\\VID_7A4C&PID_0002\\KB0003", 3, 3},
        {L"USB\\VID_7A4C&PID_0003\\KC0010", 10, 2},
    };
    for (const auto& c : cases) {
        const DEVINST usb = Locate(c.usbId);
        DEVINST function = 0;
        ASSERT_EQ(CM_Get_Child(&function, usb, 0), CR_SUCCESS);
        CamDevContext& context = NewContext();
        ASSERT_EQ(UsbDev_OpenContext(&context, function), 0u) << c.usbId.c_str();
        EXPECT_EQ(context.devInst, function);
        EXPECT_EQ(context.classMode, 0u);
        EXPECT_EQ(context.interfaceNumber, c.interfaceNumber) << c.usbId.c_str();
        EXPECT_EQ(context.hubClass, c.hubClass) << c.usbId.c_str();
        EXPECT_EQ(std::wstring(context.friendlyName), L"USB Audio Codec");
        EXPECT_EQ(context.ancestors[0], ParentOf(usb));
        EXPECT_EQ(Handle_Get<DeviceInterfaceFile>(context.interfaceFile)->interfaceClass,
                  KSCATEGORY_AUDIO);

        // The device list names the USB device; it answers with its audio function's number.
        CamDevContext& device = NewContext();
        ASSERT_EQ(UsbDev_OpenContext(&device, usb), 0u) << c.usbId.c_str();
        EXPECT_EQ(device.classMode, 1u);
        EXPECT_EQ(device.interfaceNumber, c.interfaceNumber) << c.usbId.c_str();
    }
}

// Before Windows 6.0 the open reads the bus address instead of the location path.
struct WindowsCase {
    const char* version;
    const char* processor;
    const wchar_t* location;
    DWORD address;
};

class OpenOnWindows : public usbdevtest::DriverFixture,
                      public ::testing::WithParamInterface<WindowsCase> {};

TEST_P(OpenOnWindows, LocationOrAddress) {
    const WindowsCase& c = GetParam();
    MakeMachine({treetest::Device("7A4C", "0001", "KA1", 2)},
                {{"version", c.version}, {"processor", c.processor}});
    StartDriver();
    CamDevContext& context = NewContext();
    ASSERT_EQ(UsbDev_OpenContext(&context, Locate(L"USB\\VID_7A4C&PID_0001\\KA1")), 0u);
    EXPECT_EQ(std::wstring(context.locationPath), c.location);
    EXPECT_EQ(context.deviceAddress, c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OpenOnWindows,
    ::testing::Values(WindowsCase{"5.1.2600", "x86", L"", 2},
                      WindowsCase{"6.0.6002", "x86", L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", 0},
                      WindowsCase{"10.0.19045", "arm64",
                                  L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", 0}));

class DeepHubs : public usbdevtest::DriverFixture {
protected:
    void Open(size_t hubs, DWORD expected) {
        json device = treetest::Device("7A4C", "0001", "DEEP", 1);
        device["hub"] = json::array();
        for (size_t i = 0; i < hubs; ++i) device["hub"].push_back(1);
        MakeMachine({device});
        StartDriver();
        CamDevContext& context = NewContext();
        std::memset(&context, 0xA5, sizeof context);
        context.caps = nullptr;
        const CamDevContext before = context;
        // Handles count up: the interface file the open makes is the next one after this.
        HANDLE marker = Handle_Insert(std::make_shared<KernelObject>());
        const HANDLE interfaceFile = reinterpret_cast<HANDLE>(
            reinterpret_cast<uintptr_t>(marker) + 4);
        CloseHandle(marker);

        const DWORD result =
            UsbDev_OpenContext(&context, Locate(L"USB\\VID_7A4C&PID_0001\\DEEP"));
        EXPECT_EQ(result, expected);
        if (expected == 0) {
            EXPECT_EQ(context.depth, hubs + 2);
            EXPECT_EQ(context.interfaceFile, interfaceFile);
            return;
        }
        // The caller's context is untouched and the handles the open made are closed.
        EXPECT_EQ(std::memcmp(&context, &before, sizeof context), 0);
        EXPECT_FALSE(Handle_Lookup(interfaceFile));
        std::memset(&context, 0, sizeof context);
    }
};

// Five hubs below the root hub, the deepest chain USB allows: the device, its hubs and the root hub
// are the ancestors of its audio function.
TEST_F(DeepHubs, TheDeepestChainUsbAllowsOpens) { Open(5, 0); }

// On 64-bit Windows a large-address-aware program gets buffers at 2 GB and above: their addresses
// reach the driver zero-extended and the chip answers into them.
TEST_F(OpenContext, BuffersAtTwoGigabytesAndAboveReachTheChip) {
    CamDevContext& context = NewContext();
    ASSERT_EQ(UsbDev_OpenContext(&context, Locate(chipId)), 0u);
    ASSERT_TRUE(g_Is64BitOs);
    for (const DWORD base : {0x80000000u, 0xFFFFF000u}) {
        SCOPED_TRACE(base);
        const DWORD old = Address32_Base();
        Address32_SetBase(base);
        BYTE descriptor[18] = {};
        const BOOL read = ProxyDrv_GetDeviceDescriptor(context.deviceHandleLow,
                                                       context.deviceHandleHigh, descriptor);
        Address32_SetBase(old);
        ASSERT_TRUE(read) << GetLastError();
        EXPECT_EQ(descriptor[8] | descriptor[9] << 8, 0x7A4C);
    }
}

TEST_F(OpenContext, FailuresLeaveTheContext) {
    CamDevContext& context = NewContext();
    EXPECT_NE(UsbDev_OpenContext(&context, 0x7777), 0u);
    EXPECT_EQ(context.devInst, 0u);
    EXPECT_EQ(UsbDev_OpenContext(nullptr, Locate(chipId)), static_cast<DWORD>(87));

    // A function that did not start has no audio interface to open.
    Machine().UpdateConfig([](sim::MachineConfig& config) {
        config.devices[1].extra["problem"] = 10;
    });
    const DEVINST usb = Locate(L"USB\\VID_7A4C&PID_0002\\KB0003");
    DEVINST function = 0;
    ASSERT_EQ(CM_Get_Child(&function, usb, 0), CR_SUCCESS);
    EXPECT_EQ(UsbDev_OpenContext(&context, function), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(context.devInst, 0u);
}

}  // namespace
