// The item classes and the factory: which class each (type, chip code) makes, the lengths and
// byte orders of the fixed layouts, and the string, script and cache-code framings.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "configblock/CDescChip21.h"
#include "configblock/CDescCodecScript.h"
#include "configblock/CDescCommon.h"
#include "configblock/CDescHeaderItems.h"
#include "configblock/CDescSmallCachecode.h"
#include "configblock/CDescString.h"
#include "configblock/DescFactory.h"
#include "tests/configblock/BlockFixtures.h"

namespace {

std::unique_ptr<CDescriptor> Make(BYTE type, BYTE chip)
{
    return std::unique_ptr<CDescriptor>(CreateDescriptor(type, chip));
}

Bytes EmitItem(CDescriptor& item)
{
    Bytes out(item.EmitLength());
    EXPECT_TRUE(item.Emit(out.data(), out.size())) << item.ClassName();
    return out;
}

struct FactoryCase {
    BYTE type;
    BYTE chip;
    const char* className;
};

TEST(DescFactory, PicksTheClassByTypeAndChipCode)
{
    const FactoryCase cases[] = {
        {1, 17, "CDescStringManu"},  {2, 21, "CDescStringProd"},
        {3, 99, "CDescStringSN"},    {4, 25, "CDescVIDPID"},
        {6, 0, "CDescStringUBistName"}, {7, 24, "CDescStringIAD"},
        {15, 31, "CDescCodeInfo"},   {5, 17, "CDescDummy"},
        {8, 17, "CDescI2S0_3110"},   {8, 21, "CDescDummy"},
        {47, 17, "CDescEndPointType"}, {47, 21, "CDescDummy"},
        {14, 17, "CDescDummy"},      {14, 21, "CDescSLB"},
        {14, 24, "CDescSLB"},        {14, 25, "CDescDummy"},
        {27, 17, "CDescI2SCodecCommonSetting"}, {33, 17, "CDescI2SCodecSuspendSetting"},
        {27, 21, "CDescDummy"},      {34, 17, "CDescDummy"},
        {39, 21, "CDescSmallCachecode"}, {39, 24, "CDescSmallCachecode"},
        {39, 17, "CDescDummy"},      {39, 25, "CDescDummy"},
        {64, 24, "CDescUACTop"},     {64, 17, "CDescDummy"},
        {74, 21, "CDescGPIODrivingInfo"}, {75, 21, "CDescDummy"},
        {58, 17, "CDescI2SCodec1MuteSetting"}, {59, 17, "CDescDummy"},
        {20, 25, "CDescDummy"},      {0xE7, 21, "CDescDummy"},
    };
    for (const auto& c : cases) {
        auto item = Make(c.type, c.chip);
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->ClassName(), c.className)
            << "type " << int(c.type) << " chip " << int(c.chip);
    }
}

struct FixedCase {
    BYTE type;
    BYTE chip;
    size_t length;
};

// The decoded fields of a fixed-length item, raw runs as their bytes.
std::vector<DWORD> FieldsOf(const CDescriptor& item)
{
    std::vector<DWORD> fields;
    if (auto* fixed = dynamic_cast<const CDescFixed*>(&item)) {
        for (size_t i = 0; i < fixed->FieldCount(); ++i) {
            fields.push_back(fixed->Field(i));
            if (fixed->Layout().Field(i).raw)
                fields.insert(fields.end(), fixed->FieldBytes(i),
                              fixed->FieldBytes(i) + fixed->Layout().Field(i).size);
        }
    } else if (auto* ids = dynamic_cast<const CDescVIDPID*>(&item)) {
        fields = {ids->m_vendorId, ids->m_productId, ids->m_revision};
    } else if (auto* info = dynamic_cast<const CDescCodeInfo*>(&item)) {
        fields = {info->m_codeOffset, info->m_codeLength};
    }
    return fields;
}

// A CodeInfo item writes only with its blob, which the container hands over as it reads.
void GiveBlob(CDescriptor& item)
{
    if (auto* info = dynamic_cast<CDescCodeInfo*>(&item))
        info->SetCode(Bytes(info->m_codeLength, 0x5A).data(), info->m_codeLength);
}

// An item of the class's type framed at length, its payload bytes 0x21, 0x22, ...
Bytes FixedItem(BYTE type, size_t length)
{
    Bytes bytes(length);
    for (size_t i = 2; i < length; ++i)
        bytes[i] = static_cast<BYTE>(0x1F + i);
    bytes[0] = static_cast<BYTE>(length);
    bytes[1] = type;
    return bytes;
}

// Every fixed-length class reads its fields from the item's first bytes whatever the item's
// length: two bytes longer gives the fields of the table length and writes the extra bytes back;
// two bytes shorter gives the fields with zeros past its end and writes its own bytes back.
TEST(DescFixedItems, ReadAtAboveAndBelowTheirTableLengthAndWriteTheirOwnBytesBack)
{
    const FixedCase cases[] = {
        {4, 21, 8},   {15, 21, 6},  {8, 17, 29},  {9, 17, 10},  {10, 17, 17}, {11, 17, 6},
        {12, 17, 50}, {16, 17, 26}, {47, 17, 18}, {48, 17, 56}, {49, 17, 32}, {50, 17, 32},
        {51, 17, 32}, {52, 17, 56}, {53, 17, 32}, {54, 17, 32}, {55, 17, 32}, {56, 17, 38},
        {57, 17, 38}, {58, 17, 26}, {14, 21, 15}, {64, 24, 18}, {65, 21, 17}, {66, 21, 17},
        {67, 21, 17}, {68, 21, 16}, {69, 21, 16}, {70, 24, 16}, {71, 21, 14}, {72, 21, 8},
        {73, 21, 10}, {74, 21, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " chip " << int(c.chip));
        ASSERT_EQ(Make(c.type, c.chip)->EmitLength(), c.length);
        auto atTable = Make(c.type, c.chip);
        Bytes table = FixedItem(c.type, c.length);
        ASSERT_TRUE(atTable->Parse(table.data(), table.size()));
        GiveBlob(*atTable);
        EXPECT_EQ(EmitItem(*atTable), table);

        for (size_t length : {c.length + 2, c.length - 2}) {
            SCOPED_TRACE(testing::Message() << "length " << length);
            Bytes own = FixedItem(c.type, length);
            auto item = Make(c.type, c.chip);
            ASSERT_TRUE(item->Parse(own.data(), own.size()));
            EXPECT_EQ(item->m_length, length);
            GiveBlob(*item);
            EXPECT_EQ(EmitItem(*item), own);

            // The fields are those of the table-length item with the same first bytes.
            Bytes same = table;
            for (size_t i = length; i < c.length; ++i)
                same[i] = 0;
            auto reference = Make(c.type, c.chip);
            ASSERT_TRUE(reference->Parse(same.data(), same.size()));
            EXPECT_EQ(FieldsOf(*item), FieldsOf(*reference));
            EXPECT_FALSE(FieldsOf(*item).empty());
        }
    }
}

// The header items and the USB ids, which the readers use by field: a field set anew lands in a
// longer item, whose extra bytes stay; a field past a short item's end is 0 and is not written.
TEST(DescFixedItems, FieldsOfLongAndShortItemsAreTheItemsFirstBytes)
{
    const Bytes longIds = {0x0A, 0x04, 0x4C, 0x7A, 0x01, 0x00, 0x00, 0x01, 0xEE, 0xEF};
    CDescVIDPID ids;
    ASSERT_TRUE(ids.Parse(longIds.data(), longIds.size()));
    EXPECT_EQ(ids.m_vendorId, 0x7A4C);
    EXPECT_EQ(ids.m_productId, 0x0001);
    EXPECT_EQ(ids.m_revision, 0x0100);
    ids.m_productId = 0x0203;
    EXPECT_EQ(EmitItem(ids), (Bytes{0x0A, 0x04, 0x4C, 0x7A, 0x03, 0x02, 0x00, 0x01, 0xEE, 0xEF}));

    const Bytes shortIds = {0x05, 0x04, 0x4C, 0x7A, 0x09};
    CDescVIDPID cut;
    ASSERT_TRUE(cut.Parse(shortIds.data(), shortIds.size()));
    EXPECT_EQ(cut.m_vendorId, 0x7A4C);
    EXPECT_EQ(cut.m_productId, 0x0009);
    EXPECT_EQ(cut.m_revision, 0);
    EXPECT_EQ(EmitItem(cut), shortIds);

    const Bytes longVersion = {0x08, 0x2F, 0x30, 0x31, 0x60, 0x10, 0xAB, 0xCD};
    CDescHWAPVersion version;
    ASSERT_TRUE(version.Parse(longVersion.data(), longVersion.size()));
    EXPECT_EQ(version.m_chipId, 0x3130);
    EXPECT_EQ(version.m_appVersion, 0x1060);
    EXPECT_EQ(EmitItem(version), longVersion);

    const Bytes shortValue = {0x02, 0x15};
    CDescForceUpdateInfo force;
    ASSERT_TRUE(force.Parse(shortValue.data(), shortValue.size()));
    EXPECT_EQ(force.m_value, 0);
    EXPECT_EQ(EmitItem(force), shortValue);

    // Only framing that runs past the bytes is refused.
    EXPECT_FALSE(CDescVIDPID().Parse(longIds.data(), longIds.size() - 1));
    EXPECT_FALSE(CDescVIDPID().Parse(Bytes{0x01, 0x04}.data(), 2));
}

TEST(DescFixedItems, WriteEachFieldInItsByteOrder)
{
    CDescSLB slb;
    const DWORD slbValues[] = {0x01, 0x02, 0x12345678, 0x1234, 0x05, 0x06, 0x07, 0xABCD};
    for (size_t i = 0; i < 8; ++i)
        slb.SetField(i, slbValues[i]);
    EXPECT_EQ(EmitItem(slb), (Bytes{0x0F, 0x0E, 0x01, 0x02, 0x78, 0x56, 0x34, 0x12, 0x34, 0x12,
                                    0x05, 0x06, 0x07, 0xCD, 0xAB}));

    CDescInterUartInfo uart;
    const BYTE raw[] = {9, 8, 7, 6};
    std::copy(raw, raw + 4, uart.FieldBytes(0));
    uart.SetField(1, 115200);
    uart.SetField(0, 0xFFFF);  // a raw run keeps its bytes
    EXPECT_EQ(EmitItem(uart), (Bytes{0x0A, 0x49, 9, 8, 7, 6, 0x00, 0x01, 0xC2, 0x00}));

    CDescEPGInfo ep;  // u8, u16 BE, u8, 4 x u16 BE, u16 BE; values cut to their widths
    const DWORD epValues[] = {0x1FF, 0x12345, 0x02, 1, 2, 3, 4, 0xBEEF};
    for (size_t i = 0; i < 8; ++i)
        ep.SetField(i, epValues[i]);
    EXPECT_EQ(EmitItem(ep), (Bytes{0x10, 0x44, 0xFF, 0x23, 0x45, 0x02, 0, 1, 0, 2, 0, 3, 0, 4,
                                   0xBE, 0xEF}));
}

TEST(DescString, WritesItsOwnLengthAndTheCharactersWithoutTerminator)
{
    CDescStringProd abc;
    ASSERT_TRUE(abc.SetText("abc"));
    EXPECT_EQ(EmitItem(abc), (Bytes{0x07, 0x02, 0x05, 0x03, 'a', 'b', 'c'}));

    CDescStringSN empty;
    EXPECT_EQ(EmitItem(empty), (Bytes{0x04, 0x03, 0x02, 0x03}));

    CDescStringManu longest;
    EXPECT_TRUE(longest.SetText(std::string(53, 'x')));
    EXPECT_EQ(EmitItem(longest).size(), 57u);
    EXPECT_FALSE(longest.SetText(std::string(54, 'x')));
    EXPECT_EQ(longest.Text(), std::string(53, 'x'));
}

TEST(DescString, ReadsTextOfLengthNMinus2AndEndsIt)
{
    const Bytes item = {0x08, 0x01, 0x05, 0x03, 'a', 'b', 'c', 'Z'};  // n = 5 inside 8 bytes
    CDescStringManu manu;
    ASSERT_TRUE(manu.Parse(item.data(), item.size()));
    EXPECT_EQ(manu.Text(), "abc");
    EXPECT_STREQ(manu.m_text, "abc");
    EXPECT_EQ(manu.m_descriptorType, 3);
    EXPECT_EQ(manu.m_length, 8);

    CDescStringProd other;  // a string item of another type is not this class's
    EXPECT_FALSE(other.Parse(item.data(), item.size()));
}

struct StringCase {
    const char* name;
    Bytes item;
    const char* text;
};

// A string item whose own length n disagrees with the item reads as much text as both hold and
// is written back as it was read; a new text writes a fresh item.
TEST(DescString, ReadsWhatTheItemHoldsAndKeepsItsBytes)
{
    const StringCase cases[] = {
        {"n = 0", {0x08, 0x01, 0x00, 0x03, 'a', 'b', 'c', 'd'}, ""},
        {"n = 1", {0x08, 0x01, 0x01, 0x03, 'a', 'b', 'c', 'd'}, ""},
        {"n past the item", {0x08, 0x01, 0xC8, 0x03, 'a', 'b', 'c', 'd'}, "abcd"},
        {"item of 3 bytes", {0x03, 0x01, 0x05}, ""},
        {"item of 2 bytes", {0x02, 0x01}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDescStringManu manu;
        ASSERT_TRUE(manu.Parse(c.item.data(), c.item.size()));
        EXPECT_EQ(manu.Text(), c.text);
        EXPECT_EQ(EmitItem(manu), c.item);
        ASSERT_TRUE(manu.SetText("xy"));
        EXPECT_EQ(EmitItem(manu), (Bytes{0x06, 0x01, 0x04, manu.m_descriptorType, 'x', 'y'}));
    }
}

TEST(DescCodecScript, LongScriptsUseTheTenBitLength)
{
    CDescI2SCodecStartOutSetting script;  // type 30
    for (int i = 0; i < 300; ++i)
        script.m_script.push_back(static_cast<BYTE>(i));
    Bytes bytes = EmitItem(script);
    ASSERT_EQ(bytes.size(), 304u);
    EXPECT_EQ(bytes[0], 0x30);
    EXPECT_EQ(bytes[1], 0x40 | 30);
    EXPECT_EQ(bytes[302], 0x00);  // a new script's trailing value, 100, big-endian
    EXPECT_EQ(bytes[303], 0x64);

    DescFrame frame;
    ASSERT_TRUE(ReadDescFrame(bytes.data(), bytes.size(), 17, frame));
    EXPECT_EQ(frame.type, 30);
    EXPECT_EQ(frame.length, 304u);
    auto back = Make(frame.type, 17);
    ASSERT_TRUE(back->Parse(bytes.data(), bytes.size()));
    auto* parsed = dynamic_cast<CDescI2SCodecStartOutSetting*>(back.get());
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->m_script, script.m_script);
    EXPECT_EQ(parsed->m_trailer, 100);

    script.m_script.resize(kCodecScriptMaxLength + 1);  // 1024 does not fit ten bits
    Bytes room(2000);
    EXPECT_FALSE(script.Emit(room.data(), room.size()));
}

TEST(DescSmallCachecode, IsWrittenInTheEscapeForm)
{
    CDescSmallCachecode cache;
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i * 7);
    ASSERT_TRUE(cache.SetData(data.data(), data.size()));
    cache.m_dataOffset = 0x0123;
    Bytes bytes = EmitItem(cache);
    ASSERT_EQ(bytes.size(), 1008u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8),
              (Bytes{0xFF, 0xE7, 0xF0, 0x03, 0x23, 0x01, 0xE8, 0x03}));
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.end()), data);

    CDescSmallCachecode empty;  // no data: nothing to write
    EXPECT_FALSE(empty.Emit(bytes.data(), bytes.size()));
    EXPECT_FALSE(empty.SetData(data.data(), kSmallCachecodeMaxData + 1));
}

TEST(DescDummy, ReplaysTheBytesItWasReadFrom)
{
    const Bytes escape = {0xFF, 0xE7, 0x07, 0x00, 1, 2, 3};  // escape form under chip 17
    const Bytes normal = {0x05, 0x3F, 9, 8, 7};
    for (const Bytes& item : {escape, normal}) {
        DescFrame frame;
        ASSERT_TRUE(ReadDescFrame(item.data(), item.size(), 17, frame));
        auto dummy = Make(frame.type, 17);
        ASSERT_STREQ(dummy->ClassName(), "CDescDummy");
        ASSERT_TRUE(dummy->Parse(item.data(), item.size()));
        EXPECT_EQ(EmitItem(*dummy), item);
    }
}

struct FrameCase {
    const char* name;
    Bytes bytes;
    BYTE chip;
    BOOL ok;
    size_t length;
    BYTE type;
};

// Only a length past the data (or a cut escape header) is refused: items shorter than their
// header are framing a walk steps over.
TEST(DescFrame, ReadsEachFramingAndRefusesLengthsPastTheData)
{
    const FrameCase cases[] = {
        {"normal", {0x04, 0x3F, 1, 2, 9}, 21, TRUE, 4, 0x3F},
        {"normal, type byte whole", {0x04, 0x5B, 1, 2}, 21, TRUE, 4, 0x5B},
        {"ten-bit script past the data", {0x04, 0x5B, 1, 2}, 17, FALSE, 0, 0},
        {"ten-bit script", Bytes(0x160, 0x5B), 17, TRUE, 0x15B, 27},
        {"escape", {0xFF, 0xE7, 0x05, 0x00, 7}, 17, TRUE, 5, 39},
        {"zero length ends the items", {0x00, 0x04}, 21, TRUE, 0, 4},
        {"one byte", {0x05}, 21, FALSE, 0, 0},
        {"one byte of length 1", {0x01}, 21, TRUE, 1, 0},
        {"length 1", {0x01, 0x04}, 21, TRUE, 1, 4},
        {"length past the data", {0x09, 0x04, 1, 2, 3, 4, 5, 6}, 21, FALSE, 0, 0},
        {"escape cut", {0xFF, 0xE7, 0x08}, 21, FALSE, 0, 0},
        {"escape length 3", {0xFF, 0xE7, 0x03, 0x00}, 21, TRUE, 3, 39},
        {"escape past the data", {0xFF, 0xE7, 0x05, 0x00}, 21, FALSE, 0, 0},
    };
    for (const auto& c : cases) {
        DescFrame frame;
        EXPECT_EQ(ReadDescFrame(c.bytes.data(), c.bytes.size(), c.chip, frame), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(frame.length, c.length) << c.name;
            EXPECT_EQ(frame.type, c.type) << c.name;
        }
    }
}

}  // namespace
