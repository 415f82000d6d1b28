// The OTP write engine against the simulated chip: where each new block goes (after every
// recorded stretch, live, pending, retired or dead, and every programmed cell; a voided entry
// names none) and which older blocks it retires, the status ids and progress it posts, the
// refusals before anything is programmed, and the failures after programming began, which leave
// a dead entry over the cells really programmed (none when nothing was).
#include <gtest/gtest.h>

#include "programmers/otp_chip_fixture.h"

namespace {

using otptest::Entry;
using otptest::EntryOf;
using otptest::Part;
using otptest::Posted;
using otptest::Record;

class OtpEngineTest : public otptest::OtpChipFixture {};

TEST_F(OtpEngineTest, FirstCodePartGoesToEntryZeroInTwoChunks) {
    StartOtpChip();
    const auto part = Part(0x1200, 3);
    ASSERT_TRUE(WritePart(true, part));

    EXPECT_EQ(Get(0, 0x1200), part);
    EXPECT_EQ(EntryBytes(0), EntryOf(0x0000, 0x1200, 0x55));
    EXPECT_EQ(EntryBytes(1), EntryOf(0, 0, 0));
    EXPECT_EQ(otp_.m_uExecECCNum, 8u);
    EXPECT_EQ(otp_.m_iSelBlock, 0);
    EXPECT_EQ(otp_.m_iPreSelBlock, 0);
    const std::vector<Posted> expected = {{WM_UI_STATUS, 41721},
                                          {WM_UI_PROGRESS, 81},
                                          {WM_UI_PROGRESS, 90},
                                          {WM_UI_STATUS, 41735}};
    EXPECT_EQ(Posts(), expected);
}

TEST_F(OtpEngineTest, EachBlockRetiresOnlyTheOlderBlocksOfItsKind) {
    StartOtpChip();
    struct Step {
        bool code;
        WORD length;
        std::vector<std::vector<BYTE>> entries;  // entries 0.. after the step
    } steps[] = {
        {true, 0x1200, {EntryOf(0x0000, 0x1200, 0x55)}},
        {false, 0x0200, {EntryOf(0x0000, 0x1200, 0x55), EntryOf(0x1200, 0x0200, 0xAA)}},
        {true, 0x0300,
         {EntryOf(0x0000, 0x1200, 0xFF), EntryOf(0x1200, 0x0200, 0xAA),
          EntryOf(0x1400, 0x0300, 0x55)}},
        {false, 0x0100,
         {EntryOf(0x0000, 0x1200, 0xFF), EntryOf(0x1200, 0x0200, 0xFF),
          EntryOf(0x1400, 0x0300, 0x55), EntryOf(0x1700, 0x0100, 0xAA)}},
    };
    BYTE seed = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.code ? "code " : "config ") << step.length);
        const auto part = Part(step.length, seed++);
        ASSERT_TRUE(WritePart(step.code, part));
        for (size_t i = 0; i < step.entries.size(); ++i) {
            EXPECT_EQ(EntryBytes(static_cast<int>(i)), step.entries[i]) << "entry " << i;
        }
        const auto last = EntryBytes(static_cast<int>(step.entries.size()) - 1);
        EXPECT_EQ(Get(OTPVDEntry::From(last.data()).Address(), step.length), part);
    }
    EXPECT_EQ(otp_.MP_OTPGetVDLengthByFlag(TRUE), 0x300u);
    EXPECT_EQ(otp_.MP_OTPGetVDLengthByFlag(FALSE), 0x100u);
}

TEST_F(OtpEngineTest, RecordsOfRetiredBlocksOfTheSameKindAreVoided) {
    StartOtpChip();
    ASSERT_TRUE(WritePart(true, Part(0x0400, 1)));
    ASSERT_TRUE(WritePart(false, Part(0x0100, 2)));
    // Repairs of the code block and of the configuration block below the next block.
    Put(Record{1, 0x0010, 0x11, 0x5A});
    Put(Record{2, 0x0410, 0x22, 0x5A});
    ASSERT_TRUE(WritePart(true, Part(0x0200, 3)));
    EXPECT_EQ(RecordBytes(1), (std::vector<BYTE>{0x00, 0x10, 0x11, 0xFF}));
    EXPECT_EQ(RecordBytes(2), (std::vector<BYTE>{0x04, 0x10, 0x22, 0x5A}));
}

TEST_F(OtpEngineTest, StuckCellsAreRepairedByRecords) {
    StartOtpChip();
    // One stuck cell in each chunk of a two-chunk code part.
    StuckCells(0x0105, 0x0105, 0x80);
    StuckCells(0x1010, 0x1010, 0x01);
    auto part = Part(0x1100, 5);
    part[0x0105] = 0xFF;
    part[0x1010] = 0x0F;
    ASSERT_TRUE(WritePart(true, part));

    EXPECT_EQ(Get(0x0105, 1)[0], 0x7F);
    EXPECT_EQ(RecordBytes(1), (std::vector<BYTE>{0x01, 0x05, 0xFF, 0x5A}));
    EXPECT_EQ(RecordBytes(2), (std::vector<BYTE>{0x10, 0x10, 0x0F, 0x5A}));
    EXPECT_EQ(EntryBytes(0), EntryOf(0x0000, 0x1100, 0x55));
    EXPECT_EQ(otp_.m_uExecECCNum, 6u);

    std::vector<BYTE> back(part.size());
    ASSERT_TRUE(otp_.OTP_ReadEx_Cmd2(0, 0x1100, back.data(), FALSE));
    otp_.MP_OTPGetCorrectCodeData(0, 0x1100, back.data());
    EXPECT_EQ(back, part);
}

TEST_F(OtpEngineTest, ReservedRecordInsideTheBlockIsCompletedWithTheImageByte) {
    StartOtpChip();
    const WORD a = 0x0040;
    Put(a, {0x81});
    Put(Record{1, a, 0x00, 0x5A});
    // The cell also fails the adjusted byte: the reply repeats a pending address.
    StuckCells(a, a, 0x40);
    auto part = Part(0x0100, 7);
    part[a] = 0xF0;
    ASSERT_TRUE(WritePart(true, part));

    EXPECT_EQ(Get(a, 1)[0], 0x81 | 0x30) << "0x70 asked, bit 6 stuck";
    EXPECT_EQ(RecordBytes(1), (std::vector<BYTE>{0x00, 0x40, 0xF0, 0x5A}));
    EXPECT_EQ(RecordBytes(2), (std::vector<BYTE>{0, 0, 0, 0}));
    EXPECT_EQ(otp_.m_uExecECCNum, 7u) << "one repair, counted once";
    EXPECT_EQ(EntryBytes(0), EntryOf(0x0000, 0x0100, 0x55));
}

TEST_F(OtpEngineTest, RecordThatFailsInTheHardwareCostsOneRecordEach) {
    StartOtpChip();
    StuckCells(0x0020, 0x0020, 0x80);
    // The markers of records 1 and 2 cannot take 0x5A.
    StuckCells(OTPECCRecordAddress(1) + 3, OTPECCRecordAddress(1) + 3, 0x02);
    StuckCells(OTPECCRecordAddress(2) + 3, OTPECCRecordAddress(2) + 3, 0x02);
    auto part = Part(0x0100, 9);
    part[0x20] = 0x80;
    ASSERT_TRUE(WritePart(true, part));

    EXPECT_EQ(RecordBytes(1)[3], 0xFD);
    EXPECT_EQ(RecordBytes(2)[3], 0xFD);
    EXPECT_EQ(RecordBytes(3), (std::vector<BYTE>{0x00, 0x20, 0x80, 0x5A}));
    EXPECT_EQ(otp_.m_uVirtualECCNum, 13u);
}

TEST_F(OtpEngineTest, FailedVDEntryIsVoidedAndTheNextEntryTakesTheBlock) {
    StartOtpChip();
    StuckCells(OTPVDEntryAddress(0) + 4, OTPVDEntryAddress(0) + 4, 0x01);
    ASSERT_TRUE(WritePart(true, Part(0x0100, 1)));
    EXPECT_EQ(EntryBytes(0), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(EntryBytes(1), EntryOf(0x0000, 0x0100, 0x55));
    EXPECT_EQ(otp_.m_iSelBlock, 1);

    // The next block follows the block of entry 1.
    ASSERT_TRUE(WritePart(false, Part(0x0080, 2)));
    EXPECT_EQ(EntryBytes(2), EntryOf(0x0100, 0x0080, 0xAA));
}

TEST_F(OtpEngineTest, EntriesRunningOutGiveUpTheBlockAndVoidItsRecords) {
    StartOtpChip();
    for (int i = 0; i < 14; ++i) Put(Entry{i, static_cast<WORD>(i * 0x10), 0x10, 0xFF});
    StuckCells(OTPVDEntryAddress(14) + 4, OTPVDEntryAddress(14) + 4, 0x01);
    StuckCells(OTPVDEntryAddress(15) + 4, OTPVDEntryAddress(15) + 4, 0x01);
    StuckCells(0xE5, 0xE5, 0x80);
    auto part = Part(0x20, 1);
    part[5] |= 0x80;
    EXPECT_FALSE(WritePart(true, part));
    EXPECT_EQ(g_LastStatus.load(), 41927);
    EXPECT_EQ(EntryBytes(14), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(EntryBytes(15), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(RecordBytes(1), (std::vector<BYTE>{0x00, 0xE5, part[5], 0xFF}));
}

// A failed block costs the cells it programmed: none here, so no dead entry either, and the
// next block takes its place; a chunk lost after the first leaves a dead entry over the first.
TEST_F(OtpEngineTest, ChunkThatNeverReachesTheChipFailsTheBlockAndCostsOnlyWhatWasProgrammed) {
    StartOtpChip();
    AddFault(0, R"({"kind": "device_error", "op": "OTPWrite", "value": 9, "count": 1})");
    EXPECT_FALSE(WritePart(true, Part(0x100, 1)));
    EXPECT_EQ(g_LastStatus.load(), 41709);
    EXPECT_EQ(EntryBytes(0), EntryOf(0, 0, 0));
    const auto part = Part(0x100, 2);
    ASSERT_TRUE(WritePart(true, part));
    EXPECT_EQ(EntryBytes(0), EntryOf(0x0000, 0x0100, 0x55));
    EXPECT_EQ(Get(0, 0x100), part);

    Stop();
    StartOtpChip();
    AddFault(0, R"({"kind": "device_error", "op": "OTPWrite", "from": 4096, "value": 9,
                   "count": 1})");
    auto two = Part(0x1100, 3);
    two[0x0FFF] = 0x44;
    EXPECT_FALSE(WritePart(true, two));
    EXPECT_EQ(EntryBytes(0), EntryOf(0x0000, 0x1000, 0xFF));
    EXPECT_EQ(otp_.MP_OTPGetOccupiedCodeBytes(), 0x1000u);
}

TEST_F(OtpEngineTest, EntryWriteThatNeverReachesTheChipMovesToTheNextEntry) {
    StartOtpChip();
    AddFault(0, R"({"kind": "device_error", "op": "OTPWrite", "from": 16240, "to": 16244,
                   "value": 9, "count": 1})");
    ASSERT_TRUE(WritePart(true, Part(0x100, 1)));
    EXPECT_EQ(EntryBytes(0), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(EntryBytes(1), EntryOf(0x0000, 0x0100, 0x55));
}

struct FailureCase {
    const char* name;
    int voidedRecords;               // records 1.. made void beforehand: the budget shrinks
    std::vector<WORD> stuck;         // cells whose bit 7 never sets (the part has it set there)
    DWORD failId;
    WORD stop;                       // where programming stopped: the dead entry's length
};

// The dead entry ends at the cell where programming stopped (stop address - start). That cell
// took the bits it could, so the next block starts after it, needs no repair there and passes,
// also with no record left.
const FailureCase kFailureCases[] = {
    {"more_failures_than_the_budget", 14, {0x20, 0x21, 0x22}, 41919, 0x0022},
    {"budget_zero_first_failure", 16, {0x30}, 41919, 0x0030},
    {"nine_failures_in_one_chunk", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 41919, 0x0009},
};

class OtpEngineFailureTest : public otptest::OtpChipFixture,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OtpEngineFailureTest, LeavesADeadEntryUpToTheStop) {
    const FailureCase& c = GetParam();
    StartOtpChip();
    for (int k = 1; k <= c.voidedRecords; ++k) Put(Record{k, 0xFFFF, 0xFF, 0xFF});
    for (WORD a : c.stuck) StuckCells(a, a, 0x80);
    auto part = Part(0x0100, 1);
    for (WORD a : c.stuck) part[a] |= 0x80;
    EXPECT_FALSE(WritePart(true, part));
    EXPECT_EQ(g_LastStatus.load(), static_cast<int>(c.failId));
    EXPECT_EQ(EntryBytes(0), EntryOf(0x0000, c.stop, 0xFF));
    EXPECT_EQ(otp_.MP_OTPGetUsedCodeBytes(), c.stop);
    EXPECT_EQ(otp_.MP_OTPGetOccupiedCodeBytes(), c.stop + 1u) << "the stop cell holds bits";

    auto next = Part(0x0100, 2);
    next[0] |= 0x80;
    ASSERT_TRUE(WritePart(true, next));
    EXPECT_EQ(EntryBytes(1), EntryOf(c.stop + 1, 0x0100, 0x55));
    EXPECT_EQ(Get(c.stop + 1, 0x0100), next);
}

INSTANTIATE_TEST_SUITE_P(Failures, OtpEngineFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OtpEngineTest, RecordsRunningShortGiveUpTheWholeBlockAndVoidItsRecords) {
    StartOtpChip();
    // Two free records for two failures; the first of them fails in the hardware.
    for (int k = 1; k <= 14; ++k) Put(Record{k, 0xFFFF, 0xFF, 0xFF});
    StuckCells(OTPECCRecordAddress(15) + 3, OTPECCRecordAddress(15) + 3, 0x02);
    StuckCells(0x10, 0x11, 0x80);
    auto part = Part(0x0100, 1);
    part[0x10] |= 0x80;
    part[0x11] |= 0x80;
    EXPECT_FALSE(WritePart(true, part));
    EXPECT_EQ(g_LastStatus.load(), 41923);
    EXPECT_EQ(EntryBytes(0), EntryOf(0x0000, 0x0100, 0xFF));
    EXPECT_EQ(RecordBytes(15)[3], 0xFD);
    EXPECT_EQ(RecordBytes(16), (std::vector<BYTE>{0, 0, 0, 0}));
}

TEST_F(OtpEngineTest, CompareFailureLeavesADeadEntryOverTheWholeBlock) {
    StartOtpChip();
    const auto part = Part(0x0100, 4);
    // The image copy differs from what is programmed: the read-back cannot match it.
    auto copy = part;
    copy[0x80] ^= 0x10;
    EXPECT_FALSE(WritePart(true, part, copy));
    EXPECT_EQ(g_LastStatus.load(), 41709);
    EXPECT_EQ(EntryBytes(0), EntryOf(0x0000, 0x0100, 0xFF));
}

TEST_F(OtpEngineTest, RefusalsBeforeProgrammingWriteNothing) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        nlohmann::json registers;
        std::vector<std::pair<WORD, BYTE>> bytes;  // code bytes already programmed
        WORD length;
        DWORD failId;
    } cases[] = {
        {"locked", {}, {{"FD0C", 8}}, {}, 0x100, 41918},
        {"block_past_the_code_area", {{0, 0x0000, 0x3F00, 0x55}}, {}, {}, 0x61, 41917},
        {"written_stretch_leaving_no_room", {{0, 0x0000, 0x3E00, 0x55}}, {},
         {{0x3E00 + 248, 1}, {0x3E01 + 248, 1}, {0x3E02 + 248, 1}, {0x3E03 + 248, 1},
          {0x3E04 + 248, 1}, {0x3E05 + 248, 1}, {0x3E06 + 248, 1}, {0x3E07 + 248, 1}},
         0x61, 41917},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOtpChip(c.registers.is_null() ? nlohmann::json::object()
                                           : nlohmann::json{{"registers", c.registers}});
        for (const Entry& e : c.entries) Put(e);
        for (const auto& [address, value] : c.bytes) Put(address, {value});
        const auto before = Get(0, 0x4000);
        EXPECT_FALSE(WritePart(true, Part(c.length, 1)));
        EXPECT_EQ(g_LastStatus.load(), static_cast<int>(c.failId));
        EXPECT_EQ(Get(0, 0x4000), before);
    }
}

// A stretch programmed after the last entry without an entry of its own (a download cut off
// before it wrote it) costs its cells and no entry: the new block takes the next entry and goes
// after the stretch; a run of eight non-zero bytes, and a part's block header without one.
TEST_F(OtpEngineTest, AStretchWrittenWithoutItsEntryCostsItsCellsOnly) {
    std::vector<BYTE> run(0x17, 0x5C);
    run[3] = 0;
    const std::vector<BYTE> head = {0x60, 0xA5, 0xA9, 0x17, 0x00, 0x03, 0x06, 0x2F,
                                    0x30, 0x31, 0x00, 0x10, 0x03, 0x08, 0x00, 0x08,
                                    0x04, 0x4C, 0x7A, 0x01, 0x00, 0x00, 0x01};
    for (const auto& cut : {run, head}) {
        SCOPED_TRACE(cut[0] == 0x60 ? "block header" : "run of eight");
        StartOtpChip();
        Put(Entry{0, 0x0000, 0x0417, 0x55});
        Put(0x0417, cut);  // a configuration part, its entry never written
        EXPECT_EQ(otp_.MP_OTPGetOccupiedCodeBytes(), 0x042Eu);
        const auto part = Part(0x0100, 7);
        ASSERT_TRUE(WritePart(false, part));
        EXPECT_EQ(EntryBytes(1), EntryOf(0x042E, 0x0100, 0xAA));
        EXPECT_EQ(EntryBytes(2), std::vector<BYTE>(5, 0));
        EXPECT_EQ(EntryBytes(0), EntryOf(0x0000, 0x0417, 0x55)) << "the code block stays live";
        EXPECT_EQ(Get(0x042E, 0x0100), part);
    }
}

// A voided entry names no place: the next block goes after the cells really programmed and
// after every recorded block (live, pending or dead, its zero bytes at the end included), never
// past a voided entry's address.
TEST_F(OtpEngineTest, TheNextBlockGoesAfterTheCellsReallyProgrammed) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        DWORD programmedEnd;  // cells 0 .. programmedEnd - 1 hold code
        WORD expectedStart;
        int expectedEntry;
    } cases[] = {
        {"entry_voided_with_a_stuck_length_cell",
         {{0, 0x0000, 0x0400, 0x55}, {1, 0xFFFF, 0xFF00, 0xFF}}, 0x0400, 0x0400, 2},
        {"entry_voided_whole", {{0, 0x0000, 0x0400, 0x55}, {1, 0xFFFF, 0xFFFF, 0xFF}}, 0x0400,
         0x0400, 2},
        {"dead_block_keeps_its_recorded_stretch",
         {{0, 0x0000, 0x0400, 0x55}, {1, 0x0400, 0x1000, 0xFF}}, 0x0480, 0x1400, 2},
        {"live_block_ending_in_zeros", {{0, 0x0000, 0x0400, 0x55}}, 0x0300, 0x0400, 1},
        {"pending_entry_of_a_cut_download",
         {{0, 0x0000, 0x0400, 0x55}, {1, 0x0400, 0x0200, 0x00}}, 0x0500, 0x0600, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOtpChip();
        for (const Entry& e : c.entries) Put(e);
        Put(0x0000, Part(c.programmedEnd, 9));
        const auto part = Part(0x0100, 7);
        ASSERT_TRUE(WritePart(true, part));
        EXPECT_EQ(EntryBytes(c.expectedEntry), EntryOf(c.expectedStart, 0x0100, 0x55));
        EXPECT_EQ(Get(c.expectedStart, 0x0100), part);
        EXPECT_EQ(EntryBytes(0)[4], 0xFF) << "the older code block is retired";
    }
}

// Bytes an entry records are never taken for a cut-off stretch nor written over: a blank entry
// below a written one (an entry write that failed and could not be voided) is skipped, a new
// block goes after every recorded block, live or retired, and an entry that fails moves on past
// entries that already record a block.
TEST_F(OtpEngineTest, RecordedBlocksAreNeverTakenOrWrittenOver) {
    const auto code = Part(0x0100, 3), config = Part(0x0080, 4);
    {
        SCOPED_TRACE("a blank entry below a written one");
        StartOtpChip();
        Put(Entry{0, 0x0000, 0x0100, 0x55});
        Put(Entry{2, 0x0100, 0x0080, 0xAA});
        Put(0x0000, code);
        Put(0x0100, config);
        const auto part = Part(0x0040, 5);
        ASSERT_TRUE(WritePart(true, part));
        EXPECT_EQ(EntryBytes(1), std::vector<BYTE>(5, 0));
        EXPECT_EQ(EntryBytes(2), EntryOf(0x0100, 0x0080, 0xAA));
        EXPECT_EQ(EntryBytes(3), EntryOf(0x0180, 0x0040, 0x55));
        EXPECT_EQ(EntryBytes(0)[4], 0xFF);
        EXPECT_EQ(Get(0x0100, 0x00C0), [&] {
            auto both = config;
            both.insert(both.end(), part.begin(), part.end());
            return both;
        }());
    }
    // A block stays recorded when its entry is retired: the stretch it names, the zero bytes
    // at its end included, is never a place for a new block, so no start lands inside it (and
    // none is refused 41937 for it) and none of its cells is programmed again.
    for (const BYTE flag : {BYTE{0xAA}, BYTE{0xFF}}) {
        SCOPED_TRACE(flag == 0xAA ? "a live configuration block, its entry spoilt by a record"
                                  : "a retired block, its entry spoilt by a record");
        StartOtpChip();
        auto zeroTail = config;
        std::fill(zeroTail.end() - 0x10, zeroTail.end(), BYTE{0});
        Put(Entry{0, 0x0000, 0x0100, 0x55});
        Put(Entry{1, 0x0100, 0x0080, flag});
        Put(0x0000, code);
        Put(0x0100, zeroTail);
        // A voided record once written for entry 1's bytes spoils that entry for placement.
        Put(Record{1, static_cast<WORD>(OTPVDEntryAddress(1) + 2), 0x00, 0xFF});
        g_LastStatus = 0;
        const auto part = Part(0x0040, 5);
        ASSERT_TRUE(WritePart(true, part));
        EXPECT_NE(g_LastStatus.load(), 41937);
        EXPECT_EQ(EntryBytes(1), EntryOf(0x0100, 0x0080, flag));
        EXPECT_EQ(EntryBytes(2), EntryOf(0x0180, 0x0040, 0x55));
        EXPECT_EQ(Get(0x0100, 0x0080), zeroTail);
        EXPECT_EQ(Get(0x0180, 0x0040), part);
    }
    {
        SCOPED_TRACE("an entry write that fails moves past a recorded entry");
        StartOtpChip();
        Put(Entry{1, 0x0000, 0x0100, 0x55});
        StuckCells(OTPVDEntryAddress(0), OTPVDEntryAddress(0) + 4, 0xFF);
        const BYTE entry[] = {0x01, 0x00, 0x00, 0x40, 0xAA};
        std::copy(std::begin(entry), std::end(entry), otp_.m_byCurVD);
        EXPECT_TRUE(otp_.MP_OTPReduantVDFlag(0));
        EXPECT_EQ(otp_.m_iSelBlock, 2);
        EXPECT_EQ(EntryBytes(1), EntryOf(0x0000, 0x0100, 0x55));
        EXPECT_EQ(EntryBytes(2), EntryOf(0x0100, 0x0040, 0xAA));
    }
}

TEST_F(OtpEngineTest, BoundariesOfTheRefusals) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        WORD runStart;  // eight non-zero bytes from here (0: none)
        WORD length;
        bool written;
    } cases[] = {
        {"block_ends_at_the_code_area_end", {{0, 0x0000, 0x3F00, 0x55}}, 0, 0x60, true},
        {"run_starting_at_start_plus_249", {}, 249, 0x100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOtpChip();
        for (const Entry& e : c.entries) Put(e);
        if (c.runStart) Put(c.runStart, std::vector<BYTE>(8, 0x01));
        EXPECT_EQ(WritePart(true, Part(c.length, 1)) != 0, c.written);
    }
}

TEST_F(OtpEngineTest, FullTableRefusesAtEveryLevel) {
    StartOtpChip();
    for (int i = 0; i < 16; ++i) Put(Entry{i, static_cast<WORD>(i * 0x10), 0x10, 0xFF});
    EXPECT_FALSE(WritePart(true, Part(0x10, 1)));
    EXPECT_EQ(g_LastStatus.load(), 41916);

    // Through the pre-check: the operator is told, the chip is reset into its ROM code.
    MessageBox_TakeAsked();
    EXPECT_FALSE(otp_.OTP_CheckSpaceAndUpdate(data_.data(), 0x10));
    EXPECT_EQ(g_LastStatus.load(), 41914);
    const auto asked = MessageBox_TakeAsked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, L"No Available VD Block!");
}

TEST_F(OtpEngineTest, LowSpaceAsksTheOperator) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<int> answers;
        std::vector<std::wstring> questions;
        bool written;
    } cases[] = {
        {"free_5120_asks", {{0, 0x0000, 0x2B60, 0x55}}, {IDYES},
         {L"OTP Code Size Less than 5K,\nContinue to Update!"}, true},
        {"free_5121_does_not", {{0, 0x0000, 0x2B5F, 0x55}}, {}, {}, true},
        {"no_refuses", {{0, 0x0000, 0x2B60, 0x55}}, {IDNO},
         {L"OTP Code Size Less than 5K,\nContinue to Update!"}, false},
        {"four_free_entries_ask", {{11, 0x0000, 0x0100, 0x55}}, {IDNO},
         {L"OTP VD Block Less than 4,\nContinue to Update!"}, false},
        {"five_free_entries_do_not", {{10, 0x0000, 0x0100, 0x55}}, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOtpChip();
        for (const Entry& e : c.entries) Put(e);
        MessageBox_Script(c.answers);
        MessageBox_TakeAsked();
        HandPart(true, Part(0x10, 1));
        EXPECT_EQ(otp_.OTP_CheckSpaceAndUpdate(data_.data(), 0x10) != 0, c.written);
        std::vector<std::wstring> questions;
        for (const auto& box : MessageBox_TakeAsked()) {
            questions.push_back(box.text);
            EXPECT_EQ(box.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
        }
        EXPECT_EQ(questions, c.questions);
        if (!c.written) {
            EXPECT_EQ(g_LastStatus.load(), 41914);
        }
    }
}

TEST_F(OtpEngineTest, StopBeforeTheBlockWritesNothing) {
    StartOtpChip();
    ui_->dialog.WriteStopRequest(TRUE);
    EXPECT_FALSE(WritePart(true, Part(0x100, 1)));
    EXPECT_EQ(g_LastStatus.load(), 41512);
    EXPECT_EQ(EntryBytes(0), EntryOf(0, 0, 0));
}

TEST_F(OtpEngineTest, RecordsApplyInTableOrder) {
    StartOtpChip();
    Put(0x0010, {0x01, 0x02, 0x03});
    Put(Record{1, 0x0011, 0x21, 0x5A});
    Put(Record{2, 0x0011, 0x22, 0x5A});
    Put(Record{3, 0x0012, 0x33, 0xFF});  // void: not applied
    Put(Record{4, 0x0010, 0x44, 0x5A});  // outside the range read
    BYTE buffer[2] = {0x01, 0x02};
    otp_.MP_OTPGetCorrectCodeData(0x0011, 2, buffer);
    EXPECT_EQ(buffer[0], 0x22);
    EXPECT_EQ(buffer[1], 0x02);
}

}  // namespace
