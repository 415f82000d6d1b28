// The built program writing each chip family while one read of its chip id is lost, at each such
// read of the write in turn: the run passes with the chip holding what a write without the fault
// leaves (and a verify of the image passes), or fails with the memory untouched. Reads that keep
// failing before the erase fail the run with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>
#include <string>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "sim/machine.h"
#include "sim/memory.h"

namespace fs = std::filesystem;

namespace {

struct Family {
    const char* name;
    const char* chipId;
    const char* memory;  // the memory file the write changes
    unsigned size;
    int bootMode;        // register 0xC2A8
    const char* imageOptions;
    bool verifies;       // the OTP has no verify
    int chipIdReads;     // chip-id reads of a sound write
};

const Family kFamilies[] = {
    {"Spi10B0", "10B0", "spi", 0x100000, 8, "--chip-code 21 --memory spi", true, 13},
    {"Spi10E0", "10E0", "spi", 0x100000, 8, "--chip-code 23 --memory spi", true, 5},
    {"Spi1010", "1010", "spi", 0x100000, 8, "--chip-code 26 --memory spi", true, 5},
    {"Eeprom16", "10B0", "eeprom16", 0x10000, 8, "--chip-code 21 --memory eeprom16", true, 5},
    {"Eeprom8", "10B0", "eeprom8", 0x100, 8, "--chip-code 21 --memory eeprom8", true, 5},
    {"Otp", "10B0", "otp", 0x4000, 16, "--chip-code 21 --memory otp --size 4096", false, 5},
};

struct LostRead {
    const Family* family;
    int nth;
    int count;  // 1: one read lost; 0: every read from the nth on
};

void PrintTo(const LostRead& c, std::ostream* out) {
    *out << c.family->name << "_nth" << c.nth << (c.count == 0 ? "_on" : "");
}

struct Outcome {
    int code;
    std::string console;
    std::string memory;
};

class ChipIdReadTest : public testing::TestWithParam<LostRead> {
protected:
    void SetUp() override {
        fs::copy_file(UNIFOLD_PATH, folder_.Path() + "/unifold");
        image_ = folder_.Path() + "/fw.kfw";
        const std::string command = "'" + testutil::BuiltTool("unifold-mkimage") + "' " +
                                    GetParam().family->imageOptions +
                                    " --vid 7A4C --pid 0001 -o '" + image_ + "' >/dev/null";
        ASSERT_EQ(testutil::Shell(command), 0) << command;
    }

    std::string MakeMachine(const std::string& name) {
        const Family& f = *GetParam().family;
        const std::string machine = folder_.Path() + "/" + name;
        sim::MachineConfig config = testutil::FastMachineConfig();
        config.timeScale = 0;
        config.extra["log_transfers"] = false;
        sim::DeviceConfig& chip = config.devices.at(0);
        chip.chipId[0] = static_cast<uint8_t>(std::stoul(std::string(f.chipId, 2), nullptr, 16));
        chip.chipId[1] = static_cast<uint8_t>(std::stoul(std::string(f.chipId + 2), nullptr, 16));
        chip.memories = {{*sim::ParseMemoryKind(f.memory), f.size}};
        chip.registers.clear();
        chip.registers[0xC2A8] = static_cast<uint8_t>(f.bootMode);
        sim::Machine::Create(machine, config);
        return machine;
    }

    Outcome Start(const std::string& machine, const std::string& letter) {
        Outcome run;
        run.code = testutil::RunProgramIn(folder_, machine, "-f " + letter + " '" + image_ + "'");
        run.console = folder_.Read("out.txt");
        run.memory = Memory(machine);
        return run;
    }

    std::string Memory(const std::string& machine) const {
        return testutil::ReadBytes(machine + "/devices/0/" + GetParam().family->memory + ".bin");
    }

    void Ctl(const std::string& machine, const std::string& arguments) {
        ASSERT_EQ(testutil::Shell("'" + testutil::BuiltTool("unifoldctl") + "' --machine '" +
                                  machine + "' " + arguments + " >/dev/null"),
                  0)
            << arguments;
    }

    // What a write without a fault leaves in the memory, once per family.
    const std::string& SoundMemory() {
        static std::map<std::string, std::string> made;
        const Family& f = *GetParam().family;
        auto found = made.find(f.name);
        if (found != made.end()) return found->second;
        const std::string machine = MakeMachine("sound");
        const Outcome run = Start(machine, "-write");
        EXPECT_EQ(run.code, 0) << run.console;
        return made[f.name] = run.memory;
    }

    testutil::TempFolder folder_;
    std::string image_;
};

TEST_P(ChipIdReadTest, TheRunPassesWithTheImageOrFailsWithNothingWritten) {
    const LostRead& c = GetParam();
    const std::string& sound = SoundMemory();
    const std::string machine = MakeMachine("machine");
    const std::string blank = Memory(machine);
    ASSERT_NE(sound, blank) << "a sound write changes the memory";
    Ctl(machine, "fault 0 '{\"kind\": \"stall\", \"op\": \"ReadMem\", \"from\": \"0xFE21\", "
                 "\"to\": \"0xFE22\", \"nth\": " + std::to_string(c.nth) +
                 ", \"count\": " + std::to_string(c.count) + "}'");

    const Outcome write = Start(machine, "-write");
    if (c.count == 0) {
        // The chip cannot be identified from before the erase on: nothing is written.
        EXPECT_EQ(write.code, 1) << write.console;
        EXPECT_EQ(testutil::FirstDifference(write.memory, blank), -1);
        EXPECT_EQ(folder_.Read("Result.txt").find("pass"), std::string::npos);
        return;
    }
    if (write.code != 0) {
        EXPECT_EQ(write.code, 1) << write.console;
        EXPECT_EQ(testutil::FirstDifference(write.memory, blank), -1) << write.console;
        return;
    }
    EXPECT_NE(write.console.find("Write fw pass!"), std::string::npos) << write.console;
    EXPECT_EQ(testutil::FirstDifference(write.memory, sound), -1) << write.console;
    if (!c.family->verifies) return;
    Ctl(machine, "clear-faults 0");
    const Outcome verify = Start(machine, "-verify");
    EXPECT_EQ(verify.code, 0) << verify.console;
    EXPECT_NE(verify.console.find("Verify fw pass!"), std::string::npos) << verify.console;
}

std::vector<LostRead> Cases() {
    std::vector<LostRead> cases;
    for (const Family& f : kFamilies) {
        // One past the last read: a fault that never fires keeps the sound run.
        for (int nth = 1; nth <= f.chipIdReads + 1; ++nth) cases.push_back({&f, nth, 1});
    }
    // Before the 10 B0 chip's erase: the open, the status refresh (id and run state), the ROM
    // open (both reads), the reset into the ROM code (run state, id) and the write-protect step.
    for (int nth : {1, 2, 3, 4, 5, 6, 7, 9}) cases.push_back({&kFamilies[0], nth, 0});
    // The other families' open and status refresh.
    for (size_t i = 1; i < std::size(kFamilies); ++i) {
        for (int nth : {1, 2, 3}) cases.push_back({&kFamilies[i], nth, 0});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachRead, ChipIdReadTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<LostRead>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace
