// Runs the fuzz target over a bounded, seeded set of inputs made by mutating the fixtures, so
// every test run covers it (the open-ended run is tools/fuzz/fuzz_configblock.cpp with clang).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "tests/configblock/BlockFixtures.h"
#include "tools/fuzz/ConfigBlockFuzz.h"
#include "tools/fuzz/ConfigInfoFuzz.h"

namespace {

class Mutator {
public:
    explicit Mutator(uint32_t seed) : m_random(seed) {}

    Bytes Next(const Bytes& seed)
    {
        Bytes bytes = seed;
        int steps = 1 + Below(4);
        for (int i = 0; i < steps; ++i)
            Mutate(bytes);
        return bytes;
    }

private:
    size_t Below(size_t n)
    {
        return n ? std::uniform_int_distribution<size_t>(0, n - 1)(m_random) : 0;
    }
    BYTE AnyByte() { return static_cast<BYTE>(Below(256)); }

    void Mutate(Bytes& bytes)
    {
        size_t at = Below(bytes.size() + 1);
        switch (Below(6)) {
        case 0:  // any value at any place
            if (at < bytes.size())
                bytes[at] = AnyByte();
            break;
        case 1:  // a small value, where lengths and counts live
            if (at < bytes.size())
                bytes[at] = static_cast<BYTE>(Below(12));
            break;
        case 2:  // cut the end off
            bytes.resize(at);
            break;
        case 3:  // insert a few bytes
            bytes.insert(bytes.begin() + at, 1 + Below(4), AnyByte());
            break;
        case 4:  // remove a few bytes
            bytes.erase(bytes.begin() + at,
                        bytes.begin() + std::min(bytes.size(), at + 1 + Below(4)));
            break;
        default:  // a whole new tail
            bytes.resize(at);
            for (size_t n = Below(64); n > 0; --n)
                bytes.push_back(AnyByte());
            break;
        }
    }

    std::mt19937 m_random;
};

std::string Hex(const Bytes& bytes)
{
    std::ostringstream out;
    out << std::hex;
    for (BYTE b : bytes)
        out << int(b) << ' ';
    return out.str();
}

TEST(ConfigBlockFuzz, SeededMutationsOfTheFixturesKeepTheRoundTrips)
{
    const Bytes* seeds[] = {&kBlock17, &kBlock21, &kBlock25};
    Mutator mutator(20240611);
    int blocksRead = 0;
    for (int i = 0; i < 30000; ++i) {
        Bytes input = mutator.Next(*seeds[i % 3]);  // its own buffer of exactly its size
        ASSERT_TRUE(configblock_fuzz::CheckInput(input.data(), input.size())) << Hex(input);
        // The same from a place inside, where the single-item reading meets real items.
        Bytes tail(input.begin() + std::min(input.size(), size_t(i) % 64), input.end());
        ASSERT_TRUE(configblock_fuzz::CheckInput(tail.data(), tail.size())) << Hex(tail);
        std::vector<BYTE> rebuilt;
        blocksRead += configblock_fuzz::RebuildWithContainer(input.data(), input.size(),
                                                             rebuilt) == configblock_fuzz::Rebuild::Done;
    }
    // The mutations keep enough blocks readable that the writer side is exercised too.
    EXPECT_GT(blocksRead, 1500) << blocksRead;
}

// The image readers, the serial-number writer and the OTP layouts over mutated OTP images.
TEST(ConfigBlockFuzz, SeededMutationsOfImagesKeepTheWritersPromises)
{
    const Bytes* seeds[] = {&kBlock21, &kBlock25, &kBlock17};
    Mutator mutator(20261212);
    CIniFile* savedSettings = g_SettingsIni;
    CICTypeIni* savedIni = g_pICTypeIni;
    g_SettingsIni = nullptr;
    g_pICTypeIni = nullptr;
    configinfo_fuzz::Reached reached;
    for (int i = 0; i < 3000; ++i) {
        Bytes input = mutator.Next(*seeds[i % 3]);
        ASSERT_TRUE(configinfo_fuzz::CheckImage(input.data(), input.size(), &reached))
            << Hex(input);
    }
    EXPECT_GT(reached.serials, 100);
    EXPECT_GT(reached.simulated, 100);
    EXPECT_GT(reached.parts, 100);
    MessageBox_StopScript();
    delete g_SettingsIni;
    delete g_pICTypeIni;
    g_SettingsIni = savedSettings;
    g_pICTypeIni = savedIni;
}

}  // namespace
