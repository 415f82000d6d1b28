// Chip-type detection: the chip ini chosen by the chip-id bytes and the image's chip code, the
// memory type and block place that follow from it, the device's built-in image, and the names
// of memory types and firmware images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "configblock/BlockFixtures.h"
#include "device/DevLib.h"
#include "flow/device_finding_fixture.h"
#include "support/FileUtil.h"

namespace {

using findtest::Device;
using findtest::DeviceFindingTest;

// The member initializer copies g_uImageSize when the fixture is built, before any test body
// changes it, and TearDown puts it back before the base fixture tears down.
class ChipTypeTest : public DeviceFindingTest {
protected:
    void TearDown() override {
        g_uImageSize = savedImageSize_;
        DeviceFindingTest::TearDown();
    }

    // A blank image of size bytes with a block of chipCode and storage byte at offset.
    void SetFileImage(DWORD size, BYTE chipCode, BYTE storage, DWORD offset) {
        // The old image is released with std::free, so it must have come from malloc, as below;
        // size 0 leaves no image and does not change g_uImageSize.
        std::free(flow_.m_pFileImage);
        flow_.m_pFileImage = nullptr;
        flow_.m_uFileImageSize = 0;
        if (size == 0) return;
        // The image is filled with 0xFF, and the block's first byte is overwritten with the
        // storage byte before the block goes in at offset; offset plus the block's length must fit
        // in size, which is not checked here.
        Bytes image(size, 0xFF);
        Bytes block = MakeBlock(chipCode, 0, {});
        block[0] = storage;
        std::memcpy(image.data() + offset, block.data(), block.size());
        flow_.m_pFileImage = static_cast<BYTE*>(std::malloc(size));
        std::memcpy(flow_.m_pFileImage, image.data(), size);
        flow_.m_uFileImageSize = size;
        g_uImageSize = size;
    }

    static int DefBinId() {
        // The id starts at 0 and holds whatever GetDefBinId leaves in it.
        int id = 0;
        CICTypeIni::GetDefBinId(&id);
        return id;
    }

private:
    DWORD savedImageSize_ = g_uImageSize;
};

// r1 and r2 go straight to DEV_SelectICTypeIni, while imageCode, storage, imageSize and blockAt
// only build the file image through SetFileImage.
struct ChoiceCase {
    const char* name;
    BYTE r1, r2;
    BYTE imageCode, storage;
    DWORD imageSize, blockAt;
    BOOL result;
    int defBin;             // "Def Bin" of the chip ini left current
    const wchar_t* chipName;
    int memType;            // starts as NOR flash
    BOOL blockAtFixedPlace; // DEV_ParseConfigBlockAtEnd on the image afterwards
};

class ChipChoiceTest : public ChipTypeTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChipChoiceTest, ChoosesTheChipIniByRegistersAndImage) {
    const ChoiceCase& c = GetParam();
    SetFileImage(c.imageSize, c.imageCode, c.storage, c.blockAt);
    // The memory type is reset to NOR first, so a case expecting MEM_NOR shows that selection left
    // it alone, as in UnknownChip and NoImage.
    g_nMemType = MEM_NOR;

    EXPECT_EQ(flow_.DEV_SelectICTypeIni(c.r1, c.r2), c.result);
    EXPECT_EQ(DefBinId(), c.defBin);
    EXPECT_EQ(g_pICTypeIni->m_ChipName, CString(c.chipName));
    EXPECT_EQ(g_nMemType, c.memType);
    EXPECT_EQ(flow_.DEV_ParseConfigBlockAtEnd(flow_.m_pFileImage, flow_.m_uFileImageSize),
              c.blockAtFixedPlace);
}

// The name lambda turns each case's name into the test name, so names must be unique and valid
// test identifiers.
INSTANTIATE_TEST_SUITE_P(
    Chips, ChipChoiceTest,
    ::testing::Values(
        ChoiceCase{"Spi3130", 0x10, 0xB0, 21, 0x55, 0x10000, 0xF000, 1, 3018, L"VKM3130",
                   MEM_SPI, 1},
        ChoiceCase{"SecondRegisterSection", 0x10, 0xC0, 24, 0x30, 0x10000, 0xF000, 1, 3020,
                   L"VKM3130", MEM_SPI, 1},
        // The chip's name puts the block of its 16 KiB OTP image at the start.
        ChoiceCase{"Otp16KAtStart", 0x10, 0xF0, 24, 0x60, 0x4000, 0, 1, 3020, L"VKM3130",
                   MEM_OTP, 1},
        ChoiceCase{"ImageOfAnotherChip", 0x10, 0xB0, 24, 0x55, 0x10000, 0xF000, 0, 3018,
                   L"VKM3130", MEM_SPI, 1},
        // Another chip name: the block at ConfigAddress, nothing at the fixed place.
        ChoiceCase{"Eeprom3110", 0x00, 0x00, 17, 0x12, 0x10000, 0xAE00, 1, 3012, L"VKM3110",
                   MEM_EEPROM16, 0},
        ChoiceCase{"Small3110ImageNotAtStart", 0x10, 0x70, 17, 0x60, 0x4000, 0, 1, 3012,
                   L"VKM3110", MEM_NOR, 0},
        // No match: the last chip ini tried stays, unread.
        ChoiceCase{"UnknownChip", 0x20, 0x20, 21, 0x55, 0x10000, 0xF000, 0, 3018, L"",
                   MEM_NOR, 1},
        ChoiceCase{"NoImage", 0x10, 0xB0, 21, 0x55, 0, 0, 0, 3018, L"VKM3130", MEM_NOR, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Chip inis as files beside the program: the masked id bytes and the 8/9 chip-code pair.
class ChipIniFileTest : public ChipTypeTest {
protected:
    void SetUp() override {
        ChipTypeTest::SetUp();
        // g_IniType 1 has the chip inis read from these files beside the program; A.INI matches
        // ids 0x20/0x20 with ChipInfo 5, and B.INI matches 0x30/0x40 with ChipInfo 8.
        g_IniType = 1;
        program_.Write("A.INI", Ini("0x20", "0x20", 5));
        program_.Write("B.INI", Ini("0x30", "0x40", 8));
    }
    static std::string Ini(const char* r1, const char* r2, int chipInfo) {
        return std::string("[Tarnwell Config]\r\nBus Type=USB\r\nIc Name=VKM3999\r\n"
                           "[Camera_Register_00]\r\nICRegister1=") +
               r1 + "\r\nICRegister2=" + r2 + "\r\nChipInfo=" + std::to_string(chipInfo) +
               "\r\n[Vendor Info M1]\r\nConfigAddress=0xF000\r\n";
    }
};

TEST_F(ChipIniFileTest, ChipCodes8And9AreOneFamily) {
    // Ids 0x30/0x40 always select B.INI, so m_ChipCode is 8 in every pass; an image code of 8 or 9
    // succeeds, while 10 and 5 fail.
    for (auto [imageCode, result] : {std::pair{8, 1}, {9, 1}, {10, 0}, {5, 0}}) {
        SetFileImage(0x10000, static_cast<BYTE>(imageCode), 0x55, 0xF000);
        EXPECT_EQ(flow_.DEV_SelectICTypeIni(0x30, 0x40), result) << imageCode;
        EXPECT_EQ(g_pICTypeIni->m_ChipCode, 8) << imageCode;
    }
}

TEST_F(ChipIniFileTest, IdentificationMatchesTheHighNibblesOfTheIdBytes) {
    // The device is given 3A41, and m_ChipId comes out as 0x30 and 0x40, the high nibbles of 0x3A
    // and 0x41, which is why B.INI rather than A.INI is chosen.
    Start({Device("7A4C", "0001", "0100", 1, "3A41")});
    ASSERT_TRUE(flow_.DEV_OpenDevice());
    SetFileImage(0x10000, 9, 0x55, 0xF000);
    flow_.DEV_IdentifyDevice();
    EXPECT_EQ(flow_.m_ChipId[0], 0x30);
    EXPECT_EQ(flow_.m_ChipId[1], 0x40);
    EXPECT_EQ(g_pICTypeIni->m_CurIniName, CString(L"B.INI"));
    EXPECT_EQ(g_pICTypeIni->m_Register1, 0x30);
    EXPECT_EQ(g_pICTypeIni->m_Register2, 0x40);
}

// The built-in image of the device's own ids, else the chip's default one.
TEST_F(ChipTypeTest, IdentificationReadsTheBuiltInImageAndLeavesNoImageLoaded) {
    struct Case {
        const char* vid;
        const char* pid;
        UINT imageId;
    };
    // 7A4B/0001 has its own built-in image 3021; the unlisted 1234/5678 falls back to the chip's
    // default image 3018.
    for (const Case& c : {Case{"7A4B", "0001", 3021}, Case{"1234", "5678", 3018}}) {
        Start({Device(c.vid, c.pid, "0100", 1)});
        ASSERT_TRUE(flow_.DEV_OpenDevice());
        SetFileImage(0x10000, 21, 0x55, 0xF000);
        // The image path is set so the test can see that identification overwrites it with the
        // version text.
        flow_.m_strImagePath = L"Z:\\images\\fw.kfw";

        flow_.DEV_IdentifyDevice();

        // The expected text and six version words are built on their own from the same resource,
        // so they are compared against what identification put into the flow.
        CMpConfig expected;
        expected.LoadBinResource(c.imageId);
        ASSERT_NE(expected.m_pUpdateImage, nullptr);
        char version[32] = {};
        WORD words[6] = {};
        ASSERT_TRUE(DevLib_FormatFwVersion(expected.m_pUpdateImage,
                                           expected.m_uUpdateImageSize, version, words));
        const CString text = CString(L"Update FW version:") + AnsiToCString(version);
        EXPECT_EQ(flow_.m_strText1, text) << c.vid;
        EXPECT_EQ(flow_.m_strImagePath, text);
        EXPECT_TRUE(std::equal(words, words + 6, flow_.m_BinVersion));
        EXPECT_EQ(g_uImageSize, expected.m_uUpdateImageSize);
        // Both the file image and the update image are left empty, yet g_uImageSize keeps the
        // built-in image's size.
        EXPECT_EQ(flow_.m_pFileImage, nullptr);
        EXPECT_EQ(flow_.m_uFileImageSize, 0u);
        EXPECT_EQ(flow_.m_pUpdateImage, nullptr);
        EXPECT_EQ(flow_.m_uUpdateImageSize, 0u);
        EXPECT_EQ(flow_.m_strDeviceShortId,
                  CString(L"VID_") + AnsiToCString(c.vid) + L"&PID_" + AnsiToCString(c.pid));
        EXPECT_NE(flow_.m_hDevice, 0u) << "the device stays open";
        // The device stays open after identification, so it is closed and m_hDevice is cleared
        // before the next case starts a new machine.
        DevLib_CloseDevice();
        flow_.m_hDevice = 0;
    }
}

TEST_F(ChipTypeTest, IdentifyingAnOtpChipReadsItsOtpSpace) {
    nlohmann::json chip = Device("7A4C", "0001", "0100", 1);
    chip["memories"] = nlohmann::json::array({{{"kind", "otp"}, {"size", 16384}}});
    Start({chip});
    ASSERT_TRUE(flow_.DEV_OpenDevice());
    // A 0x4000 image with its block at 0 and storage byte 0x60 gives MEM_OTP, as in Otp16KAtStart;
    // the 7 shows that identification resets the used count.
    SetFileImage(0x4000, 21, 0x60, 0);
    flow_.m_uOtpBytesUsed = 7;

    flow_.DEV_IdentifyDevice();
    EXPECT_EQ(g_nMemType, MEM_OTP);
    EXPECT_EQ(flow_.m_uOtpBytesUsed, 0u) << "a blank OTP uses no bytes";
    // A block without items gives no part to write.
    EXPECT_EQ(flow_.m_strDeviceStatus.Str(),
              std::wstring(L"Used OTP Space: 0.00 KB Free OTP Space: 15.84 KB Remaining "
                           L"Programmable Times: 0."));

    // An OTP whose reads stall gives no figures: the listing says it could not be read.
    AddFault(0, R"({"kind": "stall", "op": "OTPRead"})");
    // Identification leaves no file image loaded, as the previous test checks, so the image is set
    // again before the second run.
    SetFileImage(0x4000, 21, 0x60, 0);
    flow_.m_uOtpBytesUsed = 7;
    flow_.DEV_IdentifyDevice();
    EXPECT_EQ(flow_.m_uOtpBytesUsed, 0u);
    EXPECT_EQ(flow_.m_strDeviceStatus.Str(), std::wstring(L"Read OTP Fail!"));
}

TEST_F(ChipTypeTest, MemoryTypeNames) {
    // NOR and EEPROM16 share CameraEE, EEPROM8 and MTP share CameraMTP, and the value 5 gives the
    // bare Camera.
    const std::pair<int, const wchar_t*> cases[] = {
        {MEM_SPI, L"CameraFF"}, {MEM_NOR, L"CameraEE"},     {MEM_EEPROM8, L"CameraMTP"},
        {MEM_EEPROM16, L"CameraEE"}, {MEM_MTP, L"CameraMTP"}, {MEM_OTP, L"CameraOTP"},
        {5, L"Camera"}};
    for (auto [memType, name] : cases) {
        g_nMemType = memType;
        CString text;
        GetMemTypeName(text);
        EXPECT_EQ(text, CString(name)) << memType;
    }
}

TEST_F(ChipTypeTest, FirmwareNamesGiveTheirImageIds) {
    int id = -1;
    GetBinIdByFwName(L"FFU_7A4B_0001", &id);
    EXPECT_EQ(id, 3021);
    id = -1;
    GetBinIdByFwName(L"FFU_1234_5678", &id);
    EXPECT_EQ(id, -1) << "an unlisted name leaves the id";
    // With no chip ini names listed, a listed firmware name writes 0 into the id instead of
    // leaving it unchanged.
    g_pICTypeIni->m_IniNames.clear();
    GetBinIdByFwName(L"FFU_7A4B_0001", &id);
    EXPECT_EQ(id, 0) << "no chip ini listed";
}

}  // namespace
