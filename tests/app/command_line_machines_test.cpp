// The built program writing a named chip on machines unlike the default one: older Windows, several
// chips, chips that stall a status block or grow their configuration descriptor, crowded and full
// buses, and a program folder longer than a Windows path. In each the chip named is the one written
// (every other chip keeps its blank flash) and the verdict says what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_line_fixture.h"
#include "common/full_bus.h"
#include "device/devlib_fixture.h"
#include "common/temp_folder.h"
#include "sim/machine.h"
#include "sim/machine_config.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFlashSize = 0x100000;

// The default chip on port with its own serial number, 1 MiB of flash, booting from it.
nlohmann::json Chip(unsigned port, const std::string& serial) {
    nlohmann::json chip = devlibtest::Chip(port, serial);
    chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", kFlashSize}}});
    chip["registers"] = {{"C2A8", 8}};
    return chip;
}

// An audio device of another maker, with a small flash of its own.
nlohmann::json Foreign(const std::string& serial) {
    nlohmann::json device = Chip(1, serial);
    device["vid"] = "0D8C";
    device["pid"] = "0014";
    device["manufacturer"] = "Other Audio";
    device["product"] = "USB Sound Device";
    device["xu_code"] = "0x1234";
    device["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 4096}}});
    return device;
}

std::vector<nlohmann::json> Chips(unsigned count) {
    std::vector<nlohmann::json> devices;
    for (unsigned i = 0; i < count; ++i) {
        devices.push_back(Chip(i + 1, "KA31300" + std::to_string(10000 + i)));
    }
    return devices;
}

// count devices of another maker and the chip last.
std::vector<nlohmann::json> CrowdedBus(size_t count) {
    std::vector<nlohmann::json> devices;
    for (size_t i = 0; i + 1 < count; ++i) {
        devices.push_back(testutil::OnCrowdedBus(Foreign("FX" + std::to_string(1000 + i)), i));
    }
    devices.push_back(testutil::OnCrowdedBus(Chip(1, "KA3130000001"), count - 1));
    return devices;
}

std::vector<nlohmann::json> WithFault(std::vector<nlohmann::json> devices, size_t device,
                                      const char* fault) {
    devices[device]["faults"] = nlohmann::json::array({nlohmann::json::parse(fault)});
    return devices;
}

struct MachineCase {
    const char* name;
    const char* windows;
    const char* processor;
    std::vector<nlohmann::json> devices;
    const char* device;  // "-d N", or "" for the first chip the search takes
    size_t written;      // the chip whose flash must hold the image
    bool passes;
};

void PrintTo(const MachineCase& c, std::ostream* out) { *out << c.name; }

// Runs of one program folder against machines made for each case; the machines' clock only moves
// by the waits, so the time a run takes is read on it.
class CommandLineMachinesTest : public testing::TestWithParam<MachineCase> {
protected:
    void SetUp() override {
        fs::copy_file(UNIFOLD_PATH, folder_.Path() + "/unifold");
        image_ = testutil::MakeImage(folder_, "fw_3130.kfw");
        ASSERT_FALSE(image_.empty()) << "the image builder did not run";
    }

    void MakeMachine(const MachineCase& c) {
        machine_ = folder_.Path() + "/machine";
        const nlohmann::json config = {
            {"windows", {{"version", c.windows}, {"processor", c.processor}}},
            {"time_scale", 0},
            {"log_transfers", false},
            {"local_time", testutil::kFixedLocalTime},
            {"devices", c.devices}};
        sim::Machine::Create(machine_, sim::ParseMachineConfig(config));
    }

    // The machine's clock in ms: the waits skipped so far (the fifth 8-byte field of clock.bin).
    uint64_t MachineClock() const {
        const std::string bytes = testutil::ReadBytes(machine_ + "/clock.bin");
        constexpr size_t kSkippedAt = 32;
        uint64_t skipped = 0;
        EXPECT_EQ(bytes.size(), 48u);
        if (bytes.size() >= kSkippedAt + sizeof skipped) {
            std::memcpy(&skipped, bytes.data() + kSkippedAt, sizeof skipped);
        }
        return skipped;
    }

    std::string Flash(size_t device) const {
        return testutil::ReadBytes(machine_ + "/devices/" + std::to_string(device) + "/spi.bin");
    }

    testutil::TempFolder folder_;
    std::string machine_;
    std::string image_;
};

TEST_P(CommandLineMachinesTest, WritesTheNamedChipOnly) {
    const MachineCase& c = GetParam();
    MakeMachine(c);
    const uint64_t before = MachineClock();
    // Hundreds of simulated devices take a while on the host (longer still with sanitizers); the
    // bound that matters is the machine clock's, checked below.
    const int code = testutil::RunProgramIn(folder_, machine_,
                                            std::string("-f -write fw_3130.kfw ") + c.device, 600);
    const uint64_t took = MachineClock() - before;
    const std::string result = folder_.Read("Result.txt");
    const std::string console = folder_.Read("out.txt");

    if (c.passes) {
        EXPECT_EQ(code, 0) << console << folder_.Read("err.txt");
        EXPECT_NE(console.find("Write fw pass!"), std::string::npos) << console;
        EXPECT_EQ(result.substr(result.size() - 4), "pass");
    } else {
        EXPECT_NE(code, 0);
        EXPECT_EQ(result.substr(result.size() - 4), "fail") << result;
        // A chip that never comes back fails in a time a user waits for, after the limit.
        EXPECT_GT(took, 15000u);
        EXPECT_LT(took, 60000u);
    }
    const std::string image = testutil::ReadBytes(image_);
    for (size_t device = 0; device < c.devices.size(); ++device) {
        if (c.devices[device]["vid"] != "7A4C") continue;
        const std::string flash = Flash(device);
        const bool holdsImage = flash.compare(0, 0x1000, image, 0, 0x1000) == 0;
        EXPECT_EQ(holdsImage, c.passes && device == c.written) << "device " << device;
    }
}

const MachineCase kMachines[] = {
    {"Windows51OneChip", "5.1.2600", "x86", Chips(1), "", 0, true},
    {"Windows51ThreeChipsTheMiddleOne", "5.1.2600", "x86", Chips(3), "-d 1", 1, true},
    {"Windows52OneChip", "5.2.3790", "x64", Chips(1), "", 0, true},
    {"Windows52ThreeChipsTheLastOne", "5.2.3790", "x64", Chips(3), "-d 2", 2, true},
    {"StalledFirstStatusBlock", "10.0.19045", "x64",
     WithFault(Chips(1), 0, R"({"kind": "stall", "op": "GetDevStatus", "nth": 1})"), "", 0,
     true},
    {"StalledSixthStatusBlock", "10.0.19045", "x64",
     WithFault(Chips(2), 1, R"({"kind": "stall", "op": "GetDevStatus", "nth": 6})"), "-d 1", 1,
     true},
    {"LongerSecondConfigurationDescriptor", "10.0.19045", "x64",
     WithFault(Chips(2), 1,
               R"({"kind": "corrupt_read", "op": "GetDescriptor", "from": "0x20003",
                   "to": "0x20003", "mask": 1, "nth": 2})"),
     "-d 1", 1, true},
    {"ChipLastOf256Devices", "10.0.19045", "x64", CrowdedBus(256), "", 255, true},
    {"ChipLastOf300Devices", "10.0.19045", "x64", CrowdedBus(300), "", 299, true},
    {"ChipLastOfAFullBus", "10.0.19045", "x64", Chips(127), "-d 126", 126, true},
    {"NeverReturningChipLastOfAFullBus", "10.0.19045", "x64",
     WithFault(Chips(127), 126, R"({"kind": "never_returns"})"), "-d 126", 126, false},
};

INSTANTIATE_TEST_SUITE_P(Machines, CommandLineMachinesTest, testing::ValuesIn(kMachines),
                         [](const testing::TestParamInfo<MachineCase>& info) {
                             return info.param.name;
                         });

// A program folder longer than a Windows path of 260 characters is still the program's folder:
// the relative image is found in it and Result.txt is written there, not in a folder above.
TEST(CommandLineProgramFolder, AFolderOf300CharactersIsReadWhole) {
    testutil::TempFolder root;
    std::string folder = root.Path();
    while (folder.size() < 300) folder += "/" + std::string(40, 'p');
    fs::create_directories(folder);
    fs::copy_file(UNIFOLD_PATH, folder + "/unifold");
    const std::string machine = root.Path() + "/machine";
    sim::Machine::Create(machine, testutil::FastMachineConfig());
    testutil::TempFolder images;
    const std::string image = testutil::MakeImage(images, "fw_3130.kfw");
    ASSERT_FALSE(image.empty());
    fs::copy_file(image, folder + "/fw_3130.kfw");
    // Every folder above the program's holds the image too, and none may get a Result.txt.
    std::vector<std::string> above;
    for (fs::path up = fs::path(folder).parent_path(); up.string().size() > root.Path().size();
         up = up.parent_path()) {
        above.push_back(up.string());
        fs::copy_file(image, up.string() + "/fw_3130.kfw");
    }
    const auto resultAbove = [&] {
        for (const std::string& up : above) {
            if (fs::exists(up + "/Result.txt")) return true;
        }
        return false;
    };
    const auto verdict = [&] {
        const std::string result = testutil::ReadBytes(folder + "/Result.txt");
        return result.size() >= 4 ? result.substr(result.size() - 4) : result;
    };

    const std::string command = "cd '" + folder + "' && UNIFOLD_MACHINE='" + machine +
                                "' timeout 60 ./unifold -f -write fw_3130.kfw >out.txt 2>err.txt";
    EXPECT_EQ(testutil::Shell(command), 0) << testutil::ReadBytes(folder + "/out.txt");
    EXPECT_EQ(verdict(), "pass");
    EXPECT_FALSE(resultAbove());

    // Without the image in the program's own folder the run fails, though the folders above hold
    // one.
    fs::remove(folder + "/fw_3130.kfw");
    fs::remove(folder + "/Result.txt");
    EXPECT_NE(testutil::Shell(command), 0);
    EXPECT_EQ(verdict(), "fail");
    EXPECT_FALSE(resultAbove());
}

// A dump's relative path is taken from the current folder, whole at any length: the dump lands
// below it, never in a folder made elsewhere.
TEST(CommandLineCurrentFolder, DumpsFromDeepCurrentFoldersLandBelowThem) {
    testutil::TempFolder root;
    fs::copy_file(UNIFOLD_PATH, root.Path() + "/unifold");
    const std::string machine = root.Path() + "/machine";
    sim::Machine::Create(machine, testutil::FastMachineConfig());
    const std::string flash = testutil::ReadBytes(machine + "/devices/0/spi.bin").substr(0, 0x10000);
    // The Windows path "Z:" + host path of the current folder: from short to past 259 characters.
    for (size_t length : {size_t{0}, size_t{250}, size_t{258}, size_t{259}, size_t{260},
                          size_t{300}, size_t{700}}) {
        std::string current = root.Path() + "/run";
        while (current.size() + 2 < length) {
            current += "/" + std::string(std::min<size_t>(length - current.size() - 3, 90), 'c');
        }
        SCOPED_TRACE(current.size() + 2);
        fs::create_directories(current);
        const std::string command = "cd '" + current + "' && UNIFOLD_MACHINE='" + machine +
                                    "' timeout 60 '" + root.Path() +
                                    "/unifold' -f -dumpspi out/sub/d.bin >/dev/null 2>&1";
        EXPECT_EQ(testutil::Shell(command), 0);
        EXPECT_EQ(testutil::ReadBytes(current + "/out/sub/d.bin"), flash);
        fs::remove_all(current);
    }
}

}  // namespace
