// The built program on serial flashes whose chips keep the image away from offset 0 (chip codes
// 0x17 and 0x1A), on a flash a failed run left busy, and at the bounds of the erase waits and
// tries; each run a process of its own, as a production station starts it: the console, the exit
// code, the memory file byte for byte and the requests the chip saw.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "device/devlib_fixture.h"
#include "platform/kernel/path.h"
#include "platform/kernel/strconv.h"
#include "sim/fault.h"
#include "sim/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kTagAddress = 0xEFFE;

struct ProgramRun {
    int code;
    std::string console;
};

// What an older firmware and its data left in a memory: never blank, unlike any image.
std::string OldContents(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(0x40 | ((i * 13 + (i >> 10)) & 0x3F));
    }
    return bytes;
}

// The image as a chip of the boot-mode family holds it: the tag bytes stay erased.
std::string Written(std::string image) {
    image[kTagAddress] = image[kTagAddress + 1] = '\xFF';
    return image;
}

const char kWritePass[] = "Begin to Write fw!\r\nWrite fw pass!\r\n";
const char kVerifyPass[] = "Begin to Verify fw!\r\nVerify fw pass!\r\n";
const char kRefused[] = "Load File Data Fail!\nGet IC Info Fail\n";

class CommandLineFlashTest : public testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(UNIFOLD_PATH, folder_.Path() + "/unifold");
        machine_ = folder_.Path() + "/machine";
        prompt_ = WideToUtf8(Path_FromHost(folder_.Path())) + ">";
    }

    // A fresh machine whose one chip (b0 b1 as four hex digits) carries one memory filled with
    // `contents`.
    void MakeMachine(const std::string& chipId, sim::MemoryKind kind, const std::string& contents,
                     const nlohmann::json& keys = nlohmann::json::object()) {
        chip_.reset();
        fs::remove_all(machine_);
        sim::MachineConfig config = testutil::FastMachineConfig();
        sim::DeviceConfig& device = config.devices.at(0);
        const unsigned id = std::stoul(chipId, nullptr, 16);
        device.chipId[0] = static_cast<uint8_t>(id >> 8);
        device.chipId[1] = static_cast<uint8_t>(id);
        device.memories = {{kind, static_cast<uint32_t>(contents.size())}};
        device.extra.update(keys);
        chip_ = sim::Machine::Create(machine_, config);
        kind_ = kind;
        ASSERT_EQ(chip_->FindMemory(0, kind)->Poke(
                      0, static_cast<uint32_t>(contents.size()),
                      reinterpret_cast<const uint8_t*>(contents.data())),
                  sim::MemoryResult::ok);
    }

    std::string Memory() const {
        return testutil::ReadBytes(chip_->MemoryFile(0, kind_));
    }
    void AddFault(const std::string& json) {
        chip_->AddFault(0, sim::ParseFault(nlohmann::json::parse(json), "test"));
    }

    // An SPI flash image of the chip code, size bytes, with data in every 64 KiB: the builder's
    // image in the first, a pattern in the rest.
    std::string MakeImage(int chipCode, size_t size, std::string& path) {
        path = testutil::MakeImage(folder_, "fw" + std::to_string(chipCode) + "_" +
                                                std::to_string(size) + ".kfw",
                                   "--chip-code " + std::to_string(chipCode) + " --size " +
                                       std::to_string(size));
        EXPECT_FALSE(path.empty());
        std::string image = testutil::ReadBytes(path);
        EXPECT_EQ(image.size(), size);
        for (size_t i = 0x10000; i < image.size(); ++i) {
            image[i] = static_cast<char>((i * 7 + (i >> 12)) & 0x7F);
        }
        folder_.Write(fs::path(path).filename().string(), image);
        return image;
    }

    // The builder's image for an 8-bit EEPROM (256 bytes).
    std::string MakeEeprom8Image(std::string& path) {
        path = folder_.Path() + "/eeprom8.kfw";
        EXPECT_EQ(testutil::Shell("'" + testutil::BuiltTool("unifold-mkimage") +
                                  "' --chip-code 21 --vid 7A4C --pid 0001 --memory eeprom8 "
                                  "--manufacturer 'Kestrup Audio' -o '" + path + "' >/dev/null"),
                  0);
        return testutil::ReadBytes(path);
    }

    // Writes the image twice, the flash holding what is expected after each, then verifies it.
    void WriteTwiceAndVerify(const std::string& path, const std::string& expected) {
        for (int pass = 1; pass <= 2; ++pass) {
            SCOPED_TRACE(pass);
            const ProgramRun write = Start("-write '" + path + "'");
            EXPECT_EQ(write.code, 0);
            EXPECT_EQ(write.console, Console(kWritePass));
            EXPECT_EQ(testutil::FirstDifference(Memory(), expected), -1);
        }
        const ProgramRun verify = Start("-verify '" + path + "'");
        EXPECT_EQ(verify.code, 0);
        EXPECT_EQ(verify.console, Console(kVerifyPass));
    }

    ProgramRun Start(const std::string& arguments) {
        chip_->Log().Clear();
        ProgramRun run;
        run.code = testutil::RunProgramIn(folder_, machine_, "-f " + arguments);
        run.console = folder_.Read("out.txt") + folder_.Read("err.txt");
        return run;
    }
    std::string Console(const std::string& lines) const { return "\n" + lines + prompt_; }

    // The requests of the last run.
    std::vector<devlibtest::Transfer> Transfers() { return devlibtest::Transfers(*chip_); }
    size_t Count(unsigned type, unsigned request) {
        size_t n = 0;
        for (const devlibtest::Transfer& t : Transfers()) {
            if (t.type == type && t.request == request) ++n;
        }
        return n;
    }
    size_t Erases() { return Count(0x40, 0x35) + Count(0x40, 0x33) + Count(0x40, 0x32); }

    testutil::TempFolder folder_;
    std::string machine_;
    std::string prompt_;
    std::unique_ptr<sim::Machine> chip_;
    sim::MemoryKind kind_ = sim::MemoryKind::spi;
};

// The same image written twice over an older firmware, then verified: the flash in front of the
// image keeps its bytes, the image stands where the chip keeps it, the erase cleared nothing else
// than the blocks (0x17) or the stretch (0x1A) the image takes. An image that does not fit the
// flash is refused before anything is erased.
TEST_F(CommandLineFlashTest, ImagesOfEverySizeAreWrittenTwiceThenVerifiedWhereTheChipKeepsThem) {
    struct Case {
        const char* chipId;
        int chipCode;
        size_t flash, size;
        size_t base, erasedEnd;  // where the image lies, and where the erase ended; 0: refused
    } cases[] = {
        {"10E0", 23, 0x100000, 0x10000, 0x10000, 0x20000},
        // The last block's tail behind a short image is cleared, as it always was.
        {"10E0", 23, 0x100000, 0x18000, 0x10000, 0x30000},
        {"10E0", 23, 0x100000, 0x20000, 0x10000, 0x30000},
        {"10E0", 23, 0x100000, 0x31000, 0x10000, 0x50000},
        {"10E0", 23, 0x40000, 0x30000, 0x10000, 0x40000},  // up to the flash's last byte
        {"10E0", 23, 0x40000, 0x31000, 0, 0},
        {"1010", 26, 0x100000, 0x10000, 0x10000, 0x20000},
        {"1010", 26, 0x100000, 0x18000, 0x18000, 0x30000},
        {"1010", 26, 0x100000, 0x28000, 0x28000, 0x50000},
        {"1010", 26, 0x50000, 0x28000, 0x28000, 0x50000},
        {"1010", 26, 0x50000, 0x29000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chipId << " image 0x" << std::hex << c.size
                                        << " flash 0x" << c.flash);
        const std::string old = OldContents(c.flash);
        MakeMachine(c.chipId, sim::MemoryKind::spi, old);
        std::string path;
        const std::string image = MakeImage(c.chipCode, c.size, path);
        if (c.base) {
            std::string expected = old;
            expected.replace(c.base, c.erasedEnd - c.base, c.erasedEnd - c.base, '\xFF');
            expected.replace(c.base, c.size, Written(image));
            WriteTwiceAndVerify(path, expected);
            continue;
        }
        for (int pass = 1; pass <= 2; ++pass) {
            SCOPED_TRACE(pass);
            const ProgramRun write = Start("-write '" + path + "'");
            EXPECT_EQ(write.code, 1);
            EXPECT_EQ(write.console, Console(kRefused));
            EXPECT_EQ(testutil::FirstDifference(Memory(), old), -1);
            EXPECT_EQ(Erases(), 0u);
        }
        EXPECT_EQ(Start("-verify '" + path + "'").code, 1);
    }
}

// A flash whose 64 KiB block erase is slow, from fast up to just inside the twenty polls of 500 ms
// that wait for each block: every block starts only once the one before is done, so images over
// one, two and three blocks are written twice and verified, and the flash holds the old bytes in
// front of the image and behind the last block it takes. A block erase slower than the polls
// fails the run before anything is written.
TEST_F(CommandLineFlashTest, SlowBlockErasesAreWaitedForBlockByBlock) {
    constexpr size_t kFlash = 0x80000;
    struct Case {
        const char* chipId;
        int chipCode;
        int blockEraseMs;
        size_t size;
        size_t base, erasedEnd;  // where the image lies, and where the erase ended
    } cases[] = {
        {"10E0", 23, 300, 0x20000, 0x10000, 0x30000},
        {"10E0", 23, 7000, 0x10000, 0x10000, 0x20000},
        {"10E0", 23, 7000, 0x11000, 0x10000, 0x30000},
        {"10E0", 23, 7000, 0x20000, 0x10000, 0x30000},
        {"10E0", 23, 7000, 0x30000, 0x10000, 0x40000},
        {"10E0", 23, 9000, 0x1F000, 0x10000, 0x30000},
        {"10E0", 23, 9000, 0x30000, 0x10000, 0x40000},
        {"10E0", 23, 9000, 0x31000, 0x10000, 0x50000},
        // Behind a copy: sectors up to the first 64 KiB boundary, then blocks.
        {"1010", 26, 9000, 0x18000, 0x18000, 0x30000},
        {"1010", 26, 9000, 0x28000, 0x28000, 0x50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chipId << " block erase " << c.blockEraseMs
                                        << " ms, image 0x" << std::hex << c.size);
        const std::string old = OldContents(kFlash);
        MakeMachine(c.chipId, sim::MemoryKind::spi, old, {{"spi_block_erase_ms", c.blockEraseMs}});
        std::string path;
        const std::string image = MakeImage(c.chipCode, c.size, path);
        std::string expected = old;
        expected.replace(c.base, c.erasedEnd - c.base, c.erasedEnd - c.base, '\xFF');
        expected.replace(c.base, c.size, Written(image));
        WriteTwiceAndVerify(path, expected);
    }

    // Busy through all twenty polls of each of the three tries: nothing is written.
    const std::string old = OldContents(kFlash);
    MakeMachine("10E0", sim::MemoryKind::spi, old, {{"spi_block_erase_ms", 12000}});
    std::string path;
    MakeImage(23, 0x20000, path);
    const ProgramRun write = Start("-write '" + path + "'");
    EXPECT_EQ(write.code, 1);
    EXPECT_EQ(write.console, Console("Begin to Write fw!\r\nWrite fw fail!\r\n"));
    EXPECT_EQ(Count(0x40, 0x2F), 0u) << "a write after a failed erase";
    EXPECT_EQ(Memory().substr(0, 0x10000), old.substr(0, 0x10000));
}

// A verify passes a flash that holds the image with its tag bytes as a sound update or start
// leaves them (erased, cleared, or the image's own, as a copy of the whole file has them), and
// fails on any other byte, a tag byte of another value included.
TEST_F(CommandLineFlashTest, AVerifyPassesTheImageWithItsTagBytesAsAnyUpdateLeavesThem) {
    constexpr size_t kFlash = 0x80000;
    struct Chip {
        const char* chipId;
        int chipCode;
        size_t size;
    } chips[] = {{"10B0", 21, 0x10000}, {"10E0", 23, 0x20000}, {"1010", 26, 0x20000}};
    struct State {
        const char* what;
        int at;     // the byte changed, from the tag on
        int value;  // its new value; -1: its own with the lowest bit flipped
        bool passes;
    } states[] = {
        {"the tag erased", 0, 0xFF, true},
        {"the tag cleared", 0, 0x00, true},
        {"one tag byte erased", 1, 0xFF, false},
        {"one tag byte cleared", 1, 0x00, false},
        {"a tag byte changed", 0, -1, false},
        {"the byte before the tag", -1, -1, false},
        {"the byte after the tag", 2, -1, false},
        {"the first byte", -int(kTagAddress), -1, false},
    };
    for (const Chip& chip : chips) {
        SCOPED_TRACE(chip.chipId);
        const std::string old = OldContents(kFlash);
        MakeMachine(chip.chipId, sim::MemoryKind::spi, old);
        std::string path;
        const std::string image = MakeImage(chip.chipCode, chip.size, path);
        ASSERT_NE(image.substr(kTagAddress, 2), std::string(2, '\xFF')) << "a tag of its own";
        const size_t base = chip.chipCode == 23 ? 0x10000 : chip.chipCode == 26 ? chip.size : 0;
        const auto verify = [&](const std::string& held) {
            EXPECT_EQ(chip_->FindMemory(0, sim::MemoryKind::spi)
                          ->Poke(static_cast<uint32_t>(base), static_cast<uint32_t>(held.size()),
                                 reinterpret_cast<const uint8_t*>(held.data())),
                      sim::MemoryResult::ok);
            return Start("-verify '" + path + "'");
        };

        // Written by the program; then the whole file copied as it is.
        EXPECT_EQ(Start("-write '" + path + "'").code, 0);
        ProgramRun run = Start("-verify '" + path + "'");
        EXPECT_EQ(run.code, 0) << "written by the program";
        EXPECT_EQ(run.console, Console(kVerifyPass));
        run = verify(image);
        EXPECT_EQ(run.code, 0) << "copied whole";
        EXPECT_EQ(run.console, Console(kVerifyPass));
        for (const State& s : states) {
            SCOPED_TRACE(s.what);
            std::string held = image;
            char& changed = held[kTagAddress + s.at];
            changed = static_cast<char>(s.value < 0 ? changed ^ 1 : s.value);
            if (s.at == 0 && s.value >= 0) held[kTagAddress + 1] = static_cast<char>(s.value);
            run = verify(held);
            EXPECT_EQ(run.code, s.passes ? 0 : 1);
            EXPECT_EQ(run.console,
                      Console(s.passes ? kVerifyPass : "Begin to Verify fw!\r\nVerify fw fail!\r\n"));
        }
    }
}

// An erase whose flash never stops being busy: the run fails, writes nothing, and the chip keeps
// its busy flash. With the fault gone the next run resets the chip into its ROM code, which frees
// the flash: an image too large for the flash is still refused before any erase, the right one is
// written and verified.
TEST_F(CommandLineFlashTest, AnEraseThatStaysBusyFailsAndTheNextRunRecoversTheChip) {
    constexpr size_t kFlash = 0x40000;
    struct Case {
        const char* chipId;
        int chipCode;
        const char* eraseOp;
        size_t base, erasedEnd;  // what the stuck erase cleared
        bool waitsForErase;      // the erase polls its block: the run ends there
        size_t tooLarge;         // an image past the flash's end; 0: none the loader takes
    } cases[] = {
        {"1010", 26, "SPI_SF_EraseBlock", 0x10000, 0x20000, true, 0x28000},
        {"10E0", 23, "SPI_SF_EraseBlock", 0x10000, 0x20000, true, 0x38000},
        {"10B0", 21, "SPI_SF_EraseChip", 0, kFlash, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipId);
        const std::string old = OldContents(kFlash);
        MakeMachine(c.chipId, sim::MemoryKind::spi, old);
        std::string path;
        const std::string image = MakeImage(c.chipCode, 0x10000, path);
        AddFault(std::string(R"({"kind": "busy_stays_set", "op": ")") + c.eraseOp + "\"}");

        const ProgramRun stuck = Start("-write '" + path + "'");
        EXPECT_EQ(stuck.code, 1);
        EXPECT_EQ(stuck.console, Console("Begin to Write fw!\r\nWrite fw fail!\r\n"));
        std::string erased = old;
        erased.replace(c.base, c.erasedEnd - c.base, c.erasedEnd - c.base, '\xFF');
        EXPECT_EQ(testutil::FirstDifference(Memory(), erased), -1) << "nothing written";
        EXPECT_EQ(chip_->State(0).Value("spi_busy_until", 0), -1);
        if (c.waitsForErase) {
            // Twenty polls find the block busy; nothing is read or written after the erase.
            const std::vector<devlibtest::Transfer> transfers = Transfers();
            size_t polls = 0;
            bool erasing = false;
            for (const devlibtest::Transfer& t : transfers) {
                erasing = erasing || (t.type == 0x40 && t.request == 0x35);
                if (t.type == 0xC0 && t.request == 0x36) ++polls;
                if (erasing) {
                    EXPECT_FALSE(t.type == 0xC0 && t.request == 0x2E) << "a read after the erase";
                    EXPECT_FALSE(t.type == 0x40 && t.request == 0x2F) << "a write after the erase";
                }
            }
            EXPECT_EQ(polls, 20u);
        }

        chip_->ClearFaults(0);
        if (c.tooLarge) {
            std::string largePath;
            MakeImage(c.chipCode, c.tooLarge, largePath);
            const ProgramRun refused = Start("-write '" + largePath + "'");
            EXPECT_EQ(refused.code, 1);
            EXPECT_EQ(refused.console, Console(kRefused));
            EXPECT_EQ(Erases(), 0u);
            EXPECT_EQ(testutil::FirstDifference(Memory(), erased), -1);
        }
        const ProgramRun write = Start("-write '" + path + "'");
        EXPECT_EQ(write.code, 0);
        EXPECT_EQ(write.console, Console(kWritePass));
        const std::string flash = Memory();
        EXPECT_EQ(testutil::FirstDifference(flash.substr(c.base, image.size()), Written(image)),
                  -1);
        const ProgramRun verify = Start("-verify '" + path + "'");
        EXPECT_EQ(verify.code, 0);
        EXPECT_EQ(verify.console, Console(kVerifyPass));
    }
}

// A flash that answers no read even after the reset into the ROM code gives no verdict on the
// image: the write fails as a read failure, with nothing erased.
TEST_F(CommandLineFlashTest, AFlashThatAnswersNoReadIsNeverErased) {
    const std::string old = OldContents(0x40000);
    MakeMachine("10B0", sim::MemoryKind::spi, old);
    std::string path;
    MakeImage(21, 0x10000, path);
    AddFault(R"({"kind": "stall", "op": "SPI_SF_Read"})");
    const ProgramRun write = Start("-write '" + path + "'");
    EXPECT_EQ(write.code, 1);
    EXPECT_EQ(write.console, Console("Get IC Info Fail\n"));
    EXPECT_EQ(Erases(), 0u);
    EXPECT_EQ(chip_->State(0).Value("resets", 0), 1);
    EXPECT_EQ(testutil::FirstDifference(Memory(), old), -1);
}

// A memory whose reads fail for a while (a flash still busy, a bus that times out) and then
// answer holds a sound image: the image-fit check never takes the failed reads at its last byte
// for the memory's end, whether the memory answers again while its first byte is asked or only
// after the reset into the ROM code. An image that really runs past the memory is still refused
// with nothing erased, under the same failures.
TEST_F(CommandLineFlashTest, ReadsThatFailForAWhileNeverMakeASoundImageTooLarge) {
    struct Case {
        const char* what;
        const char* chipId;
        sim::MemoryKind memory;
        size_t memorySize, imageSize;  // imageSize 0: the 8-bit EEPROM's image
        const char* fault;
        bool fits;
    } cases[] = {
        {"flash reads time out 8 times", "10B0", sim::MemoryKind::spi, 0x40000, 0x10000,
         R"({"kind": "timeout", "op": "SPI_SF_Read", "count": 8})", true},
        {"the last byte stalls 8 times", "10B0", sim::MemoryKind::spi, 0x40000, 0x20000,
         R"({"kind": "stall", "op": "SPI_SF_Read", "from": "0x1FFFF", "count": 8})", true},
        {"flash reads stall 12 times", "10B0", sim::MemoryKind::spi, 0x40000, 0x10000,
         R"({"kind": "stall", "op": "SPI_SF_Read", "count": 12})", true},
        {"flash reads stall 16 times", "10B0", sim::MemoryKind::spi, 0x40000, 0x10000,
         R"({"kind": "stall", "op": "SPI_SF_Read", "count": 16})", true},
        {"behind a copy, reads time out 8 times", "1010", sim::MemoryKind::spi, 0x40000,
         0x20000, R"({"kind": "timeout", "op": "SPI_SF_Read", "count": 8})", true},
        {"at 64 KiB, reads time out 8 times", "10E0", sim::MemoryKind::spi, 0x40000, 0x30000,
         R"({"kind": "timeout", "op": "SPI_SF_Read", "count": 8})", true},
        {"EEPROM reads stall 8 times", "10B0", sim::MemoryKind::eeprom8, 256, 0,
         R"({"kind": "stall", "op": "I2C_EEP8_Read", "count": 8})", true},
        {"too large, reads time out 8 times", "10B0", sim::MemoryKind::spi, 0x40000, 0x50000,
         R"({"kind": "timeout", "op": "SPI_SF_Read", "count": 8})", false},
        {"too large behind a copy, reads stall 12 times", "1010", sim::MemoryKind::spi,
         0x40000, 0x28000, R"({"kind": "stall", "op": "SPI_SF_Read", "count": 12})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool eeprom = c.memory == sim::MemoryKind::eeprom8;
        const std::string old = eeprom ? std::string(c.memorySize, '\0') : OldContents(c.memorySize);
        MakeMachine(c.chipId, c.memory, old);
        const std::string chip = c.chipId;
        const int chipCode = chip == "1010" ? 26 : chip == "10E0" ? 23 : 21;
        std::string path, image;
        image = eeprom ? MakeEeprom8Image(path) : Written(MakeImage(chipCode, c.imageSize, path));
        AddFault(c.fault);
        const ProgramRun write = Start("-write '" + path + "'");
        EXPECT_EQ(write.code, c.fits ? 0 : 1);
        EXPECT_EQ(write.console, Console(c.fits ? kWritePass : kRefused));
        if (!c.fits) {
            EXPECT_EQ(Erases(), 0u);
            EXPECT_EQ(testutil::FirstDifference(Memory(), old), -1);
            continue;
        }
        const size_t base = chipCode == 26 ? image.size() : chipCode == 23 ? 0x10000 : 0;
        EXPECT_EQ(testutil::FirstDifference(Memory().substr(base, image.size()), image), -1);
    }
}

// The erase waits and tries end exactly where their bounds are: a block erase polled busy 19
// times is done at its twentieth poll; busy at all twenty polls that try fails and the block is
// erased again, up to three tries. The status register after a write of the write protect may
// read busy 20 times (the 21st read is the last). An EEPROM erase may fail twice.
TEST_F(CommandLineFlashTest, EraseWaitsAndTriesEndAtTheirBounds) {
    struct Case {
        const char* what;
        const char* chipId;
        sim::MemoryKind memory;
        const char* fault;
        bool passes;
        size_t blockErases;  // 40/35 requests, for the block erase rows
    } cases[] = {
        {"busy for 19 polls", "1010", sim::MemoryKind::spi,
         R"({"kind": "busy_stays_set", "op": "C0/36", "count": 19})", true, 1},
        {"busy for 20 polls", "1010", sim::MemoryKind::spi,
         R"({"kind": "busy_stays_set", "op": "C0/36", "count": 20})", true, 2},
        {"busy for 59 polls", "1010", sim::MemoryKind::spi,
         R"({"kind": "busy_stays_set", "op": "C0/36", "count": 59})", true, 3},
        {"busy for 60 polls", "1010", sim::MemoryKind::spi,
         R"({"kind": "busy_stays_set", "op": "C0/36", "count": 60})", false, 3},
        {"status register busy for 20 reads", "10B0", sim::MemoryKind::spi,
         R"({"kind": "busy_stays_set", "op": "SPI_SF_ReadSr", "count": 20})", true, 0},
        {"status register busy for 21 reads", "10B0", sim::MemoryKind::spi,
         R"({"kind": "busy_stays_set", "op": "SPI_SF_ReadSr", "count": 21})", false, 0},
        {"EEPROM erase failing twice", "10B0", sim::MemoryKind::eeprom8,
         R"({"kind": "stall", "op": "I2C_EEP8_Write", "count": 2})", true, 0},
        {"EEPROM erase failing three times", "10B0", sim::MemoryKind::eeprom8,
         R"({"kind": "stall", "op": "I2C_EEP8_Write", "count": 3})", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool eeprom = c.memory == sim::MemoryKind::eeprom8;
        const std::string old = eeprom ? std::string(256, '\0') : OldContents(0x40000);
        MakeMachine(c.chipId, c.memory, old);
        std::string path, image;
        if (eeprom) {
            image = MakeEeprom8Image(path);
        } else {
            image = Written(MakeImage(std::string(c.chipId) == "1010" ? 26 : 21, 0x10000, path));
        }
        AddFault(c.fault);
        const ProgramRun write = Start("-write '" + path + "'");
        EXPECT_EQ(write.code, c.passes ? 0 : 1);
        EXPECT_EQ(write.console, Console(std::string("Begin to Write fw!\r\nWrite fw ") +
                                         (c.passes ? "pass" : "fail") + "!\r\n"));
        if (c.blockErases) {
            EXPECT_EQ(Count(0x40, 0x35), c.blockErases);
        }
        const size_t base = std::string(c.chipId) == "1010" ? 0x10000 : 0;
        const std::string held = Memory().substr(base, image.size());
        if (c.passes) {
            EXPECT_EQ(testutil::FirstDifference(held, image), -1);
        } else {
            EXPECT_NE(testutil::FirstDifference(held, image), -1);
        }
        if (eeprom && !c.passes) {
            EXPECT_EQ(Memory(), old) << "an EEPROM never erased keeps its bytes";
        }
    }
}

}  // namespace
