// The item classes and the factory: which class each (type, chip code) makes, the lengths and
// byte orders of the fixed layouts, and the string, script and cache-code framings.
#include <gtest/gtest.h>

#include <memory>

#include "configblock/CDescChip21.h"
#include "configblock/CDescCodecScript.h"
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

// Every fixed-length class has the length of its layout: an item framed at that length reads,
// one byte shorter or longer is refused.
TEST(DescFixedItems, ReadOnlyAtTheirOwnLength)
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
        auto item = Make(c.type, c.chip);
        EXPECT_EQ(item->EmitLength(), c.length);
        for (size_t length : {c.length - 1, c.length, c.length + 1}) {
            Bytes bytes(length, 0x11);
            bytes[0] = static_cast<BYTE>(length);
            bytes[1] = c.type;
            EXPECT_EQ(Make(c.type, c.chip)->Parse(bytes.data(), bytes.size()),
                      length == c.length ? TRUE : FALSE)
                << "length " << length;
        }
    }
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

TEST(DescFrame, ReadsEachFramingAndRefusesHeadersThatDoNotFit)
{
    const FrameCase cases[] = {
        {"normal", {0x04, 0x3F, 1, 2, 9}, 21, TRUE, 4, 0x3F},
        {"normal, type byte whole", {0x04, 0x5B, 1, 2}, 21, TRUE, 4, 0x5B},
        {"ten-bit script past the data", {0x04, 0x5B, 1, 2}, 17, FALSE, 0, 0},
        {"ten-bit script", Bytes(0x160, 0x5B), 17, TRUE, 0x15B, 27},
        {"escape", {0xFF, 0xE7, 0x05, 0x00, 7}, 17, TRUE, 5, 39},
        {"zero length ends the items", {0x00, 0x04}, 21, TRUE, 0, 4},
        {"one byte", {0x05}, 21, FALSE, 0, 0},
        {"length 1", {0x01, 0x04}, 21, FALSE, 0, 0},
        {"length past the data", {0x09, 0x04, 1, 2, 3, 4, 5, 6}, 21, FALSE, 0, 0},
        {"escape cut", {0xFF, 0xE7, 0x08}, 21, FALSE, 0, 0},
        {"escape length 3", {0xFF, 0xE7, 0x03, 0x00}, 21, FALSE, 0, 0},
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
