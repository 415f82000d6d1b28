// A machine whose one chip carries every kind of memory, with the proxy driver running and the
// chip's audio function opened into a device context, for the transports against the chip model.
#pragma once
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/CamDev.h"
#include "device/DrvInst.h"
#include "device/ProxyDrv.h"
#include "platform/setupapi/guid.h"
#include "platform/zyvuapx_machine.h"
#include "sim/clock.h"
#include "sim/fault.h"
#include "sim/memory.h"

namespace vcmdtest {

class ChipMachineFixture : public ::testing::Test {
protected:
    static constexpr DWORD kUnitId = 6;

    void SetUp() override {
        sim::MachineConfig config = sim::DefaultMachineConfig();
        config.logTransfers = logTransfers_;
        config.devices[0].memories = {
            {sim::MemoryKind::spi, 0x20000},    {sim::MemoryKind::nor, 0x20000},
            {sim::MemoryKind::eeprom8, 256},    {sim::MemoryKind::eeprom16, 0x10000},
            {sim::MemoryKind::otp, 0x4000},
        };
        machine_ = std::make_unique<zyvtest::ProxyMachine>("x64", "", true, config);
        g_ProxyInstall.driverHandle = machine_->OpenDriver();
        ASSERT_NE(g_ProxyInstall.driverHandle, INVALID_HANDLE_VALUE);
        g_Is64BitOs = TRUE;
        ASSERT_EQ(ProxyDrv_OpenInterface(machine_->AudioDevnode(), &KSCATEGORY_AUDIO, &file_), 0u);
        ULONGLONG device = 0;
        ASSERT_TRUE(ProxyDrv_OpenDevice(file_, &device));
        std::memset(&context_, 0, sizeof context_);
        std::memcpy(context_.magic, CAMDEV_MAGIC, 4);
        context_.deviceHandleLow = static_cast<DWORD>(device);
        context_.deviceHandleHigh = static_cast<DWORD>(device >> 32);
        context_.devInst = machine_->AudioDevnode();
        context_.interfaceFile = file_;
    }
    void TearDown() override {
        if (context_.deviceHandleLow || context_.deviceHandleHigh) {
            ProxyDrv_CloseDevice(context_.deviceHandleLow, context_.deviceHandleHigh);
        }
        if (file_) CloseHandle(file_);
        CloseHandle(g_ProxyInstall.driverHandle);
        g_ProxyInstall.driverHandle = nullptr;
    }

    sim::Machine& Machine() { return machine_->Machine(); }
    void AddFault(const char* json) {
        Machine().AddFault(0, sim::ParseFault(nlohmann::json::parse(json), "fault"));
    }
    // The transfer log without the device number: "A1 81 0A00 0600 0008 ok 8: 05 C2 ...".
    std::vector<std::string> Traffic() {
        std::vector<std::string> lines;
        for (const std::string& line : Machine().Log().Lines()) lines.push_back(line.substr(6));
        return lines;
    }
    sim::Memory& ChipMemory(sim::MemoryKind kind) { return *Machine().FindMemory(0, kind); }
    // The memory file as it lies in the machine folder.
    std::vector<BYTE> MemoryFile(sim::MemoryKind kind) {
        std::ifstream in(Machine().MemoryFile(0, kind), std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
    }

    bool logTransfers_ = false;  // set before SetUp
    std::unique_ptr<zyvtest::ProxyMachine> machine_;
    HANDLE file_ = nullptr;
    CamDevContext context_;
};

}  // namespace vcmdtest
