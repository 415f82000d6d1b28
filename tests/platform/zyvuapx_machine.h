// A machine with the proxy driver's service running, for the tests of the driver stand-in and of
// its client: UNIFOLD_MACHINE points at a fresh machine (time scale 0) whose ZyvUapx service runs
// our image for the machine's processor.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "common/temp_folder.h"
#include "platform/drivers/zyvuapx.h"
#include "platform/kernel/file.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/thread.h"
#include "platform/setupapi/device_tree.h"
#include "sim/machine.h"

namespace zyvtest {

class ProxyMachine {
public:
    // processor: x86, x64 or arm64. loaded: null for no service; "" for our image of the machine's
    // processor; "none" for a file that is no image of ours; else the processor of the image.
    explicit ProxyMachine(const std::string& processor = "x64",
                          const char* loaded = "", bool running = true,
                          sim::MachineConfig config = sim::DefaultMachineConfig()) {
        config.timeScale = 0;
        config.windows.processor = processor;
        config.devices[0].chipId[0] = 0x13;
        config.devices[0].chipId[1] = 0xB0;
        sim::Machine::Create(scoped_.Path(), config);
        if (loaded) {
            sim::ServiceRecord record;
            record.name = "ZyvUapx";
            record.binaryPath = "\\SystemRoot\\System32\\drivers\\ZyvUapx.sys";
            record.state = running ? sim::ServiceState::running : sim::ServiceState::stopped;
            record.loadedFile = "C:\\Windows\\System32\\drivers\\ZyvUapx.sys";
            record.loadedProcessor = *loaded ? loaded : processor;
            if (std::string(loaded) == "none") record.loadedProcessor.clear();
            Machine().ServiceStore().Create(record);
        }
        ZyvUapx_Register();
        DeviceTree_RegisterOpener();
    }

    sim::Machine& Machine() { return Platform_Machine(); }

    // The open handle of the driver's device.
    HANDLE OpenDriver() {
        return CreateFileW(L"\\\\.\\ZyvUapx", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }

    // The devnode and interface path of device's audio function as the tree shows it now.
    DWORD AudioDevnode(size_t device = 0) {
        const DeviceTree tree = DeviceTree::Current();
        for (const auto& node : tree.Nodes()) {
            if (node.deviceIndex == static_cast<int>(device) &&
                node.kind == DevNodeKind::audio_function) {
                return node.devnode;
            }
        }
        return 0;
    }
    std::wstring AudioInterfacePath(size_t device = 0) {
        const DeviceTree tree = DeviceTree::Current();
        const DevNodeInfo* node = tree.Find(AudioDevnode(device));
        return node && !node->interfaces.empty() ? node->interfaces[0].path : std::wstring();
    }
    HANDLE OpenAudioInterface(size_t device = 0) {
        return CreateFileW(AudioInterfacePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    uint32_t RefCount() {
        return Machine().RegistryStore().Dword(kZyvUapxServiceKey, "RefCount").value_or(0);
    }

private:
    testutil::ScopedMachine scoped_;
};

}  // namespace zyvtest
