// The extension unit as a state machine: chunking at the data-control size, the device status
// through a command's life, errors that latch until the clear block, and faults on the n-th
// request of an exchange.
#include <string>

#include <gtest/gtest.h>

#include "chip_fixture.h"

namespace {

using simtest::Bytes;
using sim::MemoryKind;
using sim::TransferStatus;

class ExtensionUnit : public simtest::ChipFixture {
protected:
    void SetUp() override {
        Make(simtest::ChipConfig({{MemoryKind::eeprom16, 65536}, {MemoryKind::otp, 16384}}));
    }
    uint16_t DataLength() {
        Bytes length(2);
        EXPECT_EQ(Control(0xA1, 0x85, 0x0B00, simtest::kChipUnit << 8, length).status,
                  TransferStatus::ok);
        return static_cast<uint16_t>(length[0] | length[1] << 8);
    }
};

TEST_F(ExtensionUnit, ReadsAndWritesGoInChunksOfTheDataControlSize) {
    const Bytes data = simtest::Pattern(20, 3);
    Poke(MemoryKind::spi, 0x31000, data);
    for (const uint16_t size : {8, 64}) {
        SCOPED_TRACE(size);
        SetDataSize(size);
        EXPECT_EQ(DataLength(), size);
        ASSERT_EQ(Command(0x02, 0xC2, 0x1000, 20, 3), TransferStatus::ok);
        EXPECT_EQ(StatusBlock(), (Bytes{1, 0xC2, 0, 0, 0, 0, 0, 0}));  // data in, opcode C2
        Bytes got;
        for (uint32_t done = 0; done < 20; done += size) {
            Bytes chunk(size, 0xEE);
            ASSERT_EQ(Chunk(chunk, true), TransferStatus::ok);
            got.insert(got.end(), chunk.begin(), chunk.end());
            EXPECT_EQ(DeviceStatus(), done + size >= 20 ? 254 : 1);
        }
        Bytes padded = data;
        padded.resize(got.size(), 0);  // the last chunk is padded with zeros
        EXPECT_EQ(got, padded);

        // A write whose last chunk carries more than the phase: the rest is ignored.
        ASSERT_EQ(Command(0x02, 0x91, 0x0100, 20, 0), TransferStatus::ok);
        EXPECT_EQ(DeviceStatus(), 2);
        for (uint32_t done = 0; done < 20; done += size) {
            Bytes chunk(size, 0x11);
            std::copy(data.begin() + done, data.begin() + std::min<uint32_t>(20, done + size),
                      chunk.begin());
            ASSERT_EQ(Chunk(chunk, false), TransferStatus::ok);
        }
        EXPECT_EQ(DeviceStatus(), 254);
        EXPECT_EQ(Cells(MemoryKind::eeprom16, 0x100, 21), [&] {
            Bytes expected = data;
            expected.push_back(0xFF);
            return expected;
        }());
    }
}

TEST_F(ExtensionUnit, ChunksMayBeShorterThanTheDataControlSize) {
    Poke(MemoryKind::eeprom16, 0x40, simtest::Pattern(13, 9));
    ASSERT_EQ(Command(0x02, 0xD1, 0x40, 13, 0), TransferStatus::ok);
    Bytes first(8), rest(5);
    ASSERT_EQ(Chunk(first, true), TransferStatus::ok);
    ASSERT_EQ(Chunk(rest, true), TransferStatus::ok);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, simtest::Pattern(13, 9));
    EXPECT_EQ(DeviceStatus(), 254);
}

TEST_F(ExtensionUnit, DataControlSizeStaysWithinTheChipsLimit) {
    const struct {
        uint16_t asked;
        uint16_t taken;
    } cases[] = {{64, 64}, {16, 16}, {512, 64}, {8, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        SetDataSize(c.asked);
        EXPECT_EQ(DataLength(), c.taken);
    }
    // A chunk longer than the size in use is a length error.
    ASSERT_EQ(Command(0x00, 0xD0, 0, 8), TransferStatus::ok);
    Bytes chunk(9);
    EXPECT_EQ(Chunk(chunk, true), TransferStatus::stall);
    EXPECT_EQ(DeviceStatus(), 5);
}

TEST_F(ExtensionUnit, ErrorsLatchUntilTheClearBlock) {
    SetRegister(0xFD0C, 0x08);  // the OTP is locked
    // What follows the command block, when the block itself went through.
    enum class Then { nothing, read8, write8, read9, readEmpty, readPastPhase, commandAmidPhase };
    const struct {
        const char* name;
        Bytes block;  // empty: no command first
        Then then;
        uint8_t status;
        uint8_t opcode;  // byte 1 of the status block: the last command taken (each case starts
                         // after a DevQualify)
    } cases[] = {
        {"unknown opcode", {0x00, 0x55, 0, 0, 0, 0, 0, 0}, Then::nothing, 8, 0x55},
        {"unknown target", {0x01, 0xC2, 0, 0, 1, 0, 0, 0}, Then::nothing, 8, 0xC2},
        {"short command block", {0x00, 0xC2, 0, 0, 1, 0, 0}, Then::nothing, 5, 0xD0},
        {"data with no phase open", {}, Then::read8, 3, 0xD0},
        {"reading a write", {0x00, 0x82, 0, 0x10, 8, 0, 0, 0}, Then::read8, 3, 0x82},
        {"writing a read", {0x00, 0xC2, 0, 0x10, 8, 0, 0, 0}, Then::write8, 3, 0xC2},
        {"chunk too long", {0x00, 0xC2, 0, 0x10, 8, 0, 0, 0}, Then::read9, 5, 0xC2},
        {"empty chunk", {0x00, 0xC2, 0, 0x10, 8, 0, 0, 0}, Then::readEmpty, 5, 0xC2},
        {"past the phase", {0x00, 0xD0, 0, 0, 8, 0, 0, 0}, Then::readPastPhase, 3, 0xD0},
        {"command amid a phase", {0x00, 0xC2, 0, 0x10, 16, 0, 0, 0}, Then::commandAmidPhase, 4,
         0xC2},
        {"past XDATA", {0x00, 0xC2, 0xF8, 0xFF, 9, 0, 0, 0}, Then::nothing, 7, 0xC2},
        {"status block 256", {0x00, 0xCD, 0, 1, 8, 0, 0, 0}, Then::nothing, 7, 0xCD},
        {"no NOR", {0x00, 0xC5, 0, 0, 8, 0, 0, 0}, Then::nothing, 9, 0xC5},
        {"OTP locked", {0x02, 0x97, 0, 0, 8, 0, 8, 0}, Then::nothing, 9, 0x97},
        {"I2C beyond its buffer", {0x00, 0xF1, 0x50, 0, 65, 0, 0, 0}, Then::nothing, 5, 0xF1},
        {"data-control size 0", {0x00, 0x16, 0, 0, 0, 0, 0, 0}, Then::nothing, 5, 0x16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.block.empty()) {
            EXPECT_EQ(Command(c.block),
                      c.then == Then::nothing ? TransferStatus::stall : TransferStatus::ok);
        }
        Bytes eight(8), nine(9), none;
        switch (c.then) {
        case Then::nothing: break;
        case Then::read8: EXPECT_EQ(Chunk(eight, true), TransferStatus::stall); break;
        case Then::write8: EXPECT_EQ(Chunk(eight, false), TransferStatus::stall); break;
        case Then::read9: EXPECT_EQ(Chunk(nine, true), TransferStatus::stall); break;
        case Then::readEmpty: EXPECT_EQ(Chunk(none, true), TransferStatus::stall); break;
        case Then::readPastPhase:
            ASSERT_EQ(Chunk(eight, true), TransferStatus::ok);
            EXPECT_EQ(Chunk(eight, true), TransferStatus::stall);
            break;
        case Then::commandAmidPhase:
            ASSERT_EQ(Chunk(eight, true), TransferStatus::ok);
            EXPECT_EQ(Command(0x00, 0xD0, 0, 8), TransferStatus::stall);
            break;
        }
        EXPECT_EQ(StatusBlock(), (Bytes{c.status, c.opcode, 0, 0, 0, 0, 0, 0}));
        // Latched: commands and data stall, the status read still answers.
        EXPECT_EQ(Command(0x00, 0xD0, 0, 8), TransferStatus::stall);
        EXPECT_EQ(Chunk(eight, true), TransferStatus::stall);
        EXPECT_EQ(DeviceStatus(), c.status);
        ASSERT_EQ(ClearStatus(), TransferStatus::ok);
        EXPECT_EQ(DeviceStatus(), 0);
        EXPECT_EQ(XuRead(0x00, 0xD0, 0, 8, 0, 8), Bytes({'T', 'E', 'S', 'S', 'A', 'M', 'O', 0}));
    }
}

TEST_F(ExtensionUnit, ACommandWithoutDataIsDoneAtOnce) {
    ASSERT_EQ(Command(0x00, 0xC2, 0x100, 0), TransferStatus::ok);  // length 0
    EXPECT_EQ(DeviceStatus(), 254);
    ASSERT_EQ(Command(0x02, 0x13, 0, 0), TransferStatus::ok);  // the flash tag
    EXPECT_EQ(DeviceStatus(), 254);
    EXPECT_EQ(Cells(MemoryKind::spi, 0xEFFE, 2), (Bytes{0x55, 0xAA}));
}

TEST_F(ExtensionUnit, FaultOnTheNthRequestOfAnExchange) {
    // The command block is the first occurrence of SPI_SF_Read, its chunks the next ones.
    const Bytes data = simtest::Pattern(32, 5);
    Poke(MemoryKind::spi, 0, data);
    const struct {
        const char* fault;
        size_t chunksDone;   // chunks that came before the failing one
        TransferStatus status;
        uint8_t deviceStatus;  // after the failure
    } cases[] = {
        {R"({"kind": "stall", "op": "SPI_SF_Read", "nth": 3})", 1, TransferStatus::stall, 1},
        {R"({"kind": "timeout", "op": "SPI_SF_Read", "nth": 4})", 2, TransferStatus::timeout, 1},
        {R"({"kind": "device_error", "op": "SPI_SF_Read", "nth": 2, "value": 9})", 0,
         TransferStatus::stall, 9},
        // The command block touches its whole range: it is the first occurrence at byte 16.
        {R"({"kind": "stall", "op": "SPI_SF_Read", "from": 16, "nth": 2})", 2,
         TransferStatus::stall, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        machine_->ClearFaults(0);
        AddFault(c.fault);
        ASSERT_EQ(Command(0x02, 0xC2, 0, 32, 0), TransferStatus::ok);
        for (size_t i = 0; i < c.chunksDone; ++i) {
            Bytes chunk(8);
            ASSERT_EQ(Chunk(chunk, true), TransferStatus::ok);
            EXPECT_EQ(chunk, Bytes(data.begin() + 8 * i, data.begin() + 8 * i + 8));
        }
        Bytes chunk(8);
        EXPECT_EQ(Chunk(chunk, true), c.status);
        EXPECT_EQ(DeviceStatus(), c.deviceStatus);
        // The read-back and the clear block end the exchange; the next one goes through.
        ASSERT_EQ(ClearStatus(), TransferStatus::ok);
        EXPECT_EQ(XuRead(0x02, 0xC2, 0, 32, 0, 32), data);
    }
}

TEST_F(ExtensionUnit, OnlyTheMakersUnitAnswers) {
    sim::MachineConfig config = simtest::ChipConfig();
    config.devices[0].extra["xu_code"] = 0x1234;
    Make(config);
    EXPECT_EQ(Command(0x00, 0xD0, 0, 8), TransferStatus::stall);
    Bytes status(8);
    EXPECT_EQ(Control(0xA1, 0x81, 0x0A00, simtest::kChipUnit << 8, status).status,
              TransferStatus::stall);
    Bytes id(2);
    EXPECT_EQ(In(0x25, 0, 0xFE21, id), TransferStatus::stall);
    Bytes descriptor(18);
    EXPECT_EQ(In(0x06, 0x0100, 0, descriptor, 0x80), TransferStatus::ok);
}

}  // namespace
