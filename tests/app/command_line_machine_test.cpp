// The built program on simulated machines as a production station meets them: chips that share a
// serial number, a chip unplugged and plugged again, a machine whose time scale changed while it
// was in use, machine.json edited by hand, and damaged keys. Each run is a process of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_line_fixture.h"
#include "common/child_process.h"
#include "common/temp_folder.h"
#include "sim/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kTagAddress = 0xEFFE;

struct Outcome {
    int code;
    std::string last;  // the verdict at the end of Result.txt
    std::string errors;
};

class CommandLineMachineTest : public testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(UNIFOLD_PATH, folder_.Path() + "/unifold");
        image_ = testutil::MakeImage(folder_, "fw_3130.kfw");
        ASSERT_FALSE(image_.empty()) << "the image builder did not run";
        machine_ = folder_.Path() + "/machine";
    }

    void MakeMachine(std::vector<sim::DeviceConfig> devices, double timeScale = 0) {
        sim::MachineConfig config = testutil::FastMachineConfig();
        config.timeScale = timeScale;
        config.devices = std::move(devices);
        fs::remove_all(machine_);
        sim::Machine::Create(machine_, config);
    }

    Outcome Run(const std::string& arguments) {
        fs::remove(folder_.Path() + "/Result.txt");
        Outcome outcome;
        outcome.code = testutil::RunProgramIn(folder_, machine_, arguments);
        const std::string result = folder_.Read("Result.txt");
        const size_t end = result.find_last_of("\n>");
        outcome.last = end == std::string::npos ? result : result.substr(end + 1);
        outcome.errors = folder_.Read("err.txt");
        return outcome;
    }

    // unifoldctl on the machine; its exit code, its output in ctl.txt.
    int Ctl(const std::string& arguments) {
        return testutil::Shell("'" + testutil::BuiltTool("unifoldctl") + "' --machine '" +
                               machine_ + "' " + arguments + " >'" + folder_.Path() +
                               "/ctl.txt' 2>&1");
    }

    // machine.json changed as an editor would: the file rewritten, nothing else touched.
    void EditByHand(const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json description =
            nlohmann::json::parse(testutil::ReadBytes(machine_ + "/machine.json"));
        edit(description);
        folder_.Write("machine/machine.json", description.dump(2));
    }

    std::string Flash(size_t device) const {
        return testutil::ReadBytes(machine_ + "/devices/" + std::to_string(device) + "/spi.bin");
    }

    // Whether the device's flash holds the sample image up to its tag.
    bool HoldsImage(size_t device) const {
        const std::string image = testutil::ReadBytes(image_);
        return testutil::FirstDifference(Flash(device).substr(0, kTagAddress),
                                         image.substr(0, kTagAddress)) == -1;
    }

    // The machine folder again as it stood when kept in used (a copy), for the next damage.
    void RestoreMachine(const std::string& used) {
        fs::remove_all(machine_);
        fs::copy(used, machine_, fs::copy_options::recursive);
    }

    // A run that ended on a damaged machine file: exit code 1 and one line on standard error,
    // starting with start.
    static void ExpectOneErrorLine(const Outcome& outcome, const std::string& start) {
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.errors.rfind(start, 0), 0u) << outcome.errors;
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1)
            << outcome.errors;
    }

    testutil::TempFolder folder_;
    std::string machine_;
    std::string image_;
};

// Chips on their own ports; every one gets serial.
std::vector<sim::DeviceConfig> Chips(size_t count, const std::string& serial) {
    std::vector<sim::DeviceConfig> chips;
    for (size_t i = 0; i < count; ++i) {
        chips.push_back(sim::DefaultDevice(static_cast<uint32_t>(i + 1)));
        chips.back().serial = serial;
    }
    return chips;
}

// Blank chips commonly share a serial number; Windows names the repeated ones by their port, and
// -d names the chip that is written, the others stay as they were.
TEST_F(CommandLineMachineTest, RepeatedSerialsWriteTheNamedChip) {
    const struct {
        size_t chips;
        size_t named;
    } cases[] = {{2, 1}, {3, 1}, {3, 2}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.chips) + " chips, -d " + std::to_string(c.named));
        MakeMachine(Chips(c.chips, "KA3130000001"));
        const Outcome outcome = Run("-f -write '" + image_ + "' -d " + std::to_string(c.named));
        EXPECT_EQ(outcome.code, 0) << outcome.errors;
        EXPECT_EQ(outcome.last, "pass");
        for (size_t chip = 0; chip < c.chips; ++chip) {
            EXPECT_EQ(HoldsImage(chip), chip == c.named) << "chip " << chip;
        }
    }
    // With no serial at all the chips are named by their ports as well.
    MakeMachine(Chips(3, ""));
    EXPECT_EQ(Run("-f -write '" + image_ + "' -d 2").code, 0);
    EXPECT_FALSE(HoldsImage(0));
    EXPECT_FALSE(HoldsImage(1));
    EXPECT_TRUE(HoldsImage(2));
}

// An erase that never ends fails the run and leaves the chip busy in its update code; unplugged and
// plugged, by the control tool or by moving it to another port in machine.json, it starts afresh
// (seen by the next run), and the next write passes.
TEST_F(CommandLineMachineTest, AReplugAfterAStuckEraseLetsTheNextRunPass) {
    const struct {
        const char* name;
        std::function<void()> replug;
    } cases[] = {
        {"unplugged and plugged",
         [&] {
             ASSERT_EQ(Ctl("unplug 0"), 0);
             ASSERT_EQ(Ctl("plug 0"), 0);
         }},
        {"moved to another port by hand",
         [&] {
             EditByHand([](nlohmann::json& d) {
                 d["devices"][0]["port"] = 2;
                 d["devices"][0]["location"] = "";
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeMachine({sim::DefaultDevice(1)});
        for (const char* op : {"SPI_SF_EraseChip", "SPI_SF_EraseBlock", "SPI_SF_EraseSector"}) {
            ASSERT_EQ(Ctl(std::string("fault 0 '{\"kind\": \"busy_stays_set\", \"op\": \"") +
                          op + "\"}'"),
                      0);
        }
        const Outcome stuck = Run("-f -write '" + image_ + "'");
        EXPECT_NE(stuck.code, 0);
        EXPECT_EQ(stuck.last, "fail");
        ASSERT_EQ(Ctl("show"), 0);
        EXPECT_NE(folder_.Read("ctl.txt").find("value spi_busy_until = -1"), std::string::npos)
            << folder_.Read("ctl.txt");

        ASSERT_EQ(Ctl("clear-faults 0"), 0);
        c.replug();
        Run("-f -version '" + image_ + "'");  // lists the devices, resets none
        ASSERT_EQ(Ctl("show"), 0);
        const std::string shown = folder_.Read("ctl.txt");
        EXPECT_EQ(shown.find("spi_busy_until"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("mode: update"), std::string::npos) << shown;

        const Outcome again = Run("-f -write '" + image_ + "'");
        EXPECT_EQ(again.code, 0) << again.errors;
        EXPECT_EQ(again.last, "pass");
        EXPECT_TRUE(HoldsImage(0));
    }
}

// The machine's clock goes on from where it stood when time_scale is raised or lowered between
// runs: chips reset by one run are back for the next, none is stranded.
TEST_F(CommandLineMachineTest, RunsPassAfterTheTimeScaleIsRaisedAndLowered) {
    MakeMachine(Chips(2, "KA3130000001"), 0.01);
    for (const double scale : {0.01, 0.2, 0.0, 0.05, 0.01}) {
        SCOPED_TRACE(scale);
        EditByHand([&](nlohmann::json& d) { d["time_scale"] = scale; });
        for (const std::string& arguments :
             {"-f -write '" + image_ + "' -d 1", "-f -verify '" + image_ + "' -d 1"}) {
            const Outcome outcome = Run(arguments);
            EXPECT_EQ(outcome.code, 0) << arguments << "\n" << outcome.errors;
            EXPECT_EQ(outcome.last, "pass") << arguments;
        }
    }
}

// A loaded host stops the program now and then; a machine at 1 % of real speed sees each stop a
// hundred times over, yet no time passes on the bus: a chip that comes back from its resets is
// still found and written, one that never comes back still fails.
TEST_F(CommandLineMachineTest, AHostThatKeepsStoppingTheRunChangesNoVerdict) {
    const struct {
        const char* name;
        const char* fault;  // added to the chip, or nullptr
        bool passes;
    } cases[] = {
        {"a sound chip", nullptr, true},
        {"a chip that never comes back from its reset", R"({"kind": "never_returns"})", false},
    };
    // The program run as Run does, stopped for 200 ms after every 30 ms it ran.
    const auto runStopped = [&](const std::string& arguments) {
        fs::remove(folder_.Path() + "/Result.txt");
        const std::string command = "cd '" + folder_.Path() + "' && UNIFOLD_MACHINE='" +
                                    machine_ + "' exec ./unifold " + arguments +
                                    " >out.txt 2>err.txt";
        const pid_t pid = testutil::Fork([&] {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        int status = 0;
        pid_t ended = 0;
        for (int stops = 0; (ended = waitpid(pid, &status, WNOHANG)) == 0 && stops < 300;
             ++stops) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (kill(pid, SIGSTOP) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(pid, SIGCONT);
        }
        const int code = ended == pid ? (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                                      : testutil::Join(pid);
        const std::string result = folder_.Read("Result.txt");
        return std::make_pair(code, result.substr(result.find_last_of("\n>") + 1));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeMachine({sim::DefaultDevice(1)}, 0.01);
        if (c.fault) {
            ASSERT_EQ(Ctl(std::string("fault 0 '") + c.fault + "'"), 0);
        }
        const auto write = runStopped("-f -write '" + image_ + "'");
        EXPECT_EQ(write.first == 0, c.passes) << folder_.Read("err.txt");
        EXPECT_EQ(write.second, c.passes ? "pass" : "fail");
        EXPECT_EQ(HoldsImage(0), c.passes);
        const auto verify = runStopped("-f -verify '" + image_ + "'");
        EXPECT_EQ(verify.second, c.passes ? "pass" : "fail");
    }
}

// A device plugged by an edit of machine.json is there for the next run.
TEST_F(CommandLineMachineTest, AHandEditThatPlugsADeviceIsSeenByTheNextRun) {
    std::vector<sim::DeviceConfig> chips = Chips(2, "KA3130000001");
    chips[1].serial = "KA3130000002";
    chips[1].plugged = false;
    MakeMachine(chips);
    EXPECT_NE(Run("-f -write '" + image_ + "' -d 1").code, 0) << "device 1 is not plugged";
    EXPECT_FALSE(HoldsImage(1));

    EditByHand([](nlohmann::json& d) { d["devices"][1]["plugged"] = true; });
    const Outcome outcome = Run("-f -write '" + image_ + "' -d 1");
    EXPECT_EQ(outcome.code, 0) << outcome.errors;
    EXPECT_EQ(outcome.last, "pass");
    EXPECT_TRUE(HoldsImage(1));
    EXPECT_FALSE(HoldsImage(0));
}

// Every damaged key ends the run with one line naming the file, the device and the key, whichever
// layer reads the key, and whatever its type.
TEST_F(CommandLineMachineTest, EveryDamagedKeyIsNamedWithItsFileAndDevice) {
    using nlohmann::json;
    const struct {
        const char* key;  // where the line names it, after "machine.json: "
        json value;
        bool machineKey;  // a key of the machine, not of device 1
    } cases[] = {
        {"devices[1].xu_code", "vendor", false},
        {"devices[1].xu_unit_id", 300, false},
        {"devices[1].reset_absent_ms", -5, false},
        {"devices[1].ready_delay_ms", "soon", false},
        {"devices[1].spi_chip_erase_ms", json::array({2000}), false},
        {"devices[1].flash_busy_wait_ms", true, false},
        {"devices[1].boot_header_addresses", "0xF000", false},
        {"devices[1].signature_states", json::object({{"first", 1}}), false},
        {"devices[1].fw_version", 123, false},
        {"devices[1].wp_pins", json::array({1, 2}), false},
        {"devices[1].eeprom_wp_pin", "pin 5", false},
        {"devices[1].capture_silent", "no", false},
        {"devices[1].composite", 0, false},
        {"devices[1].audio_interface", 256, false},
        {"devices[1].problem", "28 no driver", false},
        {"devices[1].friendly_name", json::array(), false},
        {"devices[1].root_hub", "ROOT_HUB30", false},
        {"devices[1].hub", 2, false},
        {"devices[1].port", 0, false},
        {"devices[1].location", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)", false},
        {"devices[1].location", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)", false},
        {"devices[1].hub", json::array({3, 1, 1, 1, 1, 1}), false},
        {"devices[1].xu_max_data_size", 4, false},
        {"devices[1].xu_unit_id", 0, false},
        {"devices[1].spi_sr", 1, false},
        {"local_time", "2026-13-40 25:61:61", true},
        {"system_language", "German", true},
        {"local_time", 20260504, true},
        {"audio_endpoints", "Microphone", true},
        {"hub_access_denied", json::object(), true},
    };
    MakeMachine(Chips(2, "KA3130000001"));
    const std::string used = folder_.Path() + "/used";
    fs::rename(machine_, used);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        RestoreMachine(used);
        const std::string name = std::string(c.key).substr(c.machineKey ? 0 : 11);
        EditByHand([&](json& d) { (c.machineKey ? d : d["devices"][1])[name] = c.value; });
        ExpectOneErrorLine(Run("-f -erase"),
                           "Machine error: " + machine_ + "/machine.json: " + c.key + ": ");
    }
}

// A damaged key of a chip's state.json is named the same way: the file (which names the device),
// then the key.
TEST_F(CommandLineMachineTest, EveryDamagedStateKeyIsNamedAfterItsFile) {
    using nlohmann::json;
    const struct {
        const char* key;  // as the error names it
        const char* part;
        json value;
    } cases[] = {
        {"mode", "mode", 5},
        {"mode", "mode", "sleeping"},
        {"registers", "registers", json::array()},
        {"registers", "registers", json::object({{"XYZ", 1}})},
        {"registers.C2A8", "registers", json::object({{"C2A8", 300}})},
        {"values", "values", 7},
        {"values.generation", "values", json::object({{"generation", "two"}})},
        {"values.generation", "values", json::object({{"generation", -1}})},
        {"values.spi_sr", "values", json::object({{"spi_sr", 256}})},
        {"values.powered", "values", json::object({{"powered", 2}})},
        {"values.imem:000010", "values", json::object({{"imem:000010", -1}})},
    };
    MakeMachine(Chips(2, "KA3130000001"));
    ASSERT_EQ(Run("-f -erase -d 1").code, 0);
    const std::string used = folder_.Path() + "/used";
    fs::rename(machine_, used);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
        RestoreMachine(used);
        const std::string file = machine_ + "/devices/1/state.json";
        json state = json::parse(testutil::ReadBytes(file));
        state[c.part] = c.value;
        folder_.Write("machine/devices/1/state.json", state.dump(2));
        ExpectOneErrorLine(Run("-f -erase -d 1"), "Machine error: " + file + ": " + c.key + ": ");
    }
}

// The deepest hub chain USB allows and the ends of the ranges are machines a station may have: a
// write to the chip behind five hubs passes and leaves the chip on the root hub as it was.
TEST_F(CommandLineMachineTest, TheDeepestHubChainAndTheEndsOfTheRangesRun) {
    using nlohmann::json;
    const struct {
        const char* name;
        uint32_t hubPort;  // every hub's port and the chip's
        json keys;         // of the chip behind the hubs
        const char* localTime;
    } cases[] = {
        {"smallest", 1,
         {{"xu_max_data_size", 8}, {"xu_unit_id", 1}, {"audio_interface", 0},
          {"reset_absent_ms", 0}, {"ready_delay_ms", 0}},
         "1601-01-01 00:00:00"},
        {"largest", 255,
         {{"xu_max_data_size", 1024}, {"xu_unit_id", 255}, {"audio_interface", 254}},
         "9999-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<sim::DeviceConfig> chips = Chips(2, "KA3130000001");
        sim::DeviceConfig& deep = chips[1];
        deep.port = c.hubPort;
        std::string location = "PCIROOT(0)#PCI(1400)#USBROOT(0)";
        deep.extra["hub"] = json::array();
        for (size_t tier = 0; tier < 5; ++tier) {
            const uint32_t port = tier == 0 ? 2 : c.hubPort;  // root port 1 holds chip 0
            deep.extra["hub"].push_back(port);
            location += "#USB(" + std::to_string(port) + ")";
        }
        deep.location = location + "#USB(" + std::to_string(c.hubPort) + ")";
        for (const auto& item : c.keys.items()) deep.extra[item.key()] = item.value();
        MakeMachine(chips);
        EditByHand([&](json& d) { d["local_time"] = c.localTime; });

        const Outcome outcome = Run("-f -write '" + image_ + "' -d 1");
        EXPECT_EQ(outcome.code, 0) << outcome.errors;
        EXPECT_EQ(outcome.last, "pass");
        EXPECT_TRUE(HoldsImage(1));
        EXPECT_FALSE(HoldsImage(0));
    }
}

}  // namespace
