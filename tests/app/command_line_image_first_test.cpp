// The built program given "-f IMAGE X", the form its usage text shows ("-f file.kfw -verify"):
// an operation word X runs that operation with the image on a chip with SPI flash and on a chip
// with OTP; a word that reads or reports on the chip is refused there with every chip byte for
// byte as it was. Each run is a process of its own against one machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "platform/kernel/path.h"
#include "platform/kernel/strconv.h"
#include "sim/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kImageSize = 0x10000;
constexpr size_t kTagAddress = 0xEFFE;

struct RunResult {
    int code;
    std::string console;
    std::string result;  // Result.txt
};

class CommandLineImageFirstTest : public testing::Test {
protected:
    // Device 0 boots from its 1 MiB SPI flash, device 1 from its 16 KiB OTP; both have the
    // default chip's ids, so "-d" names the one a run works on.
    void SetUp() override {
        fs::copy_file(UNIFOLD_PATH, folder_.Path() + "/unifold");
        machine_ = folder_.Path() + "/machine";
        sim::MachineConfig config = testutil::FastMachineConfig();
        config.timeScale = 0;
        sim::DeviceConfig flash = sim::DefaultDevice(1);
        flash.registers = {{0xC2A8, 8}};
        sim::DeviceConfig otp = sim::DefaultDevice(2);
        otp.memories = {{sim::MemoryKind::otp, 0x4000}};
        otp.registers = {{0xC2A8, 16}};
        config.devices = {flash, otp};
        sim::Machine::Create(machine_, config);
        image_ = testutil::MakeImage(folder_, "fw.kfw");
        newer_ = testutil::MakeImage(folder_, "newer.kfw", "--version 1.001.3130-0003.0000");
        otpImage_ = folder_.Path() + "/otp.kfw";
        ASSERT_FALSE(image_.empty() || newer_.empty()) << "the image builder did not run";
        ASSERT_EQ(testutil::Shell("'" + testutil::BuiltTool("unifold-mkimage") +
                                  "' --chip-code 21 --vid 7A4C --pid 0001 --memory otp "
                                  "--size 4096 -o '" + otpImage_ + "' >/dev/null"),
                  0);
        prompt_ = WideToUtf8(Path_FromHost(folder_.Path())) + ">";
    }

    RunResult Run(const std::string& arguments) {
        fs::remove(folder_.Path() + "/Result.txt");
        RunResult run;
        run.code = testutil::RunProgramIn(folder_, machine_, arguments);
        run.console = folder_.Read("out.txt");
        run.result = folder_.Read("Result.txt");
        return run;
    }

    std::map<std::string, std::string> Memories() const { return testutil::MemoryFiles(machine_); }
    std::string Memory(int device, const char* kind) const {
        return testutil::ReadBytes(machine_ + "/devices/" + std::to_string(device) + "/" + kind +
                                   ".bin");
    }

    // The image as a write leaves it in the flash: the chip starts by its boot-mode register,
    // so the tag bytes stay erased.
    std::string Written(const std::string& path) const {
        std::string bytes = testutil::ReadBytes(path);
        bytes[kTagAddress] = bytes[kTagAddress + 1] = '\xFF';
        return bytes;
    }

    std::string Console(const std::string& lines) const { return "\n" + lines + prompt_; }

    testutil::TempFolder folder_;
    std::string machine_;
    std::string image_, newer_, otpImage_;
    std::string prompt_;
};

TEST_F(CommandLineImageFirstTest, AnOperationWordAfterTheImageRunsThatOperationOnAFlashChip) {
    const std::string blankOtp = Memory(1, "otp");

    RunResult write = Run("-f '" + image_ + "' -write");
    EXPECT_EQ(write.code, 0);
    EXPECT_EQ(write.console, Console("Begin to Write fw!\r\nWrite fw pass!\r\n"));
    EXPECT_EQ(write.result.substr(write.result.size() - 4), "pass");
    EXPECT_EQ(testutil::FirstDifference(Memory(0, "spi").substr(0, kImageSize), Written(image_)),
              -1);

    // The verify reads and compares: the chip is left as it is, and another image fails.
    auto before = Memories();
    RunResult verify = Run("-f '" + image_ + "' -verify");
    EXPECT_EQ(verify.code, 0);
    EXPECT_EQ(verify.console, Console("Begin to Verify fw!\r\nVerify fw pass!\r\n"));
    RunResult other = Run("-f '" + newer_ + "' -Verify -d 0");
    EXPECT_EQ(other.code, 1);
    EXPECT_EQ(other.console, Console("Begin to Verify fw!\r\nVerify fw fail!\r\n"));
    EXPECT_EQ(other.result.substr(other.result.size() - 4), "fail");
    EXPECT_TRUE(Memories() == before) << "a verify changed a memory";

    RunResult version = Run("-f '" + newer_ + "' -version -d 0");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.console.rfind("\nBegin to Get FW Ver!\r\nCurrent FW Version: ", 0), 0u)
        << version.console;
    EXPECT_TRUE(Memories() == before) << "asking the version changed a memory";

    // A fourth argument that is no operation word is ignored: the image is written.
    RunResult ignored = Run("-f '" + newer_ + "' x -d 0");
    EXPECT_EQ(ignored.code, 0);
    EXPECT_EQ(ignored.console, Console("Begin to Write fw!\r\nWrite fw pass!\r\n"));
    EXPECT_EQ(testutil::FirstDifference(Memory(0, "spi").substr(0, kImageSize), Written(newer_)),
              -1);

    RunResult erase = Run("-f '" + image_ + "' -erase -d 0");
    EXPECT_EQ(erase.code, 0);
    EXPECT_EQ(erase.console, Console("Begin to Erase!\r\nErase pass!\r\n"));
    const std::string flash = Memory(0, "spi");
    EXPECT_EQ(testutil::FirstDifference(flash, std::string(flash.size(), '\xFF')), -1);
    EXPECT_EQ(Memory(1, "otp"), blankOtp) << "only device 0 was worked on";
}

TEST_F(CommandLineImageFirstTest, AnOperationWordAfterTheImageRunsThatOperationOnAnOtpChip) {
    RunResult write = Run("-f '" + otpImage_ + "' -write -d 1");
    EXPECT_EQ(write.code, 0);
    EXPECT_EQ(write.console, Console("Begin to Write fw!\r\nWrite fw pass!\r\n"));
    const std::string otp = Memory(1, "otp");
    EXPECT_NE(otp, std::string(otp.size(), '\0')) << "the image reached the OTP";

    // An OTP cannot be verified, asked for its version or erased; none of them writes it again.
    const auto before = Memories();
    const struct {
        const char* word;
        int code;
        const char* lines;  // null: checked by its first line only
    } cases[] = {
        {"-verify", 1, "Begin to Verify fw!\r\nVerify fw fail!\r\n"},
        {"-version", 0, nullptr},
        {"-erase", 1, "Begin to Erase!\r\nErase fail!\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        RunResult run = Run("-f '" + otpImage_ + "' " + c.word + " -d 1");
        EXPECT_EQ(run.code, c.code);
        if (c.lines) {
            EXPECT_EQ(run.console, Console(c.lines));
        } else {
            EXPECT_EQ(run.console.rfind("\nBegin to Get FW Ver!\r\n", 0), 0u) << run.console;
        }
        EXPECT_TRUE(Memories() == before) << "a memory changed";
    }
}

// -detect, -dumpspi and -dumpotp after the image: is it an image to measure or a dump's target?
// The line is refused before any chip is opened, whichever chip it names.
TEST_F(CommandLineImageFirstTest, AWordThatReadsTheChipIsRefusedAfterTheImage) {
    ASSERT_EQ(Run("-f -write '" + image_ + "' -d 0").code, 0);
    ASSERT_EQ(Run("-f -write '" + otpImage_ + "' -d 1").code, 0);
    const auto before = Memories();
    const std::string dump = folder_.Path() + "/dump.bin";
    const std::string lines[] = {
        "-f '" + image_ + "' -detect",
        "-f '" + image_ + "' -dumpspi",
        "-f '" + image_ + "' -dumpotp",
        "-f '" + otpImage_ + "' -detect -d 1",
        "-f '" + otpImage_ + "' -DumpOtp -d 1",
        "-f '" + dump + "' -dumpspi -d 0",
        "-f '" + dump + "' -dumpotp -d 1",
        "-f '" + dump + "' -dumpspi -d 1",
    };
    for (const std::string& arguments : lines) {
        SCOPED_TRACE(arguments);
        folder_.Write("Result.txt", "pass");
        EXPECT_EQ(testutil::RunProgramIn(folder_, machine_, arguments), 1);
        EXPECT_EQ(folder_.Read("out.txt"), "") << "nothing is printed";
        EXPECT_EQ(folder_.Read("Result.txt"), "fail");
        EXPECT_FALSE(fs::exists(dump)) << "no dump is made";
        EXPECT_TRUE(Memories() == before) << "a memory changed";
    }
}

}  // namespace
