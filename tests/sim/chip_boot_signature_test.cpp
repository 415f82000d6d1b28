// What an update needs of the chip after its write: the ROM code starting a flash by its code
// header, the boot-mode byte reporting ROM while nothing could be started, and the answers of the
// firmware's signature check (request 0x70, report 6).
#include <string>

#include <gtest/gtest.h>

#include "chip_fixture.h"
#include "sim/clock.h"

namespace {

using simtest::Bytes;
using sim::DeviceMode;
using sim::MemoryKind;
using sim::TransferStatus;

class ChipBootSignature : public simtest::ChipFixture {
protected:
    // The default chip with more device keys.
    void MakeWith(const nlohmann::json& keys) {
        sim::MachineConfig config = simtest::ChipConfig();
        nlohmann::json device = sim::DeviceConfigToJson(config.devices[0]);
        for (auto& item : keys.items()) device[item.key()] = item.value();
        config.devices[0] = sim::ParseDeviceConfig(device, "device");
        Make(config);
    }
    // A reset into the ROM code, back on the bus at once.
    void ResetToRom() {
        ASSERT_EQ(Out(0x22, 0, 0), TransferStatus::ok);
        sim::ClockSleepMs(2000);
    }
    uint8_t BootModeByte() { return InOk(0x25, 0, 0xC2A8, 1).at(0); }
};

TEST_F(ChipBootSignature, AFlashStartsByItsTagOrByACodeHeaderAtABootHeaderAddress) {
    const struct {
        const char* name;
        nlohmann::json keys;
        uint32_t header;  // where 0x55 is put, 0: nowhere
        DeviceMode mode;
    } cases[] = {
        {"code header at 0xF000", nlohmann::json::object(), 0xF000, DeviceMode::firmware},
        {"nothing", nlohmann::json::object(), 0, DeviceMode::rom},
        {"header where this chip does not look", nlohmann::json::object(), 0x1F000,
         DeviceMode::rom},
        {"header at a configured address", {{"boot_header_addresses", {"0x1F000"}}}, 0x1F000,
         DeviceMode::firmware},
        {"the configured list replaces 0xF000", {{"boot_header_addresses", {"0x1F000"}}},
         0xF000, DeviceMode::rom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWith(c.keys);
        SetRegister(0xC2A8, 8);
        if (c.header) Poke(MemoryKind::spi, c.header, {0x55});
        ResetToRom();
        EXPECT_EQ(State().mode, c.mode);
    }
}

// The boot-mode byte shows 0 while the ROM code runs for want of code, and the strapped value
// again as soon as code starts; the strap keeps choosing the boot memory meanwhile.
TEST_F(ChipBootSignature, TheBootModeByteReportsRomUntilCodeStartsAgain) {
    SetRegister(0xC2A8, 8);
    ResetToRom();
    EXPECT_EQ(State().mode, DeviceMode::rom);
    EXPECT_EQ(BootModeByte(), 0);

    ResetToRom();  // still nothing to start
    EXPECT_EQ(BootModeByte(), 0);

    Poke(MemoryKind::spi, 0xF000, {0x55});
    ResetToRom();
    EXPECT_EQ(State().mode, DeviceMode::firmware);
    EXPECT_EQ(BootModeByte(), 8);

    // The update code reports the strap too.
    Poke(MemoryKind::spi, 0xF000, {0x00});
    ResetToRom();
    EXPECT_EQ(BootModeByte(), 0);
    ASSERT_EQ(Out(0x20, 0, 0), TransferStatus::ok);
    sim::ClockSleepMs(2000);
    EXPECT_EQ(State().mode, DeviceMode::update);
    EXPECT_EQ(BootModeByte(), 8);

    // A chip strapped to ROM keeps 0.
    SetRegister(0xC2A8, 0);
    Poke(MemoryKind::spi, 0xF000, {0x55});
    ResetToRom();
    EXPECT_EQ(State().mode, DeviceMode::rom);
    EXPECT_EQ(BootModeByte(), 0);
}

TEST_F(ChipBootSignature, SignatureStatesAnswerInTurnFromEachJobOn) {
    const struct {
        const char* name;
        nlohmann::json keys;
        const char* fault;
        Bytes answers;  // first byte of successive reports 6
    } cases[] = {
        {"passed at once by default", nlohmann::json::object(), nullptr, {2, 2, 2}},
        {"busy, busy, passed", {{"signature_states", {1, 1, 2}}}, nullptr, {1, 1, 2, 2}},
        {"busy then failed", {{"signature_states", {1, 4}}}, nullptr, {1, 4, 4}},
        {"an unknown state", {{"signature_states", {7, 2}}}, nullptr, {7, 2}},
        {"wrong signature fault", {{"signature_states", {2}}},
         R"({"kind": "wrong_signature", "op": "VendorRead70", "nth": 2})", {2, 4, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWith(c.keys);
        if (c.fault) AddFault(c.fault);
        ASSERT_EQ(Out(0x70, 5, 0), TransferStatus::ok);
        Bytes answers;
        for (size_t i = 0; i < c.answers.size(); ++i) answers.push_back(InOk(0x70, 6, 0, 1)[0]);
        EXPECT_EQ(answers, c.answers);
    }

    // A new job starts the answers over; other reports keep their echo.
    MakeWith({{"signature_states", {1, 2}}});
    ASSERT_EQ(Out(0x70, 5, 0), TransferStatus::ok);
    EXPECT_EQ(InOk(0x70, 6, 0, 1), Bytes{1});
    EXPECT_EQ(InOk(0x70, 6, 0, 1), Bytes{2});
    ASSERT_EQ(Out(0x70, 5, 0), TransferStatus::ok);
    EXPECT_EQ(InOk(0x70, 6, 0, 1), Bytes{1});
    EXPECT_EQ(InOk(0x70, 3, 0, 3), (Bytes{3, 5, 2}));
}

}  // namespace
