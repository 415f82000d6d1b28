// The NOR flash leaf against the chip model: the download's steps per step mask and fault, as the
// posted status ids and progress, the verdict, the flash content, the tag and the resets; and the
// slots that answer without touching the device.
#include <gtest/gtest.h>

#include "programmers/NORFlashInfo.h"
#include "programmers/eeprom_nor_fixture.h"

namespace {

using namespace eepromtest;  // the fixture and the posts it records

constexpr DWORD kNorSize = 0x10000;
constexpr DWORD kImageSize = 0x2800;  // pieces of 4096, 4096 and 2048

// Each constant is the run of posts one download step is expected to record, a status id followed
// by its progress percentages; a row's expected posts are these runs joined in order.
const std::vector<Posted> kOpen = {Status(41718)};
const std::vector<Posted> kErase = {Progress(30)};
const std::vector<Posted> kCheck = StatusThen(41720, {38, 46, 50});
const std::vector<Posted> kWrite = StatusThen(41721, {58, 66, 70});
const std::vector<Posted> kVerify = StatusThen(41722, {78, 86, 90});
const std::vector<Posted> kTag = {Status(41723)};
const std::vector<Posted> kReset = {Status(41724)};
const std::vector<Posted> kPassed = {Progress(100), Pass(41755)};

class NorLeafTest : public eepromtest::LeafFixture {
protected:
    // Opens the leaf on a chip with a 64 KiB NOR memory; the leaf must be a CNORFlashInfo_USB, or
    // the test stops at the assert.
    void StartNor() {
        StartChip(MEM_NOR, Memories({{"nor", kNorSize}}));
        nor_ = dynamic_cast<CNORFlashInfo_USB*>(leaf_);
        ASSERT_NE(nor_, nullptr);
    }
    // The download reads back through the serial-flash read; the chip model must answer it from
    // its NOR flash.
    std::vector<BYTE> Nor(DWORD address, DWORD length) {
        return Bytes(sim::MemoryKind::nor, address, length);
    }
    CNORFlashInfo_USB* nor_ = nullptr;
};

// One download scenario: the step mask and injected faults in, and the posts, last status, flash
// content, tag and reset count expected out.
struct NorCase {
    const char* what;
    DWORD mask;
    const char* fault;
    int stuckCell;  // a NOR cell whose bit 0 never clears, -1 none
    DWORD noTag;
    std::vector<std::vector<Posted>> posts;
    int lastStatus;
    DWORD imageBytes;  // how much of the image the flash holds from 0 on
    BYTE rest;         // what follows it (0x00: the flash was never erased)
    bool tagged;       // 55 AA at the tag address
    int64_t resets;
};

class NorDownloadTest : public NorLeafTest, public ::testing::WithParamInterface<NorCase> {};

// Every row runs the same path: clear the NOR, inject faults, set the mask and tag flag, download
// a 10240-byte pattern, then compare the posts, verdict, flash and resets.
TEST_P(NorDownloadTest, RunsItsStepsAndReportsOneVerdict) {
    const NorCase& c = GetParam();
    StartNor();
    // Clearing to 0x00 first means the bytes after the image read 0xFF only if the erase step ran.
    ASSERT_EQ(Memory(sim::MemoryKind::nor).Fill(0x00), sim::MemoryResult::ok);
    if (c.fault) AddFault(0, c.fault);
    if (c.stuckCell >= 0) {
        // The cell index is written as a decimal string, so 0x1801 becomes "6145"; mask 1 keeps
        // that byte's bit 0 set.
        std::string fault = R"({"kind": "stuck_bits", "memory": "nor", "from": ")" +
                            std::to_string(c.stuckCell) + R"(", "mask": 1})";
        AddFault(0, fault.c_str());
    }
    g_uUpdateStepMask = c.mask;
    nor_->m_uNoTag = c.noTag;
    const std::vector<BYTE> image = Pattern(kImageSize);
    SetFileImage(image);

    // A row that expects last status 0 expects Download to return 1; any other status expects 0.
    EXPECT_EQ(leaf_->Download(), c.lastStatus == 0 ? 1 : 0);
    EXPECT_EQ(Posts(), Join(c.posts));
    EXPECT_EQ(g_LastStatus.load(), c.lastStatus);
    // A stuck cell makes one byte differ from the image, so content is compared only when no cell
    // is stuck.
    if (c.stuckCell < 0) {
        EXPECT_EQ(Nor(0, c.imageBytes),
                  std::vector<BYTE>(image.begin(), image.begin() + c.imageBytes));
        EXPECT_EQ(Nor(c.imageBytes, 16), std::vector<BYTE>(16, c.rest));
    }
    // Without the tag, the two bytes at the tag address hold whatever follows the image, 0xFF
    // after an erase or 0x00 when no erase ran.
    EXPECT_EQ(Nor(0xEFFE, 2),
              c.tagged ? (std::vector<BYTE>{0x55, 0xAA}) : std::vector<BYTE>(2, c.rest));
    EXPECT_EQ(Resets(), c.resets);
    // Every row, failing ones included, expects the read buffer to have the image's size.
    ASSERT_EQ(leaf_->m_uReadBufferSize, kImageSize);
}

// A "from" address limits a stall to calls at or after it. With writes refused from 0x1000, only
// the first 4096-byte piece lands, so that row shows progress 58 and imageBytes 0x1000. With reads
// refused from 0x2000, the third piece fails after progress 38 and 46.
const char* const kEraseRefused = R"({"kind": "stall", "op": "EraseFlash"})";
const char* const kWriteRefused = R"({"kind": "stall", "op": "WriteFlash", "from": "0x1000"})";
const char* const kReadRefused = R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0x2000"})";
const char* const kTagRefused = R"({"kind": "stall", "op": "NorFlash_WriteTag"})";
const char* const kResetLost = R"({"kind": "never_returns", "op": "ResetToRom"})";

INSTANTIATE_TEST_SUITE_P(
    Rows, NorDownloadTest,
    ::testing::Values(
        NorCase{"mask_19", 19, nullptr, -1, 0,
                {kOpen, kErase, kCheck, kWrite, kVerify, kTag, kReset, kPassed}, 0, kImageSize,
                0xFF, true, 2},
        NorCase{"without_write", 3, nullptr, -1, 0, {kOpen, kErase, kCheck, kReset, kPassed},
                0, 0, 0xFF, false, 2},
        NorCase{"without_check_and_reset", 16, nullptr, -1, 0,
                {kOpen, kErase, kWrite, kVerify, kTag, kPassed}, 0, kImageSize, 0xFF, true, 1},
        NorCase{"no_tag_flag", 17, nullptr, -1, 1,
                {kOpen, kErase, kWrite, kVerify, kReset, kPassed}, 0, kImageSize, 0xFF, false, 2},
        NorCase{"erase_refused", 19, kEraseRefused, -1, 0,
                {kOpen, kErase, {Fail(41705)}}, 41705, 0, 0x00, false, 1},
        NorCase{"check_empty_unreadable", 19, kReadRefused, -1, 0,
                {kOpen, kErase, StatusThen(41720, {38, 46}), {Fail(41717)}}, 41717, 0, 0xFF, false,
                1},
        NorCase{"write_refused", 17, kWriteRefused, -1, 0,
                {kOpen, kErase, StatusThen(41721, {58}), {Fail(41706)}}, 41706, 0x1000, 0xFF, false,
                1},
        NorCase{"read_back_refused", 17, kReadRefused, -1, 0,
                {kOpen, kErase, kWrite, StatusThen(41722, {78, 86}), {Fail(41704)}}, 41704,
                kImageSize, 0xFF, false, 1},
        NorCase{"compare_differs", 19, nullptr, 0x1801, 0,
                {kOpen, kErase, kCheck, kWrite, kVerify, {Fail(41709)}}, 41709, 0, 0xFF, false, 1},
        NorCase{"tag_refused", 19, kTagRefused, -1, 0,
                {kOpen, kErase, kCheck, kWrite, kVerify, kTag, {Fail(41712)}}, 41712, kImageSize,
                0xFF, false, 1},
        NorCase{"final_reset_lost", 19, kResetLost, -1, 0,
                {kOpen, kErase, kCheck, kWrite, kVerify, kTag, kReset, {Fail(41512)}}, 41512,
                kImageSize, 0xFF, true, 2}),
    [](const auto& info) { return std::string(info.param.what); });

// An empty image fails with a single post and no resets, and no transfer of type 0x40 appears in
// the machine's log.
TEST_F(NorLeafTest, ADownloadWithoutAnImageFailsBeforeTheChipIsTouched) {
    StartNor();
    SetFileImage({});
    EXPECT_FALSE(leaf_->Download());
    EXPECT_EQ(Posts(), (std::vector<Posted>{Fail(41530)}));
    EXPECT_EQ(Resets(), 0);
    for (const auto& t : devlibtest::Transfers(Machine())) {
        EXPECT_NE(t.type, 0x40u) << "nothing sent to the chip";
    }
}

// These slots report success but put no transfer in the machine's log.
TEST_F(NorLeafTest, ReadEraseAndUpdateReportSuccessWithoutTouchingTheDevice) {
    StartNor();
    EXPECT_EQ(leaf_->Read(), 1);
    EXPECT_EQ(leaf_->Erase(), 1);
    EXPECT_EQ(leaf_->Update(), 1);
    EXPECT_EQ(nor_->Reserved_ReturnTRUE(7), 1);
    EXPECT_TRUE(devlibtest::Transfers(Machine()).empty());

    // The silent operations are not supported here.
    g_LastStatus = 0;
    EXPECT_FALSE(leaf_->Silence_WriteBin(CString(L"fw.bin")));
    EXPECT_EQ(g_LastStatus.load(), 41500);
    g_LastStatus = 0;
    EXPECT_FALSE(leaf_->Silence_Erase(1));
    EXPECT_EQ(g_LastStatus.load(), 41500);
    // Neither the slots that succeed nor the silent operations that fail record any post.
    EXPECT_TRUE(Posts().empty());
}

}  // namespace
