// Resets: the mode the chip comes back in, decided by the reset and by what its boot memory
// holds; the device-change list with its removals and arrivals; what a reset forgets.
#include <string>

#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "sim/chip_events.h"
#include "sim/clock.h"

namespace {

using simtest::Bytes;
using sim::DeviceMode;
using sim::MemoryKind;
using sim::TransferStatus;

constexpr uint32_t kAbsentMs = 700;

class ChipReset : public simtest::ChipFixture {
protected:
    void SetUp() override { Make(Config("10B0")); }

    sim::MachineConfig Config(const char* chipId,
                              const std::vector<sim::MemoryConfig>& memories = {}) {
        sim::MachineConfig config = simtest::ChipConfig(memories);
        nlohmann::json device = sim::DeviceConfigToJson(config.devices[0]);
        device["chip_id"] = chipId;
        device["reset_absent_ms"] = kAbsentMs;
        config.devices[0] = sim::ParseDeviceConfig(device, "device");
        return config;
    }
    // A serial flash holding firmware: code at 0, the tag at 0xEFFE.
    void FlashImage(uint8_t first = 0x02) {
        Poke(MemoryKind::spi, 0, {first});
        Poke(MemoryKind::spi, 0xEFFE, {0x55, 0xAA});
    }
    void ComeBack() {
        sim::ClockSleepMs(kAbsentMs);
        ASSERT_TRUE(sim::ChipOnBus(*machine_, 0));
    }
    std::vector<sim::DeviceChange> Changes(sim::DeviceChangeCursor cursor = {}) {
        return sim::DeviceChangesAfter(*machine_, cursor, sim::ClockNowMs());
    }
};

TEST_F(ChipReset, EachRoadComesBackInTheModeItsResetAndMemoryDecide) {
    const struct {
        const char* name;
        uint8_t request;  // vendor request, or 0 for the command block
        uint16_t value, index;
        Bytes block;
        bool image;
        DeviceMode mode;
    } cases[] = {
        {"40/20", 0x20, 2, 0, {}, true, DeviceMode::update},
        {"40/21", 0x21, 0, 0, {}, false, DeviceMode::update},
        {"40/22 blank flash", 0x22, 0, 0, {}, false, DeviceMode::rom},
        {"40/22 firmware in flash", 0x22, 0, 0, {}, true, DeviceMode::firmware},
        {"40/01 mode 7", 0x01, 1, 7, {}, true, DeviceMode::update},
        {"40/01 mode 9", 0x01, 0, 9, {}, true, DeviceMode::firmware},
        {"XU 07", 0, 0, 0, {0x00, 0x07, 1, 0, 0, 0, 0, 0}, true, DeviceMode::update},
        {"XU 09 blank flash", 0, 0, 0, {0x00, 0x09, 0, 0, 0, 0, 0, 0}, false, DeviceMode::rom},
        {"XU 09 firmware in flash", 0, 0, 0, {0x00, 0x09, 0, 0, 0, 0, 0, 0}, true,
         DeviceMode::firmware},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine_->FindMemory(0, MemoryKind::spi)->Fill(0xFF);
        if (c.image) FlashImage();
        const uint32_t generation = sim::ChipGeneration(State());
        const TransferStatus sent =
            c.request ? Out(c.request, c.value, c.index) : Command(c.block);
        ASSERT_EQ(sent, TransferStatus::ok);
        EXPECT_EQ(sim::ChipGeneration(State()), generation + 1);
        EXPECT_EQ(State().mode, c.mode);
        ComeBack();
        const uint8_t modeByte = c.mode == DeviceMode::firmware ? 0 : c.mode == DeviceMode::update
                                                                         ? 1
                                                                         : 2;
        EXPECT_EQ(InOk(0x06, 0, 0, 1), Bytes{modeByte});
        const Bytes word = InOk(0x07, 0, 0, 8);
        EXPECT_EQ(word[4] | word[5] << 8, c.mode == DeviceMode::firmware ? 0x0000
                                          : c.mode == DeviceMode::update ? 0x8000
                                                                         : 0x4000);
    }
}

TEST_F(ChipReset, TheStatusAreaTellsTheCodeThatRuns) {
    const Bytes version = {0x21, 0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00};
    const struct {
        const char* name;
        uint8_t request;
        uint16_t modeWord;
        uint8_t byte64;
        bool versions;
    } cases[] = {
        {"update code", 0x20, 0x8000, 0x00, true},
        {"ROM code", 0x22, 0x4000, 0x12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Out(c.request, 0, 0), TransferStatus::ok);
        ComeBack();
        Bytes area;
        for (uint16_t block = 0; block < 256; ++block) {
            const Bytes part = InOk(0x07, block, 0, 8);
            area.insert(area.end(), part.begin(), part.end());
        }
        EXPECT_EQ(area[4] | area[5] << 8, c.modeWord);
        EXPECT_EQ(area[64], c.byte64);
        const Bytes second(area.begin() + 72, area.begin() + 80);
        const Bytes again(area.begin() + 1036, area.begin() + 1044);
        EXPECT_EQ(second, c.versions ? version : Bytes(8, 0));
        // The version of a code that is not known: no real firmware.
        EXPECT_EQ(again, c.versions ? Bytes(8, 0xBB) : Bytes(8, 0));
    }
}

// The running firmware reports the version bytes of the image in its flash (the dotted record
// and, for the boot-mode chips, the bytes as they stand); "fw_version" names another.
TEST_F(ChipReset, TheFirmwareReportsTheVersionOfTheImageInItsFlash) {
    const Bytes image = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    const Bytes fallback = {0x21, 0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00};
    const struct {
        const char* name;
        const char* chipId;
        uint32_t flashSize;
        bool firmware;          // the flash holds firmware (tag and first byte)
        const char* fwVersion;  // machine.json "fw_version", or none
        uint32_t versionAt;     // where the image's version bytes are put
        Bytes record, after, again;
    } cases[] = {
        {"image of 64 KiB or more", "10B0", 1 << 20, true, nullptr, 4108,
         {0x31, 0x01, 0x10, 0x00, 0x78, 0x56, 0x34, 0x12}, {0xF0, 0xDE, 0xBC, 0x9A}, image},
        {"image below 64 KiB", "10B0", 0xF000, true, nullptr, 283,
         {0x31, 0x01, 0x10, 0x00, 0x78, 0x56, 0x34, 0x12}, {0xF0, 0xDE, 0xBC, 0x9A}, image},
        {"no firmware in the flash", "10B0", 1 << 20, false, nullptr, 4108, fallback, Bytes(4, 0),
         Bytes(8, 0xBB)},
        {"named by the machine", "10B0", 1 << 20, true, "3102030405060708", 4108,
         {0x31, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, Bytes(4, 0),
         {0x31, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
        // These chips keep the image at 64 KiB in the flash: its version bytes lie 64 KiB on.
        {"image at 64 KiB", "10E0", 1 << 20, true, nullptr, 0x10000 + 4108,
         {0x31, 0x01, 0x10, 0x00, 0x78, 0x56, 0x34, 0x12}, {0xF0, 0xDE, 0xBC, 0x9A}, image},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::MachineConfig config = Config(c.chipId, {{MemoryKind::spi, c.flashSize}});
        if (c.fwVersion) config.devices[0].extra["fw_version"] = c.fwVersion;
        Make(config);
        if (c.firmware) FlashImage();
        Poke(MemoryKind::spi, c.versionAt, image);
        ASSERT_EQ(State().mode, DeviceMode::firmware);
        Bytes area;
        for (uint16_t block = 0; block < 256; ++block) {
            const Bytes part = InOk(0x07, block, 0, 8);
            area.insert(area.end(), part.begin(), part.end());
        }
        EXPECT_EQ(Bytes(area.begin() + 72, area.begin() + 80), c.record);
        EXPECT_EQ(Bytes(area.begin() + 80, area.begin() + 84), c.after);
        EXPECT_EQ(Bytes(area.begin() + 1036, area.begin() + 1044), c.again);
    }
}

// The version reported is that of the image the chip started: an image written since shows only
// after the next start, by a reset or a power-on.
TEST_F(ChipReset, TheChipReportsTheVersionOfTheCodeItBooted) {
    const auto version = [&] {
        const Bytes block = InOk(0x07, 9, 0, 8);  // bytes 72-79: the firmware's record
        return Bytes(block.begin(), block.end());
    };
    const auto imageVersion = [&](uint8_t v0) {
        Poke(MemoryKind::spi, 4108, {v0, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    };
    FlashImage();
    imageVersion(0x11);
    ASSERT_EQ(Out(0x22, 0, 0), TransferStatus::ok);
    ComeBack();
    const Bytes first = {0x31, 0x01, 0x10, 0x00, 0x04, 0x03, 0x02, 0x11};
    EXPECT_EQ(version(), first);
    imageVersion(0x22);
    EXPECT_EQ(version(), first) << "the code that runs did not change";
    ASSERT_EQ(Out(0x20, 0, 0), TransferStatus::ok);  // into the update code: the image is kept
    ComeBack();
    imageVersion(0x33);
    EXPECT_EQ(version(), (Bytes{0x31, 0x01, 0x10, 0x00, 0x04, 0x03, 0x02, 0x22}));
    ASSERT_EQ(Out(0x22, 0, 0), TransferStatus::ok);
    ComeBack();
    EXPECT_EQ(version(), (Bytes{0x31, 0x01, 0x10, 0x00, 0x04, 0x03, 0x02, 0x33}));
    imageVersion(0x44);
    machine_->SetPlugged(0, false);
    machine_->SetPlugged(0, true);
    EXPECT_EQ(version(), (Bytes{0x31, 0x01, 0x10, 0x00, 0x04, 0x03, 0x02, 0x44}));
    // A flash emptied since: the chip boots no image and says so at its next start.
    Poke(MemoryKind::spi, 0xEFFE, {0xFF, 0xFF});
    EXPECT_EQ(version()[7], 0x44);
    ASSERT_EQ(Out(0x22, 0, 0), TransferStatus::ok);
    ComeBack();
    EXPECT_EQ(State().mode, DeviceMode::rom);
    machine_->SetPlugged(0, false);
    machine_->SetPlugged(0, true);
    ASSERT_EQ(Out(0x20, 0, 0), TransferStatus::ok);
    ComeBack();
    EXPECT_EQ(version(), (Bytes{0x21, 0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x00}));
}

TEST_F(ChipReset, TheBootMemoryFollowsTheBootModeByte) {
    const struct {
        const char* name;
        const char* chipId;
        int bootMode;  // -1: left unset
        std::vector<sim::MemoryConfig> memories;
        MemoryKind imageIn;
        DeviceMode mode;
    } cases[] = {
        {"SPI", "10B0", 8, {}, MemoryKind::spi, DeviceMode::firmware},
        {"ROM ignores the flash", "10B0", 0, {}, MemoryKind::spi, DeviceMode::rom},
        {"ROM&&SPI", "10B0", 32, {}, MemoryKind::spi, DeviceMode::firmware},
        {"ROM&&OTP", "10B0", 16, {{MemoryKind::otp, 16384}}, MemoryKind::otp,
         DeviceMode::firmware},
        {"ROM&&OTP with firmware only in flash", "10B0", 16, {{MemoryKind::otp, 16384}},
         MemoryKind::spi, DeviceMode::rom},
        {"SPI&&OTP", "10B0", 24, {{MemoryKind::otp, 16384}}, MemoryKind::otp,
         DeviceMode::firmware},
        {"older chip from its EEPROM", "0010", -1, {{MemoryKind::eeprom8, 256}},
         MemoryKind::eeprom8, DeviceMode::firmware},
        {"older chip from its flash", "0010", -1, {{MemoryKind::eeprom8, 256}}, MemoryKind::spi,
         DeviceMode::firmware},
        {"boot byte at 0xC2A6 for 10 71", "1071", 8, {}, MemoryKind::spi, DeviceMode::rom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(Config(c.chipId, c.memories));
        machine_->UpdateState(0, [&](sim::DeviceState& s) {
            s.registers.clear();
            if (c.bootMode >= 0) s.registers[0xC2A8] = static_cast<uint8_t>(c.bootMode);
        });
        switch (c.imageIn) {
        case MemoryKind::spi: FlashImage(); break;
        case MemoryKind::eeprom8: Poke(MemoryKind::eeprom8, 1, {0xA5}); break;
        case MemoryKind::otp:  // entry 3 of the block table: a live code block
            Poke(MemoryKind::otp, 0x3F70 + 5 * 3, {0x00, 0x00, 0x10, 0x00, 0x55});
            break;
        default: break;
        }
        ASSERT_EQ(Out(0x22, 0, 0), TransferStatus::ok);
        EXPECT_EQ(State().mode, c.mode);
    }
}

TEST_F(ChipReset, FlashFirmwareNeedsItsTagAndARealFirstByte) {
    const struct {
        const char* name;
        Bytes first, tag;
        DeviceMode mode;
    } cases[] = {
        {"whole", {0x02}, {0x55, 0xAA}, DeviceMode::firmware},
        {"retired by a zero first byte", {0x00}, {0x55, 0xAA}, DeviceMode::rom},
        {"blank first byte", {0xFF}, {0x55, 0xAA}, DeviceMode::rom},
        {"no tag", {0x02}, {0xFF, 0xFF}, DeviceMode::rom},
        {"half a tag", {0x02}, {0x55, 0xFF}, DeviceMode::rom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Poke(MemoryKind::spi, 0, c.first);
        Poke(MemoryKind::spi, 0xEFFE, c.tag);
        ASSERT_EQ(Out(0x22, 0, 0), TransferStatus::ok);
        EXPECT_EQ(State().mode, c.mode);
        ComeBack();
    }
}

TEST_F(ChipReset, RemovalsAndArrivalsComeInTheOrderTheyHappen) {
    const uint64_t t0 = sim::ClockNowMs();
    ASSERT_EQ(Out(0x20, 0, 0), TransferStatus::ok);
    std::vector<sim::DeviceChange> due = Changes();
    ASSERT_EQ(due.size(), 1u);  // the arrival is not due yet
    EXPECT_FALSE(due[0].arrival);
    EXPECT_EQ(due[0].generation, 1u);
    EXPECT_GE(due[0].timeMs, t0);
    EXPECT_EQ(sim::DeviceChangeCount(*machine_, sim::ClockNowMs()), 1u);
    const sim::DeviceChangeCursor afterRemoval{due[0].timeMs, due[0].sequence};

    ComeBack();
    due = Changes(afterRemoval);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_TRUE(due[0].arrival);
    EXPECT_EQ(due[0].generation, 1u);
    EXPECT_GE(due[0].timeMs - afterRemoval.timeMs, kAbsentMs);
    EXPECT_EQ(sim::DeviceChangeCount(*machine_, sim::ClockNowMs()), 2u);

    // Another process sees the same list.
    std::unique_ptr<sim::Machine> other = sim::Machine::OpenExisting(machine_->Folder());
    EXPECT_EQ(sim::DeviceChangesAfter(*other, {}, sim::ClockNowMs()).size(), 2u);

    // A reset that never returns has no arrival; a disconnect during a pending arrival drops it.
    AddFault(R"({"kind": "never_returns", "op": "ResetToRom"})");
    ASSERT_EQ(Out(0x22, 0, 0), TransferStatus::ok);
    sim::ClockSleepMs(3600 * 1000);
    due = Changes();
    ASSERT_EQ(due.size(), 3u);
    EXPECT_FALSE(due[2].arrival);
    EXPECT_EQ(due[2].generation, 2u);
}

TEST_F(ChipReset, ADisconnectIsARemovalWithoutArrival) {
    AddFault(R"({"kind": "disconnect", "op": "ReadMem"})");
    Bytes id(2);
    ASSERT_EQ(In(0x25, 0, 0xFE21, id), TransferStatus::not_connected);
    sim::ClockSleepMs(3600 * 1000);
    const std::vector<sim::DeviceChange> due = Changes();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_FALSE(due[0].arrival);
    EXPECT_EQ(due[0].generation, 1u);
    EXPECT_FALSE(machine_->Device(0).plugged);
}

TEST_F(ChipReset, PendingArrivalsOfADeviceCanBeDropped) {
    // What unplugging a device that is away after a reset does to the list.
    ASSERT_EQ(Out(0x20, 0, 0), TransferStatus::ok);
    sim::RecordDeviceChange(*machine_, {0, sim::ClockNowMs() + 100000, 1, 0, true});
    sim::CancelPendingArrivals(*machine_, 0, sim::ClockNowMs());
    sim::ClockSleepMs(200000);
    const std::vector<sim::DeviceChange> due = Changes();
    ASSERT_EQ(due.size(), 2u);  // the removal of device 0 and the arrival of device 1
    EXPECT_EQ(due[0].device, 0u);
    EXPECT_FALSE(due[0].arrival);
    EXPECT_EQ(due[1].device, 1u);
    EXPECT_TRUE(due[1].arrival);
}

TEST_F(ChipReset, AResetForgetsTheCommandStateButKeepsRegisters) {
    ASSERT_EQ(Out(0x24, 0, 0xFF92, {0x01}), TransferStatus::ok);  // the pre-reset write
    SetDataSize(64);
    ASSERT_EQ(Command(0x00, 0x55, 0, 0), TransferStatus::stall);  // a latched error
    ASSERT_EQ(Command(0x00, 0x09, 0, 0), TransferStatus::stall);  // stalls while latched
    ASSERT_EQ(Out(0x22, 0, 0), TransferStatus::ok);
    ComeBack();
    EXPECT_EQ(DeviceStatus(), 0);
    Bytes length(2);
    ASSERT_EQ(Control(0xA1, 0x85, 0x0B00, simtest::kChipUnit << 8, length).status,
              TransferStatus::ok);
    EXPECT_EQ(length, (Bytes{8, 0}));
    EXPECT_EQ(InOk(0x25, 0, 0xFF92, 1), Bytes{0x01});
    EXPECT_EQ(State().Value(sim::kStateLastReset, -1), 9 << 16);
}

}  // namespace

namespace {

class PlugEvents : public simtest::ChipFixture {};

TEST_F(PlugEvents, UnplugAndPlugAreARemovalAndAnArrival) {
    machine_->SetPlugged(0, false);
    machine_->SetPlugged(0, false);  // no change, no event
    machine_->SetPlugged(0, true);
    const std::vector<sim::DeviceChange> due =
        sim::DeviceChangesAfter(*machine_, {}, sim::ClockNowMs());
    ASSERT_EQ(due.size(), 2u);
    EXPECT_FALSE(due[0].arrival);
    EXPECT_TRUE(due[1].arrival);
    EXPECT_EQ(due[0].device, 0u);
}

}  // namespace

namespace {

class PowerCycle : public simtest::ChipFixture {};

// Unplugged and plugged, the chip starts as at power-on: its mode by what its boot memory holds,
// no flash busy, its configured registers, no volatile values; its memories, the OTP lock fuse
// and the flash's non-volatile status bits stay.
TEST_F(PowerCycle, AReplugStartsTheChipAsAtPowerOn) {
    Poke(MemoryKind::spi, 0, {0x02});
    Poke(MemoryKind::spi, 0xEFFE, {0x55, 0xAA});
    AddFault(R"({"kind": "busy_stays_set", "op": "SPI_SF_EraseSector", "count": 1})");
    ASSERT_EQ(Out(0x20, 0, 0), TransferStatus::ok);  // into the update code
    sim::ClockSleepMs(1000);
    ASSERT_EQ(Out(0x33, 0, 0x4000), TransferStatus::ok);  // an erase that never ends
    ASSERT_EQ(InOk(0x30, 0, 0, 1).at(0) & 1, 1);
    ASSERT_EQ(Out(0x24, 0, 0xFF92, {0x5A}), TransferStatus::ok);
    ASSERT_EQ(Out(0x24, 0, 0xFD0C, {0x08}), TransferStatus::ok);  // the OTP lock fuse
    SetRegister(0x1234, 0x77);
    machine_->UpdateState(0, [](sim::DeviceState& s) {
        s.values["phy:000010"] = 0x42;
        s.values[sim::kStateFlashStatus] = 0x9C;  // protect bits and SRP, as a write left them
    });
    ASSERT_EQ(State().mode, DeviceMode::update);
    const Bytes flash = Cells(MemoryKind::spi, 0, 0x10000);
    const uint32_t generation = sim::ChipGeneration(State());

    machine_->SetPlugged(0, false);
    EXPECT_EQ(Out(0x30, 0, 0), TransferStatus::not_connected);
    machine_->SetPlugged(0, true);

    const sim::DeviceState state = State();
    EXPECT_EQ(state.mode, DeviceMode::firmware) << "the ROM code started the flash's firmware";
    EXPECT_EQ(sim::ChipGeneration(state), generation + 2);
    EXPECT_EQ(InOk(0x30, 0, 0, 1), Bytes{0x9C}) << "not busy; the protect bits stay";
    EXPECT_EQ(InOk(0x25, 0, 0xFF92, 1), Bytes{0x00});
    EXPECT_EQ(InOk(0x25, 0, 0x1234, 1), Bytes{0x00});
    EXPECT_EQ(InOk(0x25, 0, 0xFD0C, 1), Bytes{0x08});
    EXPECT_EQ(InOk(0x25, 0, 0xC2A8, 1), Bytes{0x08}) << "the configured boot-mode byte";
    EXPECT_EQ(InOk(0x27, 0, 0x10, 1), Bytes{0x00});
    EXPECT_EQ(Cells(MemoryKind::spi, 0, 0x10000), flash);

    // A chip with nothing to start comes up in its ROM code.
    Poke(MemoryKind::spi, 0xEFFE, {0xFF, 0xFF});
    machine_->SetPlugged(0, false);
    machine_->SetPlugged(0, true);
    EXPECT_EQ(State().mode, DeviceMode::rom);
    EXPECT_EQ(InOk(0x06, 0, 0, 1), Bytes{0x02});
}

}  // namespace
