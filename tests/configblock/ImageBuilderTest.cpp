// The firmware image builder: where each memory kind puts code, block, tag and version bytes,
// the images it refuses with a message, its command line, the built-in set it makes for the
// build, and the built-in images the program carries.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/temp_folder.h"
#include "configblock/CDescCommon.h"
#include "configblock/CDescContainer.h"
#include "configblock/CDescHeaderItems.h"
#include "configblock/EepromConfigInfo.h"
#include "platform/kernel/resource.h"
#include "support/FileUtil.h"
#include "support/FirmwareNames.h"
#include "support/ICTypeIni.h"
#include "tools/imagebuilder/BuiltinImages.h"
#include "tools/imagebuilder/ImageBuilder.h"
#include "tools/imagebuilder/MkImageCommand.h"

namespace {

using namespace imagebuilder;

ImageRecipe SpiRecipe()
{
    ImageRecipe wanted;
    wanted.chipCode = 21;
    wanted.vid = 0x7A4C;
    wanted.pid = 0x0001;
    wanted.code = Bytes(0x2000, 0x3C);
    wanted.version = VersionBytes{1, 2, 3, 4, 5, 6, 7, 8};
    return wanted;
}

struct ReadBack {
    BYTE chipCode = 0xFF;
    BYTE storageType = 0;
    BYTE variant = 0;
    WORD vid = 0, pid = 0;
    size_t items = 0;
    bool walked = false;
};

ReadBack ReadBlock(const Bytes& image, size_t offset)
{
    ReadBack result;
    CDescContainer container;
    container.LoadBlock(image.data() + offset, image.size() - offset);
    const CDescHeader* header = container.ReadHeader();
    if (!header || !header->HasSignature())
        return result;
    result.chipCode = header->m_chipCode;
    result.storageType = header->m_storageType;
    result.variant = header->m_variant;
    result.walked = container.WalkItems([&](CDescriptor& item) {
        ++result.items;
        if (auto* ids = dynamic_cast<CDescVIDPID*>(&item))
            result.vid = ids->m_vendorId, result.pid = ids->m_productId;
        return true;
    }) && container.AtEnd();
    return result;
}

TEST(ImageBuilder, AnSpiImageKeepsCodeTagBlockAndVersionInTheirPlaces)
{
    Bytes image;
    std::string error;
    ImageLayout layout;
    // The optional layout argument receives the offsets the builder chose, so the test can check
    // where the block and the version bytes went as well as the bytes themselves.
    ASSERT_TRUE(BuildImage(SpiRecipe(), image, error, &layout)) << error;
    ASSERT_EQ(image.size(), 0x10000u);
    // SpiRecipe sets neither configAddress nor size, so these are the places the builder chooses
    // on its own for an SPI image: a 64 KiB image with the block in its last 4 KiB.
    EXPECT_EQ(layout.blockOffset, 0xF000u);
    // 4108 is 0x100C. It lies inside the 0x2000 bytes of code, so the version bytes overwrite
    // eight of the 0x3C code bytes.
    EXPECT_EQ(layout.versionOffset, 4108u);

    // The expected image is built by hand: erased 0xFF everywhere, the code fill, the version 1 to
    // 8 over the code, and the 0x55 0xAA tag in the two bytes just below the block.
    Bytes expected(0x10000, 0xFF);
    std::fill(expected.begin(), expected.begin() + 0x2000, 0x3C);
    for (BYTE i = 0; i < 8; ++i)
        expected[4108 + i] = i + 1;
    expected[0xEFFE] = 0x55;
    expected[0xEFFF] = 0xAA;
    // The block region is copied from the built image itself, so this equality checks only the
    // bytes outside the block. ReadBlock below checks the block's content.
    std::copy(image.begin() + 0xF000, image.begin() + 0xF000 + layout.blockTotal,
              expected.begin() + 0xF000);
    EXPECT_EQ(image, expected);

    ReadBack block = ReadBlock(image, 0xF000);
    EXPECT_EQ(block.storageType, 0x55);
    EXPECT_EQ(block.chipCode, 21);
    EXPECT_EQ(block.vid, 0x7A4C);
    EXPECT_TRUE(block.walked);
}

TEST(ImageBuilder, EachMemoryKindHasItsStorageByteBlockPlaceAndVersionPlace)
{
    // The tag stays two bytes below the block, as 0xEFFE is for 0xF000, and the block sits in the
    // last 4 KiB of a 32 KiB image.
    ImageRecipe small = SpiRecipe();
    small.configAddress = 0x7000;
    small.tagAddress = 0x6FFE;
    small.size = 0x8000;
    ImageRecipe eeprom = SpiRecipe();
    eeprom.memory = MemoryKind::Eeprom16;
    // The expected size is 0xC00, which is 3072 bytes: above 3000 and above the 2 KiB this memory
    // kind gets with its default code.
    eeprom.code = Bytes(3000, 0x3C);  // more than the default 2 KiB holds
    ImageRecipe otp = SpiRecipe();
    otp.memory = MemoryKind::Otp;
    otp.code.clear();
    otp.cache = Bytes(0x400, 0x3C);
    ImageRecipe eeprom8 = SpiRecipe();
    eeprom8.memory = MemoryKind::Eeprom8;
    eeprom8.code.clear();
    // A 256-byte image cannot hold version bytes at 283, which the refusal test below shows, so
    // this case drops them. Its versionOffset of 0 in the table skips the check.
    eeprom8.version.reset();
    const struct {
        const char* name;
        ImageRecipe wanted;
        size_t size, blockOffset;
        BYTE storageType, variant;
        size_t versionOffset;
    } cases[] = {
        {"SPI below 64 KiB", small, 0x8000, 0x7000, 0x55, 0, 283},
        {"EEPROM with a code blob", eeprom, 0xC00, 0, 0x12, 0, 283},
        {"OTP", otp, 0x4000, 0, 0x60, 2, 283},
        {"EEPROM of 256 bytes", eeprom8, 0x100, 0, 0x11, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image;
        std::string error;
        ImageLayout layout;
        ASSERT_TRUE(BuildImage(c.wanted, image, error, &layout)) << error;
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(layout.blockOffset, c.blockOffset);
        ReadBack block = ReadBlock(image, c.blockOffset);
        EXPECT_EQ(block.storageType, c.storageType);
        EXPECT_EQ(block.variant, c.variant);
        EXPECT_TRUE(block.walked);
        // A versionOffset of 0 means the case carries no version bytes. Every other case expects
        // them at 283, unlike the 4108 of a 64 KiB SPI image.
        if (c.versionOffset) {
            EXPECT_EQ(Bytes(image.begin() + c.versionOffset, image.begin() + c.versionOffset + 8),
                      (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        }
    }
}

TEST(ImageBuilder, AnOtpImageSplitsIntoTheSimulatedOtpParts)
{
    ImageRecipe wanted = SpiRecipe();
    wanted.memory = MemoryKind::Otp;
    wanted.code.clear();
    wanted.cache = Bytes(0x400, 0x3C);
    Bytes image;
    std::string error;
    ASSERT_TRUE(BuildImage(wanted, image, error)) << error;
    // These two bytes at offsets 15 and 16 are checked before the simulated OTP reader is run on
    // the image.
    EXPECT_EQ(Bytes(image.begin() + 15, image.begin() + 17), (Bytes{0xFF, 0xE7}));
    CEepromConfigInfo flow;
    ASSERT_TRUE(flow.BuildSimulateOTPImage(image.data(), static_cast<DWORD>(image.size())));
    // Part 2 starts right after the cache data: 15 + 8 + 0x400 = 1047.
    EXPECT_EQ(flow.m_wOtpPart2Offset, 15 + 8 + 0x400);
}

TEST(ImageBuilder, RefusesWhatDoesNotFitWithAMessage)
{
    // Each case copies the known-good SpiRecipe and changes one thing, so the message can only
    // come from that change.
    auto with = [](auto change) {
        ImageRecipe wanted = SpiRecipe();
        change(wanted);
        return wanted;
    };
    const struct {
        const char* name;
        ImageRecipe wanted;
        const char* message;
    } cases[] = {
        {"bank copy under chip code 21", with([](ImageRecipe& s) { s.bankCopy = 'Z'; }),
         "BankCopyInfo belongs to chip codes 25 and 26"},
        {"chip code 32", with([](ImageRecipe& s) { s.chipCode = 32; }), "below 32"},
        {"block past the image", with([](ImageRecipe& s) { s.size = 0x8000; }), "does not fit"},
        {"code into the block", with([](ImageRecipe& s) { s.code.resize(0xF001); }),
         "runs into the block at 0xF000"},
        {"tag in the code", with([](ImageRecipe& s) { s.tagAddress = 0x100; }),
         "lies in the code or the block"},
        {"tag outside the image", with([](ImageRecipe& s) { s.tagAddress = 0xFFFF; }),
         "is outside the image"},
        {"a string of 54 bytes", with([](ImageRecipe& s) { s.manufacturer.assign(54, 'm'); }),
         "manufacturer text is longer than 53 bytes"},
        {"cache data of 8193 bytes", with([](ImageRecipe& s) { s.cache.resize(8193); }),
         "longer than 8192 bytes"},
        {"an EEPROM past 256 bytes", with([](ImageRecipe& s) {
             // This keeps SpiRecipe's 0x2000 code bytes, so the code alone is larger than the
             // 256-byte memory.
             s.memory = MemoryKind::Eeprom8;
             s.version.reset();
         }),
         "exceeds the memory's 0x100"},
        {"version bytes beyond a small image", with([](ImageRecipe& s) {
             // With no code, only the version bytes kept at 283 can overflow the 256 bytes.
             s.memory = MemoryKind::Eeprom8;
             s.code.clear();
         }),
         "no room for the version bytes at 283"},
        {"OTP version outside the cache data", with([](ImageRecipe& s) {
             s.memory = MemoryKind::Otp;
             s.code.clear();
             // 100 bytes of cache data cannot reach the version place; the message asks for at
             // least 268.
             s.cache.resize(100);
         }),
         "must lie in the cache data (give at least 268 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts non-empty, so the empty check below shows that a refused build clears
        // its output instead of leaving old bytes.
        Bytes image(3, 0);
        std::string error;
        EXPECT_FALSE(BuildImage(c.wanted, image, error));
        // Only a piece of each message is matched, so the rest of the wording may change freely.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(image.empty());
    }
}

TEST(ImageBuilder, VersionBytesFromHexDigitsOrTheVersionText)
{
    const VersionBytes bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    // Dots, a dash and colons may separate the hex digits, or the 16 digits may stand alone; each
    // form gives the same eight bytes.
    EXPECT_EQ(ParseVersionBytes("1.234.5678-9ABC.DEF0"), bytes);
    EXPECT_EQ(ParseVersionBytes("123456789abcdef0"), bytes);
    EXPECT_EQ(ParseVersionBytes("12:34:56:78:9A:BC:DE:F0"), bytes);
    // These are refused: no digits, too few digits, a non-hex G, 18 digits, and underscores as
    // separators.
    for (const char* bad : {"", "12345", "1.234.5678-9ABC.DEFG", "123456789ABCDEF000",
                            "12_34_56_78_9A_BC_DE_F0"})
        EXPECT_FALSE(ParseVersionBytes(bad)) << bad;
}

class MkImageCommand : public testing::Test {
protected:
    // Both streams are cleared first, so each check sees only this call's output.
    int Run(std::vector<std::string> args)
    {
        out.str("");
        err.str("");
        return RunMkImage(args, out, err);
    }
    // This writes the raw text of a built-in chip ini resource under chips/ in the temp folder and
    // returns its path, for use with --chip-ini.
    std::string ChipIniFile(WORD resourceId)
    {
        CICTypeIni ini;
        EXPECT_TRUE(ini.LoadIniResource(resourceId));
        return folder.Write("chips/chip_" + std::to_string(resourceId) + ".ini",
                            CStringToAnsi(ini.m_RawText));
    }
    Bytes ReadImage(const std::string& name)
    {
        std::string bytes = folder.Read(name);
        return Bytes(bytes.begin(), bytes.end());
    }

    testutil::TempFolder folder;
    std::ostringstream out, err;
};

TEST_F(MkImageCommand, MakesTheImageTheOptionsDescribe)
{
    // The ini of resource 2030 gives chip code 17 and ConfigAddress 0xAE00, as kBaseChips below
    // also records.
    std::string chipIni = ChipIniFile(2030);
    std::string output = folder.Path() + "/out/fw.kfw";
    // The vid is taken without 0x and the pid with 0x; both are read as hex.
    ASSERT_EQ(Run({"--chip-ini", chipIni, "--vid", "7a4c", "--pid", "0x0042", "--serial", "S1",
                   "--version", "1.000.3110-0001.0000", "-o", output}),
              0)
        << err.str();
    EXPECT_NE(out.str().find("spi image of 65536 bytes, chip code 17"), std::string::npos);
    Bytes image = ReadImage("out/fw.kfw");
    ASSERT_EQ(image.size(), 0x10000u);
    ReadBack block = ReadBlock(image, 0xAE00);  // the chip ini's ConfigAddress
    EXPECT_EQ(block.chipCode, 17);
    EXPECT_EQ(block.vid, 0x7A4C);
    EXPECT_EQ(block.pid, 0x0042);
    // The version text 1.000.3110-0001.0000 gives the digits 1000 3110 0001 0000, so the bytes are
    // 10 00 31 10 00 01 00 00 at 4108.
    EXPECT_EQ(Bytes(image.begin() + 4108, image.begin() + 4116),
              (Bytes{0x10, 0x00, 0x31, 0x10, 0x00, 0x01, 0x00, 0x00}));

    // The chip code given on the command line wins over the chip ini's, in any order.
    ASSERT_EQ(Run({"--chip-code", "24", "--chip-ini", chipIni, "-o", output}), 0) << err.str();
    EXPECT_EQ(ReadBlock(ReadImage("out/fw.kfw"), 0xAE00).chipCode, 24);
}

TEST_F(MkImageCommand, BadUsageEndsWithExitCode2AndAMessage)
{
    const std::string o = folder.Path() + "/x.kfw";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "usage: unifold-mkimage"},
        {{"--colour", "red", "-o", o}, "unknown option --colour"},
        {{"-o", o, "--vid"}, "--vid needs a value"},
        {{"-o", o, "--vid", "7A4CX"}, "--vid takes four hexadecimal digits"},
        {{"-o", o, "--version", "12"}, "--version takes 16 hexadecimal digits"},
        {{"-o", o, "--memory", "flash"}, "--memory takes spi, eeprom8, eeprom16 or otp"},
        {{"-o", o, "--chip-code", "40"}, "--chip-code takes a number up to 31"},
        {{"-o", o, "--size", "-1"}, "--size takes a number"},
        {{"-o", o, "--code", "a", "--code-size", "4"}, "exclude each other"},
        {{"--vid", "7A4C"}, "no output file"},
        {{"--builtin-set", "a"}, "--builtin-set takes CHIP_INI_FOLDER OUT_FOLDER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Exit code 2 marks usage errors. Exit code 1, in the next test, marks files that cannot
        // be read or written and images that do not fit.
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
    // None of the bad command lines may leave an output file behind.
    EXPECT_FALSE(std::ifstream(o).good());
}

TEST_F(MkImageCommand, FilesThatCannotBeReadOrWrittenAndImagesThatDoNotFitEndWithExitCode1)
{
    const std::string o = folder.Path() + "/x.kfw";
    // Writing a file into sub creates the folder, so -o names a directory, which cannot be written
    // as an image.
    folder.Write("sub/keep", "");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--chip-ini", folder.Path() + "/none.ini", "-o", o}, "cannot read the chip ini"},
        {{"--code", folder.Path() + "/none.bin", "-o", o}, "cannot read"},
        {{"-o", folder.Path() + "/sub"}, "cannot write"},
        {{"--size", "0x8000", "-o", o}, "does not fit an image of 0x8000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Run(c.args), 1);
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
    EXPECT_FALSE(std::ifstream(o).good());
}

// The base chip of every firmware-name row, with its chip code and block place.
struct BaseChip {
    const char* name;
    BYTE chipCode;
    DWORD configAddress;
};
const BaseChip kBaseChips[] = {
    {"FFU_3110", 17, 0xAE00}, {"FFU_3130", 21, 0xF000}, {"FFU_3140", 24, 0xF000},
    {"FFU_3150", 25, 0xF000}, {"FFU_3120", 23, 0xF000}, {"FFU_3160", 26, 0xF000},
};

const BaseChip& BaseOf(const FirmwareNameRow& row)
{
    for (const BaseChip& chip : kBaseChips) {
        // Rows are matched by their baseImage text. An unknown base throws, with the name as its
        // message, which fails the calling test.
        if (std::string(chip.name) == row.baseImage)
            return chip;
    }
    throw std::runtime_error(row.baseImage);
}

// A chip row carries the maker's vendor id and the chip id; a board row its own ids.
void ExpectedIds(const FirmwareNameRow& row, const BaseChip& chip, WORD& vid, WORD& pid)
{
    std::string name = row.name;
    // A 13-character board name splits as FFU_VVVV_PPPP. FFU_7A4C_0042 gives vid 0x7A4C from
    // characters 4 to 7 and pid 0x0042 from characters 9 to 12.
    if (name.size() == 13) {
        vid = static_cast<WORD>(std::stoul(name.substr(4, 4), nullptr, 16));
        pid = static_cast<WORD>(std::stoul(name.substr(9, 4), nullptr, 16));
    } else {
        // Chip rows use vendor 0x7A4B, and the chip name's digits read as hex become the pid:
        // FFU_3130 gives 0x3130.
        vid = 0x7A4B;
        pid = static_cast<WORD>(std::stoul(std::string(chip.name).substr(4), nullptr, 16));
    }
}

TEST_F(MkImageCommand, TheBuiltInSetHasAnImagePerFirmwareNameAndAManifest)
{
    // These are the chip inis of all six base chips, 2030 through 2035, that the table names.
    for (WORD id : {2030, 2031, 2032, 2033, 2034, 2035})
        ChipIniFile(id);
    folder.Write("chips/vidpid.ini", "[VID_7A4C]\r\n");  // no Def Bin: not a chip
    ASSERT_EQ(Run({"--builtin-set", folder.Path() + "/chips", folder.Path() + "/set"}), 0)
        << err.str();

    std::string manifest;
    for (const FirmwareNameRow& row : kFirmwareNames) {
        SCOPED_TRACE(row.name);
        // Rows are joined in table order and searched for as one block in resources.txt, so both
        // the line format and the order of the rows matter.
        manifest += "BINARY " + std::to_string(row.resourceId) + " " + row.name + ".kfw\n";
        const BaseChip& chip = BaseOf(row);
        Bytes image = ReadImage(std::string("set/") + row.name + ".kfw");
        ASSERT_EQ(image.size(), 0x10000u);
        // Each image is read at its base chip's ConfigAddress: 0xAE00 for FFU_3110 and 0xF000 for
        // the rest.
        ReadBack block = ReadBlock(image, chip.configAddress);
        WORD vid = 0, pid = 0;
        ExpectedIds(row, chip, vid, pid);
        EXPECT_EQ(block.chipCode, chip.chipCode);
        EXPECT_EQ(block.vid, vid);
        EXPECT_EQ(block.pid, pid);
    }
    std::string written = folder.Read("set/resources.txt");
    EXPECT_NE(written.find(manifest), std::string::npos) << written;

    // A chip the table needs but no chip ini names.
    std::remove((folder.Path() + "/chips/chip_2033.ini").c_str());
    EXPECT_EQ(Run({"--builtin-set", folder.Path() + "/chips", folder.Path() + "/set"}), 1);
    EXPECT_NE(err.str().find("no chip ini names FFU_3150 as its Def Bin"), std::string::npos);
}

TEST(BuiltInImages, TheProgramCarriesEveryBinaryImageOfTheFirmwareNameTable)
{
    for (const FirmwareNameRow& row : kFirmwareNames) {
        SCOPED_TRACE(row.name);
        HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(row.resourceId), L"BINARY");
        ASSERT_NE(found, nullptr);
        // Every built-in image must be exactly 64 KiB, so the 0x10000-byte copy below stays inside
        // the resource.
        ASSERT_EQ(SizeofResource(nullptr, found), 0x10000u);
        auto* data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
        Bytes image(data, data + 0x10000);
        const BaseChip& chip = BaseOf(row);
        ReadBack block = ReadBlock(image, chip.configAddress);
        WORD vid = 0, pid = 0;
        ExpectedIds(row, chip, vid, pid);
        EXPECT_EQ(block.chipCode, chip.chipCode);
        EXPECT_EQ(block.vid, vid);
        EXPECT_EQ(block.pid, pid);
        EXPECT_TRUE(block.walked);
        // The version bytes hold the chip id, high byte first, between the fixed 10 00 and 00 01
        // 00 00.
        WORD chipId = ChipIdForChipCode(chip.chipCode);
        EXPECT_EQ(Bytes(image.begin() + 4108, image.begin() + 4116),
                  (Bytes{0x10, 0x00, BYTE(chipId >> 8), BYTE(chipId), 0x00, 0x01, 0x00, 0x00}));
    }
}

}  // namespace
