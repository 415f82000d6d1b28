// The VD-table readers on prepared OTP contents: which entry each reader takes, how dead and
// retired entries count, how an ECC record over an entry's bytes spoils it whatever its marker,
// and the OTP space numbers and text built from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "programmers/otp_chip_fixture.h"
#include "tests/configblock/BlockFixtures.h"

namespace {

using otptest::Entry;
using otptest::Record;

struct ReaderCase {
    const char* name;
    std::vector<Entry> entries;
    std::vector<Record> records;
    DWORD lastLength;
    DWORD usedBytes;
    int freeEntries;
    DWORD codeLength;
    DWORD configLength;
    int lastValidIndex;
};

const ReaderCase kReaderCases[] = {
    {"blank", {}, {}, 0, 0, 16, 0, 0, 0},
    {"one_code_block", {{0, 0x0000, 0x1000, 0x55}}, {}, 0x1000, 0x1000, 15, 0x1000, 0, 0},
    {"code_config_and_dead_above",
     {{0, 0x0000, 0x1000, 0x55}, {1, 0x1000, 0x0200, 0xAA}, {2, 0x1200, 0x0100, 0xFF}},
     {},
     0x100, 0x1300, 13, 0x1000, 0x200, 2},
    {"retired_block_below_its_successor",
     {{0, 0x0000, 0x0800, 0xFF}, {1, 0x0800, 0x0800, 0x55}},
     {},
     0x800, 0x1000, 14, 0x800, 0, 1},
    // A block of the other kind with the same length: the highest used entry decides.
    {"same_length_blocks",
     {{0, 0x0000, 0x0400, 0x55}, {1, 0x0400, 0x0400, 0xAA}},
     {},
     0x400, 0x800, 14, 0x400, 0x400, 1},
    // An entry past a gap counts: entries above it are the free ones.
    {"entry_after_a_gap", {{5, 0x0000, 0x0300, 0xAA}}, {}, 0x300, 0x300, 10, 0, 0x300, 5},
    // Records naming an entry's bytes spoil it for the valid index, voided or not.
    {"voided_record_over_entry_one",
     {{0, 0x0000, 0x0100, 0x55}, {1, 0x0100, 0x0100, 0x55}},
     {{1, 0x3F77, 0x12, 0xFF}},
     0x100, 0x200, 14, 0x100, 0, 0},
    {"record_over_the_only_entry",
     {{0, 0x0000, 0x0100, 0xAA}},
     {{16, 0x3F74, 0x00, 0x5A}},
     0x100, 0x100, 15, 0, 0x100, 0},
    // A record naming code bytes (not table bytes) leaves the entry valid.
    {"record_over_code_bytes",
     {{0, 0x0000, 0x0100, 0x55}, {1, 0x0100, 0x0100, 0xAA}},
     {{1, 0x0105, 0x33, 0x5A}},
     0x100, 0x200, 14, 0x100, 0x100, 1},
};

class OtpTableTest : public otptest::OtpChipFixture {};

class OtpReaderTest : public otptest::OtpChipFixture,
                      public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(OtpReaderTest, ReadsTheTable) {
    const ReaderCase& c = GetParam();
    StartOtpChip();
    for (const Entry& e : c.entries) Put(e);
    for (const Record& r : c.records) Put(r);

    EXPECT_EQ(otp_.MP_OTPGetLastVDLength(), c.lastLength);
    EXPECT_EQ(otp_.MP_OTPGetLastVDAddress(c.lastLength) + c.lastLength, c.usedBytes);
    EXPECT_EQ(otp_.MP_OTPGetUsedCodeBytes(), c.usedBytes);
    EXPECT_EQ(otp_.MP_OTPGetFreeVDNum(), c.freeEntries);
    EXPECT_EQ(otp_.MP_OTPGetVDLengthByFlag(TRUE), c.codeLength);
    EXPECT_EQ(otp_.MP_OTPGetVDLengthByFlag(FALSE), c.configLength);
    EXPECT_EQ(otp_.MP_OTPGetLastValidVDIndex(), c.lastValidIndex);
}

INSTANTIATE_TEST_SUITE_P(Tables, OtpReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OtpTableTest, AddressByLengthTakesTheHighestLiveEntry) {
    StartOtpChip();
    Put(Entry{0, 0x0000, 0x0400, 0x55});
    Put(Entry{1, 0x0400, 0x0400, 0xAA});
    Put(Entry{2, 0x0800, 0x0400, 0xFF});
    EXPECT_EQ(otp_.MP_OTPGetVDAddressByLength(0x400), 0x400u) << "dead entry 2 is not live";
    EXPECT_EQ(otp_.MP_OTPGetLastVDAddress(0x400), 0x800u) << "dead entry 2 is used";
    EXPECT_EQ(otp_.MP_OTPGetVDAddressByLength(0x123), 0u);
    EXPECT_EQ(otp_.MP_OTPGetLastVDAddress(0x123), 0u);
}

TEST_F(OtpTableTest, BlockValidLooksAtTheEntrysFiveBytesOnly) {
    StartOtpChip();
    const DWORD entry3 = OTPVDEntryAddress(3);
    struct {
        WORD recordAddress;
        BYTE marker;
        BOOL valid;
    } cases[] = {
        {static_cast<WORD>(entry3 - 1), 0x5A, TRUE},
        {static_cast<WORD>(entry3), 0x5A, FALSE},
        {static_cast<WORD>(entry3 + 4), 0xFF, FALSE},
        {static_cast<WORD>(entry3 + 5), 0x5A, TRUE},
    };
    int number = 1;
    for (const auto& c : cases) {
        Put(Record{number, c.recordAddress, 0x01, c.marker});
        EXPECT_EQ(otp_.MP_OTPBlockValid(entry3), c.valid) << std::hex << c.recordAddress;
        Put(OTPECCRecordAddress(number), {0xFF, 0xFF, 0xFF, 0xFF});  // out of the way
        ++number;
    }
}

TEST_F(OtpTableTest, WithoutADeviceEveryEntryReadsBlank) {
    StartOtpChip();
    Put(Entry{0, 0x0000, 0x1000, 0x55});
    otp_.m_hDevice = 0;
    EXPECT_EQ(otp_.MP_OTPGetLastVDLength(), 0u);
    EXPECT_EQ(otp_.MP_OTPGetUsedCodeBytes(), 0u);
    EXPECT_EQ(otp_.MP_OTPGetFreeVDNum(), 16);
    EXPECT_TRUE(otp_.MP_OTPBlockValid(OTPVDEntryAddress(0)));
}

// An image whose block splits into a code part of 14 + cacheData bytes and, with others, a
// configuration part of 14 bytes, padded with 0xFF to size bytes; the buffer is malloc'ed.
BYTE* SplitImage(WORD cacheData, bool others, DWORD size) {
    Bytes items = CacheItem(cacheData, static_cast<WORD>(8 + cacheData), 8);
    if (others) items.insert(items.end(), {0x08, 0x04, 0x4C, 0x7A, 0x02, 0x00, 0x10, 0x00});
    Bytes block = MakeBlock(21, others ? 2 : 1, items);
    BYTE* image = static_cast<BYTE*>(std::malloc(size));
    std::memset(image, 0xFF, size);
    std::memcpy(image, block.data(), block.size());
    return image;
}

TEST_F(OtpTableTest, SpaceTextReportsTheTable) {
    StartOtpChip();
    Put(Entry{0, 0x0000, 0x1000, 0x55});
    // Nothing loaded: no times to tell.
    EXPECT_EQ(otp_.MP_GetOTPSpaceText(), 0x1000u);
    EXPECT_EQ(otp_.m_strDeviceStatus.Str(),
              std::wstring(L"Used OTP Space: 4.00 KB, Remain OTP Space: 11.84 KB."));
    // The times count downloads of the record's image: its two parts of 0x800 bytes together,
    // not the file's padding; the 15 free entries take seven of them.
    otp_.m_pUpdateImage = SplitImage(0x800 - 28, true, 0x4000);
    otp_.m_uUpdateImageSize = 0x4000;
    EXPECT_EQ(otp_.MP_GetOTPSpaceText(), 0x1000u);
    EXPECT_EQ(otp_.m_strDeviceStatus.Str(),
              std::wstring(L"Used OTP Space: 4.00 KB Free OTP Space: 11.84 KB Remaining "
                           L"Programmable Times: 5."));
    // The loaded file comes first: a code part of 0x100 bytes alone, bound by the free entries.
    otp_.m_pFileImage = SplitImage(0x100 - 14, false, 0x4000);
    otp_.m_uFileImageSize = 0x4000;
    EXPECT_EQ(otp_.MP_GetOTPSpaceText(), 0x1000u);
    EXPECT_EQ(otp_.m_strDeviceStatus.Str(),
              std::wstring(L"Used OTP Space: 4.00 KB Free OTP Space: 11.84 KB Remaining "
                           L"Programmable Times: 15."));
    // An OTP that cannot be read gives no figures.
    AddFault(0, R"({"kind": "stall", "op": "OTPRead"})");
    EXPECT_EQ(otp_.MP_GetOTPSpaceText(), 0u);
    EXPECT_EQ(otp_.m_strDeviceStatus.Str(), std::wstring(L"Read OTP Fail!"));
}

}  // namespace
