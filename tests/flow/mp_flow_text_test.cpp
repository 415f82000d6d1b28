// The texts that the flow builds from the chip: firmware version per layout, boot mode per
// register value, and the listing texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "flow/flow_chip_fixture.h"

namespace {

using flowtest::FlowChipFixture;

struct VersionCase {
    const char* name;
    const char* fwVersion;  // the chip's version record (block bytes 72..79); null: the chip's own
    int modeByte;           // register 0xC2A8
    const wchar_t* status;  // MP_GetDeviceStatus
    const wchar_t* listed;  // MP_GetDeviceListText
    const wchar_t* second;  // its second version text
    std::array<WORD, 6> words;  // the record's device version words (the dotted forms only)
};

class VersionTextTest : public FlowChipFixture,
                        public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTextTest, FollowsTheLayoutOfTheValidRecord) {
    const VersionCase& c = GetParam();
    nlohmann::json extra = nlohmann::json::object();
    if (c.fwVersion) extra["fw_version"] = c.fwVersion;
    StartChip("10B0", {{"C2A8", c.modeByte}}, extra);
    const auto words = [&] {
        return std::vector<WORD>(flow_.m_DevVersion, flow_.m_DevVersion + 6);
    };
    const std::vector<WORD> expected(c.words.begin(), c.words.end());
    const WORD stale[6] = {9, 9, 9, 9, 9, 9};
    std::copy(stale, stale + 6, flow_.m_DevVersion);
    ASSERT_TRUE(flow_.MP_GetDeviceStatus());
    EXPECT_EQ(flow_.m_strFwVersion.Str(), c.status);
    EXPECT_EQ(flow_.m_strDeviceStatus.Str(), L"USB Audio Connected");
    EXPECT_EQ(words(), expected);

    flow_.m_strFwVersion = L"stale";
    std::copy(stale, stale + 6, flow_.m_DevVersion);
    ASSERT_TRUE(flow_.MP_GetFwVersionText());
    EXPECT_EQ(flow_.m_strFwVersion.Str(), c.status);
    EXPECT_EQ(words(), expected);

    std::copy(stale, stale + 6, flow_.m_DevVersion);
    ASSERT_TRUE(flow_.MP_GetDeviceListText());
    EXPECT_EQ(flow_.m_strFwVersion.Str(), c.listed);
    EXPECT_EQ(flow_.m_strFwVersion2.Str(), c.second);
    EXPECT_EQ(words(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, VersionTextTest,
    ::testing::Values(
        // High nibble 2: the two customer words, byte-swapped.
        VersionCase{"layout1", "2101100001000100", 0, L"0x0001-0001-VID7A4C&&PID0001",
                    L"0x0001-0001", L"0x0001-0001", {}},
        // High nibble 3: the dotted form from the record and the four bytes after it.
        VersionCase{"layout2", "3102030405060708", 0, L"0.807.0605-0000.0000-VID7A4C&&PID0001",
                    L"0.807.0605-0000.0000", L"0.807.0605-0000.0000",
                    {0, 8, 0x07, 0x0605, 0, 0}},
        // Any other high nibble: customer id, customer version and the mode word.
        VersionCase{"layout0", "1102030405060708", 0, L"0x04-0708-0000-VID7A4C&&PID0001",
                    L"0x04-0708-0000", L"0x04-0506-0708", {}},
        // Low nibble 0x0B: the second record is not valid, the blank first one is used.
        VersionCase{"invalid second record", "2B02030405060708", 0,
                    L"0x00-0000-0000-VID7A4C&&PID0001", L"0x00-0000-0000", L"0x00-0000-0000", {}},
        // Boot-mode bytes 0x10, 0x18, 0x20: the record at status offset 128 + 12.
        VersionCase{"mode byte 0x10", "2101100001000100", 0x10,
                    L"2.101.1000-0100.0100-VID7A4C&&PID0001", L"2.101.1000-0100.0100",
                    L"0x00-0100-0100", {2, 1, 0x01, 0x1000, 0x0100, 0x0100}},
        VersionCase{"mode byte 0x20", "3102030405060708", 0x20,
                    L"3.102.0304-0506.0708-VID7A4C&&PID0001", L"3.102.0304-0506.0708",
                    L"0x04-0506-0708", {3, 1, 0x02, 0x0304, 0x0506, 0x0708}},
        // Firmware from the OTP, whose version the chip does not tell: no real firmware.
        VersionCase{"mode byte 0x10 without a version", nullptr, 0x10,
                    L"B.BBB.BBBB-BBBB.BBBB-VID7A4C&&PID0001", L"B.BBB.BBBB-BBBB.BBBB",
                    L"0x00-0100-0100", {0xB, 0xB, 0xBB, 0xBBBB, 0xBBBB, 0xBBBB}}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(FlowChipFixture, WithoutADeviceTheTextsSayNoUsbAudio) {
    CMpFlow4 flow;
    ASSERT_TRUE(flow.MP_GetDeviceStatus());
    EXPECT_EQ(flow.m_strDeviceStatus.Str(), L"No USB Audio");
    EXPECT_EQ(flow.m_strFwVersion.Str(), L"N/A");
    EXPECT_EQ(flow.m_strManufacturer.Str(), L"N/A");
    flow.m_strFwVersion = L"kept";
    ASSERT_TRUE(flow.MP_GetFwVersionText());
    EXPECT_EQ(flow.m_strFwVersion.Str(), L"kept");
}

struct BootModeCase {
    const char* chipId;
    int modeByte;
    DWORD bootModeChip;
    const wchar_t* bootMode;  // text left by MP_GetDeviceStatus ("-" stays untouched)
    BYTE inRom;
};

TEST_F(FlowChipFixture, BootModeTextAndFlagsPerChipAndRegister) {
    const BootModeCase cases[] = {
        {"10B0", 0, 1, L"ROM", 1},
        {"10B0", 8, 1, L"SPI", 0},
        {"10B0", 16, 1, L"ROM&&OTP", 0},
        {"10B0", 24, 1, L"SPI&&OTP", 0},
        {"10B0", 32, 1, L"ROM&&SPI", 0},
        {"10B0", 5, 1, L"Unknown", 0},
        {"1010", 8, 1, L"SPI", 0},
        {"56FF", 8, 1, L"SPI", 0},
        {"5080", 8, 1, L"SPI", 0},
        {"1070", 8, 1, L"SPI", 0},
        // b0 0x11 with masked id 0x7010 is an older chip: no boot-mode text.
        {"1170", 8, 0, L"-", 0},
        {"1030", 8, 0, L"-", 0},
    };
    for (const BootModeCase& c : cases) {
        SCOPED_TRACE(std::string(c.chipId) + " mode " + std::to_string(c.modeByte));
        StartChip(c.chipId, {{"C2A8", c.modeByte}});
        flow_.m_strBootMode = L"-";
        ASSERT_TRUE(flow_.MP_GetDeviceStatus());
        EXPECT_EQ(flow_.m_bBootModeChip, c.bootModeChip);
        EXPECT_EQ(flow_.m_strBootMode.Str(), c.bootMode);
        EXPECT_EQ(flow_.m_bInRom, c.inRom);
    }
}

TEST_F(FlowChipFixture, TheBootModeOfChip7110IsInItsOwnRegister) {
    StartChip("1071", {{"C2A8", 8}, {"C2A6", 16}});
    ASSERT_TRUE(flow_.MP_GetDeviceStatus());
    EXPECT_EQ(flow_.m_strBootMode.Str(), L"ROM&&OTP");
}

TEST_F(FlowChipFixture, ListTextsNameTheDeviceAndClearTheRefreshText) {
    StartChip("10B0", {{"C2A8", 8}});
    flow_.m_strRefreshText = L"old";
    ASSERT_TRUE(flow_.MP_GetDeviceListText());
    EXPECT_EQ(flow_.m_strDeviceShortId.Str(), L"VID_7A4C&PID_0001");
    EXPECT_EQ(flow_.m_strDeviceEntry.Str(), L"VID_7A4C&PID_0001&REV_0100");
    EXPECT_EQ(flow_.m_strSerialNumber.Str(), L"KA3130000001");
    EXPECT_EQ(flow_.m_strManufacturer.Str(), L"Kestrup Audio");
    EXPECT_NE(flow_.m_strListingText.Find(L"&VID_7A4C&PID_0001&REV_0100"), -1)
        << flow_.m_strListingText.Str().c_str();
    EXPECT_TRUE(flow_.m_strRefreshText.IsEmpty());
    EXPECT_EQ(flow_.m_strBootMode.Str(), L"SPI");
}

TEST(StatusBlockPickers, TakeTheValidRecord) {
    BYTE block[STATUS_BLOCK_SIZE] = {};
    const BYTE first[8] = {0x20, 1, 2, 3, 4, 5, 6, 7};
    const BYTE second[8] = {0x31, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    std::copy(first, first + 8, block + 64);
    std::copy(second, second + 8, block + 72);
    block[80] = 0xA0;
    BYTE version[8];

    // First record's low nibble 0 and second's 1: the second is valid.
    EXPECT_EQ(GetFwInfoCusID(block), 0x13);
    EXPECT_EQ(GetFwInfoCusVer(block), 0x1716);
    GetFwInfoCodeVersion(block, version);
    EXPECT_TRUE(std::equal(version, version + 8, second));

    // Second record's low nibble 0x0B: the first, in the order of its high nibble 2.
    block[72] = 0x3B;
    EXPECT_EQ(GetFwInfoCusID(block), 3);
    EXPECT_EQ(GetFwInfoCusVer(block), 0x0706);
    GetFwInfoCodeVersion(block, version);
    const BYTE swapped[8] = {0x15, 0x14, 0x17, 0x16, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(version, version + 8, swapped));

    // High nibble 3: bytes 76..83.
    block[64] = 0x30;
    GetFwInfoCodeVersion(block, version);
    EXPECT_TRUE(std::equal(version, version + 8, block + 76));
    // Any other: the first record as it is.
    block[64] = 0x10;
    GetFwInfoCodeVersion(block, version);
    EXPECT_TRUE(std::equal(version, version + 8, block + 64));
}

}  // namespace
