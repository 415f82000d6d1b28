// The built program run from the command line as a user runs it, each run a process of its own
// against one machine: what it prints on the console, its exit code, Result.txt beside it and the
// chip's memory file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "platform/kernel/path.h"
#include "platform/kernel/strconv.h"
#include "sim/machine.h"

namespace fs = std::filesystem;

namespace {

// Each test copies the built program into a temporary folder, creates a simulated machine beside
// it and builds a sample image, then runs the program as its own process and reads back its
// standard output, standard error and Result.txt. Run clears Result.txt first, and ExpectLines
// checks the console and Result.txt against the same printed lines. The first test chains write,
// verify, dump, version and erase on one chip, so its order matters: the closing verify fails only
// because the erase ran before it. The failure tests check the exit code and that the flash file
// is byte for byte unchanged.
constexpr size_t kImageSize = 0x10000;
// The two bytes at 0xEFFE and 0xEFFF, which a passed write leaves erased as 0xFF instead of
// copying them from the image.
constexpr size_t kTagAddress = 0xEFFE;

struct RunResult {
    int code;
    std::string console;  // standard output
    std::string errors;   // standard error
    std::string result;   // Result.txt
};

class CommandLineProgramTest : public testing::Test {
protected:
    void SetUp() override {
        program_ = folder_.Path() + "/unifold";
        fs::copy_file(UNIFOLD_PATH, program_);
        machine_ = folder_.Path() + "/machine";
        sim::Machine::Create(machine_, testutil::FastMachineConfig());
        image_ = testutil::MakeImage(folder_, "fw_3130.kfw");
        ASSERT_FALSE(image_.empty()) << "the image builder did not run";
        // The prompt is the program's folder as the program sees it, followed by '>'; it ends the
        // console output and comes just before the verdict in Result.txt.
        prompt_ = WideToUtf8(Path_FromHost(folder_.Path())) + ">";
    }

    RunResult Run(const std::string& arguments) {
        // Without this removal, a run that writes no Result.txt would show the previous run's
        // verdict in run.result.
        fs::remove(folder_.Path() + "/Result.txt");
        RunResult run;
        run.code = testutil::RunProgramIn(folder_, machine_, arguments);
        run.console = folder_.Read("out.txt");
        run.errors = folder_.Read("err.txt");
        run.result = folder_.Read("Result.txt");
        return run;
    }

    std::string Flash() const { return testutil::ReadBytes(machine_ + "/devices/0/spi.bin"); }

    // The lines of a run, as the console shows them after its first line feed and as Result.txt
    // holds them (each LF stored as CR LF), with the prompt at the end of both.
    void ExpectLines(const RunResult& run, const std::string& lines, const char* verdict) {
        // The console output begins with a bare line feed, before the printed lines.
        EXPECT_EQ(run.console, "\n" + lines + prompt_);
        std::string stored;
        for (char c : lines) {
            // The expected lines already end in CR LF, so each LF gains one more CR: "pass!\r\n"
            // is stored as "pass!\r\r\n".
            if (c == '\n') stored += '\r';
            stored += c;
        }
        // The verdict follows the prompt directly, with no separator.
        EXPECT_EQ(run.result, stored + prompt_ + verdict);
    }

    testutil::TempFolder folder_;
    std::string program_;
    std::string machine_;
    std::string image_;
    std::string prompt_;
};

TEST_F(CommandLineProgramTest, WriteVerifyDumpVersionEraseOnTheSameChip) {
    const std::string image = testutil::ReadBytes(image_);
    ASSERT_EQ(image.size(), kImageSize);

    RunResult write = Run("-f -write '" + image_ + "'");
    EXPECT_EQ(write.code, 0) << write.errors;
    ExpectLines(write, "Begin to Write fw!\r\nWrite fw pass!\r\n", "pass");
    // The chip starts its firmware by its boot-mode register: the tag bytes stay erased.
    std::string written = image;
    written[kTagAddress] = written[kTagAddress + 1] = '\xFF';
    const std::string flash = Flash();
    // A FirstDifference of -1 means no byte differs: the first 64 KiB match the image with its tag
    // bytes erased, and everything after them is still 0xFF.
    EXPECT_EQ(testutil::FirstDifference(flash.substr(0, kImageSize), written), -1);
    EXPECT_EQ(testutil::FirstDifference(flash.substr(kImageSize),
                                        std::string(flash.size() - kImageSize, '\xFF')),
              -1);

    RunResult verify = Run("-f -verify '" + image_ + "'");
    EXPECT_EQ(verify.code, 0) << verify.errors;
    ExpectLines(verify, "Begin to Verify fw!\r\nVerify fw pass!\r\n", "pass");

    RunResult dump = Run("-f -dumpspi '" + folder_.Path() + "/dump.bin'");
    EXPECT_EQ(dump.code, 0) << dump.errors;
    ExpectLines(dump, "Begin to Dump SPI!\r\nDump SPI pass!\r\n", "pass");
    EXPECT_EQ(testutil::FirstDifference(folder_.Read("dump.bin"), written), -1)
        << "the first 64 KiB of the flash";

    // The version the chip reports, whatever code it runs now.
    RunResult version = Run("-f -version x.kfw");
    EXPECT_EQ(version.code, 0) << version.errors;
    const std::string versionLine = "Begin to Get FW Ver!\r\nCurrent FW Version: ";
    // The +1 covers the leading line feed that comes before the first printed line.
    ASSERT_EQ(version.console.substr(0, versionLine.size() + 1), "\n" + versionLine);
    // The version text lies between the fixed prefix and the first "!\r\n" after it; it must be
    // non-empty and not "N/A".
    const size_t end = version.console.find("!\r\n", versionLine.size() + 1);
    ASSERT_NE(end, std::string::npos);
    const std::string text = version.console.substr(versionLine.size() + 1,
                                                    end - versionLine.size() - 1);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "N/A");
    ExpectLines(version, versionLine + text + "!\r\n", "pass");

    RunResult erase = Run("-f -erase");
    EXPECT_EQ(erase.code, 0) << "a passed erase exits 0 " << erase.errors;
    ExpectLines(erase, "Begin to Erase!\r\nErase pass!\r\n", "pass");
    // After the erase, every byte of the flash file is 0xFF.
    EXPECT_EQ(testutil::FirstDifference(Flash(), std::string(Flash().size(), '\xFF')), -1);

    RunResult blank = Run("-f -verify '" + image_ + "'");
    // This verify fails only because the erase above left the flash blank.
    EXPECT_EQ(blank.code, 1);
    ExpectLines(blank, "Begin to Verify fw!\r\nVerify fw fail!\r\n", "fail");
}

TEST_F(CommandLineProgramTest, ImageThatDoesNotLoadFailsBeforeTheChipIsTouched) {
    const std::string before = Flash();
    RunResult run = Run("-f -write '" + folder_.Path() + "/missing.kfw'");
    EXPECT_EQ(run.code, 1);
    // The load failure prints bare LF lines and never prints "Begin", so ExpectLines does not fit
    // here: Result.txt holds only the load message with CR LF and the verdict, without the prompt.
    EXPECT_EQ(run.console, "\nLoad File Data Fail!\nGet IC Info Fail\n" + prompt_);
    EXPECT_EQ(run.result, "Load File Data Fail!\r\nfail");
    // The flash stays exactly as it was before the run.
    EXPECT_EQ(testutil::FirstDifference(Flash(), before), -1);
}

TEST_F(CommandLineProgramTest, ImageForAnotherChipIsRefusedWithTheChipUntouched) {
    // The "--chip-code 24" option builds an image for a different chip code than the machine's
    // chip.
    const std::string other = testutil::MakeImage(folder_, "fw_3140.kfw", "--chip-code 24");
    ASSERT_FALSE(other.empty());
    const std::string before = Flash();
    RunResult run = Run("-f -write '" + other + "'");
    EXPECT_EQ(run.code, 1);
    ExpectLines(run, "Begin to Write fw!\r\nWrite fw fail!\r\n", "fail");
    EXPECT_EQ(testutil::FirstDifference(Flash(), before), -1);
}

TEST_F(CommandLineProgramTest, FaultInTheChipFailsTheWrite) {
    // One flash cell whose bits never clear: the write cannot store the image.
    ASSERT_EQ(testutil::Shell("'" + testutil::BuiltTool("unifoldctl") + "' --machine '" +
                              machine_ +
                              "' fault 0 '{\"kind\":\"stuck_bits\",\"memory\":\"spi\","
                              "\"from\":\"0x100\",\"mask\":255}' >/dev/null"),
              0);
    // The fault is placed on device 0 before the write runs.
    RunResult run = Run("-f -write '" + image_ + "'");
    EXPECT_EQ(run.code, 1);
    ExpectLines(run, "Begin to Write fw!\r\nWrite fw fail!\r\n", "fail");
}

TEST_F(CommandLineProgramTest, RefusedCommandLinesPrintNothingAndExit1) {
    // The refused command lines are: no operation, no -f, an extra trailing argument, and index
    // 300.
    for (const char* arguments : {"-f", "-write fw.kfw", "-f -write fw.kfw -d 2 extra",
                                  "-f -write fw.kfw -d 300"}) {
        SCOPED_TRACE(arguments);
        // Result.txt is seeded with "pass", so the check below proves a refused run overwrites it
        // with "fail".
        folder_.Write("Result.txt", "pass");
        // The program runs from its own folder with the machine folder given in UNIFOLD_MACHINE,
        // and its streams go to out.txt and err.txt, both of which must stay empty.
        const std::string command = "cd '" + folder_.Path() + "' && UNIFOLD_MACHINE='" +
                                    machine_ + "' ./unifold " + arguments +
                                    " >out.txt 2>err.txt";
        EXPECT_EQ(testutil::Shell(command), 1);
        EXPECT_EQ(folder_.Read("out.txt"), "");
        EXPECT_EQ(folder_.Read("err.txt"), "");
        EXPECT_EQ(folder_.Read("Result.txt"), "fail") << "no stale pass stays";
    }
}

}  // namespace
