// The simulated-OTP layout: the cache-code part at 0, the rest of the block behind it, their VD
// entries at the end of the table, byte for byte; and the images it refuses.
#include <gtest/gtest.h>

#include "tests/configblock/ConfigInfoFixture.h"

namespace {

const Bytes kHwap = {0x06, 0x2F, 0x30, 0x31, 0x60, 0x10};
const Bytes kEep = {0x03, 0x08, 0x00};
const Bytes kForce = {0x03, 0x15, 0x10};
const Bytes kKiwi = {0x08, 0x01, 0x06, 0x03, 'K', 'i', 'w', 'i'};
const Bytes kIds = {0x08, 0x04, 0x4C, 0x7A, 0x01, 0x00, 0x00, 0x01};
const Bytes kCache = CacheItem(16, 24, 23);  // right after the 15-byte head

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A block of chip code 21 for OTP (storage 0x60) with the given variant.
Bytes OtpBlock(BYTE variant, BYTE count, const Bytes& items)
{
    Bytes block = MakeBlock(21, count, items);
    block[0] = 0x60;
    block[2] |= variant;
    return block;
}

// The block at the start of a 16 KiB image whose other bytes are not blank.
Bytes Image(const Bytes& block)
{
    Bytes image(0x4000, 0x77);
    std::copy(block.begin(), block.end(), image.begin());
    return image;
}

// A blank layout: 0xFF, with the unused tail and the two tables zero.
Bytes Layout(std::initializer_list<std::pair<size_t, Bytes>> pieces)
{
    Bytes out(0x4000, 0xFF);
    std::fill(out.begin() + 0x3F60, out.end(), 0);
    for (const auto& piece : pieces)
        std::copy(piece.second.begin(), piece.second.end(), out.begin() + piece.first);
    return out;
}

struct LayoutCase {
    const char* name;
    Bytes block;
    Bytes expected;
    WORD part2Offset, part2Length;
};

class SimulatedOtpTest : public ConfigInfoTest {};

TEST_F(SimulatedOtpTest, LaysTheTwoPartsAndTheirEntriesOutByteForByte)
{
    const LayoutCase cases[] = {
        {"cache item and other items, variant 2",
         OtpBlock(2, 5, Cat({kHwap, kEep, kCache, kKiwi, kIds})),
         Layout({{0, Cat({{0x60, 0xA5, 0xAB, 0x27, 0x00, 0x03}, kHwap, kEep, kCache})},
                 {39, Cat({{0x60, 0xA5, 0xA9, 0x1F, 0x00, 0x04}, kHwap, kEep, kKiwi, kIds})},
                 {0x3FB6, {0x00, 0x27, 0x00, 0x1F, 0xAA}},
                 {0x3FBB, {0x00, 0x00, 0x00, 0x27, 0x55}}}),
         39, 31},
        {"variant 0 keeps byte 2", OtpBlock(0, 5, Cat({kHwap, kEep, kCache, kKiwi, kIds})),
         Layout({{0, Cat({{0x60, 0xA5, 0xA8, 0x27, 0x00, 0x03}, kHwap, kEep, kCache})},
                 {39, Cat({{0x60, 0xA5, 0xA8, 0x1F, 0x00, 0x04}, kHwap, kEep, kKiwi, kIds})},
                 {0x3FB6, {0x00, 0x27, 0x00, 0x1F, 0xAA}},
                 {0x3FBB, {0x00, 0x00, 0x00, 0x27, 0x55}}}),
         39, 31},
        {"only a cache item", OtpBlock(2, 3, Cat({kHwap, kEep, kCache})),
         Layout({{0, Cat({{0x60, 0xA5, 0xAB, 0x27, 0x00, 0x03}, kHwap, kEep, kCache})},
                 {0x3FBB, {0x00, 0x00, 0x00, 0x27, 0x55}}}),
         39, 0},
        {"no cache item", OtpBlock(2, 4, Cat({kHwap, kEep, kKiwi, kIds})),
         Layout({{0, Cat({{0x60, 0xA5, 0xA9, 0x1F, 0x00, 0x04}, kHwap, kEep, kKiwi, kIds})},
                 {0x3FBB, {0x00, 0x00, 0x00, 0x1F, 0xAA}}}),
         0, 31},
        // The head is the header with whatever header items follow it, and the cache item is
        // taken from where it stands (its data offset follows it into the code part).
        {"a head of three header items", OtpBlock(2, 5, Cat({kHwap, kEep, kForce, kCache, kIds})),
         Layout({{0, Cat({{0x60, 0xA5, 0xAB, 0x2A, 0x00, 0x04}, kHwap, kEep, kForce,
                          CacheItem(16, 24, 26)})},
                 {42, Cat({{0x60, 0xA5, 0xA9, 0x1A, 0x00, 0x04}, kHwap, kEep, kForce, kIds})},
                 {0x3FB6, {0x00, 0x2A, 0x00, 0x1A, 0xAA}},
                 {0x3FBB, {0x00, 0x00, 0x00, 0x2A, 0x55}}}),
         42, 26},
        {"no EEPInfo, the cache item after another", OtpBlock(2, 4, Cat({kHwap, kKiwi, kCache, kIds})),
         Layout({{0, Cat({{0x60, 0xA5, 0xAB, 0x24, 0x00, 0x02}, kHwap, CacheItem(16, 24, 20)})},
                 {36, Cat({{0x60, 0xA5, 0xA9, 0x1C, 0x00, 0x03}, kHwap, kKiwi, kIds})},
                 {0x3FB6, {0x00, 0x24, 0x00, 0x1C, 0xAA}},
                 {0x3FBB, {0x00, 0x00, 0x00, 0x24, 0x55}}}),
         36, 28},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        CEepromConfigInfo flow;
        flow.m_wOtpPart2Offset = 0x123;  // left by an earlier image
        Bytes image = Image(c.block);
        ASSERT_TRUE(flow.BuildSimulateOTPImage(image.data(), static_cast<DWORD>(image.size())));
        EXPECT_EQ(image, c.expected);
        EXPECT_EQ(flow.m_wOtpPart2Offset, c.part2Offset);
        EXPECT_EQ(flow.m_wOtpPart2Length, c.part2Length);
    }
}

TEST_F(SimulatedOtpTest, RefusesImagesItCannotLayOut)
{
    Bytes big = Cat({kHwap, kEep, CacheItem(8192, 8200, 23)});
    for (int i = 0; i < 32; ++i) {
        Bytes unknown(250, static_cast<BYTE>(i));
        unknown[0] = 250;
        unknown[1] = 13;
        big.insert(big.end(), unknown.begin(), unknown.end());
    }
    const Bytes good = OtpBlock(2, 5, Cat({kHwap, kEep, kCache, kKiwi, kIds}));
    Bytes small = Image(good);
    small.pop_back();
    const struct {
        const char* name;
        Bytes image;
    } cases[] = {
        {"an image below 16 KiB", small},
        {"no block", Bytes(0x4000, 0xFF)},
        {"two cache items", Image(OtpBlock(2, 4, Cat({kHwap, kEep, kCache, kCache})))},
        {"parts past the code area", Image(OtpBlock(2, 35, big))},
        {"an item running past the block",
         Image(OtpBlock(2, 4, Cat({kHwap, kEep, kCache, {0x08, 0x01, 0x06, 0x03, 'a', 'b', 'c'}})))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CEepromConfigInfo flow;
        Bytes image = c.image;
        EXPECT_FALSE(flow.BuildSimulateOTPImage(image.data(), static_cast<DWORD>(image.size())));
        EXPECT_EQ(image, c.image);
    }
}

}  // namespace
