// Opening devices, the reset rules per chip and mode against the chip model, and the retry loops
// with their stop check.
#include <gtest/gtest.h>

#include "app/ConfigIni.h"
#include "common/machine_span.h"
#include "flow/flow_chip_fixture.h"
#include "support/Settings.h"

namespace {

using flowtest::FlowChipFixture;

struct ResetCase {
    const char* name;
    const char* chipId;
    int modeByte;          // register 0xC2A8
    bool startsInRom;      // the chip runs its ROM code before the call
    WORD resetMode;        // the record's reset mode
    DWORD stepMask;        // g_uUpdateStepMask
    int memType;           // g_nMemType
    BOOL result;
    int64_t resets;        // resets the chip saw
    int64_t lastReset;     // mode << 16 | argument of the last one
    BYTE inRom;
};

class ResetRuleTest : public FlowChipFixture, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetRuleTest, ResetToRomCodeChoosesTheResetOfTheChip) {
    const ResetCase& c = GetParam();
    StartChip(c.chipId, {{"C2A8", c.modeByte}});
    if (c.startsInRom) {
        Machine().UpdateState(0, [](sim::DeviceState& s) { s.mode = sim::DeviceMode::rom; });
    }
    ASSERT_TRUE(flow_.MP_GetDeviceStatus());
    flow_.m_wResetMode = c.resetMode;
    g_uUpdateStepMask = c.stepMask;
    g_nMemType = c.memType;
    const DWORD before = flow_.m_hDevice;
    flow_.m_bInRom = 7;

    EXPECT_EQ(flow_.MP_ResetToRomCode(), c.result);
    EXPECT_EQ(StateValue(0, "resets"), c.resets);
    if (c.resets) {
        EXPECT_EQ(StateValue(0, "last_reset"), c.lastReset);
        if (c.result) {
            EXPECT_NE(flow_.m_hDevice, before) << "the handle follows the new devnode";
            EXPECT_EQ(flow_.m_hDevice, DevLib_GetDevInst());
        }
    } else {
        EXPECT_EQ(flow_.m_hDevice, before);
    }
    EXPECT_EQ(flow_.m_bInRom, c.inRom);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ResetRuleTest,
    ::testing::Values(
        // Chips that report a boot mode.
        ResetCase{"family_reset_mode_0_is_left_alone", "10B0", 8, false, 0, 0, 0, 1, 0, 0, 7},
        ResetCase{"family_normal_reset", "10B0", 8, false, 6, 0, 0, 1, 1, 0x70006, 0},
        ResetCase{"family_cache_reset", "10B0", 8, false, 5, 0x04, 6, 1, 1, 0x70005, 0},
        ResetCase{"b013_restarts_the_rom_code", "13B0", 8, false, 6, 0, 0, 1, 1, 0x90000, 0},
        ResetCase{"b014_restarts_the_rom_code", "14B0", 0, false, 6, 0, 0, 1, 1, 0x90000, 0},
        // Older chips: the boot-mode register only tells whether firmware runs.
        ResetCase{"older_runs_firmware", "1030", 1, false, 6, 0, 0, 1, 1, 0x70000, 0},
        ResetCase{"older_memory_type_is_the_argument", "1030", 1, false, 6, 0, 6, 1, 1, 0x70006,
                  0},
        ResetCase{"older_cache_bit", "1030", 1, false, 6, 0x04, 6, 1, 1, 0x70002, 0},
        ResetCase{"older_cache_reset_mode", "1030", 1, false, 5, 0, 0, 1, 1, 0x70002, 0},
        ResetCase{"older_bit3_without_lib_type", "1030", 1, false, 6, 0x08, 6, 1, 1, 0x70000, 0},
        ResetCase{"older_in_rom_is_not_reset", "1030", 0, false, 6, 0, 0, 1, 0, 0, 1},
        ResetCase{"masked_3000_is_reset_even_in_rom", "0030", 0, false, 6, 0, 0, 1, 1, 0x70000,
                  0},
        // b0 0x11 with masked id 0x7010: an older chip that reports its code in the status block.
        ResetCase{"chip_1170_in_firmware", "1170", 8, false, 6, 0, 0, 1, 1, 0x70000, 0},
        ResetCase{"chip_1170_in_rom", "1170", 8, true, 6, 0, 0, 1, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlowChipFixture, RomAndSpiBootOfB014ClearsTheFirstFlashByteBeforeItsReset) {
    StartChip("14B0", {{"C2A8", 32}});
    const BYTE code[2] = {0x02, 0x55};
    Machine().FindMemory(0, sim::MemoryKind::spi)->Poke(0, 2, code);
    ASSERT_TRUE(flow_.MP_GetDeviceStatus());
    ASSERT_EQ(flow_.m_strBootMode.Str(), L"ROM&&SPI");

    flow_.MP_ResetToRomCode();
    BYTE flash[2] = {};
    Machine().FindMemory(0, sim::MemoryKind::spi)->Read(0, 2, flash);
    EXPECT_EQ(flash[0], 0x00);
    EXPECT_EQ(flash[1], 0x55);
    EXPECT_EQ(StateValue(0, "resets"), 1);
    EXPECT_EQ(flow_.m_uDevIndex & 0x20, 0u);
}

TEST_F(FlowChipFixture, ModeNineMarksTheRomBootOfAnOtpChip) {
    struct Case {
        int modeByte;
        int memType;
        bool markRefused;  // the write at 0xFFC6 stalls
        int mark;          // XDATA 0xFFC6 afterwards
        BOOL result;       // and the reset is made
    };
    // Without its mark the chip would not come back in the ROM code: no reset then. A chip that
    // needs no mark never writes it.
    const Case cases[] = {{0, MEM_OTP, false, 0x2A, 1}, {16, MEM_OTP, false, 0x2A, 1},
                          {8, MEM_OTP, false, 0, 1},    {0, MEM_SPI, false, 0, 1},
                          {0, MEM_OTP, true, 0, 0},     {16, MEM_OTP, true, 0, 0},
                          {0, MEM_SPI, true, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.modeByte) + "/" + std::to_string(c.memType) +
                     (c.markRefused ? "/refused" : ""));
        StartChip("10B0", {{"C2A8", c.modeByte}});
        ASSERT_TRUE(flow_.MP_GetDeviceStatus());
        g_nMemType = c.memType;
        if (c.markRefused) AddFault(0, R"({"kind": "stall", "op": "WriteMem", "from": "0xFFC6"})");
        EXPECT_EQ(flow_.MP_ResetAndReopen(9, 0), c.result);
        EXPECT_EQ(Machine().State(0).Register(0xFFC6, 0), c.mark);
        EXPECT_EQ(StateValue(0, "resets"), c.result ? 1 : 0);
        if (c.result) EXPECT_EQ(StateValue(0, "last_reset"), 0x90000);
    }
}

TEST_F(FlowChipFixture, UnknownResetModeTouchesNothing) {
    StartChip("10B0", {{"C2A8", 8}});
    const size_t transfers = TransferCount();
    EXPECT_FALSE(flow_.MP_ResetDevice(8, 0));
    EXPECT_FALSE(flow_.MP_ResetAndReopen(3, 0));
    EXPECT_EQ(TransferCount(), transfers);
    EXPECT_EQ(StateValue(0, "resets"), 0);
}

TEST_F(FlowChipFixture, OpenDeviceByIndex) {
    Start({devlibtest::Chip(1, "FIRST"), devlibtest::Chip(2, "SECOND")});
    ASSERT_TRUE(flow_.MP_OpenDevice(1));
    ASSERT_TRUE(flow_.MP_GetDeviceListText());
    EXPECT_EQ(flow_.m_strSerialNumber.Str(), L"SECOND");

    ASSERT_TRUE(flow_.MP_OpenDevice(0));
    ASSERT_TRUE(flow_.MP_GetDeviceListText());
    EXPECT_EQ(flow_.m_strSerialNumber.Str(), L"FIRST");

    EXPECT_FALSE(flow_.MP_OpenDevice(5));
    EXPECT_EQ(flow_.m_hDevice, 0u);
    EXPECT_EQ(DevLib_GetDevInst(), 0u) << "the device held before is closed";
}

TEST_F(FlowChipFixture, RetryGivesUpAfterEightTriesAndStopsAtAStopRequest) {
    StartChip("10B0", {{"C2A8", 8}});
    BYTE buffer[16] = {};
    // A fault that never fires counts the reads of one good try.
    AddFault(0, R"({"kind": "stall", "op": "SPI_SF_Read", "nth": 100000})");
    ASSERT_TRUE(flow_.MP_SPIFlashReadRetry(0, sizeof buffer, buffer));
    const uint32_t perTry = Machine().Device(0).faults[0].seen;
    ASSERT_GT(perTry, 0u);

    Machine().ClearFaults(0);
    AddFault(0, R"({"kind": "stall", "op": "SPI_SF_Read"})");
    EXPECT_FALSE(flow_.MP_SPIFlashReadRetry(0, sizeof buffer, buffer));
    EXPECT_EQ(Machine().Device(0).faults[0].seen, 8 * perTry);

    Machine().ClearFaults(0);
    AddFault(0, R"({"kind": "stall", "op": "SPI_SF_Read"})");
    RequestStop();
    EXPECT_FALSE(flow_.MP_SPIFlashReadRetry(0, sizeof buffer, buffer));
    EXPECT_EQ(Machine().Device(0).faults[0].seen, 0u);
}

TEST_F(FlowChipFixture, StopRequestEndsOpenResetAndEveryWrapperBeforeTheDevice) {
    StartChip("10B0", {{"C2A8", 8}});
    RequestStop();
    const size_t transfers = TransferCount();
    const DWORD handle = flow_.m_hDevice;
    BYTE buffer[4] = {};
    EXPECT_FALSE(flow_.MP_OpenDevice(0));
    EXPECT_EQ(flow_.m_hDevice, handle);
    EXPECT_FALSE(flow_.MP_ResetAndReopen(7, 0));
    EXPECT_FALSE(flow_.MP_SPIFlashWriteRetry(0, 4, buffer));
    EXPECT_FALSE(flow_.MP_EEPROM16ReadRetry(0, 4, buffer));
    EXPECT_FALSE(flow_.MP_EEPROM8WriteRetry(0, 4, buffer));
    EXPECT_FALSE(flow_.MP_NORFlashWriteRetry(0, 4, buffer));
    EXPECT_FALSE(flow_.MP_EraseEEPROM16(0, 4));
    EXPECT_EQ(TransferCount(), transfers);
    EXPECT_EQ(StateValue(0, "resets"), 0);
}

// The waits of a reset, on the machine clock: the settle wait after the reset (5 s unless the
// settings say otherwise), the 15 s the search may take after it, the 200 ms pause of the search
// while the device is not listed, and the 200 ms each open of the chip waits for it to be ready.
// A chip back inside the limit is found however slow the host is. Whether one back just after the
// limit is found depends on when the host makes the search's last pass; either way the search
// waits no longer for it. A failed reset then reopens the first device.
TEST_F(FlowChipFixture, ResetWaitsForTheChipWithinItsBounds) {
    enum Found { no, yes, either };
    struct Case {
        const char* name;
        nlohmann::json absence;  // reset_absent_ms, or null for a chip that never returns
        Found found;
        ULONGLONG atLeastMs;     // the time the reset takes, the host's own time included
        ULONGLONG waitsBelowMs;  // the time it waits
    } cases[] = {
        // Back at once: the settle wait and the open of the chip.
        {"back at once", 0, yes, 5000 + 200, 5000 + 200 + 2},
        // Back 100 ms after the settle: found at the first pause's end, then opened.
        {"back during the first pause", 5100, yes, 5000 + 200 + 200, 5000 + 200 + 200 + 2},
        {"back just inside the limit", 19700, yes, 19700 + 200, 20000 + 200 + 2},
        // Found by the last pass, or not found and opened as the first device.
        {"back just outside the limit", 20001, either, 20000, 20000 + 200 + 200 + 2},
        {"never back", nullptr, no, 20000, 20000 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json extra = nlohmann::json::object();
        if (!c.absence.is_null()) extra["reset_absent_ms"] = c.absence;
        StartChip("10B0", {{"C2A8", 8}}, extra);
        if (c.absence.is_null()) {
            AddFault(0, R"({"kind": "never_returns", "op": "ResetToRom"})");
        }
        const testutil::MachineSpan span;
        const BOOL found = flow_.ResetMode9AndWait();
        const ULONGLONG elapsed = span.ElapsedMs(), waited = span.WaitedMs();
        if (c.found != either) {
            EXPECT_EQ(found, c.found == yes);
        }
        EXPECT_GE(elapsed, c.atLeastMs);
        if (found) {
            EXPECT_GE(elapsed, c.absence.get<ULONGLONG>()) << "found before it was back";
        }
        EXPECT_LT(waited, c.waitsBelowMs);
        EXPECT_EQ(StateValue(0, "resets"), 1);
    }
}

// The B013/B014 chips take 2 s more to come back, told by the chip id read before the reset: a
// read lost on some tries still finds them, and a chip whose id never answers is given the
// longer wait as well. Other chips are searched for right after the settle wait.
TEST_F(FlowChipFixture, ASlowChipGetsItsLongerWaitWhateverItsIdReadMeets) {
    const struct {
        const char* name;
        const char* chipId;
        const char* fault;  // on the chip-id reads, or null
        bool longer;
    } cases[] = {
        {"b013", "13B0", nullptr, true},
        {"b014, first read lost", "14B0", R"("nth": 1, "count": 1)", true},
        {"b013, read on the last try", "13B0", R"("nth": 1, "count": 7)", true},
        {"id never read", "10B0", R"("nth": 1, "count": 0)", true},
        {"b010", "10B0", nullptr, false},
        {"b010, first read lost", "10B0", R"("nth": 1, "count": 1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartChip(c.chipId, {{"C2A8", 8}}, {{"reset_absent_ms", 0}});
        if (c.fault) {
            AddFault(0, (std::string(R"({"kind": "stall", "op": "ReadMem", "from": "0xFE21", )"
                                     R"("to": "0xFE22", )") +
                         c.fault + "}")
                            .c_str());
        }
        const testutil::MachineSpan span;
        EXPECT_TRUE(flow_.ResetMode9AndWait());
        // The settle wait is 5 s; the longer wait adds 2 s.
        if (c.longer) {
            EXPECT_GE(span.ElapsedMs(), 7000u);
        } else {
            EXPECT_LT(span.WaitedMs(), 7000u);
        }
        EXPECT_EQ(StateValue(0, "resets"), 1);
    }
}

// With the program's own settings, which name no "Wait Time", a reset lets the chip settle 5 s
// before it is looked for: 5 s more than a reset without a settle wait takes for a chip that is
// back at once.
TEST_F(FlowChipFixture, TheBuiltInSettingsLetAResetChipSettleFiveSeconds) {
    struct Settings {
        Settings() { CConfigIni().LoadConfig(); }
        ~Settings() {
            delete g_SettingsIni;
            g_SettingsIni = nullptr;
        }
    } settings;
    ASSERT_NE(g_SettingsIni, nullptr);
    ASSERT_EQ(g_SettingsIni->GetValue(kSettingsSection, "Wait Time", "none"), "none");
    const auto waits = [&] {
        StartChip("10B0", {{"C2A8", 8}}, {{"reset_absent_ms", 0}});
        const testutil::MachineSpan span;
        EXPECT_TRUE(flow_.ResetMode9AndWait());
        return span.WaitedMs();
    };
    const ULONGLONG builtIn = waits();
    ASSERT_TRUE(g_SettingsIni->SetValue(kSettingsSection, "Wait Time", "0", true));
    const ULONGLONG none = waits();
    EXPECT_GE(builtIn, none + 5000 - 2);
    EXPECT_LE(builtIn, none + 5000 + 2);
}

TEST_F(FlowChipFixture, WithoutAHandleEveryCallFails) {
    CMpFlow4 flow;
    BYTE buffer[4] = {};
    EXPECT_FALSE(flow.ReadMem(0xFE21, 2, buffer));
    EXPECT_FALSE(flow.MP_SPIFlashWrite(0, 4, buffer));
    EXPECT_FALSE(flow.MP_SPIFlashReadRetry(0, 4, buffer));
    EXPECT_FALSE(flow.ResetMode9AndWait());
    // No id is read without a device: the caller learns it, the bytes stay 0.
    EXPECT_FALSE(flow.MP_ReadChipId());
    EXPECT_EQ(flow.m_ChipId[0], 0);
    EXPECT_EQ(flow.m_ChipId[1], 0);
}

}  // namespace
