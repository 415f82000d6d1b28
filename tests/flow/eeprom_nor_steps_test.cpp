// The EEPROM and NOR flash steps against the chip model: the EEPROM write-protect registers in both
// directions, data in 8-byte pieces reaching the EEPROM of its address width, the 64-byte empty
// check, the tags, the NOR erase tries, and the status ids and progress values posted.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/machine_span.h"
#include "common/chip_fixture.h"
#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"
#include "flow/MpFlow3.h"
#include "sim/memory.h"

namespace {

using testutil::Posted;
using testutil::StatusThen;

// Each byte is (i * 13 + seed) masked to 0x7F, so it never equals the blank value 0xFF and a
// written cell always differs from an untouched one; seed 1 gives 1, 14, 27, and so on.
std::vector<BYTE> Pattern(DWORD size, BYTE seed = 1) {
    std::vector<BYTE> out(size);
    for (DWORD i = 0; i < size; ++i) out[i] = static_cast<BYTE>((i * 13 + seed) & 0x7F);
    return out;
}

// An older chip with the given memories, the library on it, the device opened in a CMpFlow3 and a
// recording dialog as the live dialog.
class EepromNorStepsTest : public testutil::ChipFixture {
protected:
    // Builds one chip with these memories and XDATA registers and opens device 0 straight through
    // the library, without any flow open step. The log is cleared last, so later transfer checks
    // see only the step under test. A failed handle assert returns from StartChip only, not from
    // the calling test.
    void StartChip(const nlohmann::json& memories,
                   const nlohmann::json& registers = nlohmann::json::object()) {
        nlohmann::json device = devlibtest::Chip(1, "KA3130000001", "2030");
        device["memories"] = memories;
        device["registers"] = registers;
        Start({device});
        flow_.m_hDevice = DevLib_OpenDevice(0);
        ASSERT_NE(flow_.m_hDevice, 0u);
        flow_.m_uDevIndex = 0;
        StartRecording();
        Machine().Log().Clear();
    }
    // Drops the flow's handle and the global last status along with the recording, so a test that
    // calls StartChip in a loop does not carry either into its next case.
    void Stop() override {
        EndRecording();
        flow_.m_hDevice = 0;
        g_LastStatus = 0;
        testutil::ChipFixture::Stop();
    }

    // StartChip fills in its handle and device index directly; the steps under test read them from
    // here.
    CMpFlow3 flow_;
};

// Turns pairs into the chip's memory list, e.g. {{"eeprom8", 256}} becomes [{"kind": "eeprom8",
// "size": 256}].
nlohmann::json Memories(std::initializer_list<std::pair<const char*, DWORD>> list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& m : list) out.push_back({{"kind", m.first}, {"size", m.second}});
    return out;
}

// The two pins: bit 5 of 0xFEA0 and bit 1 of 0xFEA1 in both directions; 0xFEA6 and 0xFEA7 lose
// bits 5 and 1 when released and gain bit 0 when asserted. Other bits stay.
TEST_F(EepromNorStepsTest, WriteProtectStepsSwitchTheirRegisterBitsBothWays) {
    struct Case {
        const char* what;
        bool enable;
        // The expected values after the step, ea to ed, follow the same register order as a to d.
        int a, b, c, d;  // 0xFEA0, 0xFEA6, 0xFEA1, 0xFEA7 before
        int ea, eb, ec, ed;
    };
    // Release sets bit 5 of 0xFEA0 and bit 1 of 0xFEA1, so 0x00 becomes 0x20 and 0x02 while 0xFEA6
    // and 0xFEA7 stay 0x00. Assert clears those bits (0xFF to 0xDF and 0xFD) and sets bit 0 of
    // 0xFEA6 and 0xFEA7 (0xFE to 0xFF).
    const Case cases[] = {
        {"release from clear", false, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x02, 0x00},
        {"release from set", false, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDF, 0xFF, 0xFD},
        {"assert from clear", true, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01},
        {"assert from set", true, 0xFF, 0xFE, 0xFF, 0xFE, 0xDF, 0xFF, 0xFD, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartChip(Memories({{"eeprom16", 1024}}),
                  {{"FEA0", c.a}, {"FEA6", c.b}, {"FEA1", c.c}, {"FEA7", c.d}});
        EXPECT_TRUE(c.enable ? flow_.MP_EnableEEPROMWP() : flow_.MP_DisableEEPROMWP());
        EXPECT_EQ(Register(0xFEA0), c.ea);
        EXPECT_EQ(Register(0xFEA6), c.eb);
        EXPECT_EQ(Register(0xFEA1), c.ec);
        EXPECT_EQ(Register(0xFEA7), c.ed);
        // Four reads, then four writes, in register order.
        std::vector<std::pair<unsigned, unsigned>> accesses;
        // Request 0x25 is the register read and 0x24 the register write; the index carries the
        // register address.
        for (const auto& t : devlibtest::Transfers(Machine())) {
            if (t.request == 0x24 || t.request == 0x25) accesses.push_back({t.request, t.index});
        }
        const std::vector<std::pair<unsigned, unsigned>> expected = {
            {0x25, 0xFEA0}, {0x25, 0xFEA6}, {0x25, 0xFEA1}, {0x25, 0xFEA7},
            {0x24, 0xFEA0}, {0x24, 0xFEA6}, {0x24, 0xFEA1}, {0x24, 0xFEA7}};
        EXPECT_EQ(accesses, expected);
        // Neither write-protect step posts a status or a progress value.
        EXPECT_TRUE(Posts().empty());
    }
}

TEST_F(EepromNorStepsTest, WriteProtectStepsStopAtTheFirstRegisterThatFails) {
    struct Case {
        const char* what;
        const char* fault;
        int ea, ec;  // 0xFEA0 and 0xFEA1 after the release
    };
    // All four reads come before any write, so a refused read of 0xFEA7 leaves every register as
    // it was. With a refused write to 0xFEA1, 0xFEA0 already holds 0x20, and nothing after the
    // refusal is tried, so 0xFEA7 stays 0x00.
    const Case cases[] = {
        {"last read refused: nothing written",
         R"({"kind": "stall", "op": "ReadMem", "from": "0xFEA7"})", 0x00, 0x00},
        {"third write refused: the first pin changed only",
         R"({"kind": "stall", "op": "WriteMem", "from": "0xFEA1"})", 0x20, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartChip(Memories({{"eeprom16", 1024}}));
        AddFault(0, c.fault);
        EXPECT_FALSE(flow_.MP_DisableEEPROMWP());
        EXPECT_EQ(Register(0xFEA0), c.ea);
        EXPECT_EQ(Register(0xFEA1), c.ec);
        EXPECT_EQ(Register(0xFEA7), 0x00);
        // The fault stays in place across calls, so the opposite step fails as well.
        EXPECT_FALSE(flow_.MP_EnableEEPROMWP());
    }
}

// Each width reaches its own EEPROM: on a chip with both, the 16-bit steps never touch the 8-bit
// part and the reverse; an image past 256 bytes fits only the 16-bit addresses.
TEST_F(EepromNorStepsTest, EachAddressWidthWritesAndReadsItsOwnEeprom) {
    StartChip(Memories({{"eeprom8", 256}, {"eeprom16", 4096}}));
    const std::vector<BYTE> wide = Pattern(300, 3);
    const std::vector<BYTE> narrow = Pattern(100, 9);

    EXPECT_TRUE(flow_.MP_WriteEEPROM16(wide.data(), 300));
    EXPECT_EQ(Bytes(sim::MemoryKind::eeprom16, 0, 300), wide);
    // The 8-bit part stays all 0xFF after the 16-bit write.
    EXPECT_EQ(Bytes(sim::MemoryKind::eeprom8, 0, 256), std::vector<BYTE>(256, 0xFF));

    EXPECT_TRUE(flow_.MP_WriteEEPROM8(narrow.data(), 100));
    EXPECT_EQ(Bytes(sim::MemoryKind::eeprom8, 0, 100), narrow);
    EXPECT_EQ(Bytes(sim::MemoryKind::eeprom16, 0, 300), wide);

    std::vector<BYTE> buffer(300);
    EXPECT_TRUE(flow_.MP_ReadEEPROM16(buffer.data(), 300));
    EXPECT_EQ(buffer, wide);
    buffer.assign(300, 0);
    // The verify step reads back into the caller's buffer: the zeroed buffer comes back holding
    // the image.
    EXPECT_TRUE(flow_.MP_VerifyEEPROM16(buffer.data(), 300));
    EXPECT_EQ(buffer, wide);
    buffer.assign(100, 0);
    EXPECT_TRUE(flow_.MP_ReadEEPROM8(buffer.data(), 100));
    EXPECT_EQ(buffer, narrow);

    // 300 bytes do not fit 8-bit addresses: the piece that crosses 256 fails the step.
    EXPECT_FALSE(flow_.MP_WriteEEPROM8(wide.data(), 300));
    // Pieces of 8 bytes: the first 32 pieces cover addresses 0 to 255 and are stored. The 33rd
    // piece, at 256, fails, so the 8-bit part ends up holding the first 256 bytes of the image.
    EXPECT_EQ(Bytes(sim::MemoryKind::eeprom8, 0, 256),
              std::vector<BYTE>(wide.begin(), wide.begin() + 256));
}

// 20 bytes go as 8, 8 and 4; each step posts its status and its share of the bar per piece.
TEST_F(EepromNorStepsTest, EepromStepsMoveEightBytePiecesWithTheirProgress) {
    StartChip(Memories({{"eeprom8", 256}, {"eeprom16", 1024}}));
    const std::vector<BYTE> image = Pattern(20);
    std::vector<BYTE> buffer(20);
    EXPECT_TRUE(flow_.MP_WriteEEPROM16(image.data(), 20, 0xDEAD));
    EXPECT_TRUE(flow_.MP_VerifyEEPROM16(buffer.data(), 20));
    EXPECT_TRUE(flow_.MP_ReadEEPROM16(buffer.data(), 20));
    EXPECT_TRUE(flow_.MP_WriteEEPROM8(image.data(), 20));
    EXPECT_TRUE(flow_.MP_ReadEEPROM8(buffer.data(), 20));

    std::vector<unsigned> writes;
    for (const auto& t : devlibtest::Transfers(Machine())) {
        // Only the 16-bit write's pieces show up as vendor-out request 0x36. The 8-bit write's
        // pieces do not, which is why three lengths appear for two writes.
        if (t.type == 0x40 && t.request == 0x36) writes.push_back(t.length);
    }
    EXPECT_EQ(writes, (std::vector<unsigned>{8, 8, 4}));

    std::vector<Posted> expected;
    // One status is posted per step, then one progress value per piece. The values depend on the
    // step kind, not on the address width: both downloads give 58, 66, 70 and both reads give 42,
    // 74, 90.
    for (auto step : {StatusThen(IDS_STEP_DOWNLOAD, {58, 66, 70}),
                      StatusThen(IDS_STEP_VERIFY, {78, 86, 90}),
                      StatusThen(IDS_STEP_READ, {42, 74, 90}),
                      StatusThen(IDS_STEP_DOWNLOAD, {58, 66, 70}),
                      StatusThen(IDS_STEP_READ, {42, 74, 90})}) {
        expected.insert(expected.end(), step.begin(), step.end());
    }
    EXPECT_EQ(Posts(), expected);
}

TEST_F(EepromNorStepsTest, DataStepsFailOnZeroSizeStopAndAFailedPiece) {
    enum Step { Write16, Read16, Verify16, Write8, Read8, WriteNor };
    struct Case {
        const char* what;
        Step step;
        DWORD size;
        bool stop;
        const char* fault;
        // Progress values expected after the status: one per piece that succeeded before the
        // failure.
        std::vector<DWORD> progress;
    };
    // A zero size or a stop request fails after the status alone. With 24 bytes in pieces of 8, a
    // refusal at 16 leaves two progress values and a refusal at 8 leaves one. The NOR case uses
    // 4096-byte pages, so a refusal at 0x1000 leaves one. The values differ from the 20-byte run
    // (56, 63 against 58, 66), so they scale with the size.
    const Case cases[] = {
        {"16-bit write of nothing", Write16, 0, false, nullptr, {}},
        {"8-bit read of nothing", Read8, 0, false, nullptr, {}},
        {"NOR write of nothing", WriteNor, 0, false, nullptr, {}},
        {"stopped 16-bit verify", Verify16, 24, true, nullptr, {}},
        {"stopped 8-bit write", Write8, 24, true, nullptr, {}},
        {"stopped NOR write", WriteNor, 0x2000, true, nullptr, {}},
        // Eight tries of the third piece, all refused.
        {"16-bit piece never written", Write16, 24, false,
         R"({"kind": "stall", "op": "I2C_EEP16_Write", "from": "16", "to": "23"})", {56, 63}},
        {"16-bit piece never read", Read16, 24, false,
         R"({"kind": "stall", "op": "I2C_EEP16_Read", "from": "8"})", {36}},
        {"8-bit piece never read", Read8, 24, false,
         R"({"kind": "stall", "op": "I2C_EEP8_Read", "from": "8"})", {36}},
        {"NOR piece never written", WriteNor, 0x3000, false,
         R"({"kind": "stall", "op": "WriteFlash", "from": "0x1000", "to": "0x1FFF"})", {56}},
    };
    // Indexed by the Step value, so this list must stay in the enum's order.
    const DWORD ids[] = {IDS_STEP_DOWNLOAD, IDS_STEP_READ, IDS_STEP_VERIFY,
                         IDS_STEP_DOWNLOAD, IDS_STEP_READ, IDS_STEP_DOWNLOAD};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartChip(Memories({{"eeprom8", 256}, {"eeprom16", 1024}, {"nor", 0x10000}}));
        if (c.fault) AddFault(0, c.fault);
        // The stop is set on the recording dialog before the step runs, so the step sees it before
        // moving any piece.
        if (c.stop) ui_->dialog.WriteStopRequest(TRUE);
        // At least one byte, so data() points at real storage even for the zero-size cases.
        std::vector<BYTE> buffer = Pattern(std::max<DWORD>(c.size, 1));
        // Starts true so that a case whose step never ran fails the EXPECT_FALSE below.
        BOOL result = 1;
        switch (c.step) {
        case Write16: result = flow_.MP_WriteEEPROM16(buffer.data(), c.size); break;
        case Read16: result = flow_.MP_ReadEEPROM16(buffer.data(), c.size); break;
        case Verify16: result = flow_.MP_VerifyEEPROM16(buffer.data(), c.size); break;
        case Write8: result = flow_.MP_WriteEEPROM8(buffer.data(), c.size); break;
        case Read8: result = flow_.MP_ReadEEPROM8(buffer.data(), c.size); break;
        case WriteNor: result = flow_.MP_WriteNORFlash(buffer.data(), c.size); break;
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(Posts(), StatusThen(ids[c.step], c.progress));
        // A stopped step leaves the first 24 bytes of every memory blank, not just those of its
        // own kind.
        if (c.stop) {
            EXPECT_EQ(Bytes(sim::MemoryKind::eeprom8, 0, 24), std::vector<BYTE>(24, 0xFF));
            EXPECT_EQ(Bytes(sim::MemoryKind::eeprom16, 0, 24), std::vector<BYTE>(24, 0xFF));
            EXPECT_EQ(Bytes(sim::MemoryKind::nor, 0, 24), std::vector<BYTE>(24, 0xFF));
        }
    }
}

// Only the first 64 bytes count: a mark at 64 passes, one at 63 fails; the buffer gets what it
// holds of them and nothing past its size.
TEST_F(EepromNorStepsTest, EightBitEmptyCheckLooksAtTheFirst64BytesOnly) {
    struct Case {
        const char* what;
        int dirty;       // address of one programmed byte, -1 none
        DWORD size;      // the buffer's size
        BOOL empty;
    };
    // A 0 size still reads and judges all 64 bytes, and a mark at 40 with a 16-byte buffer still
    // fails the check even though the buffer never receives that byte.
    const Case cases[] = {
        {"blank", -1, 256, 1},
        {"mark behind the 64 bytes", 64, 256, 1},
        {"mark in the last piece", 63, 256, 0},
        {"mark at 0", 0, 256, 0},
        {"size 0 still reads the 64 bytes", 63, 0, 0},
        {"buffer of 16 bytes", 40, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartChip(Memories({{"eeprom8", 256}}));
        if (c.dirty >= 0) Poke(sim::MemoryKind::eeprom8, c.dirty, {0x00});
        // The 8 extra 0x5A bytes act as a guard, catching any byte written past the given size.
        std::vector<BYTE> buffer(c.size + 8, 0x5A);
        EXPECT_EQ(flow_.MP_CheckEEPROM8Empty(buffer.data(), c.size), c.empty);
        // The buffer receives min(size, 64) bytes: 64 for size 256, 16 for size 16, none for size
        // 0.
        const DWORD filled = std::min<DWORD>(c.size, 64);
        std::vector<BYTE> head = Bytes(sim::MemoryKind::eeprom8, 0, filled);
        EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + filled), head);
        EXPECT_EQ(buffer[filled], 0x5A) << "nothing written past what the buffer holds";
        // Eight progress values, one per 8-byte piece of the 64, whatever the buffer size.
        EXPECT_EQ(Posts(), StatusThen(IDS_STEP_CHECK_EMPTY, {32, 35, 37, 40, 42, 45, 47, 50}));
    }

    StartChip(Memories({{"eeprom8", 256}}));
    ui_->dialog.WriteStopRequest(TRUE);
    std::vector<BYTE> buffer(64);
    EXPECT_FALSE(flow_.MP_CheckEEPROM8Empty(buffer.data(), 64));
    // A stopped check fails after its status and posts no progress.
    EXPECT_EQ(Posts(), StatusThen(IDS_STEP_CHECK_EMPTY, {}));
}

TEST_F(EepromNorStepsTest, TagStepsPostWriteTagAndMarkTheirMemory) {
    StartChip(Memories({{"eeprom8", 256}, {"eeprom16", 1024}, {"nor", 0x10000}}));
    EXPECT_TRUE(flow_.MP_WriteEEPROM16Tag());
    // The 16-bit tag writes 0xA5 at address 1 only; addresses 0 and 2 stay blank, and the 8-bit
    // part's address 1 is untouched.
    EXPECT_EQ(Bytes(sim::MemoryKind::eeprom16, 0, 3), (std::vector<BYTE>{0xFF, 0xA5, 0xFF}));
    EXPECT_EQ(Bytes(sim::MemoryKind::eeprom8, 1, 1), std::vector<BYTE>{0xFF});
    EXPECT_TRUE(flow_.MP_WriteEEPROM8Tag());
    EXPECT_EQ(Bytes(sim::MemoryKind::eeprom8, 0, 3), (std::vector<BYTE>{0xFF, 0xA5, 0xFF}));
    EXPECT_TRUE(flow_.MP_WriteNORFlashTag());
    // The NOR tag is 0x55, 0xAA at 0xEFFE and 0xEFFF.
    EXPECT_EQ(Bytes(sim::MemoryKind::nor, 0xEFFE, 2), (std::vector<BYTE>{0x55, 0xAA}));

    // Without a device nothing is sent, and the steps fail after their status.
    flow_.m_hDevice = 0;
    Machine().Log().Clear();
    EXPECT_FALSE(flow_.MP_WriteEEPROM16Tag());
    EXPECT_FALSE(flow_.MP_WriteEEPROM8Tag());
    EXPECT_FALSE(flow_.MP_WriteNORFlashTag());
    EXPECT_TRUE(devlibtest::Transfers(Machine()).empty());
    // Three successful and three failed tag calls leave six write-tag statuses in all and no
    // progress value.
    EXPECT_EQ(Posts(), std::vector<Posted>(6, testutil::Status(IDS_STEP_WRITE_TAG)));
}

TEST_F(EepromNorStepsTest, NorEraseTriesThreeTimesAndAlwaysEndsAtThirty) {
    struct Case {
        const char* what;
        const char* fault;
        bool stop;
        BOOL result;
        // Vendor-out request 0x29 transfers, counted as erase tries.
        size_t calls;
        DWORD pausedMs;  // at least
        bool erased;
    };
    // Each refused try adds a pause of at least 128 ms before the next step: two refusals give 256
    // and three give 384. A stop request sends nothing.
    const Case cases[] = {
        {"first try", nullptr, false, 1, 1, 0, true},
        {"third try", R"({"kind": "stall", "op": "EraseFlash", "nth": 1, "count": 2})", false, 1,
         3, 256, true},
        {"three failed tries", R"({"kind": "stall", "op": "EraseFlash"})", false, 0, 3, 384,
         false},
        {"stopped before the first try", nullptr, true, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartChip(Memories({{"nor", 0x10000}}));
        // The cells start at 0x00, so an erase shows as 0xFF and no erase leaves 0x00.
        ASSERT_EQ(Memory(sim::MemoryKind::nor).Fill(0x00), sim::MemoryResult::ok);
        if (c.fault) AddFault(0, c.fault);
        if (c.stop) ui_->dialog.WriteStopRequest(TRUE);
        const testutil::MachineSpan span;
        EXPECT_EQ(flow_.MP_EraseNORFlash(), c.result);
        EXPECT_GE(span.ElapsedMs(), c.pausedMs);
        // The wait stays under one more 128 ms pause, so no pause is taken beyond the ones
        // counted.
        EXPECT_LT(span.WaitedMs(), c.pausedMs + 128);
        size_t calls = 0;
        for (const auto& t : devlibtest::Transfers(Machine())) {
            if (t.type == 0x40 && t.request == 0x29) ++calls;
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(Bytes(sim::MemoryKind::nor, 0x8000, 4),
                  std::vector<BYTE>(4, c.erased ? 0xFF : 0x00));
        // Success, failure or stop, the erase posts progress 30 alone and no status.
        EXPECT_EQ(Posts(), (std::vector<Posted>{testutil::Progress(30)}));
    }
}

TEST_F(EepromNorStepsTest, NorWritePutsTheImageAtZeroInPagesOf4096) {
    StartChip(Memories({{"nor", 0x10000}}));
    const std::vector<BYTE> image = Pattern(0x2800);
    // 0x2800 bytes are two full 4096-byte pages plus a 0x800 half page, three pieces in all, which
    // is why the progress matches the three-piece EEPROM download.
    EXPECT_TRUE(flow_.MP_WriteNORFlash(image.data(), 0x2800));
    EXPECT_EQ(Bytes(sim::MemoryKind::nor, 0, 0x2800), image);
    // The rest of the third page, 0x2800 to 0x2FFF, stays blank.
    EXPECT_EQ(Bytes(sim::MemoryKind::nor, 0x2800, 0x800), std::vector<BYTE>(0x800, 0xFF));
    EXPECT_EQ(Posts(), StatusThen(IDS_STEP_DOWNLOAD, {58, 66, 70}));
}

// The read-back and the empty check of the NOR download go through the serial-flash read.
TEST_F(EepromNorStepsTest, NorReadBackAndEmptyCheckUseTheSerialFlashRead) {
    StartChip(Memories({{"nor", 0x10000}}));
    const std::vector<BYTE> image = Pattern(0x2800);
    Poke(sim::MemoryKind::nor, 0, image);
    // 0x2FFF lies past the 0x2800 bytes checked, so this mark never affects the result.
    Poke(sim::MemoryKind::nor, 0x2FFF, {0x00});  // behind the size: not looked at

    std::vector<BYTE> buffer(0x2800, 0);
    EXPECT_TRUE(flow_.MP_VerifyNORFlash(buffer.data(), 0x2800));
    EXPECT_EQ(buffer, image);
    // Not empty, because the image still sits in the first 0x2800 bytes.
    EXPECT_FALSE(flow_.MP_CheckNORFlashEmpty(buffer.data(), 0x2800));
    ASSERT_TRUE(flow_.MP_EraseNORFlash());
    // Marked again after the erase, so the passing check below proves it looks only within the
    // size.
    Poke(sim::MemoryKind::nor, 0x2FFF, {0x00});
    EXPECT_TRUE(flow_.MP_CheckNORFlashEmpty(buffer.data(), 0x2800));
    // The empty check also hands back what it read, here all 0xFF.
    EXPECT_EQ(buffer, std::vector<BYTE>(0x2800, 0xFF));

    for (const auto& t : devlibtest::Transfers(Machine())) {
        // Every vendor-in transfer must be request 0x2E, for the verify and for both empty checks.
        if (t.type == 0xC0 && t.request != 0x2E) ADD_FAILURE() << "read " << t.request;
    }
    std::vector<Posted> expected;
    // The erase between the two checks adds its lone progress 30.
    for (auto step : {StatusThen(IDS_STEP_VERIFY, {78, 86, 90}),
                      StatusThen(IDS_STEP_CHECK_EMPTY, {38, 46, 50}),
                      std::vector<Posted>{testutil::Progress(30)},
                      StatusThen(IDS_STEP_CHECK_EMPTY, {38, 46, 50})}) {
        expected.insert(expected.end(), step.begin(), step.end());
    }
    EXPECT_EQ(Posts(), expected);
}

}  // namespace
