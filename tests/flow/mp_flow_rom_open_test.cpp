// The ROM open per chip and boot mode, and the OTP space text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow/flow_chip_fixture.h"

namespace {

using flowtest::FlowChipFixture;

struct RomOpenCase {
    const char* name;
    const char* chipId;
    int modeByte;       // register 0xC2A8
    DWORD regFlag;      // the register-0xD6AD flag of the record
    int64_t resets;     // resets the chip saw
    int lastStatus;     // g_LastStatus afterwards (0: nothing posted)
    int fed0;           // XDATA 0xFED0 afterwards
    int d6ad;           // XDATA 0xD6AD afterwards (it starts at 0x22)
};

class RomOpenTest : public FlowChipFixture, public ::testing::WithParamInterface<RomOpenCase> {};

TEST_P(RomOpenTest, PreparesTheChipAndResetsOnlyWhenNotInRom) {
    const RomOpenCase& c = GetParam();
    StartChip(c.chipId, {{"C2A8", c.modeByte}, {"D6AD", 0x22}});
    ASSERT_TRUE(flow_.MP_GetDeviceStatus());
    flow_.m_bRegD6ADFlag = c.regFlag;
    flow_.m_wResetMode = 6;
    g_LastStatus = 0;

    EXPECT_TRUE(flow_.MP_OpenRomDevice());
    EXPECT_EQ(StateValue(0, "resets"), c.resets);
    EXPECT_EQ(g_LastStatus.load(), c.lastStatus);
    EXPECT_EQ(Machine().State(0).Register(0xFED0, 0), c.fed0);
    EXPECT_EQ(Machine().State(0).Register(0xD6AD, 0), c.d6ad);
    if (!c.resets) {
        EXPECT_EQ(flow_.m_bInRom, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, RomOpenTest,
    ::testing::Values(
        RomOpenCase{"d010_in_rom", "10D0", 0, 0, 0, 0, 0x1E, 0x22},
        RomOpenCase{"d010_in_rom_and_otp", "10D0", 16, 0, 0, 0, 0x1E, 0x22},
        RomOpenCase{"d011_in_rom_flag_clear", "11D0", 16, 0, 0, 0, 0, 0x20},
        RomOpenCase{"d011_in_rom_flag_set", "11D0", 0, 1, 0, 0, 0, 0x02},
        RomOpenCase{"d011_from_spi_flag_set", "11D0", 8, 1, 1, 41718, 0, 0x02},
        RomOpenCase{"d011_from_spi_flag_clear", "11D0", 8, 0, 1, 41718, 0, 0x22},
        RomOpenCase{"b010_from_spi", "10B0", 8, 0, 1, 41718, 0, 0x22},
        RomOpenCase{"older_chip_in_firmware", "1030", 1, 0, 1, 41718, 0, 0x22}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlowChipFixture, SpiBootOfB013LosesItsCodeMarkerUnderALiftedWriteProtect) {
    StartChip("13B0", {{"C2A8", 8}});
    sim::Memory* flash = Machine().FindMemory(0, sim::MemoryKind::spi);
    const BYTE marker = 0x55;
    const BYTE tag[2] = {0x55, 0xAA};
    flash->Poke(0xF000, 1, &marker);
    flash->Poke(0xEFFE, 2, tag);
    // The protect bits are set: only a lifted write protect lets the zeros in.
    Machine().UpdateState(0, [](sim::DeviceState& s) { s.values["spi_sr"] = 0x1C; });
    ASSERT_TRUE(flow_.MP_GetDeviceStatus());
    ASSERT_EQ(flow_.m_strBootMode.Str(), L"SPI");

    EXPECT_TRUE(flow_.MP_OpenRomDevice());
    BYTE bytes[3] = {};
    flash->Read(0xEFFE, 2, bytes);
    flash->Read(0xF000, 1, bytes + 2);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(StateValue(0, "resets"), 1);
    EXPECT_EQ(flow_.m_uDevIndex & 0x20, 0u);
}

// Every preparation of the open is checked: a step that fails ends the open with "Reset Device
// Fail!" and leaves the chip as far as the step got; the same chips without a fault pass.
struct RomOpenFailCase {
    const char* name;
    const char* chipId;
    int modeByte;       // register 0xC2A8
    DWORD regFlag;      // the register-0xD6AD flag of the record
    const char* fault;  // on the chip, or null
    BOOL result;
    int64_t resets;
    int fed0, d6ad;             // XDATA afterwards (0xD6AD starts at 0x22)
    std::vector<BYTE> flash;    // bytes 0, 0xF000, 0xEFFE and 0xEFFF afterwards
};

TEST_F(FlowChipFixture, EachFailedPreparationFailsTheRomOpen) {
    const std::vector<BYTE> untouched = {0x02, 0x55, 0x55, 0xAA};
    const std::vector<BYTE> firstByteCleared = {0x00, 0x55, 0x55, 0xAA};
    const std::vector<BYTE> markerCleared = {0x02, 0x00, 0x00, 0x00};
    const RomOpenFailCase cases[] = {
        // ROM&&SPI: the first flash byte goes before the reset, under a lifted write protect.
        {"rom&&spi sound", "14B0", 32, 0, nullptr, 1, 1, 0, 0x22, firstByteCleared},
        {"rom&&spi: write protect stays on", "14B0", 32, 0,
         R"({"kind": "stall", "op": "SPI_SF_WriteSr"})", 0, 0, 0, 0x22, untouched},
        {"rom&&spi: first byte not cleared", "14B0", 32, 0,
         R"({"kind": "stall", "op": "SPI_SF_Write", "from": "0"})", 0, 0, 0, 0x22, untouched},
        // SPI: the code marker and the tag go before the reset.
        {"spi sound", "13B0", 8, 0, nullptr, 1, 1, 0, 0x22, markerCleared},
        {"spi: write protect stays on", "13B0", 8, 0,
         R"({"kind": "stall", "op": "SPI_SF_WriteSr"})", 0, 0, 0, 0x22, untouched},
        {"spi: marker not cleared", "13B0", 8, 0,
         R"({"kind": "stall", "op": "SPI_SF_Write", "from": "0xF000"})", 0, 0, 0, 0x22,
         untouched},
        {"spi: tag not cleared", "13B0", 8, 0,
         R"({"kind": "stall", "op": "SPI_SF_Write", "from": "0xEFFE", "to": "0xEFFF"})", 0, 0,
         0, 0x22, {0x02, 0x00, 0x55, 0xAA}},
        {"spi: write protect not set again", "13B0", 8, 0,
         R"({"kind": "stall", "op": "SPI_SF_WriteSr", "nth": 3})", 0, 0, 0, 0x22,
         markerCleared},
        // In the ROM code already: the register preparations.
        {"d010: 0xFED0 not written", "10D0", 0, 0,
         R"({"kind": "stall", "op": "WriteMem", "from": "0xFED0"})", 0, 0, 0, 0x22, untouched},
        {"d011: 0xD6AD unread is not written back", "11D0", 0, 1,
         R"({"kind": "stall", "op": "ReadMem", "from": "0xD6AD"})", 0, 0, 0, 0x22, untouched},
        {"d011: 0xD6AD not written", "11D0", 0, 1,
         R"({"kind": "stall", "op": "WriteMem", "from": "0xD6AD"})", 0, 0, 0, 0x22, untouched},
        // From the flash: the register after the reset.
        {"d011 after its reset: 0xD6AD unread is not written back", "11D0", 8, 1,
         R"({"kind": "stall", "op": "ReadMem", "from": "0xD6AD"})", 0, 1, 0, 0x22, untouched},
        {"d011 after its reset: 0xD6AD not written", "11D0", 8, 1,
         R"({"kind": "stall", "op": "WriteMem", "from": "0xD6AD"})", 0, 1, 0, 0x22, untouched},
    };
    for (const RomOpenFailCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartChip(c.chipId, {{"C2A8", c.modeByte}, {"D6AD", 0x22}});
        sim::Memory* flash = Machine().FindMemory(0, sim::MemoryKind::spi);
        const BYTE first = 0x02, marker = 0x55, tag[2] = {0x55, 0xAA};
        flash->Poke(0, 1, &first);
        flash->Poke(0xF000, 1, &marker);
        flash->Poke(0xEFFE, 2, tag);
        Machine().UpdateState(0, [](sim::DeviceState& s) { s.values["spi_sr"] = 0x1C; });
        ASSERT_TRUE(flow_.MP_GetDeviceStatus());
        flow_.m_bRegD6ADFlag = c.regFlag;
        flow_.m_wResetMode = 6;
        g_LastStatus = 0;
        if (c.fault) AddFault(0, c.fault);

        EXPECT_EQ(flow_.MP_OpenRomDevice(), c.result);
        if (!c.result) EXPECT_EQ(g_LastStatus.load(), 41512);
        EXPECT_EQ(StateValue(0, "resets"), c.resets);
        EXPECT_EQ(Machine().State(0).Register(0xFED0, 0), c.fed0);
        EXPECT_EQ(Machine().State(0).Register(0xD6AD, 0), c.d6ad);
        std::vector<BYTE> bytes(4);
        flash->Read(0, 1, &bytes[0]);
        flash->Read(0xF000, 1, &bytes[1]);
        flash->Read(0xEFFE, 2, &bytes[2]);
        EXPECT_EQ(bytes, c.flash);
        EXPECT_EQ(flow_.m_uDevIndex & 0x20, 0u);
    }
}

// The chip id is read at the open, for the run-code flag and for the choice of the reset (vendor
// requests), and by the code-marker clear and each write-protect change (the extension unit), each
// read with eight tries: one lost on every try fails the open before anything the id chooses is
// done, one that answers on its last try does not.
TEST_F(FlowChipFixture, AChipIdReadLostOnEveryTryFailsTheRomOpen) {
    const char* vendor = "C0/25";
    const char* unit = "21/01";
    const struct {
        const char* name;
        const char* op;
        int nth, count;  // of the chip-id reads by that road
        BOOL result;
        int64_t resets;
        bool markerCleared;
    } cases[] = {
        {"open's read, last try answers", vendor, 1, 7, 1, 1, true},
        {"open's read", vendor, 1, 8, 0, 0, false},
        {"marker clear's read", unit, 1, 8, 0, 0, false},
        {"write protect off's read", unit, 2, 8, 0, 0, false},
        {"write protect on's read", unit, 3, 8, 0, 0, true},
        {"write protect on's read, last try answers", unit, 3, 7, 1, 1, true},
        {"run-code flag's read", vendor, 2, 8, 0, 0, true},
        {"reset choice's read", vendor, 3, 8, 0, 0, true},
        {"reset choice's read, last try answers", vendor, 3, 7, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartChip("13B0", {{"C2A8", 8}});
        sim::Memory* flash = Machine().FindMemory(0, sim::MemoryKind::spi);
        const BYTE marker = 0x55;
        flash->Poke(0xF000, 1, &marker);
        ASSERT_TRUE(flow_.MP_GetDeviceStatus());
        flow_.m_wResetMode = 6;
        g_LastStatus = 0;
        AddFault(0, (std::string(R"({"kind": "stall", "from": "0xFE21", "to": "0xFE22", "op": ")") +
                     c.op + R"(", "nth": )" + std::to_string(c.nth) + R"(, "count": )" +
                     std::to_string(c.count) + "}")
                        .c_str());

        EXPECT_EQ(flow_.MP_OpenRomDevice(), c.result);
        EXPECT_EQ(g_LastStatus.load(), c.result ? 41718 : 41512);
        EXPECT_EQ(StateValue(0, "resets"), c.resets);
        BYTE now = 0xEE;
        flash->Read(0xF000, 1, &now);
        EXPECT_EQ(now, c.markerCleared ? 0x00 : 0x55);
    }
}

TEST_F(FlowChipFixture, FailedRomResetIsReported) {
    StartChip("10B0", {{"C2A8", 8}});
    AddFault(0, R"({"kind": "never_returns", "op": "ResetToUpdateFW"})");
    ASSERT_TRUE(flow_.MP_GetDeviceStatus());
    flow_.m_wResetMode = 6;
    EXPECT_FALSE(flow_.MP_OpenRomDevice());
    EXPECT_EQ(g_LastStatus.load(), 41512);
}

// The figures count downloads taken one after the other: the bytes of one download's parts
// against the free bytes, its entries (one per part) against the free entries, and, where the
// operator answers No (the command line), none that would ask a low-space question (5120 bytes
// or 4 entries left for its last part); used never reaches past the code area.
TEST(OTPSpaceText, ReportsUsedAndFreeSpaceAndProgrammableTimes) {
    struct Case {
        DWORD used;
        OTPDownloadSize download;
        int freeEntries;
        bool answersNo;
        DWORD imageSize;
        const wchar_t* text;
    };
    const Case cases[] = {
        {7000, {2000, 2, 1000}, 10, false, 0x4000,
         L"Used OTP Space: 6.84 KB Free OTP Space: 9.01 KB Remaining Programmable Times: 4."},
        {7000, {2000, 2, 1000}, 7, false, 0x4000,
         L"Used OTP Space: 6.84 KB Free OTP Space: 9.01 KB Remaining Programmable Times: 3."},
        {7000, {2000, 1, 2000}, 3, false, 0x4000,
         L"Used OTP Space: 6.84 KB Free OTP Space: 9.01 KB Remaining Programmable Times: 3."},
        {7000, {2000, 2, 1000}, 10, true, 0x4000,
         L"Used OTP Space: 6.84 KB Free OTP Space: 9.01 KB Remaining Programmable Times: 2."},
        {7000, {2000, 2, 1000}, 6, true, 0x4000,
         L"Used OTP Space: 6.84 KB Free OTP Space: 9.01 KB Remaining Programmable Times: 1."},
        {7000, {2000, 2, 1000}, 5, true, 0x4000,
         L"Used OTP Space: 6.84 KB Free OTP Space: 9.01 KB Remaining Programmable Times: 0."},
        // 5224 bytes left for the last part ask nothing; 5120 ask.
        {0, {12000, 2, 1000}, 16, true, 0x4000,
         L"Used OTP Space: 0.00 KB Free OTP Space: 15.84 KB Remaining Programmable Times: 1."},
        {0, {12000, 2, 896}, 16, true, 0x4000,
         L"Used OTP Space: 0.00 KB Free OTP Space: 15.84 KB Remaining Programmable Times: 0."},
        {7000, {2000, 2, 1000}, 2, false, 0,
         L"Used OTP Space: 6.84 KB, Remain OTP Space: 9.01 KB."},
        {0, {16224, 2, 100}, 16, false, 0x4000,
         L"Used OTP Space: 0.00 KB Free OTP Space: 15.84 KB Remaining Programmable Times: 1."},
        {0, {16225, 2, 100}, 16, false, 0x4000,
         L"Used OTP Space: 0.00 KB Free OTP Space: 15.84 KB Remaining Programmable Times: 0."},
        // An image that gives no part to write fits no download.
        {0, {}, 16, false, 0x4000,
         L"Used OTP Space: 0.00 KB Free OTP Space: 15.84 KB Remaining Programmable Times: 0."},
        // An entry voided whole as the last one reaches past the code area: all of it is used.
        {0x1FFFE, {1000, 2, 500}, 5, false, 0x4000,
         L"Used OTP Space: 15.84 KB Free OTP Space: 0.00 KB Remaining Programmable Times: 0."},
    };
    for (const Case& c : cases) {
        const OTPSpace space = ComputeOTPSpace(c.used, c.download, c.freeEntries, c.answersNo);
        EXPECT_EQ(FormatOTPSpaceText(space, c.imageSize).Str(), c.text);
    }
}

}  // namespace
