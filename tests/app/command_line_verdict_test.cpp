// The built program's verdicts on input it must refuse, each run a process of its own with its
// own program and machine folders: the exit code, the last line of Result.txt, and the chips'
// memory files, which a refused run leaves byte for byte as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "sim/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlockOffset = 0xF000;
constexpr size_t kTagAddress = 0xEFFE;

struct Verdict {
    int code;
    std::string last;  // the verdict at the end of Result.txt
    std::string errors;
};

class CommandLineVerdictTest : public testing::Test {
protected:
    void SetUp() override {
        program_ = folder_.Path() + "/unifold";
        fs::copy_file(UNIFOLD_PATH, program_);
        image_ = testutil::MakeImage(folder_, "fw_3130.kfw");
        ASSERT_FALSE(image_.empty()) << "the image builder did not run";
    }

    void MakeMachine(const sim::MachineConfig& config) {
        machine_ = folder_.Path() + "/machine";
        fs::remove_all(machine_);
        sim::Machine::Create(machine_, config);
    }

    Verdict Run(const std::string& arguments) {
        fs::remove(folder_.Path() + "/Result.txt");
        return RunOverResult(arguments);
    }

    // A run that finds Result.txt as the test left it.
    Verdict RunOverResult(const std::string& arguments) {
        Verdict verdict;
        // A run that waited on its image would hang: it is stopped after a minute.
        verdict.code = testutil::RunProgramIn(folder_, machine_, arguments);
        const std::string result = folder_.Read("Result.txt");
        // The verdict follows the last line end, or the prompt that ends the printed lines.
        const size_t end = result.find_last_of("\n>");
        verdict.last = end == std::string::npos ? result : result.substr(end + 1);
        verdict.errors = folder_.Read("err.txt");
        return verdict;
    }

    std::map<std::string, std::string> Memories() const { return testutil::MemoryFiles(machine_); }

    // The sample image with its bytes changed at offset.
    std::string ImageWith(const std::string& name, size_t offset, char byte) {
        std::string bytes = testutil::ReadBytes(image_);
        bytes[offset] = byte;
        return folder_.Write(name, bytes);
    }

    testutil::TempFolder folder_;
    std::string program_;
    std::string machine_;
    std::string image_;
};

// Waits are instant and the clock moves only by them and by wall time: a slow host does not make
// the chips' resets look long.
sim::MachineConfig MachineOf(std::vector<sim::DeviceConfig> devices) {
    sim::MachineConfig config = testutil::FastMachineConfig();
    config.timeScale = 0;
    config.devices = std::move(devices);
    return config;
}

TEST_F(CommandLineVerdictTest, RefusedInputNeverReachesAChip) {
    // Chip 0 holds the sample image; chip 1 has only 32 KiB of flash; chip 2 is not on the VID/PID
    // list; chip 3 has 2 KiB of EEPROM; chip 4 holds another chip's image as a write leaves it.
    sim::DeviceConfig small = sim::DefaultDevice(2);
    small.memories = {{sim::MemoryKind::spi, 0x8000}};
    sim::DeviceConfig foreign = sim::DefaultDevice(3);
    foreign.vid = 0x1234;
    sim::DeviceConfig eeprom = sim::DefaultDevice(4);
    eeprom.memories = {{sim::MemoryKind::eeprom16, 0x800}};
    MakeMachine(MachineOf({sim::DefaultDevice(1), small, foreign, eeprom, sim::DefaultDevice(5)}));
    ASSERT_EQ(Run("-f -write '" + image_ + "' -d 0").code, 0);
    const std::string other = testutil::MakeImage(folder_, "fw_3140.kfw", "--chip-code 24");
    std::string written = testutil::ReadBytes(other);
    written[kTagAddress] = written[kTagAddress + 1] = '\xFF';
    sim::Machine::OpenExisting(machine_)
        ->FindMemory(4, sim::MemoryKind::spi)
        ->Poke(0, static_cast<uint32_t>(written.size()),
               reinterpret_cast<const uint8_t*>(written.data()));

    const std::string big = testutil::MakeImage(folder_, "big.kfw", "--size 0x20000");
    const std::string bigEeprom =
        testutil::MakeImage(folder_, "eeprom.kfw", "--memory eeprom16 --size 0x1000");
    const std::string prefix = folder_.Write("prefix.kfw", testutil::ReadBytes(image_).substr(0, 100));
    // The item count runs past the image: the walk steps over the erased flash after the block
    // 255 bytes at a time and beyond the image's end.
    const std::string corrupt = ImageWith("corrupt.kfw", kBlockOffset + 5, '\x80');
    const std::string fifo = folder_.Path() + "/fifo.kfw";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = folder_.Path() + "/huge.kfw";
    ASSERT_EQ(truncate(folder_.Write("huge.kfw", "").c_str(), 3LL << 30), 0);  // sparse 3 GiB
    fs::create_directory(folder_.Path() + "/folder.kfw");

    const struct {
        const char* what;
        std::string arguments;
        const char* errorLine;  // a line standard error must hold, or null
    } cases[] = {
        {"an index past the listing", "-f -write '" + image_ + "' -d 5", nullptr},
        {"an index whose chip is not on the list", "-f -erase -d 2", nullptr},
        {"an index that is no plain number", "-f -write '" + image_ + "' -d 1x", nullptr},
        {"an empty image argument", "-f -write ''", nullptr},
        {"an empty image in place of the operation", "-f ''", nullptr},
        {"an empty image for the verify", "-f -verify ''", nullptr},
        {"an image larger than the chip's flash", "-f -write '" + big + "' -d 1", nullptr},
        {"an image larger than the chip's EEPROM", "-f -write '" + bigEeprom + "' -d 3", nullptr},
        {"a file larger than any memory", "-f -write '" + huge + "'", nullptr},
        {"a FIFO", "-f -write '" + fifo + "'", nullptr},
        {"a device", "-f -write /dev/zero", nullptr},
        {"a folder", "-f -write '" + folder_.Path() + "/folder.kfw'", nullptr},
        {"a verify of a prefix of the image", "-f -verify '" + prefix + "'", nullptr},
        {"a verify of another chip's image", "-f -verify '" + other + "' -d 4", nullptr},
        {"a write of a corrupt block", "-f -write '" + corrupt + "'", "Config file corrupted"},
        {"a verify of a corrupt block", "-f -verify '" + corrupt + "'", "Config file corrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = Memories();
        const Verdict verdict = Run(c.arguments);
        EXPECT_EQ(verdict.code, 1) << verdict.errors;
        EXPECT_EQ(verdict.last, "fail");
        if (c.errorLine) {
            // Said once: the run stops at the first parse that finds the block broken.
            const size_t first = verdict.errors.find(c.errorLine);
            EXPECT_NE(first, std::string::npos);
            EXPECT_EQ(verdict.errors.find(c.errorLine, first + 1), std::string::npos)
                << verdict.errors;
        }
        EXPECT_TRUE(Memories() == before) << "a memory file changed";
    }
}

TEST_F(CommandLineVerdictTest, DeviceIndexWritesThatChipAndOnlyThatChip) {
    MakeMachine(MachineOf({sim::DefaultDevice(1), sim::DefaultDevice(2), sim::DefaultDevice(3)}));
    const auto before = Memories();

    const Verdict verdict = Run("-f -write '" + image_ + "' -d 1");
    EXPECT_EQ(verdict.code, 0) << verdict.errors;
    EXPECT_EQ(verdict.last, "pass");

    const auto after = Memories();
    const std::string chip1 = machine_ + "/devices/1/spi.bin";
    const std::string image = testutil::ReadBytes(image_);
    EXPECT_EQ(testutil::FirstDifference(after.at(chip1).substr(0, 0xEFFE), image.substr(0, 0xEFFE)),
              -1);
    for (const auto& [path, bytes] : after) {
        if (path != chip1) {
            EXPECT_TRUE(bytes == before.at(path)) << path << " changed";
        }
    }

    const Verdict erase = Run("-f -erase -d 2");
    EXPECT_EQ(erase.code, 0) << erase.errors;
    EXPECT_EQ(Memories().at(chip1), after.at(chip1)) << "the erase of chip 2 left chip 1 alone";
}

// Host paths convert whether or not they exist yet, and relative paths are taken as the README
// says: an image from the program's folder, a dump from the current folder.
TEST_F(CommandLineVerdictTest, DumpPathsMakeTheirFoldersAndRelativePathsKeepTheirPlace) {
    MakeMachine(testutil::FastMachineConfig());
    const std::string typed = folder_.Path() + "/new folder/station 7/dump.bin";
    EXPECT_EQ(Run("-f -dumpspi '" + typed + "'").code, 0);
    EXPECT_EQ(testutil::ReadBytes(typed).size(), 0x10000u);

    // The image lies beside the program only; the run starts in another folder.
    const std::string elsewhere = folder_.Path() + "/elsewhere";
    fs::create_directory(elsewhere);
    const auto run = [&](const std::string& arguments) {
        return testutil::Shell("cd '" + elsewhere + "' && UNIFOLD_MACHINE='" + machine_ + "' '" +
                               program_ + "' " + arguments + " >/dev/null 2>&1");
    };
    EXPECT_EQ(run("-f -write fw_3130.kfw"), 0);
    EXPECT_EQ(run("-f -dumpspi dump.bin"), 0);
    EXPECT_EQ(testutil::ReadBytes(elsewhere + "/dump.bin").size(), 0x10000u);
    // Missing folders of a relative path are made whichever separator it was typed with.
    for (const char* relative : {"out/station 7/dump.bin", "out\\line 2\\dump.bin"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(run(std::string("-f -dumpspi '") + relative + "'"), 0);
    }
    EXPECT_EQ(testutil::ReadBytes(elsewhere + "/out/station 7/dump.bin").size(), 0x10000u);
    EXPECT_EQ(testutil::ReadBytes(elsewhere + "/out/line 2/dump.bin").size(), 0x10000u);
    EXPECT_FALSE(fs::exists(folder_.Path() + "/dump.bin"));
}

// Every wait is instant at time scale 0, and still a chip that one run reset is back on the bus
// for the next: the runs share one clock that goes on where the last one left it.
TEST_F(CommandLineVerdictTest, RunsInARowAtTimeScaleZeroShareOneClock) {
    sim::MachineConfig config = testutil::FastMachineConfig();
    config.timeScale = 0;
    MakeMachine(config);
    for (const std::string& arguments : {"-f -write '" + image_ + "'", "-f -verify '" + image_ + "'",
                                        std::string("-f -version x.kfw"),
                                        "-f -write '" + image_ + "'"}) {
        SCOPED_TRACE(arguments);
        const Verdict verdict = Run(arguments);
        EXPECT_EQ(verdict.code, 0) << verdict.errors;
        EXPECT_EQ(verdict.last, "pass");
    }
}

// A machine file that cannot be used ends the run: exit 1, "fail" in place of the stale "pass",
// one line on standard error that names the file, and no abort.
TEST_F(CommandLineVerdictTest, DamagedMachineFilesEndTheRunWithOneLine) {
    MakeMachine(testutil::FastMachineConfig());
    ASSERT_EQ(Run("-f -erase").code, 0) << "the first run makes the registry and the services";
    const std::string used = folder_.Path() + "/used";
    fs::rename(machine_, used);
    // A key only the device tree reads: its fault shows once the devices are listed.
    nlohmann::json hubbed = nlohmann::json::parse(testutil::ReadBytes(used + "/machine.json"));
    hubbed["devices"][0]["hub"] = {0};
    const std::string badHub = hubbed.dump();
    // Two chips on one port of one hub: the search after a reset could not tell them apart.
    nlohmann::json shared = nlohmann::json::parse(testutil::ReadBytes(used + "/machine.json"));
    shared["devices"][1] = shared["devices"][0];
    shared["devices"][1]["serial"] = "KA3130000002";
    const std::string sharedPort = shared.dump();

    const struct {
        const char* file;
        const char* bytes;  // null: the file becomes a folder
    } cases[] = {
        {"machine.json", "{\"devices"},
        {"machine.json", "[]"},
        {"machine.json", badHub.c_str()},
        {"machine.json", sharedPort.c_str()},
        {"registry.json", "{"},
        {"registry.json", "[1, 2]"},
        {"registry.json", "{\"HKEY_LOCAL_MACHINE\\\\System\": 5}"},
        {"services.json", ""},
        {"services.json", "{\"ZyvUapx\": \"running\"}"},
        {"devices/0/state.json", "{\"mode\": 7"},
        {"devices/0/state.json", "[]"},
        {"device_changes.json", "[]"},
        {"machine.lock", nullptr},
        {"devices/0/spi.bin", "a memory file of 33 bytes, not 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.bytes ? c.bytes : "(a folder)"));
        fs::remove_all(machine_);
        fs::copy(used, machine_, fs::copy_options::recursive);
        const std::string damaged = machine_ + "/" + c.file;
        fs::remove(damaged);
        if (c.bytes) {
            folder_.Write("machine/" + std::string(c.file), c.bytes);
        } else {
            fs::create_directory(damaged);
        }
        folder_.Write("Result.txt", "pass");

        const Verdict verdict = RunOverResult("-f -erase");
        EXPECT_EQ(verdict.code, 1) << "an abort is no exit code";
        EXPECT_EQ(verdict.last, "fail");
        // The line of every machine failure, the one the dialog shows in its message box.
        EXPECT_EQ(verdict.errors.rfind("Machine error: " + damaged, 0), 0u) << verdict.errors;
        EXPECT_EQ(std::count(verdict.errors.begin(), verdict.errors.end(), '\n'), 1)
            << verdict.errors;
        if (c.bytes && std::string(c.file).find(".bin") != std::string::npos) {
            EXPECT_EQ(testutil::ReadBytes(damaged), c.bytes) << "a run never resizes a memory";
        }
    }
}

}  // namespace
