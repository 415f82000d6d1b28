// The built program against chips wired unlike the default one: the audio function on another
// interface with another extension unit, every chip id the built-in chip inis know, and chips
// that stay off the bus long after a reset. Each run is a process of its own, as a user starts it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "device/devlib_fixture.h"
#include "sim/machine.h"

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    int code;
    std::string console;
};

class ChipWiringProgramTest : public testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(UNIFOLD_PATH, folder_.Path() + "/unifold");
        machine_ = folder_.Path() + "/machine";
    }

    // A fresh machine with the default chip changed by the given device keys.
    void MakeMachine(const nlohmann::json& keys, const std::string& processor = "x64") {
        fs::remove_all(machine_);
        sim::MachineConfig config = testutil::FastMachineConfig();
        config.windows.processor = processor;
        for (const auto& [key, value] : keys.items()) {
            if (key == "chip_id") {
                const unsigned id = std::stoul(value.get<std::string>(), nullptr, 16);
                config.devices[0].chipId[0] = static_cast<uint8_t>(id >> 8);
                config.devices[0].chipId[1] = static_cast<uint8_t>(id);
            } else {
                config.devices[0].extra[key] = value;
            }
        }
        sim::Machine::Create(machine_, config);
    }

    ProgramRun Start(const std::string& arguments) {
        const std::string command = "cd '" + folder_.Path() + "' && UNIFOLD_MACHINE='" +
                                    machine_ + "' ./unifold -f " + arguments +
                                    " >out.txt 2>err.txt";
        ProgramRun run;
        run.code = testutil::Shell(command);
        run.console = folder_.Read("out.txt") + folder_.Read("err.txt");
        return run;
    }

    std::vector<devlibtest::Transfer> Transfers() const {
        std::vector<std::string> lines;
        std::ifstream in(machine_ + "/transfers.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return devlibtest::Transfers(lines);
    }

    std::string Flash() const { return testutil::ReadBytes(machine_ + "/devices/0/spi.bin"); }

    testutil::TempFolder folder_;
    std::string machine_;
};

// Write, verify and dump open the chip the way the program always does, through the device
// list; every request to the extension unit names its unit and the audio function's interface.
TEST_F(ChipWiringProgramTest, ExtensionUnitRequestsGoToTheAudioFunctionsInterface) {
    struct Case {
        const char* processor;
        unsigned interfaceNumber, unit;
    } cases[] = {{"x64", 10, 9}, {"x86", 10, 9}, {"x64", 0, 9}, {"x86", 3, 6}};
    const std::string image = testutil::MakeImage(folder_, "fw.kfw");
    ASSERT_FALSE(image.empty());
    const std::string dump = folder_.Path() + "/dump.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.processor) + " interface " + std::to_string(c.interfaceNumber));
        MakeMachine({{"audio_interface", c.interfaceNumber}, {"xu_unit_id", c.unit}}, c.processor);
        for (const std::string& step : {"-write '" + image + "'", "-verify '" + image + "'",
                                        "-dumpspi '" + dump + "'"}) {
            const ProgramRun run = Start(step);
            EXPECT_EQ(run.code, 0) << step << "\n" << run.console;
        }
        EXPECT_EQ(testutil::FirstDifference(folder_.Read("dump.bin"), Flash().substr(0, 0x10000)),
                  -1);
        size_t classRequests = 0, misdirected = 0;
        unsigned firstWrongIndex = 0;
        for (const auto& t : Transfers()) {
            if ((t.type & 0x60) != 0x20) continue;
            ++classRequests;
            if (t.index != (c.unit << 8 | c.interfaceNumber) && misdirected++ == 0) {
                firstWrongIndex = t.index;
            }
        }
        EXPECT_GT(classRequests, 0u);
        EXPECT_EQ(misdirected, 0u) << "the first at wIndex " << std::hex << firstWrongIndex;
    }
}


// The update resets the chip twice, each time with the 5 s settle of the built-in settings; the
// chip may stay off the bus well past it, or answer "not ready" long after it is back.
TEST_F(ChipWiringProgramTest, ChipThatStaysOffTheBusLongAfterAResetIsUpdated) {
    const std::string image = testutil::MakeImage(folder_, "fw.kfw");
    ASSERT_FALSE(image.empty());
    const nlohmann::json slowChips[] = {
        {{"reset_absent_ms", 14000}},
        {{"reset_absent_ms", 17000}},
        {{"reset_absent_ms", 1000}, {"ready_delay_ms", 7000}},
    };
    for (const nlohmann::json& keys : slowChips) {
        SCOPED_TRACE(keys.dump());
        MakeMachine(keys);
        const ProgramRun write = Start("-write '" + image + "'");
        EXPECT_EQ(write.code, 0) << write.console;
        const ProgramRun verify = Start("-verify '" + image + "'");
        EXPECT_EQ(verify.code, 0) << verify.console;
    }
}

// A station with a full bus (127 chips) updates its last chip: each reset of the update finds the
// chip again behind every other one listed, and no other chip is touched.
TEST_F(ChipWiringProgramTest, LastChipOfAFullBusIsUpdated) {
    const std::string image = testutil::MakeImage(folder_, "fw.kfw");
    ASSERT_FALSE(image.empty());
    const size_t chips = 127;
    sim::MachineConfig config = testutil::FastMachineConfig();
    config.timeScale = 0;
    config.devices.clear();
    for (size_t i = 0; i < chips; ++i) {
        sim::DeviceConfig chip = sim::DefaultDevice(static_cast<uint32_t>(i + 1));
        chip.memories = {{sim::MemoryKind::spi, 65536}};
        config.devices.push_back(chip);
    }
    sim::Machine::Create(machine_, config);
    const std::string last = " -d " + std::to_string(chips - 1);

    const ProgramRun write = Start("-write '" + image + "'" + last);
    EXPECT_EQ(write.code, 0) << write.console;
    const ProgramRun verify = Start("-verify '" + image + "'" + last);
    EXPECT_EQ(verify.code, 0) << verify.console;
    std::set<unsigned> devicesTalkedTo;
    for (const auto& t : Transfers()) {
        if (t.type & 0x60) devicesTalkedTo.insert(t.device);
    }
    EXPECT_EQ(devicesTalkedTo, std::set<unsigned>{static_cast<unsigned>(chips - 1)});
}

// Every register pair of the six built-in chip inis: a chip with that id takes an image made for
// its ini (its chip code and configuration address) and verifies it; the chip's ROM code finds
// the image's header where its family keeps it, with no machine key naming the place, and the
// firmware it runs once started again reports the image's version.
TEST_F(ChipWiringProgramTest, EveryChipIdOfTheBuiltInChipInisTakesItsImage) {
    struct Case {
        const char* ini;
        const char* chipId;  // b0 b1, the ini's register pair
        int chipCode;
        unsigned configAddress;
        unsigned placement;  // where image offset 0 lands in the flash
    } cases[] = {
        {"VKM3110", "0000", 17, 0xAE00, 0},
        {"VKM3110", "1070", 17, 0xAE00, 0},
        {"VKM3130", "10B0", 21, 0xF000, 0},
        {"VKM3140", "10F0", 24, 0xF000, 0},
        {"VKM3140", "10C0", 24, 0xF000, 0},
        {"VKM3150", "10D0", 25, 0xF000, 0},
        {"VKM3120", "10E0", 23, 0xF000, 0x10000},
        {"VKM3160", "1010", 26, 0xF000, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + " " + c.chipId);
        char options[96];
        std::snprintf(options, sizeof options,
                      "--chip-code %d --config-address 0x%X --version 1.234.5678-9ABC.DEF0",
                      c.chipCode, c.configAddress);
        const std::string image =
            testutil::MakeImage(folder_, std::string(c.ini) + c.chipId + ".kfw", options);
        ASSERT_FALSE(image.empty());
        MakeMachine({{"chip_id", c.chipId}});

        const ProgramRun write = Start("-write '" + image + "'");
        EXPECT_EQ(write.code, 0) << write.console;
        const ProgramRun verify = Start("-verify '" + image + "'");
        EXPECT_EQ(verify.code, 0) << verify.console;
        const char* const written = "Current FW Version: 1.234.5678-9ABC.DEF0!";
        if (c.placement != 0) {
            // The command line leaves these chips running the code they started with: they
            // report it until they start again.
            const ProgramRun before = Start("-version x.kfw");
            EXPECT_EQ(before.console.find(written), std::string::npos) << before.console;
            const auto machine = sim::Machine::OpenExisting(machine_);
            machine->SetPlugged(0, false);
            machine->SetPlugged(0, true);
        }
        const ProgramRun version = Start("-version x.kfw");
        EXPECT_NE(version.console.find(written), std::string::npos) << version.console;
        const std::string code = testutil::ReadBytes(image).substr(0, 0x2000);
        EXPECT_EQ(Flash().substr(c.placement, code.size()), code);
    }
}

}  // namespace
