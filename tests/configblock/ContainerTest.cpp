// The block container: the header and header items it takes, the items its walk returns, blocks
// rebuilt through BuildHeader/AddDesc/OutputBlock, malformed blocks that end the walk cleanly,
// and the limits of the writer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configblock/CDescCommon.h"
#include "configblock/CDescContainer.h"
#include "configblock/CDescDummy.h"
#include "configblock/CDescSmallCachecode.h"
#include "configblock/CDescString.h"
#include "tests/configblock/BlockFixtures.h"

namespace {

std::vector<std::string> WalkClassNames(CDescContainer& container)
{
    std::vector<std::string> names;
    EXPECT_TRUE(container.WalkItems([&](CDescriptor& item) {
        names.push_back(item.ClassName());
        return true;
    }));
    return names;
}

Bytes Rebuild(const Bytes& block)
{
    CDescContainer reader;
    reader.LoadBlock(block.data(), block.size());
    const CDescHeader* header = reader.ReadHeader();
    if (!header)
        return {};
    CDescContainer writer;
    writer.BuildHeader(*header, TRUE);
    EXPECT_TRUE(reader.WalkItems([&](CDescriptor& item) { return writer.AddDesc(&item) != 0; }));
    EXPECT_TRUE(reader.AtEnd());
    Bytes out(writer.RunningLength() + writer.CodeBlobLength() + CDescContainer::kOutputSlack);
    EXPECT_TRUE(writer.OutputBlock(out.data(), out.size()));
    out.resize(writer.OutputLength());
    return out;
}

// A writer with HWAPVersion and EEPInfo, as a block of chip code 21 begins.
void StartBlock(CDescContainer& writer, BYTE chipCode = 21)
{
    CDescHeader source;
    source.m_storageType = 0x30;
    source.m_chipCode = chipCode;
    source.m_appVersion = 0x1234;
    source.m_bEEPInfo = TRUE;
    writer.BuildHeader(source, TRUE);
}

struct FixtureCase {
    const char* name;
    const Bytes* block;
    BYTE storageType, chipCode, variant;
    WORD appVersion;
    int eepInfo, bankCopy, forceUpdate;  // -1: absent
    size_t firstItemOffset;
    std::vector<std::string> classes;
};

TEST(DescContainer, ReadsTheHeaderItemsAndWalksEachFixture)
{
    const FixtureCase cases[] = {
        {"chip 17", &kBlock17, 0x30, 17, 1, 0x1060, 0x5C, -1, 0x50, 18,
         {"CDescStringManu", "CDescVIDPID", "CDescEndPointType", "CDescI2SCodec1Setting",
          "CDescI2SCodecCommonSetting", "CDescDummy", "CDescDummy"}},
        {"chip 21", &kBlock21, 0x55, 21, 0, 0x0000, -1, -1, 0x10, 15,
         {"CDescSLB", "CDescUACTop", "CDescEPAInfo", "CDescInterUartInfo", "CDescSmallCachecode",
          "CDescDummy", "CDescCodeInfo"}},
        {"chip 25", &kBlock25, 0x60, 25, 2, 0x1234, 0x01, 'Z', 0x40, 21,
         {"CDescStringSN", "CDescStringProd", "CDescVIDPID", "CDescDummy", "CDescCodeInfo"}},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDescContainer container;
        container.LoadBlock(c.block->data(), c.block->size());
        const CDescHeader* header = container.ReadHeader();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->m_storageType, c.storageType);
        EXPECT_EQ(header->m_chipCode, c.chipCode);
        EXPECT_EQ(header->m_variant, c.variant);
        EXPECT_EQ(header->m_blockLength, (*c.block)[3] | (*c.block)[4] << 8);
        EXPECT_EQ(header->m_appVersion, c.appVersion);
        EXPECT_EQ(header->m_bEEPInfo ? header->m_eepInfo : -1, c.eepInfo);
        EXPECT_EQ(header->m_bBankCopyInfo ? header->m_bankCopyInfo : -1, c.bankCopy);
        EXPECT_EQ(header->m_bForceUpdateInfo ? header->m_forceUpdateInfo : -1, c.forceUpdate);
        EXPECT_EQ(header->m_count, c.classes.size());
        EXPECT_EQ(container.CursorOffset(), c.firstItemOffset);
        // A second run gives the same header and count and leaves the cursor.
        EXPECT_EQ(container.ReadHeader()->m_count, c.classes.size());
        EXPECT_EQ(container.CursorOffset(), c.firstItemOffset);

        EXPECT_EQ(WalkClassNames(container), c.classes);
        EXPECT_TRUE(container.AtEnd());
        EXPECT_TRUE(std::unique_ptr<CDescriptor>(container.GetNextDesc()) == nullptr);
    }
}

TEST(DescContainer, CollectsCodeBlobsAndCacheDataAsTheWalkMeetsThem)
{
    CDescContainer container;
    container.LoadBlock(kBlock21.data(), kBlock21.size());
    std::vector<Bytes> blobs;
    container.WalkItems([&](CDescriptor& item) {
        if (auto* cache = dynamic_cast<CDescSmallCachecode*>(&item)) {
            EXPECT_EQ(cache->m_dataOffset, 83);
            blobs.emplace_back(container.CodeBlob(),
                               container.CodeBlob() + container.CodeBlobLength());
        }
        if (auto* info = dynamic_cast<CDescCodeInfo*>(&item)) {
            EXPECT_EQ(info->Code(), (Bytes{0xC0, 0xDE, 0xC0, 0xDE}));
            blobs.emplace_back(container.CodeBlob(),
                               container.CodeBlob() + container.CodeBlobLength());
        }
        return true;
    });
    EXPECT_EQ(blobs, (std::vector<Bytes>{{0xDE, 0xAD, 0xBE, 0xEF}, {0xC0, 0xDE, 0xC0, 0xDE}}));
}

TEST(DescContainer, RebuildGivesTheSameBytesUnknownItemsIncluded)
{
    // The chip-21 fixture's HWAPVersion has application version 0, which a rebuilt block
    // replaces by 0x1060; everything else comes back unchanged.
    Bytes block21 = kBlock21;
    block21[10] = 0x60;
    block21[11] = 0x10;
    const struct {
        const char* name;
        const Bytes& input;
        const Bytes& expected;
    } cases[] = {
        {"chip 17", kBlock17, kBlock17},
        {"chip 21", kBlock21, block21},
        {"chip 25", kBlock25, kBlock25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rebuild(c.input), c.expected);
    }
}

TEST(DescContainer, RebuildMovesTheDataOffsetOfAnEscapeItemOfUnknownKind)
{
    // Under chip code 17 the cache-code item is of unknown kind; placed 6 bytes later (the
    // rebuilt block gains a HWAPVersion), its data offset follows it.
    Bytes block = MakeBlock(17, 2, CacheItem(4, 12, 14));
    Bytes more = {0x04, 0x0D, 0x01, 0x02};  // type 13: unknown under 17
    block.insert(block.end(), more.begin(), more.end());
    block[3] = static_cast<BYTE>(block.size());
    Bytes rebuilt = Rebuild(block);
    ASSERT_EQ(rebuilt.size(), block.size() + 6);
    EXPECT_EQ(Bytes(rebuilt.begin() + 12, rebuilt.begin() + 20),
              (Bytes{0xFF, 0xE7, 0x0C, 0x00, 0x14, 0x00, 0x04, 0x00}));
    EXPECT_EQ(rebuilt[5], 3);
}

TEST(DescContainer, HeaderItemsAreRecognisedByPlaceLengthAndChipCode)
{
    // The chip-25 fixture read as chip code 21: no BankCopyInfo under 21, so the two 3-byte
    // items after EEPInfo are ordinary items of unknown kind.
    Bytes block = kBlock25;
    block[2] = (block[2] & 0x07) | 21 << 3;
    CDescContainer container;
    container.LoadBlock(block.data(), block.size());
    const CDescHeader* header = container.ReadHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(header->m_bBankCopyInfo);
    EXPECT_FALSE(header->m_bForceUpdateInfo);
    EXPECT_EQ(header->m_count, 7);
    std::unique_ptr<CDescriptor> first(container.GetNextDesc());
    std::unique_ptr<CDescriptor> second(container.GetNextDesc());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(dynamic_cast<CDescDummy&>(*first).Bytes(), (Bytes{0x03, 0x14, 0x5A}));
    EXPECT_EQ(dynamic_cast<CDescDummy&>(*second).Bytes(), (Bytes{0x03, 0x15, 0x40}));
}

TEST(DescContainer, ABlockOfHeaderItemsOnlyHasNoOrdinaryItems)
{
    Bytes block(kBlock17.begin(), kBlock17.begin() + 18);
    block[3] = 18;
    block[5] = 3;
    CDescContainer container;
    container.LoadBlock(block.data(), block.size());
    ASSERT_NE(container.ReadHeader(), nullptr);
    EXPECT_EQ(container.Header().m_count, 0);
    EXPECT_TRUE(std::unique_ptr<CDescriptor>(container.GetNextDesc()) == nullptr);
    EXPECT_TRUE(container.AtEnd());

    // A stored count below the header items met leaves nothing to walk rather than 255.
    block[5] = 1;
    container.LoadBlock(block.data(), block.size());
    EXPECT_EQ(container.ReadHeader()->m_count, 0);
}

TEST(DescContainer, TheHeaderReadStaysInsideAShortBlock)
{
    // kBlock17 cut after n bytes: HWAPVersion is there from 12 bytes on, and its application
    // version is only read where its bytes are.
    const struct {
        size_t size;
        bool header;
        WORD appVersion;
        BYTE count;
    } cases[] = {
        {5, false, 0, 0}, {6, true, 0, 10}, {9, true, 0, 10}, {11, true, 0, 10},
        {12, true, 0x1060, 9}, {15, true, 0x1060, 8}, {18, true, 0x1060, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes cut(kBlock17.begin(), kBlock17.begin() + c.size);  // a buffer of exactly that size
        CDescContainer container;
        container.LoadBlock(cut.data(), cut.size());
        const CDescHeader* header = container.ReadHeader();
        ASSERT_EQ(header != nullptr, c.header);
        if (!header)
            continue;
        EXPECT_EQ(header->m_appVersion, c.appVersion);
        EXPECT_EQ(header->m_count, c.count);
        EXPECT_FALSE(container.WalkItems([](CDescriptor&) { return true; }));
    }
}

TEST(DescContainer, LoadingMoreThanTwoMegabytesKeepsTheFirstTwo)
{
    Bytes image(3 * 1024 * 1024, 0xFF);
    std::copy(kBlock25.begin(), kBlock25.end(), image.begin());
    CDescContainer container;
    container.LoadBlock(image.data(), image.size());
    EXPECT_EQ(container.Size(), 0x200000u);
    EXPECT_EQ(WalkClassNames(container).size(), 5u);
}

struct MalformedCase {
    const char* name;
    Bytes block;
    size_t itemsBefore;  // items the walk returns before it stops
};

// Items placed after a HWAPVersion and an EEPInfo of chip code chipCode, counted as count.
Bytes BlockWith(BYTE chipCode, BYTE count, const Bytes& items)
{
    Bytes all = {0x06, 0x2F, 0x30, 0x31, 0x60, 0x10, 0x03, 0x08, 0x00};
    all.insert(all.end(), items.begin(), items.end());
    return MakeBlock(chipCode, static_cast<BYTE>(count + 2), all);
}

const Bytes kIds = {0x08, 0x04, 0x4C, 0x7A, 0x01, 0x00, 0x00, 0x01};

Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only an item running past the loaded bytes breaks the walk.
TEST(DescContainer, MalformedBlocksEndTheWalkWithoutReadingPastThem)
{
    Bytes longHeader = BlockWith(21, 3, Join(kIds, kIds));
    longHeader[3] = 200;  // the header claims more than is there
    const MalformedCase cases[] = {
        {"length past the end", BlockWith(21, 2, Join(kIds, {0x20, 0x04, 0x01, 0x02})), 1},
        {"header length past the bytes", longHeader, 2},
        {"count too high", BlockWith(21, 4, Join(kIds, kIds)), 2},
        {"item header cut", BlockWith(21, 2, Join(kIds, {0x05})), 1},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.block;  // its own buffer of exactly its size
        CDescContainer container;
        container.LoadBlock(bytes.data(), bytes.size());
        ASSERT_NE(container.ReadHeader(), nullptr);
        size_t items = 0;
        EXPECT_FALSE(container.WalkItems([&](CDescriptor&) { return ++items, true; }));
        EXPECT_EQ(items, c.itemsBefore);
    }

    Bytes truncated = {0x30, 0xA5, 0xA8, 0x10, 0x00};
    CDescContainer container;
    container.LoadBlock(truncated.data(), truncated.size());
    EXPECT_EQ(container.ReadHeader(), nullptr);
    EXPECT_TRUE(std::unique_ptr<CDescriptor>(container.GetNextDesc()) == nullptr);
    EXPECT_FALSE(container.SkipDesc());
}

struct AcceptedCase {
    const char* name;
    Bytes block;
    std::vector<std::string> classes;  // the items the walk returns
    int walked;                        // the items it read or stepped over
};

// Blocks whose items all lie inside the loaded bytes walk to their count, however the count and
// the lengths relate to the header's length.
TEST(DescContainer, BlocksWhoseItemsStayInsideTheLoadedBytesWalkToTheirCount)
{
    Bytes countAbove = BlockWith(21, 4, Join(kIds, kIds));
    countAbove.insert(countAbove.end(), 600, 0xFF);  // erased flash after the block
    Bytes straddling = BlockWith(21, 1, {0x08, 0x04, 0x4C, 0x7A});
    straddling.insert(straddling.end(), {0x01, 0x00, 0x00, 0x01});  // past the header's length
    // The header's length stops before the header items: they are taken all the same, and the
    // ordinary items after them are stepped over.
    Bytes headerPast = BlockWith(21, 2, Join(kIds, kIds));
    headerPast[3] = 6;
    const Bytes codeInfo = {0x06, 0x0F, 0x00, 0x00, 0x00, 0x00};
    const AcceptedCase cases[] = {
        {"zero-length item ends the items", BlockWith(21, 3, Join(kIds, {0x00, 0x04, 0x00})),
         {"CDescVIDPID"}, 1},
        {"count above the items, erased flash after", countAbove,
         {"CDescVIDPID", "CDescVIDPID"}, 4},
        {"one-byte item", BlockWith(21, 3, Join(Join(kIds, {0x01}), kIds)),
         {"CDescVIDPID", "CDescVIDPID"}, 3},
        {"three-byte item of unknown kind", BlockWith(21, 2, Join({0x03, 0x63, 0x00}, kIds)),
         {"CDescDummy", "CDescVIDPID"}, 2},
        {"item running past the header's length", straddling, {"CDescVIDPID"}, 1},
        {"header items past the header's length", headerPast, {}, 2},
        {"two CodeInfo items", BlockWith(21, 2, Join(codeInfo, codeInfo)),
         {"CDescCodeInfo", "CDescCodeInfo"}, 2},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.block;  // its own buffer of exactly its size
        CDescContainer container;
        container.LoadBlock(bytes.data(), bytes.size());
        const CDescHeader* header = container.ReadHeader();
        ASSERT_NE(header, nullptr);
        EXPECT_TRUE(header->m_bEEPInfo);
        EXPECT_EQ(container.HeaderItemCount(), 2);
        EXPECT_EQ(WalkClassNames(container), c.classes);
        EXPECT_EQ(container.ItemsWalked(), c.walked);
    }
}

// The header items are taken once: a later ReadHeader neither moves the cursor nor takes the
// ordinary items after them for header items, whichever header items the block has.
TEST(DescContainer, TheHeaderIsReadOnce)
{
    // EEPInfo without HWAPVersion, then a 6-byte type-47 item and a 3-byte type-8 item.
    const Bytes block = MakeBlock(21, 3, {0x03, 0x08, 0x11, 0x06, 0x2F, 0xAA, 0xBB, 0xCC, 0xDD,
                                          0x03, 0x08, 0x22});
    CDescContainer container;
    container.LoadBlock(block.data(), block.size());
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const CDescHeader* header = container.ReadHeader();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->m_count, 2);
        EXPECT_EQ(header->m_eepInfo, 0x11);
        EXPECT_EQ(header->m_appVersion, 0xAA2F);  // bytes 4-5 where HWAPVersion would stand
        EXPECT_EQ(container.HeaderItemCount(), 1);
        EXPECT_EQ(container.CursorOffset(), 9u);
    }
    EXPECT_EQ(WalkClassNames(container), (std::vector<std::string>{"CDescDummy", "CDescDummy"}));
}

struct HeldCase {
    const char* name;
    Bytes block;
    std::vector<std::string> classes;
    Bytes rebuilt;  // empty: the block itself
};

// Items whose framing stays inside the block are read whatever their fields say, and a rebuilt
// block writes them back as they were (a cache item gets the offset its data lands at).
TEST(DescContainer, ItemsWhoseFramingHoldsAreReadAndRebuiltAsTheyWere)
{
    const Bytes longIds = {0x0A, 0x04, 0x4C, 0x7A, 0x01, 0x00, 0x00, 0x01, 0xEE, 0xEF};
    Bytes cacheOutside = BlockWith(21, 1, CacheItem(4, 12, 0x7000));
    Bytes cacheFixed = cacheOutside;
    cacheFixed[19] = 23;  // the data right after the item's eight header bytes at 15
    cacheFixed[20] = 0;
    Bytes script = BlockWith(17, 2, Join(kIds, {0x02, 0x1B}));
    Bytes scriptRebuilt = script;
    scriptRebuilt[8] = 0x10;  // the chip id of chip code 17 in the new HWAPVersion
    const HeldCase cases[] = {
        {"VID/PID of 10 bytes", BlockWith(21, 2, Join(longIds, kIds)),
         {"CDescVIDPID", "CDescVIDPID"}, {}},
        {"VID/PID of 4 bytes", BlockWith(21, 2, Join({0x04, 0x04, 0x4C, 0x7A}, kIds)),
         {"CDescVIDPID", "CDescVIDPID"}, {}},
        {"CodeInfo without its offset field", BlockWith(21, 2, Join({0x02, 0x0F}, kIds)),
         {"CDescCodeInfo", "CDescVIDPID"}, {}},
        {"string n = 0", BlockWith(21, 1, {0x08, 0x01, 0x00, 0x03, 'a', 'b', 'c', 'd'}),
         {"CDescStringManu"}, {}},
        {"string n = 200", BlockWith(21, 1, {0x08, 0x01, 0xC8, 0x03, 'a', 'b', 'c', 'd'}),
         {"CDescStringManu"}, {}},
        {"script L = 2", script, {"CDescVIDPID", "CDescI2SCodecCommonSetting"}, scriptRebuilt},
        {"cache d = 9000", BlockWith(21, 1, CacheItem(9000, 9008, 23)), {"CDescSmallCachecode"}, {}},
        {"cache data outside", cacheOutside, {"CDescSmallCachecode"}, cacheFixed},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.block;  // its own buffer of exactly its size
        CDescContainer container;
        container.LoadBlock(bytes.data(), bytes.size());
        ASSERT_NE(container.ReadHeader(), nullptr);
        EXPECT_EQ(WalkClassNames(container), c.classes);
        EXPECT_TRUE(container.AtEnd());
        EXPECT_EQ(Rebuild(bytes), c.rebuilt.empty() ? c.block : c.rebuilt);
    }

    // A code blob reaching past the loaded bytes reads 0xFF there.
    Bytes blobPast = BlockWith(21, 2, Join(kIds, {0x06, 0x0F, 0x1D, 0x00, 0x08, 0x00}));
    blobPast.insert(blobPast.end(), {1, 2});
    CDescContainer container;
    container.LoadBlock(blobPast.data(), blobPast.size());
    size_t items = 0;
    EXPECT_TRUE(container.WalkItems([&](CDescriptor&) { return ++items, true; }));
    EXPECT_EQ(items, 2u);
    EXPECT_EQ(Bytes(container.CodeBlob(), container.CodeBlob() + container.CodeBlobLength()),
              (Bytes{1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(DescContainer, WritesACacheItemWithTheOffsetOfItsData)
{
    CDescContainer writer;
    StartBlock(writer);
    CDescSmallCachecode cache;
    Bytes data(1000, 0x42);
    ASSERT_TRUE(cache.SetData(data.data(), data.size()));
    ASSERT_TRUE(writer.AddDesc(&cache));
    Bytes out(2000);
    ASSERT_TRUE(writer.OutputBlock(out.data(), out.size()));
    ASSERT_EQ(writer.OutputLength(), 15u + 1008u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 15),
              (Bytes{0x30, 0xA5, 0xA8, 0xFF, 0x03, 0x03, 0x06, 0x2F, 0x30, 0x31, 0x34, 0x12,
                     0x03, 0x08, 0x00}));
    EXPECT_EQ(Bytes(out.begin() + 15, out.begin() + 23),
              (Bytes{0xFF, 0xE7, 0xF0, 0x03, 0x17, 0x00, 0xE8, 0x03}));
    EXPECT_EQ(cache.m_dataOffset, 0x17);
    EXPECT_EQ(out[23], 0x42);
}

TEST(DescContainer, OutputBlockWantsRoomForTheBlockAndOneHundredTwentyEightBytes)
{
    CDescContainer writer;
    StartBlock(writer);
    CDescCodeInfo info;
    Bytes blob = {1, 2, 3, 4, 5};
    info.SetCode(blob.data(), blob.size());
    ASSERT_TRUE(writer.AddDesc(&info));
    const size_t total = 15 + 6 + 5;

    Bytes out(total + 128, 0xEE);
    EXPECT_FALSE(writer.OutputBlock(out.data(), total + 127));
    EXPECT_EQ(out, Bytes(total + 128, 0xEE));  // nothing copied
    ASSERT_TRUE(writer.OutputBlock(out.data(), total + 128));
    EXPECT_EQ(writer.OutputLength(), total);
    EXPECT_EQ(Bytes(out.begin() + 15, out.begin() + total),
              (Bytes{0x06, 0x0F, 0x15, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5}));
}

TEST(DescContainer, RefusesBlocksThatOutgrowTheirFields)
{
    // A blob that takes the total past 0xFFFF: a 16-bit total would wrap to a few bytes.
    CDescContainer big;
    StartBlock(big);
    CDescCodeInfo info;
    Bytes blob(0xFFF0, 0x11);
    info.SetCode(blob.data(), blob.size());
    ASSERT_TRUE(big.AddDesc(&info));
    Bytes out(0x30000);
    EXPECT_FALSE(big.OutputBlock(out.data(), out.size()));

    // Items that take the header's length past 0xFFFF.
    CDescContainer longBlock;
    StartBlock(longBlock);
    for (int i = 0; i < 8; ++i) {
        CDescSmallCachecode cache;
        Bytes data(8192, static_cast<BYTE>(i));
        cache.SetData(data.data(), data.size());
        ASSERT_TRUE(longBlock.AddDesc(&cache));
    }
    EXPECT_FALSE(longBlock.OutputBlock(out.data(), out.size()));

    // 256 items do not fit the count; 255 do.
    for (int items : {255, 256}) {
        CDescContainer many;
        StartBlock(many);  // two header items
        for (int i = 2; i < items; ++i) {
            CDescVIDPID ids;
            ASSERT_TRUE(many.AddDesc(&ids));
        }
        EXPECT_EQ(many.OutputBlock(out.data(), out.size()) != 0, items == 255) << items;
    }

    // The block keeps one code blob: a second CodeInfo is refused.
    CDescContainer twoBlobs;
    StartBlock(twoBlobs);
    CDescCodeInfo first, second;
    first.SetCode(blob.data(), 4);
    second.SetCode(blob.data(), 4);
    EXPECT_TRUE(twoBlobs.AddDesc(&first));
    EXPECT_FALSE(twoBlobs.AddDesc(&second));
}

}  // namespace
