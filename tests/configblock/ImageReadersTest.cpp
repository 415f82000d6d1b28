// Images made by the image builder, read back by the configuration-block layer: where each
// memory kind keeps its block, the chip code, memory type and texts taken from it, the version
// bytes; where the finders look; the readers' answers for blank and corrupt images; and the
// built-in images and the sample image that the build makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "configblock/CDescCommon.h"
#include "configblock/CDescHeaderItems.h"
#include "configblock/CDescString.h"
#include "platform/kernel/resource.h"
#include "platform/user/messagebox.h"
#include "support/FirmwareNames.h"
#include "tests/configblock/ConfigInfoFixture.h"
#include "tools/imagebuilder/ImageBuilder.h"

namespace {

using imagebuilder::ImageLayout;
using imagebuilder::ImageRecipe;
using imagebuilder::MemoryKind;

ImageRecipe ImageFor(BYTE chipCode, MemoryKind memory, DWORD configAddress)
{
    ImageRecipe wanted;
    wanted.chipCode = chipCode;
    wanted.memory = memory;
    wanted.configAddress = configAddress;
    wanted.tagAddress = 0xEFFE;
    wanted.vid = 0x7A4C;
    wanted.pid = 0x0001;
    wanted.rev = 0x0100;
    wanted.manufacturer = "Kestrup Audio";
    wanted.serial = "KA0001";
    wanted.iad = "Line In";
    wanted.appVersion = 0x1234;
    return wanted;
}

Bytes Build(const ImageRecipe& wanted, ImageLayout& layout)
{
    Bytes image;
    std::string error;
    EXPECT_TRUE(imagebuilder::BuildImage(wanted, image, error, &layout)) << error;
    return image;
}

struct ReaderCase {
    const char* name;
    WORD chipIni;
    DWORD imageSizeGlobal;  // g_uImageSize while the image is read
    ImageRecipe wanted;
    int memType;         // MEM_MTP: left as it was
    size_t blockResult;  // where the parse result points, from the image start
    BOOL configAtStart;
    bool textsRead;
};

class ImageReadersTest : public ConfigInfoTest {};

TEST_F(ImageReadersTest, BuiltImagesReadBackWithTheirBlockChipCodeTextsAndVersion)
{
    const imagebuilder::VersionBytes version = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    ImageRecipe spi = ImageFor(21, MemoryKind::Spi, 0xF000);
    spi.version = version;
    ImageRecipe spi17 = ImageFor(17, MemoryKind::Spi, 0xAE00);
    spi17.version = version;
    spi17.code = imagebuilder::MakeFillerCode(0x2000, 17);
    ImageRecipe eeprom = ImageFor(21, MemoryKind::Eeprom16, 0);
    eeprom.code = imagebuilder::MakeFillerCode(300, 3);
    eeprom.version = version;
    ImageRecipe otp = ImageFor(21, MemoryKind::Otp, 0);
    otp.cache = imagebuilder::MakeFillerCode(0x400, 5);
    otp.version = version;
    ImageRecipe eeprom8 = ImageFor(24, MemoryKind::Eeprom8, 0);

    // A small image below the chip ini's ConfigAddress is found at 0, but the block parsers
    // look at ConfigAddress (and the fixed offset) only: no texts and no memory type from them.
    const ReaderCase cases[] = {
        {"SPI image of the VKM3130 chip ini", 2031, 0x40000, spi, MEM_SPI, 0xF000, FALSE, true},
        {"SPI image with its block at 0xAE00", 2030, 0x40000, spi17, MEM_SPI, 0xF000, FALSE,
         true},
        {"EEPROM image", 2031, 0x800, eeprom, MEM_MTP, 0, TRUE, false},
        // With a 16 KiB memory the block is at 0 and the result is the end of the cache item.
        {"OTP image", 2031, 0x4000, otp, MEM_OTP, 15 + 8 + 0x400, TRUE, true},
        {"EEPROM image of 256 bytes", 2032, 0x100, eeprom8, MEM_MTP, 0, TRUE, false},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltInChipIni(c.chipIni);
        g_uImageSize = c.imageSizeGlobal;
        g_nMemType = MEM_MTP;
        ImageLayout layout;
        Bytes image = Build(c.wanted, layout);
        CEepromConfigInfo flow;
        SetFileImage(flow, image);

        ASSERT_TRUE(flow.ParseFWFile());
        EXPECT_EQ(flow.m_pConfigBlock - flow.m_pFileImage, ptrdiff_t(c.blockResult));
        EXPECT_EQ(flow.m_ImageChipCode, c.wanted.chipCode);
        EXPECT_EQ(g_nMemType, c.memType);
        EXPECT_EQ(flow.m_bConfigAtStart, c.configAtStart);
        if (c.textsRead) {
            EXPECT_EQ(flow.m_strImageShortId.Str(), L"VID_7A4C&PID_0001");
            EXPECT_EQ(flow.m_strImageRevision.Str(), L"0100");
            EXPECT_EQ(flow.m_strItemText1.Str(), L"Kestrup Audio");
            EXPECT_EQ(flow.m_strItemText3.Str(), L"KA0001");
            EXPECT_EQ(flow.m_strImageItemText.Str(), L"Line In");
            EXPECT_EQ(flow.m_uConfigBlockLength, layout.blockLength);
        } else {
            EXPECT_TRUE(flow.m_strImageShortId.IsEmpty());
            EXPECT_TRUE(flow.m_strItemText1.IsEmpty());
        }
        if (c.wanted.version) {
            EXPECT_EQ(Bytes(image.begin() + layout.versionOffset,
                            image.begin() + layout.versionOffset + 8),
                      Bytes(version.begin(), version.end()));
        }

        // The container reads every item the builder wrote.
        CDescContainer container;
        container.LoadBlock(image.data() + layout.blockOffset, image.size() - layout.blockOffset);
        const CDescHeader* header = container.ReadHeader();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->m_chipCode, c.wanted.chipCode);
        EXPECT_EQ(header->m_appVersion, 0x1234);
        EXPECT_TRUE(header->m_bEEPInfo);
        std::vector<std::string> texts;
        WORD vid = 0, pid = 0;
        EXPECT_TRUE(container.WalkItems([&](CDescriptor& item) {
            if (auto* text = dynamic_cast<CDescString*>(&item))
                texts.push_back(text->Text());
            if (auto* ids = dynamic_cast<CDescVIDPID*>(&item))
                vid = ids->m_vendorId, pid = ids->m_productId;
            return true;
        }));
        EXPECT_TRUE(container.AtEnd());
        EXPECT_EQ(texts, (std::vector<std::string>{"Kestrup Audio", "KA0001", "Line In"}));
        EXPECT_EQ(vid, 0x7A4C);
        EXPECT_EQ(pid, 0x0001);
    }
}

struct FinderCase {
    const char* name;
    DWORD size;
    std::vector<DWORD> blocksAt;
    long plainResult;      // ParseFWConfig, from the image start; -1: none
    long customizeResult;  // ParseFWConfig_Customize
    BOOL configAtStart;
    DWORD regionStart, regionSize;
};

// Both finders look at the chip ini's ConfigAddress first and at the image start second; the
// customizing one also takes the chip code and, for a 64 KiB image or more, points at 0xF000.
TEST_F(ImageReadersTest, TheFindersLookAtConfigAddressThenAtTheStart)
{
    const FinderCase cases[] = {
        {"block at ConfigAddress", 0x2000, {0x1000}, 0x1000, 0x1000, FALSE, 0x1000, 0x1000},
        {"block at ConfigAddress of a large image", 0x11000, {0x1000}, 0x1000, 0xF000, FALSE,
         0x1000, 0x1000},
        {"ConfigAddress wins over the start", 0x2000, {0, 0x1000}, 0x1000, 0x1000, FALSE, 0x1000,
         0x1000},
        {"block only at the start", 0x2000, {0}, 0, 0, TRUE, 0, 0},
        {"block only at the start of a large image", 0x10000, {0}, 0, 0xF000, TRUE, 0, 0},
        {"image not above ConfigAddress", 0x1000, {0}, 0, 0, TRUE, 0, 0},
        {"no block", 0x2000, {}, -1, -1, FALSE, 0, 0},
    };
    const Bytes block = MakeBlock(23, 1, {0x08, 0x04, 0x4C, 0x7A, 0x01, 0x00, 0x00, 0x01});
    for (const FinderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChipIni(0x1000, 0x1000, 0x20, L"VKM3120");
        Bytes image(c.size, 0x00);
        for (DWORD at : c.blocksAt)
            std::copy(block.begin(), block.end(), image.begin() + at);
        CEepromConfigInfo flow;
        SetFileImage(flow, image);
        auto offset = [&](const BYTE* result) {
            return result ? long(result - flow.m_pFileImage) : -1L;
        };

        flow.m_ImageChipCode = 7;
        EXPECT_EQ(offset(flow.ParseFWConfig(flow.m_pFileImage, c.size)), c.plainResult);
        EXPECT_EQ(flow.m_ImageChipCode, 0xFF);

        EXPECT_EQ(offset(flow.ParseFWConfig_Customize(flow.m_pFileImage, c.size)),
                  c.customizeResult);
        EXPECT_EQ(flow.m_ImageChipCode, c.customizeResult < 0 ? 0xFF : 23);
        EXPECT_EQ(flow.m_bConfigAtStart, c.configAtStart);
        EXPECT_EQ(flow.m_uConfigRegionStart, c.regionStart);
        EXPECT_EQ(flow.m_uConfigRegionSize, c.regionSize);
    }
}

TEST_F(ImageReadersTest, TheCodeTextComesFromTheImageBytesAfter0x1000)
{
    BuiltInChipIni(2031);
    ImageLayout layout;
    ImageRecipe wanted = ImageFor(21, MemoryKind::Spi, 0xF000);
    wanted.code = Bytes(0x2000, 0);
    for (BYTE i = 0; i < 8; ++i)
        wanted.code[0x1003 + i] = static_cast<BYTE>(0xA0 + i);
    CEepromConfigInfo flow;
    SetFileImage(flow, Build(wanted, layout));
    ASSERT_TRUE(flow.ParseFWFile());
    EXPECT_EQ(flow.m_strImageCodeText.Str(), L"0xA0A2A1A4A3");
}

TEST_F(ImageReadersTest, TheSharedParseKeepsTheResultOfTheImageItWasGiven)
{
    BuiltInChipIni(2031);
    ImageLayout layout;
    Bytes image = Build(ImageFor(21, MemoryKind::Spi, 0xF000), layout);
    CEepromConfigInfo flow;
    SetFileImage(flow, image);
    flow.m_pUpdateImage = static_cast<BYTE*>(std::malloc(0x100));
    std::memset(flow.m_pUpdateImage, 0xFF, 0x100);
    flow.m_uUpdateImageSize = 0x100;

    EXPECT_TRUE(flow.ParseFWFile(flow.m_pFileImage, 1));  // the record's own size counts
    EXPECT_EQ(flow.m_uFileParseResult, 1u);
    EXPECT_FALSE(flow.ParseFWFile(flow.m_pUpdateImage, flow.m_uUpdateImageSize));  // blank
    EXPECT_EQ(flow.m_uUpdateParseResult, 0u);
    EXPECT_FALSE(flow.ParseFWFile(image.data(), static_cast<DWORD>(image.size())));
}

TEST_F(ImageReadersTest, ABlankImageHasNoBlockAndKeepsTheMemoryType)
{
    BuiltInChipIni(2031);
    g_nMemType = MEM_NOR;
    CEepromConfigInfo flow;
    SetFileImage(flow, Bytes(0x10000, 0xFF));
    flow.m_strItemText1 = L"old";
    EXPECT_FALSE(flow.ParseFWFile());
    EXPECT_EQ(flow.m_ImageChipCode, 0xFF);
    EXPECT_EQ(g_nMemType, MEM_NOR);
    EXPECT_FALSE(flow.DEV_ParseConfigBlockAtEnd(flow.m_pFileImage, flow.m_uFileImageSize));
    DWORD offset = 7;
    EXPECT_FALSE(flow.DEV_FindConfigBlock(flow.m_pFileImage, flow.m_uFileImageSize, offset));
    EXPECT_EQ(offset, 0u);
    flow.DEV_ParseConfigBlock(flow.m_pFileImage, flow.m_uFileImageSize);
    EXPECT_TRUE(flow.m_strItemText1.IsEmpty());
    EXPECT_EQ(g_nMemType, MEM_NOR);
}

TEST_F(ImageReadersTest, TheStorageByteSetsTheMemoryType)
{
    const struct {
        BYTE storage;
        int memType;
    } cases[] = {{0x11, MEM_EEPROM8}, {0x12, MEM_EEPROM16}, {0x30, MEM_SPI}, {0x55, MEM_SPI},
                 {0x61, MEM_SPI},     {0x40, MEM_MTP},      {0x60, MEM_OTP}, {0x13, MEM_NOR},
                 {0xFF, MEM_NOR}};
    CEepromConfigInfo flow;
    for (const auto& c : cases) {
        g_nMemType = MEM_NOR;
        CDescGlobal header;
        header.m_storageType = c.storage;
        EXPECT_TRUE(flow.DEV_SetMemTypeFromConfig(header));
        EXPECT_EQ(g_nMemType, c.memType) << int(c.storage);
    }
}

TEST_F(ImageReadersTest, TheFixedOffsetReaderLooksAt0xF000OrAt0ForTheSmallVKM3130Images)
{
    BuiltInChipIni(2031);
    ImageLayout layout;
    Bytes spi = Build(ImageFor(21, MemoryKind::Spi, 0xF000), layout);
    Bytes atStart = Build(ImageFor(21, MemoryKind::Spi, 0x0), layout);  // no code before the block
    Bytes otp = Build(ImageFor(21, MemoryKind::Otp, 0), layout);
    const struct {
        const char* name;
        const Bytes& image;
        int memType;
        BOOL read;
    } cases[] = {
        {"SPI image with its block at 0xF000", spi, MEM_SPI, TRUE},
        {"SPI image with its block at 0", atStart, MEM_SPI, FALSE},
        {"OTP image", otp, MEM_OTP, TRUE},
        {"16 KiB image with its block at 0", otp, MEM_SPI, TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_nMemType = c.memType;
        CEepromConfigInfo flow;
        EXPECT_EQ(flow.DEV_ParseConfigBlockAtEnd(c.image.data(), DWORD(c.image.size())), c.read);
    }
}

TEST_F(ImageReadersTest, ACorruptBlockIsReportedByTheParsersAndRefusedByTheFinder)
{
    BuiltInChipIni(2031);
    // A block whose count promises items past the image: the walk steps over the erased flash
    // after it, 255 bytes at a time, and runs past the image's end.
    Bytes image(0x10000, 0xFF);
    const Bytes block = {0x30, 0xA5, 0xA8, 0x0E, 0x00, 0x40,
                         0x08, 0x04, 0x4C, 0x7A, 0x01, 0x00, 0x00, 0x01};
    std::copy(block.begin(), block.end(), image.begin() + 0xF000);
    MessageBox_Script({});
    CEepromConfigInfo flow;
    SetFileImage(flow, image);
    flow.ParseFWFile();
    EXPECT_TRUE(flow.m_bConfigCorrupt);
    std::vector<AskedMessageBox> asked = MessageBox_TakeAsked();
    // Both readers walk the block, but a person is told once per parse.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, L"Config file corrupted");

    DWORD offset = 0;
    EXPECT_FALSE(flow.DEV_FindConfigBlock(image.data(), DWORD(image.size()), offset));
    EXPECT_TRUE(MessageBox_TakeAsked().empty());
    MessageBox_StopScript();
}

// Code bytes that look like a block where the chip ini puts none are not the image's block: the
// readers take neither a complaint nor the memory type from them. The same bytes where the chip
// ini puts the block are its block, and are refused.
TEST_F(ImageReadersTest, OnlyTheBlockWhereTheChipIniPutsItCanMakeTheImageCorrupt)
{
    // Storage byte 0x60 (OTP) and a count of 255 over 4 KiB of code.
    Bytes lookAlike = {0x60, 0xA5, 0x88, 0x10, 0x00, 0xFF};
    lookAlike.resize(0x1000, 0xFE);
    const struct {
        const char* name;
        WORD chipIni;
        DWORD configAddress;
        bool corrupt;
    } cases[] = {
        {"VKM3110: the block at 0xAE00, code at 0xF000", 2030, 0xAE00, false},
        {"VKM3130: the block at 0xF000", 2031, 0xF000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltInChipIni(c.chipIni);
        g_nMemType = MEM_NOR;
        ImageLayout layout;
        Bytes image = Build(ImageFor(17, MemoryKind::Spi, 0xAE00), layout);
        std::copy(lookAlike.begin(), lookAlike.end(), image.begin() + 0xF000);
        MessageBox_Script({});
        CEepromConfigInfo flow;
        SetFileImage(flow, image);
        const BOOL parsed = flow.ParseFWFile();
        EXPECT_EQ(flow.m_bConfigCorrupt, c.corrupt);
        EXPECT_EQ(MessageBox_TakeAsked().empty(), !c.corrupt);
        if (!c.corrupt) {
            EXPECT_TRUE(parsed);
            EXPECT_EQ(flow.m_ImageChipCode, 17);
            EXPECT_EQ(g_nMemType, MEM_SPI);  // from the block at 0xAE00
        }
        MessageBox_StopScript();
    }
}

// A VID/PID item longer than its table length is a sound item: no corruption is reported and
// the ids are taken from its first bytes.
TEST_F(ImageReadersTest, ALongVidPidItemReadsItsIdsWithoutAComplaint)
{
    BuiltInChipIni(2031);
    Bytes image(0x10000, 0xFF);
    const Bytes block = {0x30, 0xA5, 0xA8, 0x10, 0x00, 0x01, 0x0A, 0x04,
                         0x4C, 0x7A, 0x01, 0x00, 0x00, 0x01, 0xEE, 0xEF};
    std::copy(block.begin(), block.end(), image.begin() + 0xF000);
    MessageBox_Script({});
    CEepromConfigInfo flow;
    SetFileImage(flow, image);
    EXPECT_TRUE(flow.ParseFWFile());
    EXPECT_TRUE(MessageBox_TakeAsked().empty());
    EXPECT_EQ(flow.m_strImageShortId.Str(), L"VID_7A4C&PID_0001");
    EXPECT_EQ(flow.m_strImageRevision.Str(), L"0100");
    MessageBox_StopScript();
}

TEST_F(ImageReadersTest, BankCopyAndForceUpdateFlagsComeFromTheHeaderItems)
{
    BuiltInChipIni(2033);
    ImageLayout layout;
    ImageRecipe wanted = ImageFor(25, MemoryKind::Spi, 0xF000);
    wanted.bankCopy = 'Z';
    wanted.forceUpdate = 0x50;
    CEepromConfigInfo flow;
    SetFileImage(flow, Build(wanted, layout));
    ASSERT_TRUE(flow.ParseFWFile());
    EXPECT_TRUE(flow.m_bBankCopy);
    EXPECT_TRUE(flow.m_bForceUpdateBit4);
    EXPECT_TRUE(flow.m_bForceUpdateBit6);

    // Bit 4 is only ever set; bit 6 follows the image.
    wanted.bankCopy = 'Y';
    wanted.forceUpdate = 0x00;
    SetFileImage(flow, Build(wanted, layout));
    ASSERT_TRUE(flow.ParseFWFile());
    EXPECT_TRUE(flow.m_bBankCopy);
    EXPECT_TRUE(flow.m_bForceUpdateBit4);
    EXPECT_FALSE(flow.m_bForceUpdateBit6);
}

// The base chips of the firmware-name table: their chip ini, chip code and block place.
struct BaseChip {
    const char* name;
    WORD chipIni;
    BYTE chipCode;
    DWORD blockAt;
};
const BaseChip kBaseChips[] = {
    {"FFU_3110", 2030, 17, 0xAE00}, {"FFU_3130", 2031, 21, 0xF000},
    {"FFU_3140", 2032, 24, 0xF000}, {"FFU_3150", 2033, 25, 0xF000},
    {"FFU_3120", 2034, 23, 0xF000}, {"FFU_3160", 2035, 26, 0xF000},
};

const BaseChip* BaseChipOf(const std::string& name)
{
    for (const BaseChip& chip : kBaseChips) {
        if (name == chip.name)
            return &chip;
    }
    return nullptr;
}

// What the readers must take from a 64 KiB SPI image the build makes.
struct ShippedImage {
    std::string name;
    Bytes image;
    const BaseChip* chip;
    WORD vid, pid;
    Bytes version;
};

class ShippedImagesTest : public ConfigInfoTest {
protected:
    // Reads the image as the program does with the chip's own ini, then writes a serial number
    // into it as a download would and reads that back.
    void ExpectReadBack(const ShippedImage& shipped)
    {
        SCOPED_TRACE(shipped.name);
        ASSERT_NE(shipped.chip, nullptr);
        ASSERT_EQ(shipped.image.size(), 0x10000u);
        BuiltInChipIni(shipped.chip->chipIni);
        g_nMemType = MEM_MTP;
        g_uImageSize = 0x10000;
        CEepromConfigInfo flow;
        SetFileImage(flow, shipped.image);
        ASSERT_TRUE(flow.ParseFWFile());
        EXPECT_EQ(flow.m_ImageChipCode, shipped.chip->chipCode);
        EXPECT_EQ(g_nMemType, MEM_SPI);
        EXPECT_FALSE(flow.m_bConfigAtStart);
        EXPECT_EQ(flow.m_pConfigBlock - flow.m_pFileImage, 0xF000);  // a 64 KiB image
        wchar_t ids[32];
        std::swprintf(ids, 32, L"VID_%04X&PID_%04X", shipped.vid, shipped.pid);
        EXPECT_EQ(flow.m_strImageShortId.Str(), ids);
        EXPECT_EQ(flow.m_strImageRevision.Str(), L"0100");
        EXPECT_EQ(flow.m_strItemText1.Str(), L"Kestrup Audio");
        const BYTE* block = shipped.image.data() + shipped.chip->blockAt;
        EXPECT_EQ(flow.m_uConfigBlockLength, DWORD(block[3] | block[4] << 8));
        EXPECT_EQ(Bytes(shipped.image.begin() + 4108, shipped.image.begin() + 4116),
                  shipped.version);

        Settings(L"SaveSN=1\r\nSN Address=1\r\n");
        flow.SetSerialToSave(L"SN-2024-0001");
        DWORD status = 0;
        ASSERT_TRUE(flow.PreActionForUnifold(status));
        ASSERT_TRUE(flow.ParseFWFile());
        EXPECT_EQ(flow.m_strItemText3.Str(), L"SN-2024-0001");
        EXPECT_EQ(flow.m_strItemText1.Str(), L"Kestrup Audio");
        EXPECT_EQ(flow.m_strImageShortId.Str(), ids);
        Settings(L"");
    }
};

TEST_F(ShippedImagesTest, EveryBuiltInImageReadsBackThroughTheReaders)
{
    for (const FirmwareNameRow& row : kFirmwareNames) {
        HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(row.resourceId), L"BINARY");
        ASSERT_NE(found, nullptr) << row.name;
        auto* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
        ShippedImage shipped{row.name, Bytes(data, data + SizeofResource(nullptr, found)),
                             BaseChipOf(row.baseImage), 0x7A4B, 0, {}};
        ASSERT_NE(shipped.chip, nullptr) << row.baseImage;
        WORD chipId = ChipIdForChipCode(shipped.chip->chipCode);
        shipped.pid = chipId;
        std::string name = row.name;
        if (name.size() == 13) {  // a board: FFU_VVVV_PPPP
            shipped.vid = static_cast<WORD>(std::stoul(name.substr(4, 4), nullptr, 16));
            shipped.pid = static_cast<WORD>(std::stoul(name.substr(9, 4), nullptr, 16));
        }
        shipped.version = {0x10, 0x00, BYTE(chipId >> 8), BYTE(chipId), 0x00, 0x01, 0x00, 0x00};
        ExpectReadBack(shipped);
    }
}

TEST_F(ShippedImagesTest, TheSampleImageOfTheBuildReadsBackThroughTheReaders)
{
    std::ifstream file(UNIFOLD_SAMPLE_IMAGE, std::ios::binary);
    ASSERT_TRUE(file) << UNIFOLD_SAMPLE_IMAGE;
    ShippedImage shipped{"sample", Bytes(std::istreambuf_iterator<char>(file), {}),
                         BaseChipOf("FFU_3130"), 0x7A4C, 0x0001,
                         {0x10, 0x01, 0x31, 0x30, 0x00, 0x02, 0x00, 0x00}};
    ExpectReadBack(shipped);
}

}  // namespace
