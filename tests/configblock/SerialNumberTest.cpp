// Writing the serial number into an image's block before a download: the rebuilt block byte for
// byte, the moved-block marks, the refusals that leave the image as it was, and the OTP image
// that is padded to the configuration size and cut to the rebuilt block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configblock/CDescHeaderItems.h"
#include "tests/configblock/ConfigInfoFixture.h"

namespace {

const Bytes kHwap = {0x06, 0x2F, 0x30, 0x31, 0x60, 0x10};
const Bytes kEep = {0x03, 0x08, 0x00};
const Bytes kKiwi = {0x08, 0x01, 0x06, 0x03, 'K', 'i', 'w', 'i'};
const Bytes kIds = {0x08, 0x04, 0x4C, 0x7A, 0x01, 0x00, 0x00, 0x01};
const Bytes kUnknown = {0x06, 0x2F, 0x01, 0x02, 0x03, 0x04};  // type 47 past the header items
// An item shorter than the escape framing it starts with, framed by the bytes after it: with
// 02 00 after it, it is two bytes long.
const Bytes kEscapeTwo = {0xFF, 0xE7};

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A block of chip code 21 with the given storage byte and count over the items.
Bytes Block(BYTE count, const Bytes& items, BYTE storage = 0x30)
{
    Bytes block = MakeBlock(21, count, items);
    block[0] = storage;
    return block;
}

// The block followed by a 4-byte code blob, which its length leaves out.
Bytes WithBlob(Bytes block)
{
    for (BYTE b : {0xC0, 0xDE, 0xC0, 0xDE})
        block.push_back(b);
    return block;
}

constexpr DWORD kConfigAddress = 0xF000;
constexpr DWORD kTagAddress = 0xEFFE;

// A 64 KiB SPI image: code bytes, blank tag bytes, the block at 0xF000.
Bytes SpiImage(const Bytes& block)
{
    Bytes image(0x10000, 0xFF);
    for (DWORD i = 0; i < kConfigAddress; ++i)
        image[i] = static_cast<BYTE>(i * 7 + 3);
    image[kTagAddress] = image[kTagAddress + 1] = 0xFF;
    std::copy(block.begin(), block.end(), image.begin() + kConfigAddress);
    return image;
}

// What the writer leaves: the rebuilt block (storage byte 0x55) in a blank region, the tag set.
Bytes RewrittenSpiImage(const Bytes& original, Bytes block)
{
    Bytes image = original;
    std::fill(image.begin() + kConfigAddress, image.end(), 0xFF);
    block[0] = 0x55;
    std::copy(block.begin(), block.end(), image.begin() + kConfigAddress);
    image[kTagAddress] = 0x55;
    image[kTagAddress + 1] = 0xAA;
    return image;
}

struct SerialCase {
    const char* name;
    std::wstring settings;
    Bytes block;
    std::wstring serial;
    Bytes rebuilt;
};

class SerialNumberTest : public ConfigInfoTest {};

TEST_F(SerialNumberTest, RebuildsTheBlockWithTheSerialNumberByteForByte)
{
    const Bytes x48(48, 'x');
    Bytes string48 = {0x34, 0x01, 0x32, 0x03};
    string48.insert(string48.end(), x48.begin(), x48.end());
    const SerialCase cases[] = {
        {"SN Address 0 replaces the string of type 1", L"SaveSN=1\r\n",
         Block(5, Cat({kHwap, kEep, kKiwi, kIds, kUnknown})), L"SN-0042",
         Block(5, Cat({kHwap, kEep,
                       {0x0B, 0x01, 0x09, 0x03, 'S', 'N', '-', '0', '0', '4', '2'},
                       kIds, kUnknown}))},
        {"a missing string of type 1 is added last", L"SaveSN=1\r\nSN Address=0\r\n",
         Block(4, Cat({kHwap, kEep, kIds, kUnknown})), L"ABC",
         Block(5, Cat({kHwap, kEep, kIds, kUnknown, {0x07, 0x01, 0x05, 0x03, 'A', 'B', 'C'}}))},
        {"SN Address 1 replaces the string of type 3 only", L"SaveSN=1\r\nSN Address=1\r\n",
         Block(5, Cat({kHwap, kEep, kKiwi, {0x07, 0x03, 0x05, 0x03, 'O', 'L', 'D'}, kIds})),
         L"NEW-1",
         Block(5, Cat({kHwap, kEep, kKiwi,
                       {0x09, 0x03, 0x07, 0x03, 'N', 'E', 'W', '-', '1'}, kIds}))},
        {"SN Function puts 0x07 before a serial of type 3",
         L"SaveSN=1\r\nSN Address=1\r\nSN Function=1\r\n", Block(3, Cat({kHwap, kEep, kIds})),
         L"ZZ", Block(4, Cat({kHwap, kEep, kIds, {0x07, 0x03, 0x05, 0x03, 0x07, 'Z', 'Z'}}))},
        {"SN Function leaves a serial of type 1 alone", L"SaveSN=1\r\nSN Function=1\r\n",
         Block(3, Cat({kHwap, kEep, kIds})), L"ZZ",
         Block(4, Cat({kHwap, kEep, kIds, {0x06, 0x01, 0x04, 0x03, 'Z', 'Z'}}))},
        {"a serial of 48 bytes fits", L"SaveSN=1\r\n", Block(3, Cat({kHwap, kEep, kIds})),
         std::wstring(48, L'x'), Block(4, Cat({kHwap, kEep, kIds, string48}))},
        {"the code blob follows the grown items", L"SaveSN=1\r\n",
         WithBlob(Block(4, Cat({kHwap, kEep, kKiwi, {0x06, 0x0F, 0x1D, 0x00, 0x04, 0x00}}))),
         L"LONGER-SERIAL",
         WithBlob(Block(4, Cat({kHwap, kEep,
                                {0x11, 0x01, 0x0F, 0x03, 'L', 'O', 'N', 'G', 'E', 'R', '-', 'S',
                                 'E', 'R', 'I', 'A', 'L'},
                                {0x06, 0x0F, 0x26, 0x00, 0x04, 0x00}})))},
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.name);
        Settings(c.settings);
        ChipIni(kConfigAddress, 0x1000, kTagAddress);
        CEepromConfigInfo flow;
        Bytes original = SpiImage(c.block);
        SetFileImage(flow, original);
        flow.SetSerialToSave(c.serial.c_str());
        DWORD status = 41755;
        ASSERT_TRUE(flow.PreActionForUnifold(status));
        EXPECT_EQ(status, 41755u);
        EXPECT_EQ(FileImage(flow), RewrittenSpiImage(original, c.rebuilt));
        EXPECT_EQ(flow.m_wRebuiltBlockLength, c.rebuilt.size());
    }
}

// A block of chip code 21 whose header length covers only the first `inside` item bytes; the
// count covers the items after them too.
Bytes BlockWithShortLength(BYTE count, const Bytes& inside, const Bytes& past)
{
    Bytes block = Block(count, Cat({inside, past}));
    const size_t length = 6 + inside.size();
    block[3] = static_cast<BYTE>(length);
    block[4] = static_cast<BYTE>(length >> 8);
    return block;
}

// Every item the count covers is written back byte for byte, wherever it lies in the block:
// past the header's length, or shorter than an item header; the serial goes into its item
// wherever that lies. Blocks whose items all lie inside the length stay as they were rebuilt.
TEST_F(SerialNumberTest, TheRebuildKeepsEveryCountedItemWhereverItLies)
{
    const Bytes one = {0x01};
    const Bytes serialItem = {0x07, 0x01, 0x05, 0x03, 'S', 'N', '1'};
    const Bytes serial3 = {0x07, 0x03, 0x05, 0x03, 'S', 'N', '1'};
    const Bytes old3 = {0x07, 0x03, 0x05, 0x03, 'O', 'L', 'D'};
    const struct {
        const char* name;
        std::wstring settings;
        Bytes block, rebuilt;
    } cases[] = {
        {"an item past the length", L"SaveSN=1\r\n",
         BlockWithShortLength(5, Cat({kHwap, kEep, kKiwi, kIds}), kUnknown),
         Block(5, Cat({kHwap, kEep, serialItem, kIds, kUnknown}))},
        {"two items past the length", L"SaveSN=1\r\n",
         BlockWithShortLength(5, Cat({kHwap, kEep, kKiwi}), Cat({kIds, kUnknown})),
         Block(5, Cat({kHwap, kEep, serialItem, kIds, kUnknown}))},
        {"the serial's item past the length", L"SaveSN=1\r\n",
         BlockWithShortLength(4, Cat({kHwap, kEep, kIds}), kKiwi),
         Block(4, Cat({kHwap, kEep, kIds, serialItem}))},
        {"the type-3 item past the length", L"SaveSN=1\r\nSN Address=1\r\n",
         BlockWithShortLength(5, Cat({kHwap, kEep, kKiwi}), Cat({old3, kIds})),
         Block(5, Cat({kHwap, kEep, kKiwi, serial3, kIds}))},
        {"a one-byte item first", L"SaveSN=1\r\n", Block(5, Cat({kHwap, kEep, one, kKiwi, kIds})),
         Block(5, Cat({kHwap, kEep, one, serialItem, kIds}))},
        {"one-byte items between and last", L"SaveSN=1\r\n",
         Block(7, Cat({kHwap, kEep, kKiwi, one, kIds, one, one})),
         Block(7, Cat({kHwap, kEep, serialItem, one, kIds, one, one}))},
        {"a one-byte item past the length", L"SaveSN=1\r\n",
         BlockWithShortLength(5, Cat({kHwap, kEep, kKiwi, kIds}), one),
         Block(5, Cat({kHwap, kEep, serialItem, kIds, one}))},
        {"a one-byte item and a missing serial item", L"SaveSN=1\r\n",
         BlockWithShortLength(4, Cat({kHwap, kEep, kIds}), one),
         Block(5, Cat({kHwap, kEep, kIds, one, serialItem}))},
        {"a two-byte item framed by the item after it, which stays", L"SaveSN=1\r\n",
         Block(6, Cat({kHwap, kEep, kEscapeTwo, {0x02, 0x00}, kKiwi, kIds})),
         Block(6, Cat({kHwap, kEep, kEscapeTwo, {0x02, 0x00}, serialItem, kIds}))},
        {"every item inside the length", L"SaveSN=1\r\n",
         Block(5, Cat({kHwap, kEep, kKiwi, kIds, kUnknown})),
         Block(5, Cat({kHwap, kEep, serialItem, kIds, kUnknown}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings(c.settings);
        ChipIni(kConfigAddress, 0x1000, kTagAddress);
        CEepromConfigInfo flow;
        const Bytes original = SpiImage(c.block);
        SetFileImage(flow, original);
        flow.SetSerialToSave(L"SN1");
        DWORD status = 41755;
        ASSERT_TRUE(flow.PreActionForUnifold(status));
        EXPECT_EQ(FileImage(flow), RewrittenSpiImage(original, c.rebuilt));
    }
}

// Without a serial from the dialog (a download it did not start) the device's text that the
// dialog's serial-number line would show is written: its serial number with "SN Address".
TEST_F(SerialNumberTest, WithoutTheDialogsSerialTheDevicesOwnTextIsWritten)
{
    for (const bool address : {false, true}) {
        SCOPED_TRACE(address ? "SN Address 1" : "SN Address 0");
        Settings(address ? L"SaveSN=1\r\nSN Address=1\r\n" : L"SaveSN=1\r\n");
        ChipIni(kConfigAddress, 0x1000, kTagAddress);
        CEepromConfigInfo flow;
        const Bytes original = SpiImage(Block(3, Cat({kHwap, kEep, kIds})));
        SetFileImage(flow, original);
        flow.m_strManufacturer = L"MAN";
        flow.m_strSerialNumber = L"SER";
        DWORD status = 0;
        ASSERT_TRUE(flow.PreActionForUnifold(status));
        const Bytes item = {0x07, BYTE(address ? 3 : 1), 0x05, 0x03, BYTE(address ? 'S' : 'M'),
                            BYTE(address ? 'E' : 'A'), BYTE(address ? 'R' : 'N')};
        EXPECT_EQ(FileImage(flow),
                  RewrittenSpiImage(original, Block(4, Cat({kHwap, kEep, kIds, item}))));
    }
}

TEST_F(SerialNumberTest, ABlockAwayFromTheStartGetsTheMovedStorageByteAndTheTag)
{
    Settings(L"SaveSN=1\r\n");
    ChipIni(0x1000, 0x100, 0x20);
    Bytes original(0x1100, 0x11);
    Bytes block = Block(3, Cat({kHwap, kEep, kIds}));
    std::copy(block.begin(), block.end(), original.begin() + 0x1000);
    CEepromConfigInfo flow;
    SetFileImage(flow, original);
    flow.SetSerialToSave(L"7");
    DWORD status = 0;
    ASSERT_TRUE(flow.PreActionForUnifold(status));
    Bytes image = FileImage(flow);
    EXPECT_EQ(image[0x1000], 0x55);
    EXPECT_EQ(image[0x20], 0x55);
    EXPECT_EQ(image[0x21], 0xAA);
    image[0x20] = image[0x21] = 0x11;
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 0x1000), Bytes(0x1000, 0x11));
}

TEST_F(SerialNumberTest, WithoutSaveSNNothingChanges)
{
    Settings(L"SaveSN=0\r\nSN Address=1\r\n");
    ChipIni(kConfigAddress, 0x1000, kTagAddress);
    CEepromConfigInfo flow;
    Bytes original = SpiImage(Block(3, Cat({kHwap, kEep, kIds})));
    SetFileImage(flow, original);
    flow.SetSerialToSave(L"123");
    DWORD status = 41755;
    EXPECT_TRUE(flow.PreActionForUnifold(status));
    EXPECT_EQ(status, 41755u);
    EXPECT_EQ(FileImage(flow), original);
}

struct RefusalCase {
    const char* name;
    DWORD configSize, tagAddress;
    Bytes image;
    std::wstring serial;
};

// A block of chip code 21 whose one-byte item FF is framed by the string item after it
// (E7 01 00: type 1, 231 bytes); the serial's item in its place would frame it as 255 bytes.
const Bytes kOneByteItemBeforeTheSerial = {
    0x60, 0xA5, 0xAA, 0x99, 0x00, 0x08, 0x06, 0x2F, 0x30, 0x31, 0x60, 0x10,
    0x03, 0x08, 0x00, 0xFF, 0xE7, 0x01, 0x00, 0x17, 0x00, 0x40, 0x00, 0xC6,
    0xF8, 0xD8, 0xB9, 0x05, 0x9B, 0x8C, 0x9B, 0x3B, 0xEA, 0x28, 0xE5, 0xBA,
    0x5D, 0x5A, 0xF6, 0xEA, 0x45, 0x91, 0x57, 0xD8, 0xE2, 0x7D, 0x5F, 0x46,
    0xC0, 0xA8, 0x24, 0xAA, 0x93, 0x15, 0xD6, 0xB5, 0xD6, 0xE6, 0x63, 0xF0,
    0xA7, 0xAF, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C,
    0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C,
    0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x6E, 0xDB, 0xA3, 0xC7, 0xED, 0x03, 0xD6,
    0x1D, 0xCB, 0x84, 0xFC, 0xA5, 0xDB, 0xD6, 0xB7, 0x2D, 0xAF, 0xF3, 0xDE,
    0x69, 0x93, 0x27, 0x60, 0x83, 0xB2, 0xE8, 0x77, 0xA0, 0x91, 0x86, 0xB1,
    0xD5, 0x56, 0xDB, 0xAF, 0x50, 0xEE, 0x25, 0x9A, 0x3F, 0x44, 0x37, 0xB3,
    0x7F, 0x9A, 0xA8, 0x17, 0x14, 0x26, 0x7B, 0x31, 0xCE, 0xEF, 0x86, 0x45,
    0x11, 0x20, 0xAF, 0xC3, 0x2F, 0x0E, 0x83, 0x1D, 0xA1, 0x02, 0x6E, 0x35,
    0xFB, 0x6F, 0xC2, 0xB9, 0x1C, 0xCD, 0x83, 0xBD, 0x76, 0xB5, 0x01, 0x1C,
    0xF9, 0x7D, 0xD0, 0xA1, 0xF1, 0x48, 0x76, 0xDE, 0xDB, 0x0A, 0x89, 0x53,
    0x3C, 0x7B, 0xEB, 0xDE, 0x06, 0x63, 0xFB, 0xE9, 0x8D, 0x73, 0xC4, 0xFC,
    0x5F, 0x72, 0x2B, 0xC6, 0x1F, 0xA6, 0xC0, 0xE5, 0x3F, 0xDA, 0x12, 0x96,
    0x77, 0xAA, 0x56, 0xCB, 0x4D, 0x18, 0x11, 0x47, 0x3F, 0x5D, 0xA7, 0x82,
    0x16, 0x61, 0x51, 0x41,
};

TEST_F(SerialNumberTest, RefusalsLeaveTheImageAsItWas)
{
    const Bytes good = Block(3, Cat({kHwap, kEep, kIds}));
    Bytes shortImage = SpiImage(good);
    shortImage.resize(0xF800);
    const RefusalCase cases[] = {
        {"a serial of 49 bytes", 0x1000, kTagAddress, SpiImage(good), std::wstring(49, L'x')},
        {"an image that ends inside the region", 0x1000, kTagAddress, shortImage, L"1"},
        {"a tag outside the image", 0x1000, 0x10000, SpiImage(good), L"1"},
        {"a tag inside the region", 0x1000, 0xF010, SpiImage(good), L"1"},
        {"no block at ConfigAddress", 0x1000, kTagAddress, Bytes(0x10000, 0xFF), L"1"},
        {"items past the count", 0x1000, kTagAddress,
         SpiImage(Block(3, Cat({kHwap, kEep, kIds, kUnknown}))), L"1"},
        {"a count running past the image", 0x1000, kTagAddress,
         SpiImage(Block(3 + 20, Cat({kHwap, kEep, kIds}))), L"1"},
        {"a rebuilt block without 128 bytes to spare", 0x40, kTagAddress, SpiImage(good), L"1"},
        {"a one-byte item the serial's item would frame anew", 0x1000, kTagAddress,
         SpiImage(kOneByteItemBeforeTheSerial), L"1"},
        {"a two-byte item the appended serial item would frame anew", 0x1000, kTagAddress,
         SpiImage(BlockWithShortLength(4, Cat({kHwap, kEep, kIds, kEscapeTwo}), {0x02, 0x00})),
         L"1"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Settings(L"SaveSN=1\r\n");
        ChipIni(kConfigAddress, c.configSize, c.tagAddress);
        CEepromConfigInfo flow;
        SetFileImage(flow, c.image);
        flow.SetSerialToSave(c.serial.c_str());
        DWORD status = 41755;
        EXPECT_FALSE(flow.PreActionForUnifold(status));
        EXPECT_EQ(status, kStatusSaveSNFail);
        EXPECT_EQ(FileImage(flow), c.image);
    }
}

TEST_F(SerialNumberTest, AnOtpImageIsPaddedToTheRegionAndCutToTheRebuiltBlock)
{
    Settings(L"SaveSN=1\r\n");
    ChipIni(0, 0x200, kTagAddress);
    g_nMemType = MEM_OTP;
    CEepromConfigInfo flow;
    SetFileImage(flow, Block(3, Cat({kHwap, kEep, kIds}), 0x60));
    flow.SetSerialToSave(L"ABC");
    DWORD status = 41931;
    ASSERT_TRUE(flow.PreActionForUnifold(status));
    // At offset 0 the storage byte stays and no tag is written.
    EXPECT_EQ(FileImage(flow),
              Block(4, Cat({kHwap, kEep, kIds, {0x07, 0x01, 0x05, 0x03, 'A', 'B', 'C'}}), 0x60));
    EXPECT_EQ(flow.m_pSavedImage, nullptr);
}

TEST_F(SerialNumberTest, AnOtpImageIsNeverGrownPastItsBuffer)
{
    Settings(L"SaveSN=1\r\n");
    g_nMemType = MEM_OTP;
    Bytes block = Block(3, Cat({kHwap, kEep, kIds}), 0x60);

    // Larger than the region: refused as it is.
    ChipIni(0, 0x200, kTagAddress);
    Bytes large = block;
    large.resize(0x300, 0xFF);
    CEepromConfigInfo flow;
    SetFileImage(flow, large);
    DWORD status = 41931;
    EXPECT_FALSE(flow.PreActionForUnifold(status));
    EXPECT_EQ(status, kStatusSaveSNFail);
    EXPECT_EQ(FileImage(flow), large);

    // The built-in chip ini puts the region at 0xF000, beyond a padded OTP image: the image is
    // left padded to ConfigSize and the write is refused.
    BuiltInChipIni(2031);
    CEepromConfigInfo otp;
    SetFileImage(otp, block);
    status = 41931;
    EXPECT_FALSE(otp.PreActionForUnifold(status));
    EXPECT_EQ(status, kStatusSaveSNFail);
    Bytes padded = block;
    padded.resize(4096, 0xFF);
    EXPECT_EQ(FileImage(otp), padded);
}

}  // namespace

namespace {

// The header items a block may have, in their order after the header.
struct HeaderItem {
    const char* name;
    Bytes bytes;
    bool bankCopy;  // only chip codes 25 and 26 have it
};

Bytes HwapFor(BYTE chipCode, WORD appVersion)
{
    const WORD id = ChipIdForChipCode(chipCode);
    return {0x06, 0x2F, BYTE(id), BYTE(id >> 8), BYTE(appVersion), BYTE(appVersion >> 8)};
}

}  // namespace

// Every combination of header items, under a chip code with BankCopyInfo and one without,
// followed by ordinary items that look like header items: the rebuilt block has a HWAPVersion
// (the block's own, or one made from the bytes where it would stand) and every other item byte
// for byte, the serial number in place of the old string.
TEST_F(SerialNumberTest, EveryCombinationOfHeaderItemsKeepsEveryOtherItemByteForByte)
{
    // Ordinary items: a 6-byte type-47 item right after the header items, where a header
    // item could stand, and items of the header items' lengths and types further on.
    const Bytes lookAlikes = Cat({{0x06, 0x2F, 0x5A, 0x5B, 0x5C, 0x5D}, {0x03, 0x08, 0x22},
                                  kKiwi, {0x03, 0x14, 0x33}, {0x03, 0x15, 0x44}, kIds});
    const Bytes serialItem = {0x07, 0x01, 0x05, 0x03, 'S', 'N', '9'};
    const Bytes lookAlikesAfter = Cat({{0x06, 0x2F, 0x5A, 0x5B, 0x5C, 0x5D}, {0x03, 0x08, 0x22},
                                       serialItem, {0x03, 0x14, 0x33}, {0x03, 0x15, 0x44}, kIds});
    for (BYTE chip : {BYTE(21), BYTE(25)}) {
        const HeaderItem items[] = {
            {"HWAPVersion", HwapFor(chip, 0x1234), false},
            {"EEPInfo", {0x03, 0x08, 0x01}, false},
            {"BankCopyInfo", {0x03, 0x14, 'Z'}, true},
            {"ForceUpdateInfo", {0x03, 0x15, 0x50}, false},
        };
        for (int mask = 0; mask < 16; ++mask) {
            if ((mask & 4) && chip != 25)
                continue;
            std::string name = "chip " + std::to_string(chip) + ":";
            Bytes head;
            for (int i = 0; i < 4; ++i) {
                if (mask & (1 << i)) {
                    name += std::string(" ") + items[i].name;
                    head.insert(head.end(), items[i].bytes.begin(), items[i].bytes.end());
                }
            }
            SCOPED_TRACE(name);
            // Without header items, the first item is one no header item looks like: a type-47
            // item of length 6 there would be the block's HWAPVersion.
            const Bytes lead = mask ? Bytes() : kIds;
            const Bytes ordinary = Cat({lead, lookAlikes});
            const Bytes ordinaryAfter = Cat({lead, lookAlikesAfter});
            const int headCount = __builtin_popcount(mask);
            const int ordinaryCount = mask ? 6 : 7;
            const Bytes all = Cat({head, ordinary});
            const Bytes block = MakeBlock(chip, BYTE(headCount + ordinaryCount), all);
            // Without its own HWAPVersion the block gets one with the bytes 4-5 at its place.
            const Bytes hwap =
                (mask & 1) ? items[0].bytes : HwapFor(chip, WORD(all[4] | all[5] << 8));
            const Bytes rest(head.begin() + ((mask & 1) ? 6 : 0), head.end());
            const Bytes rebuilt = MakeBlock(chip, BYTE(1 + headCount - (mask & 1) + ordinaryCount),
                                            Cat({hwap, rest, ordinaryAfter}));
            for (bool atStart : {true, false}) {
                SCOPED_TRACE(atStart ? "block at 0" : "block at 0xF000");
                Settings(L"SaveSN=1\r\n");
                CEepromConfigInfo flow;
                Bytes original;
                if (atStart) {
                    ChipIni(0, 0x1000, kTagAddress);
                    original = Bytes(0x10000, 0xFF);
                    std::copy(block.begin(), block.end(), original.begin());
                } else {
                    ChipIni(kConfigAddress, 0x1000, kTagAddress);
                    original = SpiImage(block);
                }
                SetFileImage(flow, original);
                flow.SetSerialToSave(L"SN9");
                DWORD status = 0;
                ASSERT_TRUE(flow.PreActionForUnifold(status));
                const Bytes image = FileImage(flow);
                const DWORD at = atStart ? 0 : kConfigAddress;
                Bytes expected = rebuilt;
                if (!atStart)
                    expected[0] = 0x55;  // the storage byte of a block not at offset 0
                EXPECT_EQ(Bytes(image.begin() + at, image.begin() + at + expected.size()),
                          expected);
                EXPECT_EQ(flow.m_wRebuiltBlockLength, expected.size());
            }
        }
    }
}
