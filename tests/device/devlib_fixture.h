// A machine with the device library started on it: the driver installed and open, the
// extension-unit mutex made. Devices are given as machine.json entries; the clock runs at the
// given scale (0: every wait is instant, the clock still advances).
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/temp_folder.h"
#include "device/DevLib.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/thread.h"
#include "sim/machine.h"
#include "vendorcmd/CamDev.h"

namespace devlibtest {

// One of the maker's chips on a root port; chipId as machine.json writes it ("10B0").
inline nlohmann::json Chip(unsigned port, const std::string& serial = "KA3130000001",
                           const std::string& chipId = "10B0") {
    return {{"vid", "7A4C"},
            {"pid", "0001"},
            {"rev", "0100"},
            {"manufacturer", "Kestrup Audio"},
            {"product", "USB Audio Codec"},
            {"serial", serial},
            {"chip", "VKM3130"},
            {"chip_id", chipId},
            {"memories", nlohmann::json::array({{{"kind", "spi"}, {"size", 65536}}})},
            {"location", ""},
            {"port", port}};
}

// An audio device of another maker: its extension unit carries a foreign code.
inline nlohmann::json Foreign(unsigned port) {
    nlohmann::json device = Chip(port, "FX0001");
    device["vid"] = "0D8C";
    device["pid"] = "0014";
    device["manufacturer"] = "Other Audio";
    device["product"] = "USB Sound Device";
    device["xu_code"] = "0x1234";
    return device;
}

// Chip with one more machine.json key.
inline nlohmann::json With(nlohmann::json device, const char* key, nlohmann::json value) {
    device[key] = std::move(value);
    return device;
}

class LibraryFixture : public ::testing::Test {
protected:
    void TearDown() override { Stop(); }

    // A fresh machine with these devices and the library started on it; a running one is stopped
    // first, so one test may go through several machines.
    void Start(const std::vector<nlohmann::json>& devices, double timeScale = 0,
               const char* windowsVersion = "10.0.19045", const char* processor = "x64") {
        Stop();
        machine_ = std::make_unique<testutil::ScopedMachine>();
        nlohmann::json config = {{"windows", {{"version", windowsVersion}, {"processor", processor}}},
                                 {"time_scale", timeScale},
                                 {"log_transfers", true},
                                 {"devices", devices}};
        sim::Machine::Create(machine_->Path(), sim::ParseMachineConfig(config));
        DevLib_Init(0, 0);
        started_ = true;
    }

    virtual void Stop() {
        if (!started_) return;
        DevLib_CloseDevice();
        DevLib_Uninit(0);
        g_LibType = 0;
        g_CamDevFactoryHooks = {CamDev_HookHasSignature, CamDev_HookCreateZyvCam};
        started_ = false;
        machine_.reset();
    }

    sim::Machine& Machine() { return Platform_Machine(); }
    void AddFault(size_t device, const char* json) {
        Machine().AddFault(device, sim::ParseFault(nlohmann::json::parse(json), "test"));
    }
    int64_t StateValue(size_t device, const char* name) {
        return Machine().State(device).Value(name, 0);
    }

    std::unique_ptr<testutil::ScopedMachine> machine_;
    bool started_ = false;
};

// One transfer of the machine's log, "dev 0 C0 25 0000 FE21 0002 ok 2: 10 B0".
struct Transfer {
    unsigned device = 0, type = 0, request = 0, value = 0, index = 0, length = 0;
    std::string status, data;
};

inline std::vector<Transfer> Transfers(const std::vector<std::string>& lines) {
    std::vector<Transfer> transfers;
    for (const std::string& line : lines) {
        Transfer t;
        char status[32] = {};
        int used = 0;
        std::sscanf(line.c_str(), "dev %u %x %x %x %x %x %31s %*u%n", &t.device, &t.type,
                    &t.request, &t.value, &t.index, &t.length, status, &used);
        t.status = status;
        if (used > 0 && static_cast<size_t>(used) + 2 < line.size()) t.data = line.substr(used + 2);
        transfers.push_back(t);
    }
    return transfers;
}

inline std::vector<Transfer> Transfers(sim::Machine& machine) {
    return Transfers(machine.Log().Lines());
}

}  // namespace devlibtest
