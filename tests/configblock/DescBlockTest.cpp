// Reading whole blocks into items and laying them out again: decoded fields of blocks of chip
// codes 17, 21 and 25, byte-exact rewrites, offsets that follow moved items, and malformed
// blocks that are refused without reading past them.
#include <gtest/gtest.h>

#include "configblock/CDescChip17.h"
#include "configblock/CDescChip21.h"
#include "configblock/CDescCodecScript.h"
#include "configblock/CDescCommon.h"
#include "configblock/CDescDummy.h"
#include "configblock/CDescSmallCachecode.h"
#include "configblock/CDescString.h"
#include "configblock/DescBlock.h"
#include "tests/configblock/BlockFixtures.h"

namespace {

// Looks up the item by position with at(), so an index past the end throws out_of_range. A wrong
// class throws runtime_error naming the class actually there, which aborts only the current test
// and shows the mismatch.
template <class T>
T& ItemAs(DescBlock& block, size_t index)
{
    auto* item = dynamic_cast<T*>(block.items.at(index).get());
    if (!item)
        throw std::runtime_error("item " + std::to_string(index) + " is a " +
                                 block.items.at(index)->ClassName());
    return *item;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. A failed read
// is recorded, but the partly filled block is still returned and later checks run on it.
DescBlock Read(const Bytes& bytes)
{
    DescBlock block;
    EXPECT_EQ(ReadDescBlock(bytes.data(), bytes.size(), block), DescBlockStatus::Ok);
    return block;
}

// Like Read, a failed write is recorded, and whatever WriteDescBlock left in out is returned for
// the following comparisons.
Bytes Write(DescBlock& block)
{
    Bytes out;
    EXPECT_TRUE(WriteDescBlock(block, out));
    return out;
}

TEST(DescBlock, RewritesEachFixtureByteForByte)
{
    // Each fixture must survive a read followed by a write unchanged, so every byte the reader
    // does not decode into a field has to be kept somewhere.
    for (const Bytes* fixture : {&kBlock17, &kBlock21, &kBlock25}) {
        DescBlock block = Read(*fixture);
        // Byte 2 packs the chip code above three variant bits. For example, 21 << 3 | 2 is 0xAA,
        // so the shift recovers the chip for the failure message.
        EXPECT_EQ(Write(block), *fixture) << "chip " << int((*fixture)[2] >> 3);
    }
}

TEST(DescBlock, Chip17FieldsAndHeaderItems)
{
    DescBlock block = Read(kBlock17);
    EXPECT_EQ(block.header.m_storageType, 0x30);
    EXPECT_EQ(block.header.m_chipCode, 17);
    EXPECT_EQ(block.header.m_variant, 1);
    // The stored block length covers the six header bytes and the items, not any blob placed after
    // them (see the CodeInfo offsets in the chip 21 test).
    EXPECT_EQ(block.header.m_blockLength, 96);
    ASSERT_TRUE(block.hwapVersion && block.eepInfo && block.forceUpdateInfo);
    EXPECT_FALSE(block.bankCopyInfo);
    EXPECT_EQ(block.hwapVersion->m_chipId, 0x3110);
    EXPECT_EQ(block.hwapVersion->m_appVersion, 0x1060);
    EXPECT_EQ(block.eepInfo->m_value, 0x5C);
    EXPECT_EQ(block.forceUpdateInfo->m_value, 0x50);

    ASSERT_EQ(block.items.size(), 7u);
    EXPECT_EQ(ItemAs<CDescStringManu>(block, 0).Text(), "Kiwi");  // first ordinary item at 18
    auto& ids = ItemAs<CDescVIDPID>(block, 1);
    EXPECT_EQ(ids.m_vendorId, 0x7A4C);
    EXPECT_EQ(ids.m_productId, 0x0001);
    EXPECT_EQ(ids.m_revision, 0x0100);

    auto& endpoints = ItemAs<CDescEndPointType>(block, 2);
    // Eight 16-bit words make an 18-byte item: 2 framing bytes plus 8 × 2.
    const DWORD words[] = {0x0001, 0x0002, 0x0100, 0x1234, 0xABCD, 0x0000, 0xFFFF, 0x8001};
    ASSERT_EQ(endpoints.FieldCount(), 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(endpoints.Field(i), words[i]) << i;

    auto& codec = ItemAs<CDescI2SCodec1Setting>(block, 3);
    ASSERT_EQ(codec.FieldCount(), 14u);
    // Field 0 is a raw 4-byte run; FieldBytes exposes its bytes unchanged instead of a number.
    EXPECT_EQ(Bytes(codec.FieldBytes(0), codec.FieldBytes(0) + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(codec.Field(1), 0x0102u);
    EXPECT_EQ(codec.Field(2), 0x11u);
    EXPECT_EQ(codec.Field(3), 0x2233u);
    EXPECT_EQ(codec.Field(12), 0x01u);
    EXPECT_EQ(codec.Field(13), 0x0203u);

    auto& script = ItemAs<CDescI2SCodecCommonSetting>(block, 4);
    EXPECT_EQ(script.m_script, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(script.m_trailer, 100);

    // A dummy keeps the whole item including its own length and type bytes, here length 5 and type
    // 0x0D, so it can be replayed as it was.
    EXPECT_EQ(ItemAs<CDescDummy>(block, 5).Bytes(), (Bytes{0x05, 0x0D, 0xAA, 0xBB, 0xCC}));
    // Type 14 is a dummy under chip 17 although chip 21 reads it as CDescSLB.
    EXPECT_EQ(ItemAs<CDescDummy>(block, 6).m_descType, 14);
}

TEST(DescBlock, Chip21FieldsCacheCodeAndBlob)
{
    DescBlock block = Read(kBlock21);
    EXPECT_EQ(block.header.m_storageType, 0x55);
    EXPECT_EQ(block.header.m_chipCode, 21);
    EXPECT_EQ(block.header.m_variant, 0);
    ASSERT_TRUE(block.hwapVersion && block.forceUpdateInfo);
    EXPECT_FALSE(block.eepInfo);
    EXPECT_EQ(block.hwapVersion->m_chipId, 0x3130);
    EXPECT_EQ(block.hwapVersion->m_appVersion, 0);
    EXPECT_EQ(block.forceUpdateInfo->m_value, 0x10);
    ASSERT_EQ(block.items.size(), 7u);

    auto& slb = ItemAs<CDescSLB>(block, 0);
    // Widths are u8, u8, u32 LE, u16 LE, u8, u8, u8, u16 LE: 13 payload bytes in a 15-byte item.
    const DWORD slbValues[] = {0x01, 0x02, 0x12345678, 0x1234, 0x05, 0x06, 0x07, 0xABCD};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(slb.Field(i), slbValues[i]) << i;

    auto& top = ItemAs<CDescUACTop>(block, 1);
    EXPECT_EQ(top.Field(0), 0x0102u);
    // Field 1 is an 8-byte raw run; only its first and last bytes are checked.
    EXPECT_EQ(top.FieldBytes(1)[0], 0x10);
    EXPECT_EQ(top.FieldBytes(1)[7], 0x17);
    EXPECT_EQ(top.Field(2), 0x0003u);
    EXPECT_EQ(top.Field(4), 0xFF00u);

    auto& epa = ItemAs<CDescEPAInfo>(block, 2);
    const DWORD epaValues[] = {0x07, 0x1234, 0x08, 1, 2, 3, 4, 0x5678, 0x09};
    ASSERT_EQ(epa.FieldCount(), 9u);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(epa.Field(i), epaValues[i]) << i;

    // The baud rate is stored big-endian as 00 01 C2 00.
    EXPECT_EQ(ItemAs<CDescInterUartInfo>(block, 3).Field(1), 115200u);

    auto& cache = ItemAs<CDescSmallCachecode>(block, 4);
    EXPECT_EQ(cache.m_length, 12);
    // The escape form has an 8-byte head, so 12 = 8 + 4 data bytes. The stored offset 83 points at
    // those data bytes within the block.
    EXPECT_EQ(cache.m_dataOffset, 83);
    EXPECT_EQ(cache.Data(), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

    EXPECT_EQ(ItemAs<CDescDummy>(block, 5).m_descType, 47);  // not a header item out of place

    auto& code = ItemAs<CDescCodeInfo>(block, 6);
    // The code blob begins at 99, right where the items end.
    EXPECT_EQ(code.m_codeOffset, 99);
    EXPECT_EQ(code.Code(), (Bytes{0xC0, 0xDE, 0xC0, 0xDE}));
}

TEST(DescBlock, BankCopyInfoIsAHeaderItemOnlyForChipCodes25And26)
{
    DescBlock block = Read(kBlock25);
    EXPECT_EQ(block.header.m_variant, 2);
    // Chip 25 adds the bank-copy item as a fourth header item, so only five ordinary items remain.
    ASSERT_TRUE(block.hwapVersion && block.eepInfo && block.bankCopyInfo && block.forceUpdateInfo);
    EXPECT_EQ(block.hwapVersion->m_appVersion, 0x1234);
    EXPECT_EQ(block.bankCopyInfo->m_value, 'Z');
    EXPECT_EQ(block.forceUpdateInfo->m_value, 0x40);
    ASSERT_EQ(block.items.size(), 5u);
    EXPECT_EQ(ItemAs<CDescStringSN>(block, 0).Text(), "SN01");
    EXPECT_EQ(ItemAs<CDescStringProd>(block, 1).Text(), "");
    EXPECT_EQ(ItemAs<CDescVIDPID>(block, 2).m_revision, 0x0010);
    EXPECT_EQ(ItemAs<CDescDummy>(block, 3).Bytes().size(), 18u);
    EXPECT_EQ(ItemAs<CDescCodeInfo>(block, 4).Code(), (Bytes{1, 2, 3, 4, 5, 6}));

    // The same bytes under chip code 21: the bank-copy item is an ordinary item of unknown
    // kind, and ForceUpdateInfo behind it is no longer in a header place either.
    Bytes as21 = kBlock25;
    // Keeps variant 2 in the low three bits and changes only the chip code.
    as21[2] = 21 << 3 | 2;
    DescBlock other = Read(as21);
    EXPECT_FALSE(other.bankCopyInfo);
    EXPECT_FALSE(other.forceUpdateInfo);
    // The two former header items, types 20 and 21, now lead the list as dummies: 5 + 2 = 7.
    ASSERT_EQ(other.items.size(), 7u);
    EXPECT_EQ(ItemAs<CDescDummy>(other, 0).m_descType, 20);
    EXPECT_EQ(ItemAs<CDescDummy>(other, 1).m_descType, 21);
    // Even reinterpreted, the block rewrites byte for byte, because dummies replay their bytes.
    EXPECT_EQ(Write(other), as21);
}

TEST(DescBlock, MovedItemsTakeTheirCacheAndBlobOffsetsAlong)
{
    DescBlock block = Read(kBlock21);
    auto serial = std::make_unique<CDescStringSN>();
    ASSERT_TRUE(serial->SetText("0123456789"));  // 14 bytes in front of the cache item
    // Inserting at the front shifts every later item, and every stored offset, by 14: 4 string
    // framing bytes plus 10 characters.
    block.items.insert(block.items.begin(), std::move(serial));
    Bytes out = Write(block);

    ASSERT_EQ(out.size(), kBlock21.size() + 14);
    // The little-endian block length and the blob offset both move from 99 to 113.
    EXPECT_EQ(out[3] | out[4] << 8, 99 + 14);
    // The count byte includes the header items: 2 header items + 7 items + the new serial = 10.
    EXPECT_EQ(out[5], 10);
    DescBlock again = Read(out);
    auto& cache = ItemAs<CDescSmallCachecode>(again, 5);
    EXPECT_EQ(cache.m_dataOffset, 83 + 14);
    // Checks the rewritten offset 97 really addresses the cache data in the output, not merely
    // that the field changed.
    EXPECT_EQ(Bytes(out.begin() + cache.m_dataOffset, out.begin() + cache.m_dataOffset + 4),
              (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    auto& code = ItemAs<CDescCodeInfo>(again, 7);
    EXPECT_EQ(code.m_codeOffset, 99 + 14);
    EXPECT_EQ(code.Code(), (Bytes{0xC0, 0xDE, 0xC0, 0xDE}));
    // The dummy is copied as raw bytes, so it carries no offset to adjust.
    EXPECT_EQ(ItemAs<CDescDummy>(again, 6).Bytes(), (Bytes{0x06, 0x2F, 0x01, 0x02, 0x03, 0x04}));
}

TEST(DescBlock, ABlobAnywhereInTheDataIsPlacedRightAfterTheItems)
{
    // A CodeInfo item of type 0x0F with blob offset 0x0020 and length 3, little-endian. Items end
    // at byte 12.
    Bytes image = MakeBlock(21, 1, {0x06, 0x0F, 0x20, 0x00, 0x03, 0x00});  // blob at 0x20
    // Fills bytes 12..31 with 0xFF so the blob sits well apart from the items.
    image.resize(0x23, 0xFF);
    image[0x20] = 7, image[0x21] = 8, image[0x22] = 9;
    DescBlock block = Read(image);
    // The rewrite drops the filler and sets the offset to 0x0C = 12 = 6 + 6. The block length is
    // 12 and the total is 15 bytes.
    EXPECT_EQ(Write(block), (Bytes{0x30, 0xA5, 0xA8, 0x0C, 0x00, 0x01, 0x06, 0x0F, 0x0C, 0x00,
                                   0x03, 0x00, 7, 8, 9}));
}

TEST(DescBlock, LongCodecScriptsRoundTripUnderChipCode17)
{
    // Ten-bit length: byte 0 gives the low eight bits, and bit 6 of byte 1 adds 0x100, so 0x30 +
    // 0x100 = 304. The low six bits, 30, are the type.
    Bytes script = {0x30, 0x40 | 30};  // 304 bytes, ten-bit form
    for (int i = 0; i < 300; ++i)
        script.push_back(static_cast<BYTE>(i * 3));
    // 2 framing + 300 script + 2 trailer bytes = 304. The trailer reads big-endian as 0x1234.
    script.push_back(0x12), script.push_back(0x34);
    Bytes image = MakeBlock(17, 1, script);
    DescBlock block = Read(image);
    auto& item = ItemAs<CDescI2SCodecStartOutSetting>(block, 0);
    EXPECT_EQ(item.m_script.size(), 300u);
    EXPECT_EQ(item.m_trailer, 0x1234);
    EXPECT_EQ(Write(block), image);

    // Under another chip code byte 0 alone is the length: a 48-byte item of type 0x5E, and the
    // walk through the script bytes that follows no longer matches the count.
    image[2] = 21 << 3;
    DescBlock other;
    EXPECT_EQ(ReadDescBlock(image.data(), image.size(), other), DescBlockStatus::Corrupt);
}

TEST(DescBlock, AZeroLengthByteEndsTheItems)
{
    // One 8-byte VIDPID item, then a zero length byte and two bytes of padding.
    Bytes image = MakeBlock(21, 1, {0x08, 0x04, 1, 2, 3, 4, 5, 6, 0x00, 0x00, 0x00});
    DescBlock block = Read(image);
    EXPECT_EQ(block.items.size(), 1u);
    Bytes out = Write(block);
    EXPECT_EQ(out.size(), 14u);  // the padding after the end mark is not kept
}

// Each case holds its bytes in a vector of exactly that size, so any read past the end is out of
// bounds.
struct MalformedCase {
    const char* name;
    Bytes bytes;
    DescBlockStatus status;
};

// Each of these ends cleanly with the status given; under the sanitizers this also shows that
// nothing past the data is read (each case lies in a buffer of its exact size).
TEST(DescBlock, RefusesMalformedBlocks)
{
    const Bytes vidpid = {0x08, 0x04, 1, 2, 3, 4, 5, 6};
    // The header is storage type, signature 0xA5, chip/variant byte, little-endian length, and
    // count. Fewer than six bytes or a wrong signature is no block at all; a header whose fields
    // disagree with the data is corrupt.
    const MalformedCase cases[] = {
        {"header of 5 bytes", {0x30, 0xA5, 0xA8, 0x06, 0x00}, DescBlockStatus::NoBlock},
        {"no signature", {0x30, 0x5A, 0xA8, 0x06, 0x00, 0x00}, DescBlockStatus::NoBlock},
        {"empty", {}, DescBlockStatus::NoBlock},
        {"length below the header", {0x30, 0xA5, 0xA8, 0x05, 0x00, 0x00}, DescBlockStatus::Corrupt},
        {"length past the data", {0x30, 0xA5, 0xA8, 0x0F, 0x00, 0x01, 0x08, 0x04, 1, 2, 3, 4, 5, 6},
         DescBlockStatus::Corrupt},
        {"item past the length", MakeBlock(21, 1, {0x09, 0x04, 1, 2, 3, 4, 5, 6}),
         DescBlockStatus::Corrupt},
        {"truncated item header", MakeBlock(21, 1, {0x08}), DescBlockStatus::Corrupt},
        {"item length 1", MakeBlock(21, 1, {0x01, 0x04}), DescBlockStatus::Corrupt},
        {"zero-length item counted", MakeBlock(21, 2, {0x08, 0x04, 1, 2, 3, 4, 5, 6, 0x00, 0x01}),
         DescBlockStatus::Corrupt},
        {"fixed item too short", MakeBlock(21, 1, {0x06, 0x04, 1, 2, 3, 4}),
         DescBlockStatus::Corrupt},
        {"string n = 0", MakeBlock(21, 1, {0x07, 0x01, 0x00, 0x03, 'a', 'b', 'c'}),
         DescBlockStatus::Corrupt},
        {"string n = 1", MakeBlock(21, 1, {0x07, 0x01, 0x01, 0x03, 'a', 'b', 'c'}),
         DescBlockStatus::Corrupt},
        {"string n = 200", MakeBlock(21, 1, {0x07, 0x01, 0xC8, 0x03, 'a', 'b', 'c'}),
         DescBlockStatus::Corrupt},
        {"string n past its item", MakeBlock(21, 1, {0x07, 0x01, 0x06, 0x03, 'a', 'b', 'c'}),
         DescBlockStatus::Corrupt},
        {"string n = 56", [] {
             // n = 56 means 54 characters, one more than the 53 that SetText accepts, although the
             // 58-byte item does hold them.
             Bytes item = {58, 0x02, 56, 0x03};
             item.resize(58, 'x');
             // With n = 56 the string item is 58 bytes long, so the length byte 58 agrees with its
             // size.
             return MakeBlock(21, 1, item);
         }(), DescBlockStatus::Corrupt},
        {"string item of 3 bytes", MakeBlock(21, 1, {0x03, 0x01, 0x02}), DescBlockStatus::Corrupt},
        {"script L = 2", MakeBlock(17, 1, {0x02, 0x1B}), DescBlockStatus::Corrupt},
        {"script L = 3", MakeBlock(17, 1, {0x03, 0x1B, 0x00}), DescBlockStatus::Corrupt},
        {"script past the length", MakeBlock(17, 1, {0x10, 0x5B, 1, 2, 3, 4}),
         DescBlockStatus::Corrupt},
        {"cache d = 9000", MakeBlock(21, 1, CacheItem(9000, 9008, 14)), DescBlockStatus::Corrupt},
        {"cache length below d + 8", MakeBlock(21, 1, CacheItem(4, 11, 14)),
         DescBlockStatus::Corrupt},
        {"cache length above d + 8", [] {
             // The arguments are data length, item length and data offset. Length 13 exceeds 4 + 8
             // = 12.
             Bytes item = CacheItem(4, 13, 14);
             // The extra byte makes the item really 13 bytes long, so only the length rule can
             // refuse it.
             item.push_back(0x00);
             return MakeBlock(21, 1, item);
         }(), DescBlockStatus::Corrupt},
        {"cache length below 8", MakeBlock(21, 1, {0xFF, 0xE7, 0x06, 0x00, 0x0E, 0x00}),
         DescBlockStatus::Corrupt},
        {"cache in the normal form", MakeBlock(21, 1, {0x0C, 0x27, 0x0C, 0x00, 0x0E, 0x00, 0x04,
                                                       0x00, 1, 2, 3, 4}),
         DescBlockStatus::Corrupt},
        {"cache data offset past the data", MakeBlock(21, 1, CacheItem(4, 12, 0xFFF0)),
         DescBlockStatus::Corrupt},
        {"escape header cut", MakeBlock(21, 1, {0xFF, 0xE7}), DescBlockStatus::Corrupt},
        {"blob past the end", MakeBlock(21, 1, {0x06, 0x0F, 0x0C, 0x00, 0x01, 0x00}),
         DescBlockStatus::Corrupt},
        {"blob offset past the end", MakeBlock(21, 1, {0x06, 0x0F, 0xFF, 0xFF, 0x00, 0x00}),
         DescBlockStatus::Corrupt},
        {"count too high", MakeBlock(21, 3, vidpid), DescBlockStatus::Corrupt},
        {"count too low", MakeBlock(21, 0, vidpid), DescBlockStatus::Corrupt},
        {"EEPInfo out of its place under chip code 17",
         MakeBlock(17, 2, {0x03, 0x15, 0x00, 0x03, 0x08, 0x00}), DescBlockStatus::Corrupt},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh block, so state left by one refusal cannot affect the next.
        DescBlock block;
        EXPECT_EQ(ReadDescBlock(c.bytes.data(), c.bytes.size(), block), c.status) << c.name;
    }
}

TEST(DescBlock, WriteRefusesWhatItsFieldsCannotHold)
{
    // Count 0 with no item bytes gives an empty block with no header items, which each case then
    // fills.
    DescBlock many = Read(MakeBlock(21, 0, {}));
    // 256 items cannot fit the one-byte count.
    for (int i = 0; i < 256; ++i)
        many.items.push_back(std::make_unique<CDescStringSN>());

    DescBlock noBlob = Read(MakeBlock(21, 0, {}));
    // A CodeInfo without code has no blob to write.
    noBlob.items.push_back(std::make_unique<CDescCodeInfo>());

    DescBlock tooLong = Read(MakeBlock(21, 0, {}));
    // Each escape-form cache is 8 + 8200 bytes; eight of them, 65664 bytes, exceed 65535.
    Bytes data(kSmallCachecodeMaxData, 0x33);
    for (int i = 0; i < 8; ++i) {  // 8 x 8200 bytes pass the 16-bit length
        auto cache = std::make_unique<CDescSmallCachecode>();
        cache->SetData(data.data(), data.size());
        tooLong.items.push_back(std::move(cache));
    }

    for (DescBlock* block : {&many, &noBlob, &tooLong}) {
        // Starts out non-empty to show that a refused write clears it rather than leaving old or
        // partial bytes.
        Bytes out = {1};
        EXPECT_FALSE(WriteDescBlock(*block, out));
        EXPECT_TRUE(out.empty());
    }
    many.items.pop_back();
    // 255 empty serials of 4 bytes each after the 6-byte header: 1026 bytes, the largest count
    // that fits.
    EXPECT_EQ(Write(many).size(), 6u + 255 * 4);
}

}  // namespace
