// The hub walk through the hub IOCTLs of a machine with external hubs: identities by port,
// matched to USB devices by driver key, as the device library's "Lib Type" 1 reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "device/DevLib.h"
#include "device/UsbHubWalker.h"
#include "device/devlib_fixture.h"
#include "platform/kernel/file.h"
#include "platform/kernel/locale.h"
#include "platform/kernel/strconv.h"
#include "platform/setupapi/device_tree.h"
#include "sim/machine_error.h"

namespace {

using devlibtest::Chip;
using devlibtest::With;

// Device 0 on port 3 of hub B, which is on port 1 of hub A, on root port 2; device 1 on a
// root port of another host controller; device 2, a single audio function without a serial
// number, on port 4 of hub A.
std::vector<nlohmann::json> HubMachine() {
    nlohmann::json deep = With(With(Chip(3, "KA3130000001"), "hub", {2, 1}), "rev", "0102");
    nlohmann::json other = With(Chip(1, "KA3130000002"), "root_hub", "USB\\ROOT_HUB20");
    other["manufacturer"] = "Kestrup Pro";
    nlohmann::json single = With(With(Chip(4, ""), "hub", {2}), "composite", false);
    single["vid"] = "0D8C";
    single["pid"] = "0014";
    single["manufacturer"] = "Other Audio";
    return {deep, other, single};
}

DEVINST UsbDevnode(size_t device) { return DeviceTree_DeviceDevnode(device, 0, 0); }

struct Expected {
    size_t device;
    DWORD port;
    WORD vid, pid, bcd;
    const wchar_t* serial;
    const wchar_t* manufacturer;
};

const Expected kAll[] = {
    {0, 3, 0x7A4C, 0x0001, 0x0102, L"KA3130000001", L"Kestrup Audio"},
    {1, 1, 0x7A4C, 0x0001, 0x0100, L"KA3130000002", L"Kestrup Pro"},
    // No serial string: its index 0 is not read as one.
    {2, 4, 0x0D8C, 0x0014, 0x0100, L"", L"Other Audio"},
};

class UsbHubWalkMachineTest : public devlibtest::LibraryFixture {
protected:
    std::map<DWORD, UsbPortDeviceRecord> Walk(DWORD devInst) {
        CUsbHubWalker walker;
        EXPECT_TRUE(walker.Walk(devInst));
        std::map<DWORD, UsbPortDeviceRecord> byDevnode;
        for (const auto& record : walker.Records()) byDevnode[record.devInst] = record;
        return byDevnode;
    }

    static void ExpectFound(const std::map<DWORD, UsbPortDeviceRecord>& records,
                            const Expected& e) {
        SCOPED_TRACE(e.device);
        const auto found = records.find(UsbDevnode(e.device));
        ASSERT_NE(found, records.end());
        const UsbPortDeviceRecord& r = found->second;
        EXPECT_EQ(r.port, e.port);
        EXPECT_EQ(r.vendorId, e.vid);
        EXPECT_EQ(r.productId, e.pid);
        EXPECT_EQ(r.bcdDevice, e.bcd);
        EXPECT_EQ(r.serialNumber, e.serial);
        EXPECT_EQ(r.manufacturer, e.manufacturer);
    }

    static void ExpectUntouched(const std::map<DWORD, UsbPortDeviceRecord>& records,
                                size_t device) {
        SCOPED_TRACE(device);
        const auto found = records.find(UsbDevnode(device));
        ASSERT_NE(found, records.end());
        EXPECT_EQ(found->second.port, 0u);
        EXPECT_EQ(found->second.bcdDevice, 0xFFFF);
        EXPECT_TRUE(found->second.serialNumber.IsEmpty());
    }
};

TEST_F(UsbHubWalkMachineTest, FindsEveryDeviceOnItsPortBehindExternalHubs) {
    Start(HubMachine());
    const auto records = Walk(0);
    for (const Expected& e : kAll) ExpectFound(records, e);
    // The external hubs are USB devices too; the walk does not read hubs as devices.
    size_t hubs = 0;
    for (const auto& entry : records) {
        if (entry.second.interfacePath.Find(L"vid_1e31&pid_0610") < 0) continue;
        ++hubs;
        EXPECT_EQ(entry.second.port, 0u);
    }
    EXPECT_EQ(hubs, 2u);
}

TEST_F(UsbHubWalkMachineTest, LibraryReadsIdentitiesFromTheHubsWithLibType1) {
    Start(HubMachine());
    Machine().Log().Clear();
    g_LibType = 1;
    WORD vid = 0, pid = 0, bcd = 0;
    CString manufacturer, serial;
    // Asked for the audio function below device 0: the record of its USB device answers.
    const DWORD function = DeviceTree_DeviceDevnode(0, 0, 1);
    EXPECT_EQ(DevLib_GetVidPidBcdManufacturer(function, &vid, &pid, &bcd, &manufacturer), 1);
    EXPECT_EQ(DevLib_GetSerialNumberString(function, &serial), 1);
    EXPECT_EQ(vid, 0x7A4C);
    EXPECT_EQ(pid, 0x0001);
    EXPECT_EQ(bcd, 0x0102);
    EXPECT_EQ(manufacturer, L"Kestrup Audio");
    EXPECT_EQ(serial, L"KA3130000001");
    // The hubs passed string descriptor requests to the devices, and nothing else reached them.
    const auto transfers = devlibtest::Transfers(Machine());
    EXPECT_FALSE(transfers.empty());
    for (const auto& t : transfers) {
        EXPECT_EQ(t.type, 0x80u);
        EXPECT_EQ(t.request, 0x06u);
        EXPECT_EQ(t.value >> 8, 3u);
        EXPECT_EQ(t.index, 0x0409u);
        EXPECT_EQ(t.length, 255u);
    }
}

TEST_F(UsbHubWalkMachineTest, WalkForADevnodeScansOnlyTheHubsAboveIt) {
    Start(HubMachine());
    const auto records = Walk(UsbDevnode(0));
    ExpectFound(records, kAll[0]);
    ExpectFound(records, kAll[2]);  // on hub A, which is above device 0 too
    ExpectUntouched(records, 1);    // its root hub is not above device 0
}

TEST_F(UsbHubWalkMachineTest, HubThatMayNotBeOpenedIsSkipped) {
    Start(HubMachine());
    const DeviceTree tree = DeviceTree::Current();
    const DevNodeInfo* hubB = tree.Find(tree.Find(UsbDevnode(0))->parent);
    ASSERT_NE(hubB, nullptr);
    const std::string path = WideToUtf8(hubB->locationPaths.at(0));
    Machine().UpdateConfig([&](sim::MachineConfig& config) {
        config.extra["hub_access_denied"] = {path};
    });
    const auto records = Walk(0);
    ExpectUntouched(records, 0);
    ExpectFound(records, kAll[1]);
    ExpectFound(records, kAll[2]);
}

TEST_F(UsbHubWalkMachineTest, StringsThatTheDeviceRefusesStayEmpty) {
    Start(HubMachine());
    AddFault(0, R"({"kind": "stall", "op": "GetDescriptor"})");
    const auto records = Walk(0);
    const UsbPortDeviceRecord& r = records.at(UsbDevnode(0));
    EXPECT_EQ(r.port, 3u);
    EXPECT_EQ(r.vendorId, 0x7A4C);
    EXPECT_TRUE(r.serialNumber.IsEmpty());
    EXPECT_TRUE(r.manufacturer.IsEmpty());
}

// The strings are asked in the language of the machine's system locale.
TEST_F(UsbHubWalkMachineTest, StringsAreAskedInTheSystemLanguage) {
    const struct {
        nlohmann::json language;  // the machine key, null for none
        unsigned wIndex;
    } cases[] = {{nullptr, 0x0409}, {"0x0407", 0x0407}, {0x0411, 0x0411}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wIndex);
        Start(HubMachine());
        Machine().UpdateConfig([&](sim::MachineConfig& config) {
            if (!c.language.is_null()) config.extra["system_language"] = c.language;
        });
        EXPECT_EQ(GetSystemDefaultLangID(), c.wIndex);
        Machine().Log().Clear();
        EXPECT_EQ(Walk(0).at(UsbDevnode(0)).manufacturer, L"Kestrup Audio");
        size_t strings = 0;
        for (const auto& t : devlibtest::Transfers(Machine())) {
            if (t.request != 0x06 || (t.value >> 8) != 3) continue;
            ++strings;
            EXPECT_EQ(t.index, c.wIndex);
        }
        EXPECT_EQ(strings, 5u) << "serial and manufacturer of two devices, the manufacturer of one";
    }
    // A language that is no number damages the machine: refused, never taken as English.
    Start(HubMachine());
    EXPECT_THROW(Machine().UpdateConfig([](sim::MachineConfig& config) {
        config.extra["system_language"] = "German";
    }),
                 sim::MachineError);
}

// A hub whose descriptor answer the test chooses.
struct FakeHub : DeviceFileObject {
    std::vector<BYTE> answer;  // the bytes after the 12-byte request header
    DWORD returned = 0;
    BOOL ok = TRUE;
    BOOL IoControl(DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize,
                   LPDWORD done) override {
        if (code != IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION || !ok) return FALSE;
        std::memcpy(static_cast<BYTE*>(out) + USB_DESCRIPTOR_REQUEST_HEADER, answer.data(),
                    std::min<size_t>(answer.size(), outSize - USB_DESCRIPTOR_REQUEST_HEADER));
        *done = returned;
        return TRUE;
    }
};

TEST(UsbHubWalkerStrings, KeepsOnlyWholeEvenStringDescriptors) {
    struct {
        const char* what;
        std::vector<BYTE> answer;
        DWORD returned;
        BOOL ok;
        BOOL expected;
    } cases[] = {
        {"good", {8, 3, 'K', 0, 'A', 0, '1', 0}, 12 + 8, TRUE, TRUE},
        {"odd length", {7, 3, 'K', 0, 'A', 0, '1'}, 12 + 7, TRUE, FALSE},
        {"not a string", {8, 2, 'K', 0, 'A', 0, '1', 0}, 12 + 8, TRUE, FALSE},
        {"length is not what came back", {8, 3, 'K', 0, 'A', 0, '1', 0}, 12 + 6, TRUE, FALSE},
        {"only one byte", {2}, 12 + 1, TRUE, FALSE},
        {"request failed", {8, 3, 'K', 0, 'A', 0, '1', 0}, 12 + 8, FALSE, FALSE},
    };
    auto hub = std::make_shared<FakeHub>();
    const int opener = File_AddDeviceOpener([hub](const std::wstring& path, DWORD&) {
        return path == L"\\\\.\\WalkerFakeHub" ? hub : nullptr;
    });
    HANDLE handle = CreateFileW(L"\\\\.\\WalkerFakeHub", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hub->answer = c.answer;
        hub->returned = c.returned;
        hub->ok = c.ok;
        CUsbHubWalker walker;
        CString text = L"before";
        EXPECT_EQ(walker.GetStringDescriptor(handle, 1, 3, text), c.expected);
        EXPECT_EQ(text, c.expected ? L"KA1" : L"before");
    }
    CloseHandle(handle);
    File_RemoveDeviceOpener(opener);
}

}  // namespace
