// The EEPROM's write-protect pin wired to the GPIO pair that the write-protect steps drive
// (0xFEA0 enable, 0xFEA6 level, bit 5): the EEPROM ignores writes while the pin is asserted, so
// the steps and the downloads only store data when they release it first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow/DevFlow.h"
#include "flow/MpFlow3.h"
#include "programmers/eeprom_nor_fixture.h"
#include "sim/memory.h"

namespace {

constexpr DWORD kImageSize = 20;

std::vector<BYTE> Pattern(BYTE seed) {
    std::vector<BYTE> out(kImageSize);
    for (DWORD i = 0; i < kImageSize; ++i) out[i] = static_cast<BYTE>((i * 7 + seed) & 0x7F);
    return out;
}

struct Width {
    const char* name;
    int memType;
    const char* kind;
    sim::MemoryKind memory;
};
const Width kWidths[] = {
    {"16-bit addresses", MEM_EEPROM16, "eeprom16", sim::MemoryKind::eeprom16},
    {"8-bit addresses", MEM_EEPROM8, "eeprom8", sim::MemoryKind::eeprom8},
};

// An older chip (running its firmware) whose EEPROM of one width has its write-protect pin on
// 0xFEA0/0xFEA6 mask 0x20, the EEPROM leaf of that width opened on it.
class EepromWpPinTest : public eepromtest::LeafFixture {
protected:
    void StartChip(const Width& width, const nlohmann::json& registers) {
        LeafFixture::StartChip(
            width.memType, eepromtest::Memories({{width.kind, 256}}), registers,
            {{"eeprom_wp_pin", {{"enable", "0xFEA0"}, {"level", "0xFEA6"}, {"mask", "0x20"}}}});
    }

    BOOL WriteStep(const Width& width, const std::vector<BYTE>& data) {
        DWORD size = static_cast<DWORD>(data.size());
        return width.memType == MEM_EEPROM16 ? leaf_->MP_WriteEEPROM16(data.data(), size)
                                             : leaf_->MP_WriteEEPROM8(data.data(), size);
    }
};

// Starting with the pin driven low, each width's data step is lost while the pin is asserted and
// stored once it is released; asserting it again keeps what was stored.
TEST_F(EepromWpPinTest, DataStepsStoreOnlyWhileThePinIsReleased) {
    const std::vector<BYTE> blank(kImageSize, 0xFF);
    for (const Width& width : kWidths) {
        SCOPED_TRACE(width.name);
        StartChip(width, {{"FEA0", 0x20}, {"FEA6", 0x00}});

        ASSERT_TRUE(leaf_->MP_EnableEEPROMWP());
        // The EEPROM acknowledges the write and keeps its cells.
        EXPECT_TRUE(WriteStep(width, Pattern(1)));
        EXPECT_EQ(Bytes(width.memory, 0, kImageSize), blank);

        ASSERT_TRUE(leaf_->MP_DisableEEPROMWP());
        EXPECT_TRUE(WriteStep(width, Pattern(1)));
        EXPECT_EQ(Bytes(width.memory, 0, kImageSize), Pattern(1));

        ASSERT_TRUE(leaf_->MP_EnableEEPROMWP());
        EXPECT_TRUE(WriteStep(width, Pattern(2)));
        EXPECT_EQ(Bytes(width.memory, 0, kImageSize), Pattern(1));
    }
}

// Whichever way the pin is held at the start (not driven, or driven high), a download of either
// width writes the image and its tag, and leaves the pin asserted.
TEST_F(EepromWpPinTest, DownloadReleasesThePinBeforeWriting) {
    const struct {
        const char* what;
        nlohmann::json registers;
    } starts[] = {
        {"not driven", nlohmann::json::object()},
        {"driven high", {{"FEA0", 0x20}, {"FEA6", 0x20}}},
    };
    for (const auto& start : starts) {
        for (const Width& width : kWidths) {
            SCOPED_TRACE(std::string(start.what) + ", " + width.name);
            StartChip(width, start.registers);
            g_uUpdateStepMask = 19;
            const std::vector<BYTE> image = Pattern(3);
            SetFileImage(image);

            EXPECT_EQ(leaf_->Download(), 1);
            std::vector<BYTE> tagged = image;
            tagged[1] = 0xA5;
            EXPECT_EQ(Bytes(width.memory, 0, kImageSize), tagged);
            EXPECT_EQ(Register(0xFEA0) & 0x20, 0) << "pin asserted again";
        }
    }
}

}  // namespace
