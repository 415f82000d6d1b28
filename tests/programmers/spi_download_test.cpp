// The whole SPI flash download against the chip model, one row per road: what the run posts, how
// it ends, what the flash holds afterwards, whether it is write protected, and the resets made.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "flash_fixture.h"

namespace {

using namespace flashtest;  // the fixture, its chips and images, the posts it records

// A step and the progress it posts, for a 64 KiB image.
struct Step {
    DWORD status;
    // Progress values posted after the status, one per 4096-byte chunk in the chunked steps, so 16
    // values cover the 64 KiB image.
    std::vector<DWORD> progress;
};
// Waiting for the reset and resetting to the new code post their status and no progress.
const Step kWaitReset = {41718, {}};
const Step kErase = {41719, {5}};
// Empty check, write and verify post 16 values each, in the disjoint ranges 6–35, 36–65 and 66–95,
// so a post list shows which step and which chunk a run reached.
const Step kEmpty = {41720, {6, 8, 10, 12, 14, 16, 18, 20, 21, 23, 25, 27, 29, 31, 33, 35}};
const Step kWrite = {41721, {36, 38, 40, 42, 44, 46, 48, 50, 51, 53, 55, 57, 59, 61, 63, 65}};
const Step kVerify = {41722, {66, 68, 70, 72, 74, 76, 78, 80, 81, 83, 85, 87, 89, 91, 93, 95}};
const Step kResetToNewCode = {41724, {}};

// Keeps only the first chunks progress values of a step, for runs cut off inside it: First(kWrite,
// 2) posts 36 and 38. A count above 16 would pad with zeros; no row asks for one.
Step First(Step step, size_t chunks) {
    step.progress.resize(chunks);
    return step;
}

// The id a passing run ends with; every other final id in the rows is a failure id.
constexpr DWORD kPass = 41755;

// Builds the post list a row expects: each step's status, then its progress. A pass then adds
// progress 100 and WM_UI_PASS, and a failure adds one WM_UI_FAIL carrying the id. An empty step
// list, as for the rows that refuse the image, gives the final post alone.
std::vector<Posted> Sequence(const std::vector<Step>& steps, DWORD finalId) {
    std::vector<Posted> out;
    for (const Step& step : steps) {
        out.push_back({WM_UI_STATUS, step.status});
        for (DWORD p : step.progress) out.push_back({WM_UI_PROGRESS, p});
    }
    if (finalId == kPass) {
        out.push_back({WM_UI_PROGRESS, 100});
        out.push_back({WM_UI_PASS, kPass});
    } else {
        out.push_back({WM_UI_FAIL, finalId});
    }
    return out;
}

// A chip that boots from its SPI flash, an older chip that needs its tag, and a chip that keeps
// its image behind a copy and checks the firmware's signature (busy once, then failed).
const ChipProfile kBootFromSpi = {"10B0", 0x15, {{"C2A8", 8}}};
const ChipProfile kOlderChip = {"0000", 0x11};
const ChipProfile kSignedChip = {"1010", 0x1A, {{"C2A8", 8}},
                                 {{"signature_states", {1, 4}}}};
const ChipProfile kMakerBoard = {"10B0", 0x15, {{"C2A8", 8}}, {}, "0001", "7A4B"};
// A chip that erases only its boot block when 0x0409 bit 7 says so.
const ChipProfile kBootBlockChip = {"10B0", 0x1E, {{"C2A8", 8}, {"0409", 0x80}}};

// How the held image is built: the full image, one with byte 0xF000 cleared, none at all, or one
// of kTagAddress + 1 bytes, which lacks the tag's second byte.
enum class Image { Whole, NoCodeHeader, None, ShortOfTag };
// What the first 128 KiB of flash must hold after the run; ExpectedFlash turns each value into
// bytes.
enum class FlashAfter { Old, Blank, Image, ImageTagErased, Chunks, SignatureCleared, BehindCopy };

// One road through Download: the chip, image and mask it starts with, the fault and stop it meets,
// and every result the loop compares afterwards.
struct Row {
    const char* name;
    ChipProfile chip;
    Image image;
    // Written into g_uUpdateStepMask. 19 is 0x13. The row with 0x03 drops 0x10 and loses write and
    // verify. The row with 0x12 drops 0x01 and loses the final reset.
    DWORD mask;
    const char* fault;  // on the chip, or null
    size_t stopAfter;   // posts before the stop request, 0: none
    std::vector<Step> steps;
    DWORD finalId;
    FlashAfter flash;
    size_t chunks;  // FlashAfter::Chunks: 4096-byte chunks of the image written
    bool writeProtected;
    // Resets() over the run: 2 in every row that posts kResetToNewCode, 1 in the other rows that
    // post kWaitReset, and 0 in the rows that post neither.
    int64_t resets;
    // The chip's mode when the run is over: firmware, update or rom.
    DeviceMode mode;
};

std::vector<BYTE> MakeImage(Image kind) {
    switch (kind) {
    case Image::Whole: return flashtest::SpiImage();
    case Image::NoCodeHeader: {
        std::vector<BYTE> image = flashtest::SpiImage();
        // Clears one byte at 0xF000. The row using it runs every step yet ends 41935, with the
        // chip back in its ROM code.
        image[0xF000] = 0x00;
        return image;
    }
    case Image::None: return {};
    // kTagAddress + 1 bytes, so the tag's second byte lies past the end; the row using it ends
    // 41530 with no post and no reset.
    case Image::ShortOfTag: return flashtest::SpiImage(kTagAddress + 1);
    }
    return {};
}

// The first 128 KiB of the flash after the run.
std::vector<BYTE> ExpectedFlash(const Row& row, const std::vector<BYTE>& image) {
    std::vector<BYTE> flash(0x20000, 0xFF);
    std::vector<BYTE> written = image;
    // Both tag bytes read 0xFF in the written copy, but only when the image reaches them; a
    // shorter image is left as it is.
    if (written.size() >= kTagAddress + 2) written[kTagAddress] = written[kTagAddress + 1] = 0xFF;
    switch (row.flash) {
    case FlashAfter::Old:
        std::fill(flash.begin(), flash.end(), kOldContent);
        break;
    case FlashAfter::Blank:
        break;
    case FlashAfter::Image:
        // The image with its tag bytes intact, as the older chip ends.
        std::copy(image.begin(), image.end(), flash.begin());
        break;
    case FlashAfter::ImageTagErased:
        std::copy(written.begin(), written.end(), flash.begin());
        break;
    case FlashAfter::Chunks:
        // row.chunks * 4096 bytes of the written copy. For example, 2 chunks give 0x0000–0x1FFF,
        // the bytes before the range stalled from 0x2000.
        std::copy(written.begin(), written.begin() + row.chunks * 4096, flash.begin());
        break;
    case FlashAfter::BehindCopy:
        // The first 64 KiB keep the old content and the written copy lands at 0x10000.
        std::fill(flash.begin(), flash.begin() + 0x10000, kOldContent);
        std::copy(written.begin(), written.end(), flash.begin() + 0x10000);
        break;
    case FlashAfter::SignatureCleared:
        // Only the block behind the copy was erased; the tag address lost four bytes.
        std::fill(flash.begin(), flash.begin() + 0x10000, kOldContent);
        std::fill(flash.begin() + kTagAddress, flash.begin() + kTagAddress + 4, 0x00);
        std::copy(written.begin(), written.end(), flash.begin() + 0x10000);
        break;
    }
    return flash;
}

class SpiDownloadTest : public flashtest::FlashFixture {};

TEST_F(SpiDownloadTest, EachRoadOfTheDownloadEndsAsItShould) {
    const DeviceMode rom = DeviceMode::rom, update = DeviceMode::update,
                     firmware = DeviceMode::firmware;
    // Each row is one full download checked on posts, result, status, flash bytes, write protect,
    // resets and mode. All rows share one fixture, and StartChip is called again for each.
    const std::vector<Row> rows = {
        {"boot-mode chip: the whole update, no tag", kBootFromSpi, Image::Whole, 19, nullptr, 0,
         {kWaitReset, kErase, kEmpty, kWrite, kVerify, kResetToNewCode}, kPass,
         FlashAfter::ImageTagErased, 0, true, 2, firmware},
        {"older chip: the whole update with its tag", kOlderChip, Image::Whole, 19, nullptr, 0,
         {kWaitReset, kErase, kEmpty, kWrite, kVerify, kResetToNewCode}, kPass,
         FlashAfter::Image, 0, true, 2, firmware},
        {"without the write bit: erase and check, still reset", kBootFromSpi, Image::Whole, 0x03,
         nullptr, 0, {kWaitReset, kErase, kEmpty, kResetToNewCode}, kPass, FlashAfter::Blank, 0,
         true, 2, rom},
        {"without the reset bit the chip stays in its update code", kBootFromSpi, Image::Whole,
         0x12, nullptr, 0, {kWaitReset, kErase, kEmpty, kWrite, kVerify}, kPass,
         FlashAfter::ImageTagErased, 0, true, 1, update},
        {"write protect cannot be lifted", kBootFromSpi, Image::Whole, 19,
         R"({"kind": "stall", "op": "SPI_SF_WriteSr"})", 0, {kWaitReset}, 41710,
         FlashAfter::Old, 0, true, 1, update},
        {"write protect set again only by the clean-up", kBootFromSpi, Image::Whole, 19,
         R"({"kind": "stall", "op": "SPI_SF_WriteSr", "nth": 2})", 0,
         {kWaitReset, kErase, kEmpty, kWrite, kVerify}, 41711, FlashAfter::ImageTagErased, 0,
         true, 1, update},
        {"write protect cannot be set again at all", kBootFromSpi, Image::Whole, 19,
         R"({"kind": "stall", "op": "SPI_SF_WriteSr", "nth": 2, "count": 0})", 0,
         {kWaitReset, kErase, kEmpty, kWrite, kVerify}, 41711, FlashAfter::ImageTagErased, 0,
         false, 1, update},
        {"erase refused", kBootFromSpi, Image::Whole, 19,
         R"({"kind": "stall", "op": "SPI_SF_EraseChip"})", 0, {kWaitReset, kErase}, 41705,
         FlashAfter::Old, 0, true, 1, update},
        {"erased flash does not read blank", kBootFromSpi, Image::Whole, 19,
         R"({"kind": "corrupt_read", "op": "SPI_SF_Read", "nth": 1})", 0,
         {kWaitReset, kErase, kEmpty}, 41717, FlashAfter::Blank, 0, true, 1, update},
        {"third chunk cannot be written", kBootFromSpi, Image::Whole, 19,
         R"({"kind": "stall", "op": "SPI_SF_Write", "from": "0x2000", "to": "0x2FFF"})", 0,
         {kWaitReset, kErase, kEmpty, First(kWrite, 2)}, 41706, FlashAfter::Chunks, 2, true, 1,
         update},
        {"second chunk cannot be read back", kBootFromSpi, Image::Whole, 19,
         R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0x1000", "to": "0x1FFF"})", 0,
         {kWaitReset, kErase, kEmpty, kWrite, First(kVerify, 1)}, 41704,
         FlashAfter::ImageTagErased, 0, true, 1, update},
        {"second chunk reads back otherwise", kBootFromSpi, Image::Whole, 19,
         R"({"kind": "corrupt_read", "op": "SPI_SF_Read", "from": "0x1000", "to": "0x1FFF",
             "mask": 1})",
         0, {kWaitReset, kErase, kEmpty, kWrite, kVerify}, 41709, FlashAfter::ImageTagErased, 0,
         true, 1, update},
        {"tag cannot be written", kOlderChip, Image::Whole, 19,
         R"({"kind": "stall", "op": "SPI_SF_Write", "from": "0xEFFE", "to": "0xEFFF", "nth": 2,
             "count": 0})",
         0, {kWaitReset, kErase, kEmpty, kWrite, kVerify}, 41712, FlashAfter::ImageTagErased, 0,
         true, 1, update},
        {"signature rejected: the tag address is cleared", kSignedChip, Image::Whole, 19,
         nullptr, 0, {kErase, kEmpty, kWrite, kVerify}, 42042, FlashAfter::SignatureCleared, 0,
         true, 0, firmware},
        {"the chip never comes back from the final reset", kBootFromSpi, Image::Whole, 19,
         R"({"kind": "never_returns", "op": "ResetToRom"})", 0,
         {kWaitReset, kErase, kEmpty, kWrite, kVerify, kResetToNewCode}, 41512,
         FlashAfter::ImageTagErased, 0, true, 2, firmware},
        {"no code header: the chip comes back in its ROM code", kBootFromSpi,
         Image::NoCodeHeader, 19, nullptr, 0,
         {kWaitReset, kErase, kEmpty, kWrite, kVerify, kResetToNewCode}, 41935,
         FlashAfter::ImageTagErased, 0, true, 2, rom},
        // Posts 1-3 wait and erase, 4-20 the empty check, 21 the write's status: the stop
        // comes after the write's third chunk.
        {"stopped after the third chunk", kBootFromSpi, Image::Whole, 19, nullptr, 24,
         {kWaitReset, kErase, kEmpty, First(kWrite, 3)}, 41706, FlashAfter::Chunks, 3, true, 1,
         update},
        // Steps whose failure would otherwise go unseen.
        {"0x1010 variant unread at write protect off", kSignedChip, Image::Whole, 19,
         R"({"kind": "stall", "op": "ReadMem", "from": "0x050F", "count": 0})", 0, {}, 41710,
         FlashAfter::Old, 0, true, 0, firmware},
        {"0x1010 variant unread at write protect on", kSignedChip, Image::Whole, 19,
         R"({"kind": "stall", "op": "ReadMem", "from": "0x050F", "nth": 2, "count": 0})", 0,
         {kErase, kEmpty, kWrite, kVerify}, 41711, FlashAfter::BehindCopy, 0, false, 0,
         firmware},
        {"boot-block chip: 0x0409 unread erases nothing", kBootBlockChip, Image::Whole, 19,
         R"({"kind": "stall", "op": "ReadMem", "from": "0x0409", "count": 0})", 0,
         {kWaitReset, kErase}, 41705, FlashAfter::Old, 0, true, 1, update},
        {"run-code flag unread after the final reset", kBootFromSpi, Image::Whole, 19,
         R"({"kind": "stall", "op": "ReadMem", "from": "0xC2A8", "nth": 3})", 0,
         {kWaitReset, kErase, kEmpty, kWrite, kVerify, kResetToNewCode}, 41935,
         FlashAfter::ImageTagErased, 0, true, 2, firmware},
        {"no image: the chip is not touched", kBootFromSpi, Image::None, 19, nullptr, 0, {},
         41530, FlashAfter::Old, 0, true, 0, firmware},
        {"image short of its tag bytes", kBootFromSpi, Image::ShortOfTag, 19, nullptr, 0, {},
         41530, FlashAfter::Old, 0, true, 0, firmware},
        {"maker board: image short of the kept sector", kMakerBoard, Image::Whole, 19, nullptr,
         0, {}, 41530, FlashAfter::Old, 0, true, 0, firmware},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A global, so it is set anew before every row.
        g_uUpdateStepMask = row.mask;
        // A second chip on the bus: the one the library opens when the first is lost.
        nlohmann::json other = flashtest::DeviceFor(kBootFromSpi);
        other["port"] = 2;
        other["serial"] = "KA3130000002";
        StartChip(row.chip, "", row.stopAfter, {other});
        // The fault is put on device 0, the chip under test, never on the second one.
        if (row.fault) AddFault(0, row.fault);
        // The signature check is on only for chip code 0x1A, which is kSignedChip.
        leaf_->m_uSignatureCheck = row.chip.chipCode == 0x1A;
        const std::vector<BYTE> image = MakeImage(row.image);
        HoldFileImage(image);

        // Download returns 1 on a pass and 0 on any failure id.
        EXPECT_EQ(leaf_->Download(), row.finalId == kPass ? 1 : 0);
        EXPECT_EQ(Posts(), Sequence(row.steps, row.finalId));
        // A pass leaves g_LastStatus at 0; a failure leaves its id there.
        EXPECT_EQ(g_LastStatus.load(), row.finalId == kPass ? 0 : static_cast<int>(row.finalId));
        EXPECT_EQ(FlashBytes(0, 0x20000), ExpectedFlash(row, image));
        // Write protect ends on in every row but two: the one whose SPI_SF_WriteSr stall has count
        // 0 from the second call, and the one whose second ReadMem at 0x050F stays unread.
        EXPECT_EQ(FlashProtected(), row.writeProtected);
        EXPECT_EQ(Resets(), row.resets);
        EXPECT_EQ(Mode(), row.mode);
        // No row asks the operator anything, not even when it fails.
        EXPECT_TRUE(MessageBox_TakeAsked().empty());
        if (row.finalId == 41512) {
            // Nothing goes to any device once the written one is gone.
            // The library opens the other chip in its place; the clean-up leaves it alone.
            size_t cleanUp = 0;
            for (const auto& t : devlibtest::Transfers(Machine())) {
                if (t.device != 1) continue;
                // sr, pin and size match transfers by type, request and index, and a type 0x21
                // transfer whose data text starts with "00 16". Any of them on device 1 counts as
                // clean-up reaching the other chip.
                const bool sr = t.type == 0x40 && t.request == 0x31;
                const bool pin = t.type == 0x40 && t.request == 0x24 &&
                                 (t.index == 0xFEC0 || t.index == 0xFEC6);
                const bool size = t.type == 0x21 && t.data.rfind("00 16", 0) == 0;
                if (sr || pin || size) ++cleanUp;
            }
            EXPECT_EQ(cleanUp, 0u);
        }
        if (row.finalId == 42042) {
            // Started, polled while busy and until failed, ended.
            EXPECT_EQ(StateValue(0, "job70_count"), 2);
            EXPECT_EQ(CountRequests(0xC0, 0x70), 2u);
        }
    }
}

}  // namespace
