// The machine.json keys that place a device in the tree: defaults, hubs shared by devices, and
// the values refused.
#include "platform/setupapi/device_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/setupapi/device_tree_keys.h"
#include "platform/kernel/thread.h"
#include "sim/chip.h"
#include "sim/chip_events.h"
#include "sim/clock.h"
#include "sim/machine_config.h"
#include "sim/machine_error.h"
#include "device_tree_fixture.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

sim::DeviceConfig Parse(const json& device) { return sim::ParseDeviceConfig(device, "devices[0]"); }

TEST(DeviceTreeKeys, FriendlyNameDefaultsToTheProduct) {
    json device = treetest::Device("7A4C", "0001", "S1", 1);
    EXPECT_EQ(ReadDeviceTreeKeys(Parse(device), 0).friendlyName, std::wstring(L"USB Audio Codec"));
    device["product"] = "";
    EXPECT_EQ(ReadDeviceTreeKeys(Parse(device), 0).friendlyName,
              std::wstring(L"USB Audio Device"));
    device["friendly_name"] = "Studio \xC3\xBC";  // UTF-8 in the file
    EXPECT_EQ(ReadDeviceTreeKeys(Parse(device), 0).friendlyName, std::wstring(L"Studio \u00FC"));
    for (const json& none : {json(nullptr), json("")}) {
        device["friendly_name"] = none;
        EXPECT_FALSE(ReadDeviceTreeKeys(Parse(device), 0).friendlyName);
    }
}

TEST(DeviceTreeKeys, ValuesRefusedNameTheirKey) {
    struct Case {
        const char* key;
        json value;
    } cases[] = {
        {"hub", json::array({0})},
        {"hub", json::array({256})},
        {"hub", json(3)},
        {"root_hub", json("ROOT_HUB30")},
        {"root_hub", json("USB\\ROOT_HUB30\\0")},
        {"composite", json("yes")},
        {"audio_interface", json(256)},
        {"problem", json(-1)},
        {"friendly_name", json(5)},
    };
    for (const auto& c : cases) {
        json device = treetest::Device("7A4C", "0001", "S1", 1);
        device[c.key] = c.value;
        // Refused as the machine reads the device (devices[0]) or as the tree does (devices[4]).
        try {
            ReadDeviceTreeKeys(Parse(device), 4);
            ADD_FAILURE() << c.key << " = " << c.value.dump() << " was taken";
        } catch (const sim::MachineError& e) {
            EXPECT_THAT(e.what(), HasSubstr("]." + std::string(c.key)));
        }
    }
}

class DeviceTreeShape : public treetest::MachineFixture {};

// Devices that name the same ports share the hubs; a longer chain hangs a hub below a hub.
TEST_F(DeviceTreeShape, DevicesShareTheHubsOfTheirPorts) {
    json a = treetest::Device("7A4C", "0001", "A", 1);
    a["hub"] = {2};
    json b = treetest::Device("7A4C", "0001", "B", 2);
    b["hub"] = {2};
    json c = treetest::Device("7A4C", "0001", "C", 1);
    c["hub"] = {2, 4};
    MakeMachine({a, b, c});
    const DeviceTree tree = DeviceTree::Current();

    std::vector<const DevNodeInfo*> hubs;
    for (const auto& node : tree.Nodes()) {
        if (node.kind == DevNodeKind::hub) hubs.push_back(&node);
    }
    ASSERT_EQ(hubs.size(), 2u);
    EXPECT_EQ(hubs[1]->parent, hubs[0]->devnode);
    EXPECT_EQ(hubs[1]->locationPaths[0], L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)");

    const DevNodeInfo* devA = tree.FindInstanceId(L"USB\\VID_7A4C&PID_0001\\A");
    const DevNodeInfo* devB = tree.FindInstanceId(L"USB\\VID_7A4C&PID_0001\\B");
    const DevNodeInfo* devC = tree.FindInstanceId(L"USB\\VID_7A4C&PID_0001\\C");
    ASSERT_TRUE(devA && devB && devC);
    EXPECT_EQ(devA->parent, hubs[0]->devnode);
    EXPECT_EQ(devB->parent, hubs[0]->devnode);
    EXPECT_EQ(devC->parent, hubs[1]->devnode);
    EXPECT_EQ(devC->locationPaths[0], L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)#USB(1)");
    // Devices with the same ids on other ports get other PDO names and driver keys.
    EXPECT_NE(devA->pdoName, devB->pdoName);
    EXPECT_NE(devA->driverKey, devB->driverKey);
}

// machine.json's location, in step with the device's hub and port, is its USB location path; its
// function follows.
TEST_F(DeviceTreeShape, AGivenLocationIsTheDevicesPath) {
    json device = treetest::Device("7A4C", "0001", "A", 7);
    device["hub"] = {2};
    device["location"] = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(7)";
    MakeMachine({device});
    const DeviceTree tree = DeviceTree::Current();
    const DevNodeInfo* usb = tree.FindInstanceId(L"USB\\VID_7A4C&PID_0001\\A");
    ASSERT_TRUE(usb);
    ASSERT_EQ(usb->children.size(), 1u);
    EXPECT_EQ(usb->locationPaths[0], L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(7)");
    EXPECT_EQ(tree.Find(usb->children[0])->locationPaths[0],
              L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(7)#USBMI(0)");
}

// A machine file the tree cannot read ends the process with one line naming it, as every damaged
// machine file does, rather than showing a machine without devices.
TEST_F(DeviceTreeShape, ADamagedMachineFileEndsTheProcess) {
    MakeMachine({treetest::Device("7A4C", "0001", "A", 1)});
    const std::string file = machine_.Path() + "/machine.json";
    json description = json::parse(std::ifstream(file));
    description["devices"][0]["hub"] = {0};  // as an editor may leave it
    std::ofstream(file, std::ios::trunc) << description.dump(2);
    EXPECT_EXIT(DeviceTree::Current(), testing::ExitedWithCode(1),
                "Machine error: .*/machine\\.json: devices\\[0\\]\\.hub\\[0\\]: ports count");

    std::filesystem::remove_all(machine_.Path());
    MakeMachine({treetest::Device("7A4C", "0001", "A", 1)});
    std::ofstream(machine_.Path() + "/devices/0/state.json") << "{\"mode\": 7";
    EXPECT_EXIT(DeviceTree::Current(), testing::ExitedWithCode(1),
                "Machine error: .*devices/0/state\\.json");
}

}  // namespace

// The tree a process keeps follows every change of the machine: a write by another process (a
// machine object of its own on the same folder), a reset's generation and return time, and a
// device whose return time passes with no write at all.
TEST_F(DeviceTreeShape, TheKeptTreeFollowsTheMachine) {
    MakeMachine({treetest::Device("7A4C", "0001", "A", 1), treetest::Device("7A4C", "0001", "B", 2)});
    const std::wstring a = L"USB\\VID_7A4C&PID_0001\\A", b = L"USB\\VID_7A4C&PID_0001\\B";
    auto devnodeOf = [](const std::wstring& id) {
        const DevNodeInfo* node = DeviceTree::Current().FindInstanceId(id);
        return node ? node->devnode : DEVINST{0};
    };
    ASSERT_NE(devnodeOf(a), 0u);
    const DEVINST firstB = devnodeOf(b);
    ASSERT_NE(firstB, 0u);

    auto other = sim::Machine::OpenExisting(machine_.Path());
    other->SetPlugged(0, false);
    EXPECT_EQ(devnodeOf(a), 0u) << "unplugged by another process";
    other->SetPlugged(0, true);
    EXPECT_NE(devnodeOf(a), 0u);

    const uint64_t back = sim::ClockNowMs() + 60000;
    other->UpdateState(1, [&](sim::DeviceState& state) {
        state.values["generation"] = 1;
        state.values["absent_until"] = static_cast<int64_t>(back);
    });
    EXPECT_EQ(devnodeOf(b), 0u) << "away after its reset";
    Sleep(60000);
    const DEVINST secondB = devnodeOf(b);
    EXPECT_NE(secondB, 0u) << "back at its return time";
    EXPECT_NE(secondB, firstB) << "with the devnode of its new generation";
}

namespace {

std::vector<std::wstring> UsbIds() {
    std::vector<std::wstring> ids;
    for (const DevNodeInfo& node : DeviceTree::Current().Nodes()) {
        if (node.kind == DevNodeKind::usb_device) ids.push_back(node.instanceId);
    }
    return ids;
}

// Two present devices never share an instance id: a serial number that repeats one present when
// the device arrived is replaced by the hub and port, and a device keeps the id it arrived with
// while it stays, even when the device that held the serial leaves and comes back.
TEST_F(DeviceTreeShape, RepeatedSerialsAreToldApartByTheirPorts) {
    MakeMachine({treetest::Device("7A4C", "0001", "S", 1), treetest::Device("7A4C", "0001", "S", 2),
                 treetest::Device("7A4C", "0001", "S", 3), treetest::Device("7A4C", "0002", "S", 4)});
    const std::wstring serial = L"USB\\VID_7A4C&PID_0001\\S";
    const std::vector<std::wstring> first = UsbIds();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], serial);
    EXPECT_EQ(first[1].rfind(L"USB\\VID_7A4C&PID_0001\\5&", 0), 0u);
    EXPECT_EQ(first[1].substr(first[1].size() - 4), L"&0&2");
    EXPECT_EQ(first[2].substr(first[2].size() - 4), L"&0&3");
    EXPECT_EQ(first[3], L"USB\\VID_7A4C&PID_0002\\S") << "other ids, another instance id";

    // Device 0 replugged: devices 1 and 2 keep their ids, device 0 its serial.
    Machine().SetPlugged(0, false);
    EXPECT_EQ(UsbIds(), (std::vector<std::wstring>{first[1], first[2], first[3]}));
    Machine().SetPlugged(0, true);
    EXPECT_EQ(UsbIds(), first);
    // Device 1 replugged while device 0 holds the serial: named by its port again. With device 0
    // away when it arrives, it takes the serial, and device 0 comes back named by its port.
    Machine().SetPlugged(1, false);
    Machine().SetPlugged(1, true);
    EXPECT_EQ(UsbIds(), first);
    Machine().SetPlugged(0, false);
    Machine().SetPlugged(1, false);
    Machine().SetPlugged(1, true);
    Machine().SetPlugged(0, true);
    const std::vector<std::wstring> swapped = UsbIds();
    ASSERT_EQ(swapped.size(), 4u);
    EXPECT_EQ(swapped[1], serial);
    EXPECT_EQ(swapped[0].substr(swapped[0].size() - 4), L"&0&1");
    // Another process sees the ids this one gave.
    sim::DeviceState state = sim::Machine::OpenExisting(machine_.Path())->State(0);
    EXPECT_EQ(state.Value(sim::kStateIdByPort, -1), 1);
}

// Of two devices plugged on one clock millisecond, the one plugged first arrived first and takes
// the serial number they share. (Here the two plugs are put on one millisecond whatever the host's
// speed made of them.)
TEST_F(DeviceTreeShape, TwoPlugsOnOneMillisecondArriveInTheirOrder) {
    MakeMachine(
        {treetest::Device("7A4C", "0001", "S", 1), treetest::Device("7A4C", "0001", "S", 2)});
    Machine().SetPlugged(0, false);
    Machine().SetPlugged(1, false);
    Machine().SetPlugged(1, true);
    Machine().SetPlugged(0, true);
    const int64_t at = Machine().State(1).Value(sim::kStatePluggedAt, 0);
    Machine().UpdateState(0, [&](sim::DeviceState& state) {
        state.values[sim::kStatePluggedAt] = at;
    });
    const std::vector<std::wstring> ids = UsbIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1], L"USB\\VID_7A4C&PID_0001\\S");
    EXPECT_EQ(ids[0].substr(ids[0].size() - 4), L"&0&1");
}

// An edit of machine.json by hand, which moves no change stamp, is in the next listing of a
// process that keeps its tree; the chip plugged or unplugged by it gets or loses its power as with
// the control tool, and its arrivals and removals are recorded.
TEST_F(DeviceTreeShape, AHandEditOfTheMachineIsInTheNextListing) {
    json unplugged = treetest::Device("7A4C", "0001", "B", 2);
    unplugged["plugged"] = false;
    MakeMachine({treetest::Device("7A4C", "0001", "A", 1), unplugged});
    ASSERT_EQ(UsbIds().size(), 1u);
    Machine().UpdateState(1, [](sim::DeviceState& state) {
        state.mode = sim::DeviceMode::update;
        state.values[sim::kStateFlashBusyUntil] = -1;  // an erase that never ended
    });
    const size_t changesBefore = sim::DeviceChangesAfter(Machine(), {}, sim::ClockNowMs()).size();
    const std::string file = machine_.Path() + "/machine.json";
    const std::string stamp = machine_.Path() + "/changes.stamp";
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const bool plugged : {true, false, true}) {
        const std::string stampBefore = read(stamp);
        json description = json::parse(std::ifstream(file));
        description["devices"][1]["plugged"] = plugged;
        std::ofstream(file, std::ios::trunc) << description.dump(2) << "\n";
        ASSERT_EQ(read(stamp), stampBefore) << "no stamp tells the process";
        EXPECT_EQ(UsbIds().size(), plugged ? 2u : 1u);
    }
    const sim::DeviceState state = Machine().State(1);
    EXPECT_EQ(state.mode, sim::DeviceMode::rom) << "a blank chip starts in its ROM code";
    EXPECT_EQ(state.values.count(sim::kStateFlashBusyUntil), 0u);
    EXPECT_EQ(sim::ChipGeneration(state), 3u);
    EXPECT_EQ(sim::DeviceChangesAfter(Machine(), {}, sim::ClockNowMs()).size(), changesBefore + 3);
}

}  // namespace
