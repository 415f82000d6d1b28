// The serial flash steps against the chip model: where each chip code keeps the image, which blocks
// each erase plan clears, the write-protect pins per chip really protecting the flash, the sampled
// empty check, the verify that skips erased chunks, and the status ids and progress values posted.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/machine_span.h"
#include "common/chip_fixture.h"
#include "device/devlib_fixture.h"
#include "flow/DevFlow.h"
#include "flow/MpFlow2.h"
#include "sim/memory.h"
#include "support/ICTypeIni.h"
#include "support/Settings.h"
#include "worker/StatusReport.h"

namespace {

using devlibtest::Chip;
using devlibtest::With;
using testutil::Posted;
using testutil::StatusThen;

constexpr DWORD kFlashSize = 0x80000;

std::vector<BYTE> Pattern(DWORD size) {
    std::vector<BYTE> image(size);
    for (DWORD i = 0; i < size; ++i) image[i] = static_cast<BYTE>((i * 7 + (i >> 12)) & 0x7F);
    return image;
}

nlohmann::json ChipWithFlash(const std::string& chipId = "10B0") {
    return With(Chip(1, "KA3130000001", chipId), "memories",
                nlohmann::json::array({{{"kind", "spi"}, {"size", kFlashSize}}}));
}

// A chip with a 512 KB serial flash, the library on it, a chip-type ini with the chosen chip code,
// the device opened in a CMpFlow2 and a recording dialog as the live dialog.
class SpiStepsTest : public testutil::ChipFixture {
protected:
    void StartChip(BYTE chipCode, nlohmann::json device = ChipWithFlash()) {
        Start({device});
        delete g_pICTypeIni;
        g_pICTypeIni = new CICTypeIni();
        g_pICTypeIni->m_ChipCode = chipCode;
        flow_.m_hDevice = DevLib_OpenDevice(0);
        ASSERT_NE(flow_.m_hDevice, 0u);
        StartRecording();
    }
    void Stop() override {
        EndRecording();
        delete g_pICTypeIni;
        g_pICTypeIni = nullptr;
        delete g_SettingsIni;
        g_SettingsIni = nullptr;
        flow_.m_hDevice = 0;
        g_LastStatus = 0;
        testutil::ChipFixture::Stop();
    }

    // Bit n set when the 64 KB block n is wholly erased.
    unsigned ErasedBlocks() {
        unsigned mask = 0;
        for (DWORD block = 0; block < kFlashSize / 0x10000; ++block) {
            std::vector<BYTE> bytes = FlashBytes(block * 0x10000, 0x10000);
            if (std::all_of(bytes.begin(), bytes.end(), [](BYTE b) { return b == 0xFF; })) {
                mask |= 1u << block;
            }
        }
        return mask;
    }
    // Read through the device, as the steps read it.
    BYTE Register(DWORD address) {
        BYTE v = 0xEE;
        EXPECT_TRUE(DevLib_ReadMem(flow_.m_hDevice, address, 1, &v, 0));
        return v;
    }
    BYTE StatusRegister() {
        BYTE sr = 0xEE;
        EXPECT_TRUE(DevLib_SPI_SF_ReadSr(flow_.m_hDevice, &sr, 0));
        return sr;
    }

    CMpFlow2 flow_;
};

// Where the write step puts the image, and that the verify and empty check read it there.
TEST_F(SpiStepsTest, EachChipCodePlacesTheImageWhereWriteVerifyAndEmptyCheckFindIt) {
    struct Case {
        BYTE chipCode;
        DWORD size;
        DWORD base;
    };
    const Case cases[] = {
        {0x00, 0x5000, 0},
        {0x1E, 0x3000, 0},
        {0x17, 0x5000, 0x10000},
        {0x1A, 0x28000, 0x28000},  // behind an area of its own size
        {0x1A, 0x1800, 0x1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip code " << int(c.chipCode));
        StartChip(c.chipCode);
        std::vector<BYTE> image = Pattern(c.size);
        EXPECT_TRUE(flow_.MP_WriteSPIFlash(image.data(), c.size, 0));
        EXPECT_EQ(FlashBytes(c.base, c.size), image);
        EXPECT_EQ(FlashBytes(c.base + c.size, kFlashSize - c.base - c.size),
                  std::vector<BYTE>(kFlashSize - c.base - c.size, 0xFF));
        if (c.base) {
            EXPECT_EQ(FlashBytes(0, c.base), std::vector<BYTE>(c.base, 0xFF));
        }

        std::vector<BYTE> buffer = image;
        EXPECT_TRUE(flow_.MP_VerifySPIFlash(buffer.data(), c.size));
        EXPECT_EQ(buffer, image);
        std::vector<BYTE> empty(c.size, 0x55);
        EXPECT_FALSE(flow_.MP_CheckSPIFlashEmpty(empty.data(), c.size));
        EXPECT_EQ(empty[0], image[0]);
    }
}

TEST_F(SpiStepsTest, ProgressOfEachStepCountsItsChunksIntoItsShare) {
    StartChip(0);
    std::vector<BYTE> image = Pattern(0x10000);
    EXPECT_TRUE(flow_.MP_WriteSPIFlash(image.data(), 0x10000, 0));
    std::vector<BYTE> buffer(0x2800);
    EXPECT_TRUE(flow_.MP_ReadSPIFlash(buffer.data(), 0x2800));  // 4096, 4096, 2048
    buffer.assign(image.begin(), image.begin() + 0x2800);
    EXPECT_TRUE(flow_.MP_VerifySPIFlash(buffer.data(), 0x2800));
    std::vector<BYTE> empty(0x2800);
    EXPECT_FALSE(flow_.MP_CheckSPIFlashEmpty(empty.data(), 0x2800));
    EXPECT_TRUE(flow_.MP_EraseSPIFlash(0, 0x2800));

    std::vector<Posted> expected = StatusThen(
        IDS_STEP_DOWNLOAD, {36, 38, 40, 42, 44, 46, 48, 50, 51, 53, 55, 57, 59, 61, 63, 65});
    for (auto step : {StatusThen(IDS_STEP_READ, {42, 74, 90}),
                      StatusThen(IDS_STEP_VERIFY, {77, 89, 95}),
                      StatusThen(IDS_STEP_CHECK_EMPTY, {17, 29, 35}),
                      StatusThen(IDS_STEP_ERASING, {5})}) {
        expected.insert(expected.end(), step.begin(), step.end());
    }
    EXPECT_EQ(Posts(), expected);
    EXPECT_EQ(g_LastStatus.load(), 5);
}

TEST_F(SpiStepsTest, EachEraseplanClearsItsBlocks) {
    struct Case {
        const char* what;
        BYTE chipCode;
        BYTE plain;
        DWORD size;
        int bootRegister;  // XDATA 0x0409, -1 unset
        const char* fault;  // on the device, or null
        BOOL result;
        unsigned erasedBlocks;
        size_t blockErases;  // 40/35 requests
        size_t chipErases;   // 40/32 requests
    };
    const Case cases[] = {
        {"chip erase", 0x00, 0, 0x8000, -1, nullptr, 1, 0xFF, 0, 1},
        {"image at 64 KB: its block", 0x17, 0, 0x8000, -1, nullptr, 1, 0x02, 1, 0},
        {"plain erase of any code", 0x17, 1, 0x8000, -1, nullptr, 1, 0xFF, 0, 1},
        {"image of whole blocks behind its copy", 0x1A, 0, 0x30000, -1, nullptr, 1, 0x38, 3, 0},
        {"plain erase behind a copy", 0x1A, 1, 0x8000, -1, nullptr, 1, 0xFF, 0, 1},
        {"boot block when 0x0409 bit 7", 0x1E, 0, 0x8000, 0x80, nullptr, 1, 0x01, 1, 0},
        {"chip erase when 0x0409 bit 7 clear", 0x1E, 0, 0x8000, 0x7F, nullptr, 1, 0xFF, 0, 1},
        {"plain erase ignores 0x0409", 0x1E, 1, 0x8000, 0x80, nullptr, 1, 0xFF, 0, 1},
        // A try that cannot read 0x0409 erases nothing; the next try reads it again.
        {"0x0409 never read: nothing erased", 0x1E, 0, 0x8000, 0x80,
         R"({"kind": "stall", "op": "ReadMem", "from": "0x0409"})", 0, 0x00, 0, 0},
        {"0x0409 read on the second try", 0x1E, 0, 0x8000, 0x80,
         R"({"kind": "stall", "op": "ReadMem", "from": "0x0409", "nth": 1})", 1, 0x01, 1, 0},
        {"third try succeeds", 0x00, 0, 0x8000, -1,
         R"({"kind": "stall", "op": "SPI_SF_EraseChip", "nth": 1, "count": 2})", 1, 0xFF, 0, 3},
        {"three failed tries", 0x00, 0, 0x8000, -1,
         R"({"kind": "stall", "op": "SPI_SF_EraseChip"})", 0, 0x00, 0, 3},
        {"first failing block ends a try", 0x1A, 0, 0x30000, -1,
         R"({"kind": "stall", "op": "SPI_SF_EraseBlock", "from": "0x30000"})", 0, 0x00, 3, 0},
        {"block still busy at its last poll", 0x1A, 0, 0x10000, -1,
         R"({"kind": "busy_stays_set", "op": "C0/36"})", 0, 0x02, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json device = ChipWithFlash();
        if (c.bootRegister >= 0) device["registers"] = {{"0409", c.bootRegister}};
        StartChip(c.chipCode, device);
        ASSERT_EQ(Flash().Fill(0x00), sim::MemoryResult::ok);
        if (c.fault) AddFault(0, c.fault);
        Machine().Log().Clear();
        EXPECT_EQ(flow_.MP_EraseSPIFlash(c.plain, c.size), c.result);
        EXPECT_EQ(ErasedBlocks(), c.erasedBlocks);
        EXPECT_EQ(CountRequests(0x40, 0x35), c.blockErases);
        EXPECT_EQ(CountRequests(0x40, 0x32), c.chipErases);
        EXPECT_EQ(Posts(), StatusThen(IDS_STEP_ERASING, {5}));
    }
}

struct BehindCopyCase {
    DWORD size;
    size_t sectors, blocks;  // erase requests; none: no plan, the chip is not touched
};

// Chip code 0x1A keeps an image of n bytes at [n, 2n): the erase clears exactly that stretch,
// with sectors up to and after the 64 KB blocks, for every size the requests can address.
TEST_F(SpiStepsTest, TheEraseBehindACopyClearsExactlyTheImagesStretch) {
    const BehindCopyCase cases[] = {
        {0x1000, 1, 0},   {0x8000, 8, 0},   {0xF000, 15, 0},   {0x10000, 0, 1},
        {0x18000, 8, 1},  {0x28000, 8, 2},  {0x2A000, 10, 2},  {0x30000, 0, 3},
        {0x80000, 0, 8},  {0x7F000, 15, 7},
        // No plan: nothing to erase, a start inside a sector, an end past 1 MiB.
        {0, 0, 0},        {0x1800, 0, 0},   {0x10001, 0, 0},   {0x81000, 0, 0},
    };
    constexpr DWORD kBigFlash = 0x200000;
    for (const BehindCopyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "size 0x" << std::hex << c.size);
        StartChip(0x1A, With(Chip(1, "KA3130000001", "10B0"), "memories",
                             nlohmann::json::array({{{"kind", "spi"}, {"size", kBigFlash}}})));
        ASSERT_EQ(Flash().Fill(0x00), sim::MemoryResult::ok);
        Machine().Log().Clear();
        const bool planned = c.sectors + c.blocks > 0;
        EXPECT_EQ(flow_.MP_EraseSPIFlash(0, c.size), planned ? TRUE : FALSE);
        EXPECT_EQ(CountRequests(0x40, 0x33), c.sectors);
        EXPECT_EQ(CountRequests(0x40, 0x35), c.blocks);
        const std::vector<BYTE> flash = FlashBytes(0, kBigFlash);
        const DWORD start = planned ? c.size : 0, end = planned ? 2 * c.size : 0;
        for (DWORD a = 0; a < kBigFlash; ++a) {
            const BYTE wanted = a >= start && a < end ? 0xFF : 0x00;
            if (flash[a] != wanted) {
                ADD_FAILURE() << "flash byte 0x" << std::hex << a;
                break;
            }
        }
        EXPECT_EQ(Posts(), StatusThen(IDS_STEP_ERASING, {5}));
    }
}

// Chip code 0x17 keeps an image of n bytes at 64 KiB: the erase clears every 64 KB block the image
// touches, the one at 64 KiB also for the size 0 of the simulated-OTP update, and nothing in front
// of it or behind its last block; an image whose last block the requests cannot address is not
// erased at all.
TEST_F(SpiStepsTest, TheEraseOfAnImageAt64KiBClearsEveryBlockItTouches) {
    const struct {
        DWORD size;
        size_t blocks;  // from 64 KiB on; none: no plan, the chip is not touched
    } cases[] = {
        {0, 1},       {0x4000, 1},  {0x10000, 1}, {0x10001, 2},
        {0x20000, 2}, {0x28000, 3}, {0xF0000, 15},
        {0xF0001, 0}, {0x100000, 0},
    };
    constexpr DWORD kBigFlash = 0x200000;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size 0x" << std::hex << c.size);
        StartChip(0x17, With(Chip(1, "KA3130000001", "10E0"), "memories",
                             nlohmann::json::array({{{"kind", "spi"}, {"size", kBigFlash}}})));
        ASSERT_EQ(Flash().Fill(0x00), sim::MemoryResult::ok);
        Machine().Log().Clear();
        EXPECT_EQ(flow_.MP_EraseSPIFlash(0, c.size), c.blocks > 0 ? TRUE : FALSE);
        EXPECT_EQ(CountRequests(0x40, 0x35), c.blocks);
        EXPECT_EQ(CountRequests(0x40, 0x33) + CountRequests(0x40, 0x32), 0u);
        const std::vector<BYTE> flash = FlashBytes(0, kBigFlash);
        const DWORD end = 0x10000 * static_cast<DWORD>(c.blocks + 1);
        for (DWORD a = 0; a < kBigFlash; ++a) {
            const BYTE wanted = c.blocks > 0 && a >= 0x10000 && a < end ? 0xFF : 0x00;
            if (flash[a] != wanted) {
                ADD_FAILURE() << "flash byte 0x" << std::hex << a;
                break;
            }
        }
        EXPECT_EQ(Posts(), StatusThen(IDS_STEP_ERASING, {5}));
    }
}

// The pin pair per chip: with protection on, neither a program nor a status-register write gets
// through; with it off both do.
TEST_F(SpiStepsTest, WriteProtectPinsOfEachChipReallyProtectTheFlash) {
    struct Case {
        const char* chipId;  // b0 b1
        DWORD a, b;
        BYTE bit;
    };
    const Case cases[] = {
        {"2030", 0xFEA0, 0xFEA6, 0x01},  // older chip
        {"1170", 0xFEA0, 0xFEA6, 0x01},  // 0x7010 with b0 0x11 counts as older
        {"56FF", 0x0404, 0x0406, 0x01},
        {"5080", 0x0404, 0x0406, 0x01},
        {"1070", 0x0650, 0x0652, 0x01},
        {"10E0", 0x0505, 0x0507, 0x01},
        {"1010", 0x050C, 0x0512, 0x10},
        {"10B0", 0xFEC0, 0xFEC6, 0x01},
        {"10C0", 0xFEC0, 0xFEC6, 0x01},
        {"10D0", 0xFEC0, 0xFEC6, 0x01},
        {"10F0", 0xFEC0, 0xFEC6, 0x01},
    };
    const BYTE data[4] = {0x12, 0x34, 0x56, 0x78};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipId);
        StartChip(0, ChipWithFlash(c.chipId));

        ASSERT_TRUE(flow_.MP_EnableSPIFlashWP());
        EXPECT_EQ(Register(c.a) & c.bit, c.bit);
        EXPECT_EQ(Register(c.b) & c.bit, 0);
        EXPECT_EQ(StatusRegister(), 0x8C);
        EXPECT_TRUE(DevLib_SPI_SF_WriteSr(flow_.m_hDevice, 0x00, 0));
        EXPECT_EQ(StatusRegister(), 0x8C) << "the asserted pin keeps the status register";
        DevLib_SPI_SF_Write(flow_.m_hDevice, 0x100, 4, data, 0, nullptr, nullptr);
        EXPECT_EQ(FlashBytes(0x100, 4), std::vector<BYTE>(4, 0xFF));

        ASSERT_TRUE(flow_.MP_DisableSPIFlashWP());
        EXPECT_EQ(Register(c.a) & c.bit, c.bit);
        EXPECT_EQ(Register(c.b) & c.bit, c.bit);
        EXPECT_EQ(StatusRegister(), 0x00);
        EXPECT_TRUE(DevLib_SPI_SF_Write(flow_.m_hDevice, 0x100, 4, data, 0, nullptr, nullptr));
        EXPECT_EQ(FlashBytes(0x100, 4), std::vector<BYTE>(data, data + 4));
        EXPECT_TRUE(Posts().empty());
    }
}

TEST_F(SpiStepsTest, TheSecondPinPairOfThe1010VariantIsReleasedAndNeverProtected) {
    nlohmann::json device = ChipWithFlash("1010");
    device["registers"] = {{"050F", 0x20}, {"050A", 0x01}, {"0510", 0x02}};
    StartChip(0, device);

    ASSERT_TRUE(flow_.MP_DisableSPIFlashWP());
    EXPECT_EQ(Register(0x050A), 0x81);
    EXPECT_EQ(Register(0x0510), 0x82);
    EXPECT_EQ(Register(0x050C), 0x10);
    EXPECT_EQ(Register(0x0512), 0x10);
    EXPECT_EQ(Register(0x051B), 0x15);  // the probe's select is put back

    Machine().Log().Clear();
    EXPECT_TRUE(flow_.MP_EnableSPIFlashWP());
    EXPECT_EQ(CountRequests(0x40, 0x31), 0u) << "no status-register write";
    EXPECT_EQ(Register(0x0512), 0x10);
    EXPECT_EQ(StatusRegister(), 0x00);

    // Without the variant only the second pair is touched.
    device["registers"] = {{"050F", 0x40}};
    StartChip(0, device);
    ASSERT_TRUE(flow_.MP_DisableSPIFlashWP());
    EXPECT_EQ(Register(0x050A), 0x00);
    EXPECT_EQ(Register(0x0510), 0x00);
    ASSERT_TRUE(flow_.MP_EnableSPIFlashWP());
    EXPECT_EQ(Register(0x050C), 0x10);
    EXPECT_EQ(Register(0x0512), 0x00);
    EXPECT_EQ(StatusRegister(), 0x8C);
}

TEST_F(SpiStepsTest, WriteProtectFailsWhenTheFlashStaysBusyOrAPinCannotBeRead) {
    struct Case {
        const char* what;
        const char* fault;
    };
    const Case cases[] = {
        {"busy bit never clears", R"({"kind": "busy_stays_set", "op": "SPI_SF_ReadSr"})"},
        {"status register write refused", R"({"kind": "stall", "op": "SPI_SF_WriteSr"})"},
        {"pin register read refused", R"({"kind": "stall", "op": "ReadMem", "from": "0xFEC0"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartChip(0);
        AddFault(0, c.fault);
        EXPECT_FALSE(flow_.MP_DisableSPIFlashWP());
        EXPECT_FALSE(flow_.MP_EnableSPIFlashWP());
    }
}

TEST_F(SpiStepsTest, EmptyCheckSamplesTheFirstChunkOfEvery16KUnlessTheImageMoves) {
    struct Case {
        const char* what;
        BYTE chipCode;
        DWORD dirty;  // flash address of one programmed byte
        BOOL empty;
    };
    const Case cases[] = {
        {"blank", 0x00, 0xFFFFFFFF, 1},
        {"in a sampled chunk", 0x00, 0x4010, 0},
        {"outside the samples", 0x00, 0x1010, 1},
        {"last sample", 0x00, 0xC000, 0},
        {"behind the image", 0x00, 0x10000, 1},
        {"moved image is read whole", 0x17, 0x11010, 0},
        {"moved image ignores offset 0", 0x17, 0x0000, 1},
        {"behind its copy", 0x1A, 0x10000 + 0x2010, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartChip(c.chipCode);
        if (c.dirty != 0xFFFFFFFF) Poke(c.dirty, {0x00});
        std::vector<BYTE> buffer(0x10000, 0x00);
        EXPECT_EQ(flow_.MP_CheckSPIFlashEmpty(buffer.data(), 0x10000), c.empty);
        std::vector<Posted> posted = Posts();
        ASSERT_EQ(posted.size(), 17u);
        EXPECT_EQ(posted.front(), (Posted{WM_UI_STATUS, IDS_STEP_CHECK_EMPTY}));
        EXPECT_EQ(posted.back(), (Posted{WM_UI_PROGRESS, 35}));
    }
}

TEST_F(SpiStepsTest, VerifyLeavesErasedChunksOfTheImageUnread) {
    StartChip(0);
    std::vector<BYTE> image = Pattern(0x3000);
    std::fill(image.begin() + 0x1000, image.begin() + 0x2000, 0xFF);
    Poke(0, image);
    Poke(0x1800, {0x00, 0x00});  // garbage where the image is blank: not looked at
    Poke(0x2800, {0x00});        // a real difference in a written chunk comes back

    Machine().Log().Clear();
    std::vector<BYTE> buffer = image;
    EXPECT_TRUE(flow_.MP_VerifySPIFlash(buffer.data(), 0x3000));
    EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + 0x2000),
              std::vector<BYTE>(image.begin(), image.begin() + 0x2000));
    EXPECT_EQ(buffer[0x2800], 0x00);
    EXPECT_EQ(Posts(), StatusThen(IDS_STEP_VERIFY, {75, 85, 95}));

    // A chip code that moves the image reads every chunk, blank or not.
    StartChip(0x17);
    Poke(0x11800, {0x00});
    buffer.assign(0x3000, 0xFF);
    EXPECT_TRUE(flow_.MP_VerifySPIFlash(buffer.data(), 0x3000));
    EXPECT_EQ(buffer[0x1800], 0x00);
}

TEST_F(SpiStepsTest, ReadStartsAtZeroWhateverTheChipCode) {
    StartChip(0x1A);
    std::vector<BYTE> content = Pattern(0x1000);
    Poke(0, content);
    std::vector<BYTE> buffer(0x1000);
    EXPECT_TRUE(flow_.MP_ReadSPIFlash(buffer.data(), 0x1000));
    EXPECT_EQ(buffer, content);
    EXPECT_EQ(Posts(), StatusThen(IDS_STEP_READ, {90}));
}

// Zero sizes, a stop request and a chunk that cannot be moved: the step fails after its status
// and leaves the flash as far as it got.
TEST_F(SpiStepsTest, StepsFailOnZeroSizeStopAndAFailedChunk) {
    enum Step { Write, CheckEmpty, Verify, Read };
    struct Case {
        const char* what;
        Step step;
        DWORD size;
        bool stop;
        const char* fault;
        std::vector<DWORD> progress;
    };
    const Case cases[] = {
        {"write of nothing", Write, 0, false, nullptr, {}},
        {"check of nothing", CheckEmpty, 0, false, nullptr, {}},
        {"verify of nothing", Verify, 0, false, nullptr, {}},
        {"read of nothing", Read, 0, false, nullptr, {}},
        {"stopped write", Write, 0x2000, true, nullptr, {}},
        {"stopped check", CheckEmpty, 0x2000, true, nullptr, {}},
        {"stopped verify", Verify, 0x2000, true, nullptr, {}},
        {"stopped read", Read, 0x2000, true, nullptr, {}},
        {"second chunk never written", Write, 0x3000, false,
         R"({"kind": "stall", "op": "SPI_SF_Write", "from": "0x1000", "to": "0x1FFF"})", {45}},
        {"sampled chunk never read", CheckEmpty, 0x8000, false,
         R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0x4000", "to": "0x4FFF"})",
         {8, 12, 16, 20}},
        {"verify chunk never read", Verify, 0x2000, false,
         R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0x1000"})", {80}},
        {"read chunk never read", Read, 0x2000, false,
         R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0x1000"})", {50}},
    };
    const DWORD ids[] = {IDS_STEP_DOWNLOAD, IDS_STEP_CHECK_EMPTY, IDS_STEP_VERIFY, IDS_STEP_READ};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartChip(0);
        if (c.fault) AddFault(0, c.fault);
        if (c.stop) ui_->dialog.WriteStopRequest(TRUE);
        std::vector<BYTE> buffer = Pattern(std::max<DWORD>(c.size, 1));
        BOOL result = 1;
        switch (c.step) {
        case Write: result = flow_.MP_WriteSPIFlash(buffer.data(), c.size, 0); break;
        case CheckEmpty: result = flow_.MP_CheckSPIFlashEmpty(buffer.data(), c.size); break;
        case Verify: result = flow_.MP_VerifySPIFlash(buffer.data(), c.size); break;
        case Read: result = flow_.MP_ReadSPIFlash(buffer.data(), c.size); break;
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(Posts(), StatusThen(ids[c.step], c.progress));
        if (c.step == Write) {
            std::vector<BYTE> image = Pattern(0x1000);
            EXPECT_EQ(FlashBytes(0, 0x1000),
                      c.fault ? image : std::vector<BYTE>(0x1000, 0xFF));
            EXPECT_EQ(FlashBytes(0x1000, 0x2000), std::vector<BYTE>(0x2000, 0xFF));
        }
    }
}

TEST_F(SpiStepsTest, AStoppedEraseStillPostsItsProgressAndErasesNothing) {
    StartChip(0);
    ASSERT_EQ(Flash().Fill(0x00), sim::MemoryResult::ok);
    ui_->dialog.WriteStopRequest(TRUE);
    EXPECT_FALSE(flow_.MP_EraseSPIFlash(1, 0x8000));
    EXPECT_EQ(ErasedBlocks(), 0u);
    EXPECT_EQ(Posts(), StatusThen(IDS_STEP_ERASING, {5}));
}

TEST_F(SpiStepsTest, EraseWaitsTheEraseCommandTimeSettingAfterItsTries) {
    struct Case {
        const char* settings;  // null: no settings loaded
        BOOL result;
        DWORD atLeastMs, belowMs;
    };
    const Case cases[] = {
        {nullptr, 1, 0, 1000},
        {"[Tarnwell Config]\nEraseCommandTime=3000\n", 1, 3000, 4000},
        {"[Tarnwell Config]\nEraseCommandTime=3000\n", 0, 3000 + 2 * 128, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no settings");
        StartChip(0x17);
        if (c.settings) {
            g_SettingsIni = new CIniFile;
            ASSERT_TRUE(g_SettingsIni->ParseText(CString(c.settings)));
        }
        if (!c.result) AddFault(0, R"({"kind": "stall", "op": "SPI_SF_EraseBlock"})");
        const testutil::MachineSpan span;
        EXPECT_EQ(flow_.MP_EraseSPIFlash(0, 0x8000), c.result);
        EXPECT_GE(span.ElapsedMs(), c.atLeastMs);
        EXPECT_LT(span.WaitedMs(), c.belowMs);
        EXPECT_EQ(Posts(), StatusThen(IDS_STEP_ERASING, {5}));
        delete g_SettingsIni;
        g_SettingsIni = nullptr;
    }
}

}  // namespace

namespace {

// The pins and the status-register bit are chosen by the chip id, and on the 0x1010 chip by the
// probe of its variant: when either is not known, neither change of the write protect drives a
// pin or writes the status register. An id that answers on its last try is known.
TEST_F(SpiStepsTest, WriteProtectDrivesNoPinWhenTheChipOrItsVariantIsUnknown) {
    const struct {
        const char* what;
        const char* chipId;
        const char* fault;
        BOOL result;
    } cases[] = {
        {"chip id never read", "10B0",
         R"({"kind": "stall", "op": "ReadMem", "from": "0xFE21", "to": "0xFE22"})", 0},
        {"chip id read on the last try", "10B0",
         R"({"kind": "stall", "op": "ReadMem", "from": "0xFE21", "to": "0xFE22", "nth": 1,
             "count": 7})",
         1},
        {"0x1010 chip id never read", "1010",
         R"({"kind": "stall", "op": "ReadMem", "from": "0xFE21", "to": "0xFE22"})", 0},
        {"variant select not written", "1010",
         R"({"kind": "stall", "op": "WriteMem", "from": "0x051B", "nth": 1, "count": 0})", 0},
        {"variant not read", "1010", R"({"kind": "stall", "op": "ReadMem", "from": "0x050F"})",
         0},
        {"variant select not put back", "1010",
         R"({"kind": "stall", "op": "WriteMem", "from": "0x051B", "nth": 2, "count": 0})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartChip(0, With(ChipWithFlash(c.chipId), "spi_sr", 0x8C));
        AddFault(0, c.fault);
        Machine().Log().Clear();
        EXPECT_EQ(flow_.MP_DisableSPIFlashWP(), c.result);
        EXPECT_EQ(StatusRegister(), c.result ? 0x00 : 0x8C);
        EXPECT_EQ(flow_.MP_EnableSPIFlashWP(), c.result);
        EXPECT_EQ(StatusRegister(), 0x8C);
        size_t pinWrites = 0;
        for (const auto& t : devlibtest::Transfers(Machine())) {
            if (t.type == 0x40 && t.request == 0x24 && t.index != 0x051B) ++pinWrites;
        }
        if (c.result) {
            EXPECT_GT(pinWrites, 0u);
        } else {
            EXPECT_EQ(pinWrites, 0u);
            EXPECT_EQ(CountRequests(0x40, 0x31), 0u) << "no status-register write";
        }
    }
}

}  // namespace
