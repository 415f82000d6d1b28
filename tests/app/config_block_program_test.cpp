// The built program over images whose configuration block is unusual but sound, and images whose
// code happens to look like a block: each is written and verified on chips unlike the default
// one. Only a block whose items run past the image is refused, before the chip is touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "configblock/CDescContainer.h"
#include "sim/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlockAt = 0xF000;
constexpr size_t kTagAt = 0xEFFE;

struct ProgramRun {
    int code;
    std::string console;
};

class ConfigBlockProgramTest : public testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(UNIFOLD_PATH, folder_.Path() + "/unifold");
        machine_ = folder_.Path() + "/machine";
    }

    void MakeMachine(unsigned chipId) {
        fs::remove_all(machine_);
        sim::MachineConfig config = testutil::FastMachineConfig();
        config.devices[0].chipId[0] = static_cast<uint8_t>(chipId >> 8);
        config.devices[0].chipId[1] = static_cast<uint8_t>(chipId);
        sim::Machine::Create(machine_, config);
    }

    ProgramRun Start(const std::string& arguments) {
        ProgramRun run;
        run.code = testutil::RunProgramIn(folder_, machine_, "-f " + arguments);
        run.console = folder_.Read("out.txt") + folder_.Read("err.txt");
        return run;
    }

    // An image made for a chip family, with its bytes changed by the test.
    std::string MakeImage(const std::string& name, const std::string& options) {
        const std::string path = testutil::MakeImage(folder_, name + ".kfw", options);
        EXPECT_FALSE(path.empty());
        return path.empty() ? std::string() : testutil::ReadBytes(path);
    }

    std::string Save(const std::string& name, const std::string& image) {
        folder_.Write(name + ".kfw", image);
        return folder_.Path() + "/" + name + ".kfw";
    }

    std::string Flash() const { return testutil::ReadBytes(machine_ + "/devices/0/spi.bin"); }

    // Writes and verifies the image; the flash holds it at placement, but for the tag bytes,
    // which a chip that starts its firmware by its boot-mode register leaves erased.
    void ExpectWrittenAndVerified(const std::string& image, size_t placement) {
        const std::string path = Save("written", image);
        const ProgramRun write = Start("-write '" + path + "'");
        EXPECT_EQ(write.code, 0) << write.console;
        const ProgramRun verify = Start("-verify '" + path + "'");
        EXPECT_EQ(verify.code, 0) << verify.console;
        std::string expected = image;
        std::string flash = Flash().substr(placement, expected.size());
        for (std::string* bytes : {&expected, &flash}) {
            if (bytes->size() > kTagAt + 1) (*bytes)[kTagAt] = (*bytes)[kTagAt + 1] = '\xFF';
        }
        EXPECT_EQ(testutil::FirstDifference(flash, expected), -1);
    }

    testutil::TempFolder folder_;
    std::string machine_;
};

// The block at 0xF000 of a chip-code-25 image with the changes a case makes.
struct BlockCase {
    const char* name;
    void (*change)(std::string& image, size_t blockLength);
};

void RaiseCount(std::string& image, size_t by) {
    image[kBlockAt + 5] = static_cast<char>(static_cast<unsigned char>(image[kBlockAt + 5]) + by);
}

// Appends items to the block, which grows by their length and count.
void AppendItems(std::string& image, size_t blockLength, const std::string& items, int count) {
    image.replace(kBlockAt + blockLength, items.size(), items);
    const size_t length = blockLength + items.size();
    image[kBlockAt + 3] = static_cast<char>(length);
    image[kBlockAt + 4] = static_cast<char>(length >> 8);
    RaiseCount(image, count);
}

size_t BlockLength(const std::string& image) {
    return static_cast<unsigned char>(image[kBlockAt + 3]) |
           static_cast<unsigned char>(image[kBlockAt + 4]) << 8;
}

// Blocks whose items all lie inside the image, however their count and lengths fall, are written
// and verified on a VKM3150 chip; a count that runs past the image is refused with the flash as
// the last good write left it.
TEST_F(ConfigBlockProgramTest, BlocksWhoseItemsStayInsideTheImageAreWrittenAndVerified) {
    MakeMachine(0x10D0);
    const std::string options = "--chip-code 25 --bank-copy 0x5A --force-update 0x10 "
                                "--serial SN-1 --iad Mic";
    const std::string small = MakeImage("small", options);                     // 64 KiB
    const std::string large = MakeImage("large", options + " --size 0x20000");  // erased pages
    ASSERT_FALSE(small.empty() || large.empty());
    const BlockCase accepted[] = {
        {"count one above the items", [](std::string& i, size_t) { RaiseCount(i, 1); }},
        {"count 100 above the items over erased pages",
         [](std::string& i, size_t) { RaiseCount(i, 100); }},
        {"a one-byte and a three-byte item",
         [](std::string& i, size_t n) { AppendItems(i, n, std::string("\x01\x03\x63\x00", 4), 2); }},
        {"two CodeInfo items",
         [](std::string& i, size_t n) {
             AppendItems(i, n, std::string("\x06\x0F\x00\x00\x00\x00\x06\x0F\x00\x00\x00\x00", 12),
                         2);
         }},
        {"a zero length ending the items early",
         [](std::string& i, size_t n) {
             i[kBlockAt + n] = '\0';
             RaiseCount(i, 5);
         }},
        {"header items past the header's length",
         [](std::string& i, size_t) {
             i[kBlockAt + 3] = 6;
             i[kBlockAt + 4] = 0;
         }},
    };
    for (const BlockCase& c : accepted) {
        SCOPED_TRACE(c.name);
        std::string image = c.name == std::string("count 100 above the items over erased pages")
                                ? large
                                : small;
        c.change(image, BlockLength(image));
        ExpectWrittenAndVerified(image, 0);
    }

    // Refused before anything is erased: the last good image stays in the flash.
    ExpectWrittenAndVerified(small, 0);
    const std::string before = Flash();
    std::string pastTheEnd = small;
    RaiseCount(pastTheEnd, 100);  // 100 steps of 255 bytes over 4 KiB of erased flash
    std::string cut = small.substr(0, kBlockAt + BlockLength(small) - 3);  // the last item cut
    for (const std::string& image : {pastTheEnd, cut}) {
        const ProgramRun write = Start("-write '" + Save("broken", image) + "'");
        EXPECT_EQ(write.code, 1) << write.console;
        EXPECT_NE(write.console.find("Load File Data Fail!"), std::string::npos) << write.console;
        EXPECT_EQ(testutil::FirstDifference(Flash(), before), -1);
    }
}

// Random code without zero bytes, so that no length 0 ends a walk over it.
std::string RandomCode(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string code(size, '\0');
    for (char& b : code) b = static_cast<char>(random() % 255 + 1);
    return code;
}

// Whether the bytes at offset read as a block whose walk breaks.
bool BreaksAsABlock(const std::string& image, size_t offset) {
    CDescContainer container;
    container.LoadBlock(reinterpret_cast<const BYTE*>(image.data()) + offset,
                        image.size() - offset);
    const CDescHeader* header = container.ReadHeader();
    return header && header->HasSignature() &&
           !container.WalkItems([](CDescriptor&) { return true; });
}

// Every chip id of the built-in chip inis takes an image of random code whose code starts like a
// block at 0 and at 0xF000 where that is not the family's block: the run reads only the block
// where the family keeps it.
TEST_F(ConfigBlockProgramTest, RandomCodeThatLooksLikeABlockNeverRefusesASoundImage) {
    struct Case {
        const char* ini;
        unsigned chipId;
        int chipCode;
        unsigned configAddress;
        size_t placement;  // where image offset 0 lands in the flash
    } cases[] = {
        {"VKM3110", 0x0000, 17, 0xAE00, 0},      {"VKM3110", 0x1070, 17, 0xAE00, 0},
        {"VKM3130", 0x10B0, 21, 0xF000, 0},      {"VKM3140", 0x10F0, 24, 0xF000, 0},
        {"VKM3140", 0x10C0, 24, 0xF000, 0},      {"VKM3150", 0x10D0, 25, 0xF000, 0},
        {"VKM3120", 0x10E0, 23, 0xF000, 0x10000}, {"VKM3160", 0x1010, 26, 0xF000, 0x10000},
    };
    const std::string blockLike("\x3C\xA5\x88\x10\x00\xFF", 6);
    // At 0 an OTP storage byte and an item whose escape-form length runs past the image.
    const std::string otpLike("\x60\xA5\xA8\x10\x00\x02\xFF\xE7\xFF\xFF", 10);
    for (const Case& c : cases) {
        char name[32];
        std::snprintf(name, sizeof name, "%s-%04X", c.ini, c.chipId);
        SCOPED_TRACE(name);
        std::string code = RandomCode(std::min<size_t>(c.configAddress, kTagAt), c.chipId + 7);
        code.replace(0, otpLike.size(), otpLike);
        folder_.Write("code.bin", code);
        char options[128];
        std::snprintf(options, sizeof options,
                      "--chip-code %d --config-address 0x%X --size 0x10000 --code '%s'",
                      c.chipCode, c.configAddress, (folder_.Path() + "/code.bin").c_str());
        std::string image = MakeImage(name, options);
        ASSERT_EQ(image.size(), 0x10000u);
        if (c.configAddress != kBlockAt) {
            const std::string tail = RandomCode(0x1000, c.chipId + 11);
            image.replace(kBlockAt, tail.size(), tail);
            image.replace(kBlockAt, blockLike.size(), blockLike);
            ASSERT_TRUE(BreaksAsABlock(image, kBlockAt));
        }
        ASSERT_TRUE(BreaksAsABlock(image, 0));
        MakeMachine(c.chipId);
        ExpectWrittenAndVerified(image, c.placement);
    }
}

}  // namespace
