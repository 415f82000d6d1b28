// A machine of one chip, driven straight through its control transfers: vendor requests, and the
// extension unit's command blocks and data chunks.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/chip.h"
#include "sim/clock.h"
#include "sim/machine.h"
#include "sim_fixture.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Sits in the high byte of wIndex on every extension-unit transfer below, so 6 makes wIndex
// 0x0600.
constexpr uint8_t kChipUnit = 6;

// The default chip (id 10 B0, 1 MiB serial flash) on a machine whose waits are instant, with
// further memories.
inline sim::MachineConfig ChipConfig(const std::vector<sim::MemoryConfig>& memories = {}) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.timeScale = 0;
    config.logTransfers = false;
    sim::DeviceConfig& device = config.devices[0];
    // Each given memory replaces every memory of the device with the same kind, or is appended
    // when the device has none of that kind; so {spi, 0x20000} shrinks the serial flash to 128 KiB
    // and leaves the rest.
    for (const sim::MemoryConfig& memory : memories) {
        bool replaced = false;
        for (sim::MemoryConfig& have : device.memories) {
            if (have.kind == memory.kind) have = memory, replaced = true;
        }
        if (!replaced) device.memories.push_back(memory);
    }
    return config;
}

class ChipFixture : public ::testing::Test {
protected:
    // Every test starts on the default chip; a test that needs another configuration calls Make
    // again.
    void SetUp() override { Make(ChipConfig()); }

    void Make(const sim::MachineConfig& config) {
        // The previous machine is destroyed before the next is created, so at most one exists at a
        // time; every folder stays in folders_ until the fixture ends.
        machine_.reset();
        folders_.push_back(std::make_unique<TempFolder>());
        machine_ = sim::Machine::Create(*folders_.back() / "machine", config);
    }

    sim::TransferResult Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                Bytes& data) {
        sim::SetupPacket setup;
        setup.bmRequestType = type;
        setup.bRequest = request;
        setup.wValue = value;
        setup.wIndex = index;
        // wLength is the buffer's size, so the caller sizes data to the bytes it sends or expects;
        // an empty buffer goes as a null pointer.
        setup.wLength = static_cast<uint16_t>(data.size());
        return sim::Chip(*machine_, 0).Control(setup, data.empty() ? nullptr : data.data());
    }
    // A device-to-host request: the status and the bytes that came back.
    sim::TransferStatus In(uint8_t request, uint16_t value, uint16_t index, Bytes& data,
                           uint8_t type = 0xC0) {
        const sim::TransferResult result = Control(type, request, value, index, data);
        // On success data is cut to the bytes the device moved; on any other status it is emptied.
        data.resize(result.status == sim::TransferStatus::ok ? result.moved : 0);
        return result.status;
    }
    Bytes InOk(uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
        // Filled with 0xEE so bytes the device did not write stand out; a failed status is
        // reported without stopping the test, and the vector then comes back empty.
        Bytes data(length, 0xEE);
        EXPECT_EQ(In(request, value, index, data), sim::TransferStatus::ok);
        return data;
    }
    sim::TransferStatus Out(uint8_t request, uint16_t value, uint16_t index, Bytes data = {}) {
        return Control(0x40, request, value, index, data).status;
    }

    // The extension unit.
    sim::TransferStatus Command(Bytes block) {
        // bmRequestType 0x21 is a class request to an interface, host to device; wValue 0x0A00
        // selects the command block, which StatusBlock reads back with 0xA1 and 0x81.
        return Control(0x21, 0x01, 0x0A00, kChipUnit << 8, block).status;
    }
    sim::TransferStatus Command(uint8_t target, uint8_t opcode, uint16_t w1, uint16_t w2,
                                uint16_t w3 = 0) {
        // Eight bytes: target, opcode, then w1, w2 and w3 low byte first; target 2, opcode 5, w1
        // 0x2345, w2 0, w3 1 give 02 05 45 23 00 00 01 00.
        return Command({target, opcode, static_cast<uint8_t>(w1), static_cast<uint8_t>(w1 >> 8),
                        static_cast<uint8_t>(w2), static_cast<uint8_t>(w2 >> 8),
                        static_cast<uint8_t>(w3), static_cast<uint8_t>(w3 >> 8)});
    }
    sim::TransferStatus Chunk(Bytes& data, bool in) {
        // wValue 0x0B00 selects the data chunk; in reads it with 0xA1/0x81, out writes it with
        // 0x21/0x01.
        return Control(in ? 0xA1 : 0x21, in ? 0x81 : 0x01, 0x0B00, kChipUnit << 8, data).status;
    }
    Bytes StatusBlock() {
        Bytes status(8, 0xEE);
        EXPECT_EQ(Control(0xA1, 0x81, 0x0A00, kChipUnit << 8, status).status,
                  sim::TransferStatus::ok);
        return status;
    }
    // The tests expect 7 here after a refused range and 9 after a missing memory or a locked OTP.
    uint8_t DeviceStatus() { return StatusBlock().at(0); }
    sim::TransferStatus ClearStatus() { return Command({0xFF, 0, 0, 0, 0, 0, 0, 0}); }
    void SetDataSize(uint16_t size) {
        ASSERT_EQ(Command(0x00, 0x16, 0, size), sim::TransferStatus::ok);
    }

    // A whole read through the extension unit: the command, then chunks of size bytes until
    // length bytes came; empty when a request failed.
    Bytes XuRead(uint8_t target, uint8_t opcode, uint16_t w1, uint16_t w2, uint16_t w3,
                 uint32_t length, uint16_t size = 8) {
        if (Command(target, opcode, w1, w2, w3) != sim::TransferStatus::ok) return {};
        Bytes result;
        // Every chunk asks for size bytes and the last is trimmed: length 21 with size 8 keeps 8,
        // 8 and 5.
        while (result.size() < length) {
            Bytes chunk(size, 0xEE);
            if (Chunk(chunk, true) != sim::TransferStatus::ok) return {};
            const size_t keep = std::min<size_t>(size, length - result.size());
            result.insert(result.end(), chunk.begin(), chunk.begin() + keep);
        }
        return result;
    }
    // A whole write: false when a request failed.
    bool XuWrite(uint8_t target, uint8_t opcode, uint16_t w1, uint16_t w3, const Bytes& data,
                 uint16_t size = 8) {
        // w2 carries the data's length; the caller's w3 goes along unchanged.
        if (Command(target, opcode, w1, static_cast<uint16_t>(data.size()), w3) !=
            sim::TransferStatus::ok) {
            return false;
        }
        for (size_t at = 0; at < data.size(); at += size) {
            // The last chunk is padded with zeros to size: 21 bytes go as three chunks of 8, the
            // third holding 5 data bytes.
            Bytes chunk(size, 0);
            std::copy(data.begin() + at, data.begin() + std::min(data.size(), at + size),
                      chunk.begin());
            if (Chunk(chunk, false) != sim::TransferStatus::ok) return false;
        }
        return true;
    }

    Bytes Cells(sim::MemoryKind kind, uint32_t address, uint32_t length) {
        Bytes bytes(length);
        // Reads the cells directly, with no transfer, so it shows what the memory holds whatever
        // either transport reported.
        machine_->FindMemory(0, kind)->Read(address, length, bytes.data());
        return bytes;
    }
    void Poke(sim::MemoryKind kind, uint32_t address, const Bytes& bytes) {
        // Sets cells to the given bytes without the programming rules of the kind; the round-trip
        // test relies on that to lay down old contents.
        machine_->FindMemory(0, kind)->Poke(address, static_cast<uint32_t>(bytes.size()),
                                            bytes.data());
    }
    void AddFault(const std::string& json) {
        machine_->AddFault(0, sim::ParseFault(nlohmann::json::parse(json), "fault"));
    }
    sim::DeviceState State() { return machine_->State(0); }
    void SetRegister(uint16_t address, uint8_t value) {
        machine_->UpdateState(0, [&](sim::DeviceState& s) { s.registers[address] = value; });
    }

    std::vector<std::unique_ptr<TempFolder>> folders_;
    std::unique_ptr<sim::Machine> machine_;
};

inline Bytes Pattern(size_t length, uint8_t seed = 1) {
    Bytes bytes(length);
    // 7 × 256 is a multiple of 256, so seed + 7i alone would repeat every 256 bytes; adding i >> 8
    // shifts each further page by one more. With seed 1 the bytes begin 1, 8, 15, 22.
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

}  // namespace simtest
