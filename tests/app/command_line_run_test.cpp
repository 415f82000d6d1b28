// The command-line mode run by the application object, each run in a child process of the test
// with burn_result.txt switched on ("LogType") and the machine's local time fixed: Result.txt and
// burn_result.txt byte for byte for a pass, a failure and a refused command line, and the status
// each run ends with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/TarnwellApp.h"
#include "app/command_line_fixture.h"
#include "common/child_process.h"
#include "common/temp_folder.h"
#include "platform/kernel/module.h"
#include "platform/kernel/path.h"
#include "platform/kernel/resource.h"
#include "platform/kernel/strconv.h"
#include "sim/machine.h"
#include "sim/machine_folder.h"
#include "worker/StatusReport.h"

namespace {

const char kHeader[] =
    "Update date       Update Time       Serial number              Result   ErrCode\r\r\n"
    "================  ================  =========================  =======  =======\r\r\n";

// What a text gives in a text-mode file: every line feed stored as carriage return and line feed.
std::string TextFileBytes(const std::string& text) {
    std::string bytes;
    for (char ch : text) bytes += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return bytes;
}

class CommandLineRunTest : public testing::Test {
protected:
    void SetUp() override {
        savedProgram_ = sim::ProgramPath();
        Module_SetFileName(folder_.WinPath(L"unifold"));
        machine_ = sim::Machine::Create(scoped_.Path(), testutil::FastMachineConfig());
        const std::string settings = "[Tarnwell Config]\r\nCheckVIDPID_INI=1\r\nLogType=1\r\n";
        Resource_Override(L"ICINI", 3032,
                          std::vector<unsigned char>(settings.begin(), settings.end()));
        image_ = testutil::MakeImage(folder_, "fw.kfw");
        ASSERT_FALSE(image_.empty());
        prompt_ = WideToUtf8(folder_.WinPath()) + ">";
        g_LastStatus = 0;
    }
    void TearDown() override {
        Resource_ResetOverrides();
        sim::SetProgramPath(savedProgram_);
        g_LastStatus = 0;
    }

    // One run of the program on these arguments, in a child process as the program runs: the
    // status it ends with, its exit code and what it printed.
    struct Outcome {
        int status;
        int code;
        std::string console;
    };
    Outcome Run(const std::string& arguments) {
        const std::string statusFile = folder_.Path() + "/status.txt";
        const std::string consoleFile = folder_.Path() + "/console.txt";
        std::remove(statusFile.c_str());
        std::remove(consoleFile.c_str());
        const pid_t child = testutil::Fork([&] {
            if (!std::freopen(consoleFile.c_str(), "w", stdout)) return 99;
            arguments_ = Utf8ToWide(arguments);
            Module_SetCommandLine(L"\"" + folder_.WinPath(L"unifold") + L"\" " + arguments_);
            theApp.m_lpCmdLine = &arguments_[0];
            theApp.InitInstance();
            std::fflush(stdout);
            std::ofstream(statusFile) << g_LastStatus;
            return theApp.ExitInstance();
        });
        Outcome outcome;
        outcome.code = testutil::Join(child);
        outcome.status = std::atoi(folder_.Read("status.txt").c_str());
        outcome.console = folder_.Read("console.txt");
        return outcome;
    }

    std::string Line(const char* verdict, int status) const {
        return std::string(testutil::kFixedStamp) + "Kestrup Audio,             " + verdict +
               "    " + std::to_string(status) + ":\r\r\n";
    }

    testutil::TempFolder folder_;
    testutil::ScopedCurrentFolder current_{folder_.WinPath()};
    testutil::ScopedMachine scoped_;
    std::unique_ptr<sim::Machine> machine_;
    std::string savedProgram_;
    std::string image_;
    std::string prompt_;
    std::wstring arguments_;
};

TEST_F(CommandLineRunTest, PassFailureAndRefusalInBothFiles) {
    const std::string image = WideToUtf8(Path_FromHost(image_));
    Outcome pass = Run("-f -write " + image);
    EXPECT_EQ(pass.code, 0);
    EXPECT_EQ(folder_.Read("Result.txt"),
              "Begin to Write fw!\r\r\nWrite fw pass!\r\r\n" + prompt_ + "pass");
    EXPECT_EQ(folder_.Read("burn_result.txt"), kHeader + Line("Pass,", 0));

    // A passed erase keeps its own status in the table and still exits 0.
    Outcome erase = Run("-f -erase");
    EXPECT_EQ(erase.code, 0);
    EXPECT_EQ(folder_.Read("burn_result.txt"),
              kHeader + Line("Pass,", 0) + Line("Pass,", 41752));

    Outcome fail = Run("-f -verify " + image);
    EXPECT_EQ(fail.status, 41709) << "Compare Data Fail!";
    EXPECT_EQ(fail.code, 1);
    EXPECT_EQ(folder_.Read("Result.txt"),
              "Begin to Verify fw!\r\r\nVerify fw fail!\r\r\n" + prompt_ + "fail");
    EXPECT_EQ(folder_.Read("burn_result.txt"),
              kHeader + Line("Pass,", 0) + Line("Pass,", 41752) + Line("Fail,", 41709));

    // Refused before any device work: Result.txt says so, the table gets no line.
    Outcome refused = Run("-f -write fw.kfw -d 2 extra");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.console, "") << "no console before the parse accepts";
    EXPECT_EQ(folder_.Read("Result.txt"), "fail");
    EXPECT_EQ(folder_.Read("burn_result.txt"),
              kHeader + Line("Pass,", 0) + Line("Pass,", 41752) + Line("Fail,", 41709));
}

TEST_F(CommandLineRunTest, FailedPreparationEndsWithItsStatusAndNoTableLine) {
    Outcome missing = Run("-f -write missing.kfw");
    EXPECT_EQ(missing.status, 41530) << "Load File Data Fail!";
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.console, "\nLoad File Data Fail!\nGet IC Info Fail\n" + prompt_);
    EXPECT_EQ(folder_.Read("Result.txt"), "Load File Data Fail!\r\nfail");

    machine_->UpdateConfig([](sim::MachineConfig& config) { config.devices.clear(); });
    Outcome none = Run("-f -erase");
    EXPECT_EQ(none.status, 41511) << "Detect Device Fail!";
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(folder_.Read("Result.txt"), "Cannot find Korvane USB Audio!\r\nfail");

    EXPECT_EQ(folder_.Read("burn_result.txt"), "") << "no operation ran";
}

TEST_F(CommandLineRunTest, DeviceIndexNamesTheOnlyDeviceOnBothRoads) {
    // The machine has one chip, at index 0.
    struct {
        const char* checkVidPid;
        const char* arguments;
        int status;
        int code;
    } cases[] = {
        {"0", "-f -erase x.kfw -d 2", 41511, 1},  // no device at 2, and no other is taken
        {"0", "-f -erase x.kfw -d 0", 0, 0},
        {"1", "-f -erase x.kfw -d 2", 41511, 1},  // the list takes only the named device
        {"1", "-f -erase -d 0", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.checkVidPid << " " << c.arguments);
        const std::string settings =
            std::string("[Tarnwell Config]\r\nCheckVIDPID_INI=") + c.checkVidPid + "\r\n";
        Resource_Override(L"ICINI", 3032,
                          std::vector<unsigned char>(settings.begin(), settings.end()));
        Outcome run = Run(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.code, c.code);
    }
}

TEST_F(CommandLineRunTest, ChipIniWithoutAProgrammerFails41500) {
    // The only chip ini beside the program names a bus no programmer serves: no memory-info
    // object exists, and the run stops before it would use one.
    folder_.Write("VKM3130.INI",
                  "[Tarnwell Config]\r\nBus Type=PCIE\r\nIc Name=VKM3130\r\n"
                  "[Camera_Register_00]\r\nICRegister1=0x10\r\nICRegister2=0xB0\r\n"
                  "ChipInfo=21\r\n");
    const std::string settings = "[Tarnwell Config]\r\nCheckVIDPID_INI=1\r\nIni Type=1\r\n";
    Resource_Override(L"ICINI", 3032, std::vector<unsigned char>(settings.begin(), settings.end()));
    Outcome run = Run("-f -write " + WideToUtf8(Path_FromHost(image_)));
    EXPECT_EQ(run.status, 41500) << "Not Support!";
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.console, "\nGet IC Info Fail\n" + prompt_);
    EXPECT_EQ(folder_.Read("Result.txt"), "fail");
}

TEST_F(CommandLineRunTest, FailedWritesKeepTheChipsStatusInTheTable) {
    struct {
        const char* what;
        std::string mkimageOptions;
        std::string fault;  // for the control tool, empty for none
        int status;
    } cases[] = {
        // "Firmware is not for the device!"
        {"image for another chip", "--chip-code 24", "", 41715},
        {"flash cell that never clears", "",
         R"({"kind":"stuck_bits","memory":"spi","from":"0x100","mask":255})", 41709},  // compare
    };
    std::string table = kHeader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = testutil::MakeImage(folder_, "case.kfw", c.mkimageOptions);
        ASSERT_FALSE(image.empty());
        if (!c.fault.empty()) {
            ASSERT_EQ(testutil::Shell("'" + testutil::BuiltTool("unifoldctl") + "' --machine '" +
                                      scoped_.Path() + "' fault 0 '" + c.fault + "' >/dev/null"),
                      0);
        }
        Outcome run = Run("-f " + WideToUtf8(Path_FromHost(image)));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.console, "\nBegin to Write fw!\r\nWrite fw fail!\r\n" + prompt_);
        table += Line("Fail,", c.status);
        EXPECT_EQ(folder_.Read("burn_result.txt"), table);
    }
}

// Failures of the chip's memories end with the status of what failed, in the exit code and the
// table: a flash that answers no read even after the reset into the ROM code (no operation ran,
// no line), a block erase that stays busy, an OTP whose reads stall (never taken for a blank
// one), an OTP that holds nothing and a chip without OTP. A run after the fault passes.
TEST_F(CommandLineRunTest, MemoryFailuresEndWithTheStatusOfWhatFailed) {
    struct Case {
        const char* what;
        uint8_t chipId1;
        sim::MemoryKind memory;
        uint32_t size;
        const char* image;      // mkimage options after the chip code
        bool writeFirst;        // the image is written before the fault
        const char* fault;      // empty for none
        const char* operation;  // the operation word
        int status;
        const char* lines;      // printed between the start's line feed and the prompt
    } cases[] = {
        {"flash that answers no read", 0xB0, sim::MemoryKind::spi, 0x100000, "21", false,
         R"({"kind":"stall","op":"SPI_SF_Read"})", "-write", 41704, nullptr},
        {"EEPROM that answers no read", 0xB0, sim::MemoryKind::eeprom8, 256,
         "21 --memory eeprom8", false, R"({"kind":"stall","op":"I2C_EEP8_Read"})", "-write",
         41802, nullptr},
        {"block erase that stays busy", 0x10, sim::MemoryKind::spi, 0x40000, "26", false,
         R"({"kind":"busy_stays_set","op":"SPI_SF_EraseBlock"})", "-write", 41705,
         "Begin to Write fw!\r\nWrite fw fail!\r\n"},
        {"OTP whose reads stall, dumped", 0xB0, sim::MemoryKind::otp, 0x4000,
         "21 --memory otp --cache-size 256", true, R"({"kind":"stall","op":"OTPRead"})",
         "-dumpotp", 41928, "Begin to Dump OTP!\r\nDump OTP fail!\r\n"},
        {"OTP whose reads stall, detected", 0xB0, sim::MemoryKind::otp, 0x4000,
         "21 --memory otp --cache-size 256", true, R"({"kind":"stall","op":"OTPRead"})",
         "-detect", 41928, "Begin to Check OTP Status!\r\nRead OTP Fail!\r\n"},
        {"OTP whose reads stall, written", 0xB0, sim::MemoryKind::otp, 0x4000,
         "21 --memory otp --cache-size 256", true, R"({"kind":"stall","op":"OTPRead"})",
         "-write", 41928, "Begin to Write fw!\r\nWrite fw fail!\r\n"},
        {"blank OTP, dumped", 0xB0, sim::MemoryKind::otp, 0x4000,
         "21 --memory otp --cache-size 256", false, "", "-dumpotp", 41933,
         "Begin to Dump OTP!\r\nDump OTP fail!\r\n"},
        {"chip without OTP, detected", 0xB0, sim::MemoryKind::spi, 0x100000, "21", false, "",
         "-detect", 41928, "Begin to Check OTP Status!\r\nRead OTP Fail!\r\n"},
    };
    const std::string ctl = "'" + testutil::BuiltTool("unifoldctl") + "' --machine '" +
                            scoped_.Path() + "' ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine_.reset();
        std::filesystem::remove_all(scoped_.Path());
        std::filesystem::remove(folder_.Path() + "/burn_result.txt");
        sim::MachineConfig config = testutil::FastMachineConfig();
        config.devices.at(0).chipId[0] = 0x10;
        config.devices.at(0).chipId[1] = c.chipId1;
        config.devices.at(0).memories = {{c.memory, c.size}};
        config.devices.at(0).registers.clear();
        config.devices.at(0).registers[0xC2A8] = c.memory == sim::MemoryKind::otp ? 16 : 8;
        machine_ = sim::Machine::Create(scoped_.Path(), config);
        const std::string image = folder_.Path() + "/case.kfw";
        ASSERT_EQ(testutil::Shell("'" + testutil::BuiltTool("unifold-mkimage") +
                                  "' --vid 7A4C --pid 0001 --manufacturer 'Kestrup Audio' "
                                  "--chip-code " + c.image + " -o '" + image + "' >/dev/null"),
                  0);
        const std::string imageArg = WideToUtf8(Path_FromHost(image));
        std::string table = kHeader;
        if (c.writeFirst) {
            ASSERT_EQ(Run("-f -write " + imageArg).code, 0);
            table += Line("Pass,", 0);
        }
        if (*c.fault) {
            ASSERT_EQ(testutil::Shell(ctl + "fault 0 '" + c.fault + "' >/dev/null"), 0);
        }
        const std::string file =
            std::string(c.operation) == "-dumpotp" ? folder_.Path() + "/otp.bin" : image;
        Outcome run = Run(std::string("-f ") + c.operation + " " +
                          WideToUtf8(Path_FromHost(file)));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.code, 1);
        const std::string result = folder_.Read("Result.txt");
        if (c.lines) {
            EXPECT_EQ(run.console, std::string("\n") + c.lines + prompt_);
            EXPECT_EQ(result, TextFileBytes(c.lines) + prompt_ + "fail");
            table += Line("Fail,", c.status);
        } else {
            EXPECT_EQ(run.console, "\nGet IC Info Fail\n" + prompt_);
            EXPECT_EQ(result, "fail");
        }
        EXPECT_EQ(folder_.Read("burn_result.txt"), c.writeFirst || c.lines ? table : "");

        if (*c.fault && std::string(c.operation) != "-detect") {
            ASSERT_EQ(testutil::Shell(ctl + "clear-faults 0 >/dev/null"), 0);
            if (std::string(c.operation) == "-dumpotp") {
                EXPECT_EQ(Run("-f -dumpotp " + WideToUtf8(Path_FromHost(file))).code, 0);
            } else {
                EXPECT_EQ(Run("-f -write " + imageArg).code, 0);
                if (c.memory != sim::MemoryKind::otp) {
                    EXPECT_EQ(Run("-f -verify " + imageArg).code, 0);
                }
            }
            const std::string after = folder_.Read("Result.txt");
            EXPECT_EQ(after.substr(after.size() - 4), "pass");
        }
    }
}

}  // namespace
