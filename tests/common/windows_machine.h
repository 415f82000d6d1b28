// A fresh simulated machine with a chosen Windows and no devices for one test: UNIFOLD_MACHINE
// points at it while the object lives. Files of its C: drive are reached by host path for setting
// up and checking.
#pragma once
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "common/temp_folder.h"
#include "sim/machine.h"

namespace testutil {

struct WindowsProfile {
    std::string processor = "x64";
    std::string version = "10.0.19045";
    std::optional<bool> hasIsWow64Process2;
    bool admin = true;
};

class WindowsMachine {
public:
    explicit WindowsMachine(const WindowsProfile& wanted = WindowsProfile()) {
        sim::MachineConfig config = sim::DefaultMachineConfig();
        config.windows.processor = wanted.processor;
        config.windows.version = wanted.version;
        config.windows.hasIsWow64Process2 = wanted.hasIsWow64Process2;
        config.windows.admin = wanted.admin;
        config.devices.clear();
        machine_ = sim::Machine::Create(scoped_.Path(), config);
    }

    sim::Machine& Machine() { return *machine_; }
    // The host path of a file on C:, given below the drive with forward slashes.
    std::string Host(const std::string& belowC) const {
        return scoped_.Path() + "/drive_c/" + belowC;
    }
    bool Exists(const std::string& belowC) const { return std::ifstream(Host(belowC)).good(); }
    std::string Read(const std::string& belowC) const {
        std::ifstream in(Host(belowC), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    void Write(const std::string& belowC, const std::string& bytes) const {
        std::ofstream(Host(belowC), std::ios::binary | std::ios::trunc) << bytes;
    }

private:
    ScopedMachine scoped_;
    std::unique_ptr<sim::Machine> machine_;
};

}  // namespace testutil
