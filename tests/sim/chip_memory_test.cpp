// The chip's memories as the two transports reach them: address encodings, the physics of each
// kind of cell, ranges, the serial flash controller (erase times, busy, protection) and the OTP
// controller (failed addresses, lock).
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "sim/clock.h"

namespace {

using simtest::Bytes;
using sim::MemoryKind;
using sim::TransferStatus;

constexpr uint32_t kMiB = 1 << 20;

// Every memory kind on one chip. The clock also moves with the wall, so timings are far apart.
sim::MachineConfig AllMemories() {
    // Each memory listed replaces or joins the default chip's by kind, so the device ends with one
    // memory of each of the five kinds.
    sim::MachineConfig config = simtest::ChipConfig({{MemoryKind::spi, kMiB},
                                                     {MemoryKind::nor, kMiB},
                                                     {MemoryKind::eeprom8, 256},
                                                     {MemoryKind::eeprom16, 65536},
                                                     {MemoryKind::otp, 16384}});
    // Sector and block erases get distinct busy times, 400 and 1000 ms, so the erase test can tell
    // them from each other and from the 2000 ms it expects of a chip erase.
    config.devices[0].extra["spi_sector_erase_ms"] = 400;
    config.devices[0].extra["spi_block_erase_ms"] = 1000;
    return config;
}

class ChipMemory : public simtest::ChipFixture {
protected:
    void SetUp() override { Make(AllMemories()); }

    // The vendor-request wValue/wIndex of an address in the memory encoding.
    static uint16_t MemValue(uint32_t address) {
        // Address bits 16-19 go to the high byte of wValue while the low 16 bits travel in wIndex:
        // 0x12345 gives wValue 0x0100, wIndex 0x2345. Bits above 19 are dropped.
        return static_cast<uint16_t>((address >> 16 & 0xF) << 8);
    }
    uint8_t FlashStatus() { return InOk(0x30, 0, 0, 1).at(0); }
};

// What a cell holds after data is programmed over old.
uint8_t Combine(MemoryKind kind, uint8_t old, uint8_t data) {
    // Flash programming only clears bits, OTP programming only sets them, EEPROMs take the new
    // byte: old 0xF0 with data 0x3C gives 0x30, 0xFC and 0x3C.
    switch (kind) {
    case MemoryKind::spi:
    case MemoryKind::nor: return old & data;
    case MemoryKind::otp: return old | data;
    default: return data;
    }
}

TEST_F(ChipMemory, RoundTripsThroughBothTransportsFollowTheCells) {
    const struct {
        const char* name;
        MemoryKind kind;
        uint32_t address;
        // OTP, with both 0, is written and read only through the extension unit.
        uint8_t vrRead, vrWrite;  // 0: no vendor request
        bool flashEncoding;
        uint8_t xuTarget, xuRead, xuWrite;
        bool xuWide;  // w3 carries address bits 16-31
    } cases[] = {
        {"serial flash", MemoryKind::spi, 0x0F2345, 0x2E, 0x2F, true, 0x02, 0xC2, 0x82, true},
        {"NOR", MemoryKind::nor, 0x2345, 0x2B, 0x2A, false, 0x00, 0xC5, 0x85, false},
        {"EEPROM 8", MemoryKind::eeprom8, 0x40, 0x35, 0x36, false, 0x02, 0xCB, 0x8B, true},
        {"EEPROM 16", MemoryKind::eeprom16, 0x1234, 0x37, 0x38, false, 0x02, 0xD1, 0x91, true},
        {"OTP", MemoryKind::otp, 0x0100, 0, 0, false, 0x02, 0xD7, 0x97, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Contents laid down below the transfers, so the first write shows how each kind combines
        // new data with old.
        const Bytes old = simtest::Pattern(21, 0x93);
        Poke(c.kind, c.address, old);
        const Bytes first = simtest::Pattern(21, 0x35);
        const Bytes second = simtest::Pattern(21, 0x5C);
        Bytes expected(21);
        for (size_t i = 0; i < 21; ++i) expected[i] = Combine(c.kind, old[i], first[i]);

        // The flash encoding puts all of bits 16-23 into wValue's high byte, where MemValue keeps
        // only bits 16-19; for 0x0F2345 both give 0x0F00, for 0x1F2345 they would give 0x1F00 and
        // 0x0F00.
        const uint16_t value = c.flashEncoding ? static_cast<uint16_t>(c.address >> 16 << 8)
                                               : MemValue(c.address);
        const auto index = static_cast<uint16_t>(c.address);
        if (c.vrWrite) {
            ASSERT_EQ(Out(c.vrWrite, value, index, first), TransferStatus::ok);
        } else {
            ASSERT_TRUE(XuWrite(c.xuTarget, c.xuWrite, index, 8, first));  // 8 repairs allowed
        }
        EXPECT_EQ(Cells(c.kind, c.address, 21), expected);

        // The extension unit's reads take the length in w2 and, for wide targets, bits 16-31 of
        // the address in w3; the serial flash case sends w3 0x000F.
        const uint16_t w3 = c.xuWide ? static_cast<uint16_t>(c.address >> 16) : 0;
        EXPECT_EQ(XuRead(c.xuTarget, c.xuRead, index, 21, w3, 21), expected);

        // The second write takes the extension unit's write path with w3 as the address's upper
        // bits; OTP, whose w3 on a write is the repair count, is left out.
        if (c.kind != MemoryKind::otp) {
            ASSERT_TRUE(XuWrite(c.xuTarget, c.xuWrite, index, w3, second));
            for (size_t i = 0; i < 21; ++i) expected[i] = Combine(c.kind, expected[i], second[i]);
            EXPECT_EQ(Cells(c.kind, c.address, 21), expected);
        }
        if (c.vrRead) {
            EXPECT_EQ(InOk(c.vrRead, value, index, 21), expected);
        }
    }
}

TEST_F(ChipMemory, RangesAndMissingMemoriesAreRefusedWhole) {
    // A smaller chip: 128 KiB of serial flash, 128 bytes of EEPROM 8, and no EEPROM 16, NOR or
    // OTP, which the "no" cases need.
    Make(simtest::ChipConfig({{MemoryKind::spi, 0x20000}, {MemoryKind::eeprom8, 128}}));
    const struct {
        const char* name;
        uint8_t vr;  // 0: extension unit only
        uint16_t value, index, length;
        Bytes block;  // 0: vendor request only
        // The device status expected once the block is refused: 7 where a range runs past the end,
        // 9 where the memory is absent.
        uint8_t status;
    } cases[] = {
        {"flash end", 0x2E, 0x0100, 0xFFF8, 9, {0x02, 0xC2, 0xF8, 0xFF, 9, 0, 1, 0}, 7},
        {"past the flash", 0x2E, 0x0200, 0x0000, 1, {0x02, 0xC2, 0, 0, 1, 0, 2, 0}, 7},
        {"EEPROM 8 end", 0x35, 0, 0x7F, 2, {0x02, 0xCB, 0x7F, 0, 2, 0, 0, 0}, 7},
        {"no EEPROM 16", 0x37, 0, 0, 1, {0x02, 0xD1, 0, 0, 1, 0, 0, 0}, 9},
        {"no NOR", 0x2B, 0, 0, 1, {0x00, 0xC5, 0, 0, 1, 0, 0, 0}, 9},
        {"no OTP", 0, 0, 0, 0, {0x02, 0xD7, 0, 0, 1, 0, 0, 0}, 9},
        {"XDATA end", 0x25, 0, 0xFFFF, 2, {0x00, 0xC2, 0xFF, 0xFF, 2, 0, 0, 0}, 7},
        {"length bits 16-19", 0x25, 0x1000, 0, 1, {}, 0},
        {"PHY registers", 0x27, 0, 0xFF, 2, {0x00, 0xCC, 0xFF, 0, 2, 0, 0, 0}, 7},
    };
    // In "flash end", wValue 0x0100 and wIndex 0xFFF8 address 0x1FFF8, and 9 bytes reach 0x20000,
    // one past the flash, so the whole read stalls instead of returning the 8 bytes that exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.vr) {
            Bytes data(c.length, 0);
            EXPECT_EQ(In(c.vr, c.value, c.index, data), TransferStatus::stall);
        }
        if (!c.block.empty()) {
            EXPECT_EQ(Command(c.block), TransferStatus::stall);
            // A refused command leaves its code in the status block; clearing it lets the next
            // case start from a clear status.
            EXPECT_EQ(DeviceStatus(), c.status);
            EXPECT_EQ(ClearStatus(), TransferStatus::ok);
        }
    }
    // The write at the edge changed nothing.
    EXPECT_EQ(Out(0x2F, 0x0100, 0xFFF8, Bytes(9, 0)), TransferStatus::stall);
    // 0xFF here shows that none of the eight bytes below 0x20000 was programmed by the refused
    // write.
    EXPECT_EQ(Cells(MemoryKind::spi, 0x1FFF8, 8), Bytes(8, 0xFF));
}

TEST_F(ChipMemory, SpacesOfRegisters) {
    // PHY, the raw I2C space by slave and the I2C registers keep what is written.
    ASSERT_EQ(Out(0x28, 0, 0x10, {1, 2, 3}), TransferStatus::ok);
    EXPECT_EQ(XuRead(0x00, 0xCC, 0x11, 1, 0, 1), Bytes{2});
    ASSERT_EQ(Out(0x3E, 0, 0x50, {9, 8, 7}), TransferStatus::ok);  // slave 0x50
    EXPECT_EQ(XuRead(0x00, 0xEA, 0x50, 3, 0, 3), (Bytes{9, 8, 7}));
    EXPECT_EQ(XuRead(0x00, 0xF0, 0x0001, 2, 0x50, 2), (Bytes{8, 7}));  // register 1 of 0x50
    EXPECT_EQ(InOk(0x59, 0, 0x51, 2), (Bytes{0, 0}));                  // another slave
    // wValue's high byte 0x03 joins wIndex 0x4567 into register 0x34567; the extension unit
    // carries the same 3 in w3.
    ASSERT_EQ(Out(0x51, 0x0300, 0x4567, {0x34, 0x12}), TransferStatus::ok);  // register 0x34567
    EXPECT_EQ(XuRead(0x00, 0xCA, 0x4567, 2, 3, 2), (Bytes{0x34, 0x12}));
    // The code space is the serial flash, read-only.
    Poke(MemoryKind::spi, 0x10, {0x02, 0x00, 0x30});
    EXPECT_EQ(InOk(0x26, 0, 0x10, 3), (Bytes{0x02, 0x00, 0x30}));
}

TEST_F(ChipMemory, FlashErasesTakeTheirTimeWhileTheStatusShowsBusy) {
    const struct {
        const char* name;
        uint8_t vr;
        uint16_t value, index;
        Bytes block;
        uint32_t firstErased, erasedLength;
        uint32_t busyMs;
    } cases[] = {
        {"chip by request", 0x32, 0, 0, {}, 0, kMiB, 2000},
        {"sector by request", 0x33, 0x0100, 0x2345, {}, 0x12000, 0x1000, 400},
        {"block by request", 0x35, 0x0100, 0x2345, {}, 0x10000, 0x10000, 1000},
        {"chip by command", 0, 0, 0, {0x02, 0x04, 0, 0, 0, 0, 0, 0}, 0, kMiB, 2000},
        {"sector by command", 0, 0, 0, {0x02, 0x05, 0x45, 0x23, 0, 0, 1, 0}, 0x12000, 0x1000,
         400},
    };
    // For the requests, wValue 0x0100 and wIndex 0x2345 make address 0x12345, as w1 0x2345 with w3
    // 1 does for the command; the 4 KiB sector around it starts at 0x12000, the 64 KiB block at
    // 0x10000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine_->FindMemory(0, MemoryKind::spi)->Fill(0x00);
        // 5000 ms outlasts the longest erase, the 2000 ms chip erase of a case before.
        sim::ClockSleepMs(5000);  // the erase before is over
        if (c.vr) {
            ASSERT_EQ(Out(c.vr, c.value, c.index), TransferStatus::ok);
        } else {
            ASSERT_EQ(Command(c.block), TransferStatus::ok);
        }
        const Bytes all = Cells(MemoryKind::spi, 0, kMiB);
        // The bytes on both sides of each edge of the erased range. For the chip erase,
        // firstErased - 1 wraps to 0xFFFFFFFF and the end equals kMiB, both skipped by the next
        // line.
        for (uint32_t a : {0u, c.firstErased - 1, c.firstErased, c.firstErased + c.erasedLength - 1,
                           c.firstErased + c.erasedLength}) {
            if (a >= kMiB) continue;
            const bool erased = a >= c.firstErased && a < c.firstErased + c.erasedLength;
            EXPECT_EQ(all[a], erased ? 0xFF : 0x00) << std::hex << a;
        }
        // The cells are erased at once, while the busy bit stays set for the erase time.
        EXPECT_EQ(FlashStatus() & 1, 1);
        EXPECT_EQ(InOk(0x36, 0, 0, 1), Bytes{0});  // the completion poll
        // 200 ms before the erase time the flash is still busy; at the time it is free and the
        // poll answers 1.
        sim::ClockSleepMs(c.busyMs - 200);
        EXPECT_EQ(FlashStatus() & 1, 1);
        sim::ClockSleepMs(200);
        EXPECT_EQ(FlashStatus() & 1, 0);
        EXPECT_EQ(InOk(0x36, 0, 0, 1), Bytes{1});
    }
}

TEST_F(ChipMemory, FlashCommandsWaitForTheBusyFlash) {
    // A chip erase, which the test before finds busy for 2000 ms.
    ASSERT_EQ(Out(0x32, 0, 0), TransferStatus::ok);
    const uint64_t start = sim::ClockNowMs();
    ASSERT_EQ(Out(0x2F, 0, 0x100, {0x12}), TransferStatus::ok);
    EXPECT_GE(sim::ClockNowMs() - start, 1800u);  // the write went once the erase was done
    EXPECT_EQ(Cells(MemoryKind::spi, 0x100, 1), Bytes{0x12});

    // A flash whose busy bit never clears: commands time out, status reads show it busy; a reset
    // of the chip gives up on it.
    AddFault(R"({"kind": "busy_stays_set", "op": "SPI_SF_EraseBlock"})");
    ASSERT_EQ(Out(0x35, 0, 0), TransferStatus::ok);
    // 60 s, far past the 1000 ms block erase time, shows the flag never clears.
    sim::ClockSleepMs(60000);
    EXPECT_EQ(FlashStatus() & 1, 1);
    EXPECT_EQ(InOk(0x36, 0, 0, 1), Bytes{0});
    Bytes data(1);
    EXPECT_EQ(In(0x2E, 0, 0, data), TransferStatus::timeout);
    EXPECT_EQ(Command(0x02, 0xC2, 0, 1), TransferStatus::timeout);
    // Request 0x22 resets the chip, as ResetToRom does in the boot test; a second later the busy
    // bit is clear.
    ASSERT_EQ(Out(0x22, 0, 0), TransferStatus::ok);
    sim::ClockSleepMs(1000);
    EXPECT_EQ(FlashStatus() & 1, 0);
}

TEST_F(ChipMemory, StatusReadsCanKeepTheBusyBit) {
    // nth 2 with count 3 covers occurrences 2 to 4 of the status read, so the first FlashStatus is
    // clean, the second busy, and the fifth, after the XuRead's two, clean again.
    AddFault(R"({"kind": "busy_stays_set", "op": "SPI_SF_ReadSr", "nth": 2, "count": 3})");
    EXPECT_EQ(FlashStatus(), 0x00);
    EXPECT_EQ(FlashStatus(), 0x01);
    // The command block and its data chunk are the third and the fourth occurrence.
    EXPECT_EQ(XuRead(0x02, 0xC3, 0, 1, 0, 1), Bytes{0x01});
    EXPECT_EQ(FlashStatus(), 0x00);
}

TEST_F(ChipMemory, WriteProtectionProtectsAsTheFlashWould) {
    // The chip 10 B0 drives the flash's write-protect pin from XDATA 0xFEC0 (enable) and 0xFEC6
    // (level), bit 0: asserted while enabled and low.
    const struct {
        const char* name;
        uint8_t enable, level;
        uint8_t statusBefore, written, statusAfter;
        bool programs;
    } cases[] = {
        {"unprotected", 0, 0, 0x00, 0x00, 0x00, true},
        {"protect bits set", 1, 1, 0x00, 0x8C, 0x8C, false},
        {"register locked by the pin", 1, 0, 0x8C, 0x00, 0x8C, false},
        {"pin released", 1, 1, 0x8C, 0x00, 0x00, true},
        {"pin not driven", 0, 0, 0x8C, 0x00, 0x00, true},
        {"busy and write-enable bits are the part's", 0, 0, 0x00, 0x03, 0x00, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine_->UpdateState(0, [&](sim::DeviceState& s) {
            s.values[sim::kStateFlashStatus] = c.statusBefore;
            s.registers[0xFEC0] = c.enable;
            s.registers[0xFEC6] = c.level;
        });
        // Request 0x31 writes the status register. With enable 1 and level 0 the pin is asserted,
        // so 0x00 written over 0x8C is ignored; 0x03 written over 0x00 leaves 0x00.
        ASSERT_EQ(Out(0x31, 0, 0, {c.written}), TransferStatus::ok);
        sim::ClockSleepMs(10);
        EXPECT_EQ(FlashStatus(), c.statusAfter);

        // Programming is tried three ways over a blank flash: a vendor write at 0x200, an
        // extension-unit write at 0x201, and request 0x34, which puts the tag 0x55 0xAA at 0xEFFE.
        machine_->FindMemory(0, MemoryKind::spi)->Fill(0xFF);
        ASSERT_EQ(Out(0x2F, 0, 0x200, {0x5A}), TransferStatus::ok);
        ASSERT_TRUE(XuWrite(0x02, 0x82, 0x201, 0, {0x5B}));
        ASSERT_EQ(Out(0x34, 0, 0), TransferStatus::ok);  // the tag
        const Bytes untouched = {0xFF, 0xFF};
        const Bytes data = {0x5A, 0x5B};
        const Bytes tag = {0x55, 0xAA};
        EXPECT_EQ(Cells(MemoryKind::spi, 0x200, 2), c.programs ? data : untouched);
        EXPECT_EQ(Cells(MemoryKind::spi, 0xEFFE, 2), c.programs ? tag : untouched);
        // Then an erase over zeros: the sector at 0, after its 400 ms, reads 0xFF only where the
        // flash is not protected.
        machine_->FindMemory(0, MemoryKind::spi)->Fill(0x00);
        ASSERT_EQ(Out(0x33, 0, 0x0000), TransferStatus::ok);
        sim::ClockSleepMs(400);
        EXPECT_EQ(Cells(MemoryKind::spi, 0, 1), Bytes{static_cast<uint8_t>(c.programs ? 0xFF : 0)});
    }
}

TEST_F(ChipMemory, WriteProtectPinsFollowTheChipFamily) {
    const struct {
        const char* chipId;
        uint16_t enable, level;
        uint8_t mask;
    } cases[] = {
        {"0010", 0xFEA0, 0xFEA6, 0x01},  // an older chip
        {"10D0", 0xFEC0, 0xFEC6, 0x01},
        {"1010", 0x050C, 0x0512, 0x10},
        {"1270", 0x0650, 0x0652, 0x01},
        {"1170", 0xFEA0, 0xFEA6, 0x01},  // b0 0x11 with 0x70: an older chip
        {"56FF", 0x0404, 0x0406, 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chipId);
        sim::MachineConfig config = AllMemories();
        nlohmann::json device = sim::DeviceConfigToJson(config.devices[0]);
        device["chip_id"] = c.chipId;
        config.devices[0] = sim::ParseDeviceConfig(device, "device");
        Make(config);
        // A status with bit 7 set, and the pin enabled with its level low, which asserts it.
        machine_->UpdateState(0, [&](sim::DeviceState& s) {
            s.values[sim::kStateFlashStatus] = 0x80;
            s.registers[c.enable] = c.mask;
        });
        ASSERT_EQ(Out(0x31, 0, 0, {0x0C}), TransferStatus::ok);
        sim::ClockSleepMs(10);
        EXPECT_EQ(FlashStatus(), 0x80);  // the pin is asserted: the register is locked
        // Raising the level bit releases the pin, and the same write of 0x0C now replaces the
        // whole 0x80.
        SetRegister(c.level, c.mask);
        ASSERT_EQ(Out(0x31, 0, 0, {0x0C}), TransferStatus::ok);
        sim::ClockSleepMs(10);
        EXPECT_EQ(FlashStatus(), 0x0C);
    }
}

TEST_F(ChipMemory, FlashIdAndStuckBits) {
    // Request 0x2D and extension-unit opcode 0xC1 return the same eight identification bytes.
    EXPECT_EQ(InOk(0x2D, 0, 0, 8), (Bytes{0x5A, 0x40, 20, 0, 0, 0, 0, 0}));
    EXPECT_EQ(XuRead(0x02, 0xC1, 0, 8, 0, 8), (Bytes{0x5A, 0x40, 20, 0, 0, 0, 0, 0}));
    // A flash bit that never clears; erasing still sets it.
    AddFault(R"({"kind": "stuck_bits", "memory": "spi", "from": "0x300", "mask": "0x80"})");
    ASSERT_EQ(Out(0x2F, 0, 0x2FF, {0x00, 0x00, 0x00}), TransferStatus::ok);
    // The fault holds bit 7 of the cell at 0x300 only: the zeros written at 0x2FF and 0x301 stay
    // zero.
    EXPECT_EQ(Cells(MemoryKind::spi, 0x2FF, 3), (Bytes{0x00, 0x80, 0x00}));
}

TEST_F(ChipMemory, OtpProgrammingReportsFailedAddresses) {
    // Cells 0x105, 0x107 and 0x10A never set bit 0; the writes set 0x01 everywhere.
    const struct {
        const char* name;
        uint16_t repairs;
        // The number of failed cells, each failed address as a high and a low byte, and in the
        // last two bytes the address where programming stopped, zero when it finished. With 2
        // repairs the third failure, 0x10A, stops it; with 0 the first, 0x105.
        Bytes reply;
        uint32_t lastProgrammed;  // cells after it keep their blank
    } cases[] = {
        {"within its repairs", 8,
         {3, 0x01, 0x05, 0x01, 0x07, 0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x10F},
        {"one repair too few", 2,
         {3, 0x01, 0x05, 0x01, 0x07, 0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x0A}, 0x10A},
        {"no repairs", 0,
         {1, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x05}, 0x105},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults and cells from the case before are cleared, so each case sees only its three
        // stuck cells on a blank OTP.
        machine_->ClearFaults(0);
        machine_->FindMemory(0, MemoryKind::otp)->Fill(0x00);
        for (const char* at : {"0x105", "0x107", "0x10A"}) {
            const std::string fault = R"({"kind": "stuck_bits", "memory": "otp", "mask": 1, )";
            AddFault(fault + R"("from": ")" + at + "\"}");
        }
        ASSERT_TRUE(XuWrite(0x02, 0x97, 0x100, c.repairs, Bytes(16, 0x01)));
        EXPECT_EQ(XuRead(0x02, 0xDC, 0, 0x13, 0, 19), c.reply);
        for (uint32_t a = 0x100; a < 0x110; ++a) {
            const bool stuck = a == 0x105 || a == 0x107 || a == 0x10A;
            // A cell keeps 0x00 when it is stuck or lies past the stop address; 0x10A itself is
            // attempted but stuck.
            const uint8_t expected = !stuck && a <= c.lastProgrammed ? 0x01 : 0x00;
            EXPECT_EQ(Cells(MemoryKind::otp, a, 1), Bytes{expected}) << std::hex << a;
        }
    }
    // The next program command starts a new reply.
    ASSERT_TRUE(XuWrite(0x02, 0x97, 0x200, 8, {0x80}));
    EXPECT_EQ(XuRead(0x02, 0xDC, 0, 0x13, 0, 19), Bytes(19, 0));
    // Programming only sets bits: a second write ORs.
    ASSERT_TRUE(XuWrite(0x02, 0x97, 0x200, 8, {0x01}));
    EXPECT_EQ(Cells(MemoryKind::otp, 0x200, 1), Bytes{0x81});
}

TEST_F(ChipMemory, OtpLockBitRefusesProgrammingForGood) {
    // With bit 3 of 0xFD0C set, both program opcodes, 0x97 here and 0x9A below, are refused.
    SetRegister(0xFD0C, 0x08);
    EXPECT_EQ(Command(0x02, 0x97, 0x100, 1, 8), TransferStatus::stall);
    EXPECT_EQ(DeviceStatus(), 9);
    ASSERT_EQ(ClearStatus(), TransferStatus::ok);
    // The lock is a fuse: writing 0 leaves bit 3 set; reading still works.
    ASSERT_EQ(Out(0x24, 0, 0xFD0C, {0x00}), TransferStatus::ok);
    EXPECT_EQ(InOk(0x25, 0, 0xFD0C, 1), Bytes{0x08});
    EXPECT_EQ(Command(0x02, 0x9A, 0x100, 1, 8), TransferStatus::stall);
    ASSERT_EQ(ClearStatus(), TransferStatus::ok);
    EXPECT_EQ(XuRead(0x02, 0xD7, 0x100, 2, 0, 2), (Bytes{0, 0}));
}

TEST_F(ChipMemory, OtpBlankChecks) {
    Poke(MemoryKind::otp, 0x20, {0x00, 0x04, 0x00, 0x10});
    // Opcode 0xD8 answers one byte per cell, 0 for a blank cell and 1 for one holding bits, so 00
    // 04 00 10 gives 0 1 0 1.
    EXPECT_EQ(XuRead(0x02, 0xD8, 0x20, 4, 0, 4), (Bytes{0, 1, 0, 1}));
    // Opcode 0xDF checks eight cells: of 0x20-0x27 two, 0x21 and 0x23, hold bits and 0x21 appears
    // in the reply; from 0x24 all eight are blank, so the first byte is 1 and 0xFF 0xFF stands
    // where an address was.
    EXPECT_EQ(XuRead(0x02, 0xDF, 0x20, 8, 8, 8), (Bytes{0, 2, 0, 0x21, 0, 0, 0, 0}));
    EXPECT_EQ(XuRead(0x02, 0xDF, 0x24, 8, 8, 8), (Bytes{1, 0, 0, 0xFF, 0xFF, 0, 0, 0}));
}

TEST_F(ChipMemory, SerialFlashReadsReachTheNorOfAChipWithoutSerialFlash) {
    sim::MachineConfig config = simtest::ChipConfig();
    // Only NOR, 64 KiB, so serial-flash requests have no serial flash to reach.
    config.devices[0].memories = {{MemoryKind::nor, 0x10000}};
    Make(config);
    const Bytes data = simtest::Pattern(16, 0x21);
    Poke(MemoryKind::nor, 0x3000, data);
    EXPECT_EQ(InOk(0x2E, 0, 0x3000, 16), data);
    EXPECT_EQ(XuRead(0x02, 0xC2, 0x3000, 16, 0, 16), data);
    // Serial-flash writes still find no serial flash, on both transports.
    EXPECT_EQ(Out(0x2F, 0, 0x3000, Bytes(4, 0)), TransferStatus::stall);
    EXPECT_FALSE(XuWrite(0x02, 0x82, 0x3000, 0, Bytes(4, 0)));
    EXPECT_EQ(DeviceStatus(), 9);
    EXPECT_EQ(ClearStatus(), TransferStatus::ok);
    EXPECT_EQ(Cells(MemoryKind::nor, 0x3000, 16), data);
}

TEST_F(ChipMemory, EepromTakesWritesOnlyWhileItsPinIsDrivenLow) {
    sim::MachineConfig config = AllMemories();
    // The EEPROM's write-protect pin: bit 0x20 of 0xFEA0 enables it and bit 0x20 of 0xFEA6 sets
    // its level.
    config.devices[0].extra["eeprom_wp_pin"] = {{"enable", "0xFEA0"}, {"level", "0xFEA6"},
                                                {"mask", "0x20"}};
    Make(config);
    const struct {
        const char* name;
        uint8_t enable, level;
        bool writes;
    } cases[] = {
        {"pin not driven: pulled up", 0x00, 0x00, false},
        {"driven high", 0x20, 0x20, false},
        {"driven low", 0x20, 0x00, true},
        {"other bits do not count", 0xDF, 0xDF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the last case 0xDF & 0x20 is 0, so the pin is not driven and, pulled up, blocks
        // writes although every other bit is set.
        machine_->FindMemory(0, MemoryKind::eeprom16)->Fill(0xFF);
        SetRegister(0xFEA0, c.enable);
        SetRegister(0xFEA6, c.level);
        // One write per transport, two bytes at 0x10 by request 0x38 and one at 0x12 by opcode
        // 0x91, so both paths are held by the pin.
        ASSERT_EQ(Out(0x38, 0, 0x10, {0x12, 0x34}), TransferStatus::ok);
        ASSERT_TRUE(XuWrite(0x02, 0x91, 0x12, 0, {0x56}));
        const Bytes written = {0x12, 0x34, 0x56};
        EXPECT_EQ(Cells(MemoryKind::eeprom16, 0x10, 3), c.writes ? written : Bytes(3, 0xFF));
    }
}

TEST_F(ChipMemory, VendorRequestsWithoutMemory) {
    ASSERT_EQ(Out(0x10, 0x1234, 0), TransferStatus::ok);
    EXPECT_EQ(State().Value("vendor10", -1), 0x1234);
    ASSERT_EQ(Out(0x70, 5, 0), TransferStatus::ok);
    ASSERT_EQ(Out(0x70, 5, 0), TransferStatus::ok);
    // After two jobs started with wValue 5, report 3 answers 3, 5, 2 as in the signature test; the
    // fourth byte asked for comes back 0.
    EXPECT_EQ(InOk(0x70, 3, 0, 4), (Bytes{3, 5, 2, 0}));
}

}  // namespace
