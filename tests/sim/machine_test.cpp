/*
 * Tests sim::Machine, a simulated host kept in a folder: machine.json holds the description,
 * devices/N holds each device's memory images and state.json, and clock.bin holds the clock,
 * alongside a registry, a service store and a transfer log. Open makes a default machine or reuses
 * one. Create refuses a folder that already has a machine, and OpenExisting refuses one that has
 * none. Two Machine objects, forked children or threads on one folder stand for several processes,
 * so the tests check that each sees the others' writes and that the shared clock never jumps or
 * runs back. The MachineConfig tests check that ParseMachineConfig refuses each bad key by name,
 * accepts range ends, round-trips, and places devices on ports and hubs without clashes.
 */
#include "sim/machine.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/clock.h"
#include "sim/json_file.h"
#include "sim/machine_error.h"
#include "sim_fixture.h"

namespace {

using nlohmann::json;
using simtest::FileBytes;
using simtest::TempFolder;
using ::testing::HasSubstr;

// The default machine holds a single device whose flash is created at full size and left erased.
TEST(Machine, OpenCreatesTheDefaultMachine) {
    TempFolder temp;
    const std::string folder = temp / "m";
    auto machine = sim::Machine::Open(folder);

    const sim::MachineConfig config = machine->Config();
    EXPECT_EQ(config.windows.version, "10.0.19045");
    EXPECT_EQ(config.windows.processor, "x64");
    EXPECT_EQ(config.windows.Major(), 10u);
    EXPECT_EQ(config.windows.Build(), 19045u);
    EXPECT_EQ(config.timeScale, 1.0);
    ASSERT_EQ(config.devices.size(), 1u);
    const sim::DeviceConfig& d = config.devices[0];
    // IdText renders the hex vid, pid and rev in the form shown, while machine.json stores them as
    // separate hex strings.
    EXPECT_EQ(d.IdText(), "VID_7A4C&PID_0001&REV_0100");
    EXPECT_EQ(d.chip, "VKM3130");
    // The VKM3130 chip ini matches the masked id bytes 0x10 and 0xB0.
    EXPECT_EQ(d.chipId[0] & 0xF0, 0x10);
    EXPECT_EQ(d.chipId[1] & 0xF0, 0xB0);
    ASSERT_EQ(d.memories.size(), 1u);
    EXPECT_EQ(d.memories[0].kind, sim::MemoryKind::spi);
    EXPECT_EQ(d.memories[0].size, 1048576u);
    EXPECT_TRUE(d.faults.empty());
    EXPECT_TRUE(d.plugged);
    EXPECT_FALSE(d.manufacturer.empty());
    EXPECT_FALSE(d.serial.empty());
    EXPECT_FALSE(d.location.empty());

    // machine.json holds the documented keys with hexadecimal ids.
    const json file = sim::ReadJsonFile(folder + "/machine.json", json());
    EXPECT_EQ(file["windows"]["version"], "10.0.19045");
    EXPECT_EQ(file["devices"][0]["vid"], "7A4C");
    EXPECT_EQ(file["devices"][0]["pid"], "0001");
    EXPECT_EQ(file["devices"][0]["rev"], "0100");
    EXPECT_EQ(file["devices"][0]["memories"][0], json({{"kind", "spi"}, {"size", 1048576}}));

    const auto flash = FileBytes(folder + "/devices/0/spi.bin");
    ASSERT_EQ(flash.size(), 1048576u);
    // Every byte is 0xFF, the erased value for this flash.
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), 1048576);
    // A new device starts in firmware mode.
    EXPECT_EQ(machine->State(0).mode, sim::DeviceMode::firmware);
}

// The inner block destroys the first machine before the second Open, so the unplugged flag and the
// byte programmed at offset 5 must come from the folder.
TEST(Machine, OpenKeepsAnExistingMachine) {
    TempFolder temp;
    {
        auto first = sim::Machine::Open(temp.Path());
        first->SetPlugged(0, false);
        const uint8_t byte = 0x12;
        first->FindMemory(0, sim::MemoryKind::spi)->Program(5, 1, &byte);
    }
    auto again = sim::Machine::Open(temp.Path());
    EXPECT_FALSE(again->Device(0).plugged);
    uint8_t byte = 0;
    again->FindMemory(0, sim::MemoryKind::spi)->Read(5, 1, &byte);
    EXPECT_EQ(byte, 0x12);
}

TEST(Machine, CreateAndOpenExistingRefuseTheWrongFolder) {
    TempFolder temp;
    // No machine exists in "none", and the second Create meets the machine the first one wrote.
    EXPECT_THROW(sim::Machine::OpenExisting(temp / "none"), sim::MachineError);
    sim::Machine::Create(temp.Path(), sim::DefaultMachineConfig());
    EXPECT_THROW(sim::Machine::Create(temp.Path(), sim::DefaultMachineConfig()), sim::MachineError);
}

// Two Machine objects on one folder stand for two processes: each sees what the other did.
TEST(Machine, TwoMachinesOnOneFolderShareEverything) {
    // An otp memory is added so that both memory kinds and state, registry, services and log are
    // shared.
    TempFolder temp;
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.devices[0].memories.push_back({sim::MemoryKind::otp, sim::kOtpSize});
    auto a = sim::Machine::Create(temp.Path(), config);
    auto b = sim::Machine::OpenExisting(temp.Path());

    const uint8_t data[] = {0x01, 0x02, 0x03};
    // Three bytes at 0x3FFD end at 0x4000, written through a and read back through b.
    ASSERT_EQ(a->FindMemory(0, sim::MemoryKind::otp)->Program(0x3FFD, 3, data),
              sim::MemoryResult::ok);
    uint8_t seen[3] = {};
    b->FindMemory(0, sim::MemoryKind::otp)->Read(0x3FFD, 3, seen);
    EXPECT_EQ(std::vector<uint8_t>(seen, seen + 3), std::vector<uint8_t>(data, data + 3));

    // UpdateState changes the stored state through the callback. Registers it leaves alone keep
    // their earlier values, as checked below.
    a->UpdateState(0, [](sim::DeviceState& s) {
        s.mode = sim::DeviceMode::rom;
        s.registers[0xFFC6] = 0x2A;
        s.values["spi_status"] = 2;
    });
    const sim::DeviceState state = b->State(0);
    EXPECT_EQ(state.mode, sim::DeviceMode::rom);
    EXPECT_EQ(state.Register(0xFFC6, 0), 0x2A);
    EXPECT_EQ(state.Register(0xC2A8, 0xFF), 0x08);  // kept from the first state
    EXPECT_EQ(state.Value("spi_status", 0), 2);

    b->SetPlugged(0, false);
    EXPECT_FALSE(a->Device(0).plugged);

    // Key path, value name and service name are given in another case below and still found, so
    // these lookups ignore case.
    a->RegistryStore().SetDword("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\SERVICES\\ZyvUapx",
                                "RefCount", 2);
    EXPECT_EQ(b->RegistryStore().Dword(
                  "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\zyvuapx", "refcount"),
              2u);

    sim::ServiceRecord service;
    service.name = "ZyvUapx";
    ASSERT_TRUE(a->ServiceStore().Create(service));
    EXPECT_TRUE(b->ServiceStore().SetState("zyvuapx", sim::ServiceState::running));
    EXPECT_EQ(a->ServiceStore().Find("ZyvUapx")->state, sim::ServiceState::running);

    // Lines from both machines end up in one log, in the order written.
    a->LogTransfer("40/2F 0000 1000 4096");
    b->LogTransfer("C0/2E 0000 1000 4096");
    EXPECT_THAT(a->Log().Lines(),
                ::testing::ElementsAre("40/2F 0000 1000 4096", "C0/2E 0000 1000 4096"));
}

// A machine keeps what it parsed only while the file's bytes stay the same: rewrites by another
// writer in quick succession, of the same size, through a rename or in place, are all seen.
TEST(Machine, EveryReadSeesTheLastWriteOfAnotherWriter) {
    // Even rounds rewrite state.json in place by truncating it, and odd rounds go through
    // b->SetState. The register byte cycles 0x10 to 0x19 and the serial ends in 10 to 19, so every
    // rewrite has the same length and differs from the previous one. A reader that keyed its cache
    // on size alone would miss the change.
    TempFolder temp;
    auto a = sim::Machine::Create(temp.Path(), sim::DefaultMachineConfig());
    auto b = sim::Machine::OpenExisting(temp.Path());
    const std::string stateFile = temp.Path() + "/devices/0/state.json";
    for (int i = 0; i < 200; ++i) {
        const auto byte = static_cast<uint8_t>(0x10 + i % 10);
        sim::DeviceState state = a->State(0);
        state.registers[0x8000] = byte;
        if (i % 2) {
            b->SetState(0, state);
        } else {
            // The file is written in the same JSON form that DeviceStateToJson gives, so a reparse
            // sees the new byte.
            std::ofstream(stateFile, std::ios::trunc) << sim::DeviceStateToJson(state).dump(2);
        }
        ASSERT_EQ(a->State(0).Register(0x8000, 0), byte) << i;

        const std::string serial = "KA31300000" + std::to_string(10 + i % 10);
        // The config side gets the same treatment: b rewrites machine.json, and a must report the
        // new serial at once.
        b->UpdateConfig([&](sim::MachineConfig& config) { config.devices[0].serial = serial; });
        ASSERT_EQ(a->Device(0).serial, serial) << i;
    }
    // Its own write is seen by the other at once too.
    a->UpdateState(0, [](sim::DeviceState& s) { s.registers[0x8001] = 0x77; });
    EXPECT_EQ(b->State(0).Register(0x8001, 0), 0x77);
}

TEST(Machine, LoadingAppliesTheTimeScale) {
    // ClockTimeScale is process-wide, so it is saved in before and restored at the end to keep it
    // from leaking into later tests.
    TempFolder temp;
    const double before = sim::ClockTimeScale();
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.timeScale = 0.25;
    sim::Machine::Create(temp.Path(), config);
    // Resetting the scale to 1 proves that OpenExisting sets 0.25 from machine.json, rather than
    // the value surviving from Create.
    sim::ClockSetTimeScale(1);
    sim::Machine::OpenExisting(temp.Path());
    EXPECT_EQ(sim::ClockTimeScale(), 0.25);
    sim::ClockSetTimeScale(before);
}

// A used machine opened with another time_scale goes on from the time its clock reached: no jump
// either way, never back, and the new scale holds for every process that reads the clock.
TEST(Machine, TheClockGoesOnAcrossTimeScaleChanges) {
    // At scale 0.01 the clock runs 100 clock ms per host ms, which is the bound used below.
    // ClockSleepMs(5000) therefore puts the clock about five seconds ahead of host time while
    // taking little wall time.
    TempFolder temp;
    const double before = sim::ClockTimeScale();
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.timeScale = 0.01;
    auto machine = sim::Machine::Create(temp.Path(), config);
    sim::ClockSleepMs(5000);  // a used machine: well ahead of the host's time
    uint64_t last = sim::ClockNowMs();
    // Scale 0 appears twice and the list ends back at 1, so the test passes through skipped waits
    // and through both speeding up and slowing down.
    for (const double scale : {1.0, 0.0, 0.5, 0.02, 0.0, 1.0}) {
        SCOPED_TRACE(scale);
        const auto wallBefore = std::chrono::steady_clock::now();
        EXPECT_GE(sim::ClockNowMs(), last);
        last = sim::ClockNowMs();
        machine->UpdateConfig([&](sim::MachineConfig& c) { c.timeScale = scale; });
        // Opening the folder again applies the new time_scale to the process clock, as
        // LoadingAppliesTheTimeScale shows.
        sim::Machine::OpenExisting(temp.Path());
        const uint64_t now = sim::ClockNowMs();
        const auto wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - wallBefore)
                                .count();
        EXPECT_GE(now, last);
        // At most what the wall time since took at the slowest scale of the test, 0.01.
        EXPECT_LE(now - last, static_cast<uint64_t>(wallMs + 1) * 100) << "the clock jumped";
        EXPECT_EQ(sim::ClockTimeScale(), scale);
        sim::ClockSleepMs(300);
        // After any scale, a 300 ms sleep must move the clock at least 300 ms.
        EXPECT_GE(sim::ClockNowMs(), now + 300);
        last = sim::ClockNowMs();
    }
    // The clock file is the machine's: another process reads the same time and scale from it.
    EXPECT_EQ(FileBytes(temp / "clock.bin").size(), 48u);
    sim::ClockSetTimeScale(before);
}

// At scale 0 the processes of a machine skip their waits at once. Waits that overlap on the clock
// (each until its own end, all begun at one time) move it to the latest end, as they would pass
// together on a real machine, not by their sum.
TEST(Machine, WaitsOfSeveralProcessesOverlapOnTheClock) {
    // At scale 0, waits are skipped, so the whole test takes little wall time even though the
    // clock passes five seconds.
    TempFolder temp;
    const double before = sim::ClockTimeScale();
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.timeScale = 0;
    sim::Machine::Create(temp.Path(), config);
    const auto wallStart = std::chrono::steady_clock::now();
    const uint64_t start = sim::ClockNowMs();
    // The latest end of the sixteen waits, the one with i = 7: start + 5700.
    const uint64_t last = start + 5000 + 7 * 100;
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        // Each child sleeps until its own end and reports through its exit code whether the clock
        // reached it. It leaves with _exit, so it runs no destructors of the inherited TempFolder
        // or test objects.
        const pid_t child = fork();
        if (child == 0) {
            sim::ClockSleepUntilMs(start + 5000 + i * 100);
            _exit(sim::ClockNowMs() >= start + 5000 + i * 100 ? 0 : 1);
        }
        children.push_back(child);
    }
    // And as many threads of this process.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The threads use the same ends as the children, so the clock sees sixteen waits that
        // overlap.
        threads.emplace_back([&, i] { sim::ClockSleepUntilMs(start + 5000 + i * 100); });
    }
    for (std::thread& t : threads) t.join();
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the wait ended early";
    }
    const uint64_t now = sim::ClockNowMs();
    const auto wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - wallStart)
                            .count();
    EXPECT_GE(now, last);
    // At scale 0 the clock also runs at the host's speed meanwhile.
    EXPECT_LE(now, last + static_cast<uint64_t>(wallMs) + 1) << "the waits were added up";
    // The end already passed, so no wait happens and the clock stays near where it was, allowing a
    // second of slack.
    sim::ClockSleepUntilMs(start);  // an end already passed: no wait
    EXPECT_LE(sim::ClockNowMs(), last + static_cast<uint64_t>(wallMs) + 1000);
    sim::ClockSetTimeScale(before);
}

// A machine kept while its host started again holds a clock anchored at a host instant the new
// host has not reached: the clock goes on from the time it reached and runs at its scale.
TEST(Machine, TheClockRunsOnAfterTheHostStartedAgain) {
    // Scale 0.01 again, with the clock moved well ahead before the anchor is damaged.
    TempFolder temp;
    const double before = sim::ClockTimeScale();
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.timeScale = 0.01;
    auto machine = sim::Machine::Create(temp.Path(), config);
    sim::ClockSleepMs(5000);
    {
        // The host instant of the anchor, 8 bytes at 16, three hours ahead of this host.
        std::fstream file(temp / "clock.bin", std::ios::in | std::ios::out | std::ios::binary);
        uint64_t wallNs = 0;
        file.seekg(16);
        file.read(reinterpret_cast<char*>(&wallNs), sizeof wallNs);
        // Three hours in nanoseconds: 3 * 3600 * 10^9 = 1.08 * 10^13, added to the 8 bytes at
        // offset 16.
        wallNs += 3ull * 3600 * 1000000000ull;
        file.seekp(16);
        file.write(reinterpret_cast<const char*>(&wallNs), sizeof wallNs);
    }
    const uint64_t reached = sim::ClockNowMs();
    // Reopening meets an anchor this host has not reached yet, and the clock must neither fall
    // back below reached nor freeze.
    sim::Machine::OpenExisting(temp.Path());
    EXPECT_GE(sim::ClockNowMs(), reached);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // 30 wall ms at scale 0.01 come to about 3000 clock ms, and 1000 leaves room for a slow host.
    EXPECT_GE(sim::ClockNowMs(), reached + 1000) << "the clock stands still";
    sim::ClockSetTimeScale(before);
}

// The 8-byte clock.bin of an older machine: its clock read host time divided by the scale (at
// scale 0, host time and the skipped waits), and the chips' times were taken on it; the clock goes
// on from there, so a chip reset before is not kept off the bus for hours.
TEST(Machine, AnOlderMachinesClockGoesOnFromWhereItStood) {
    // Run once for each way an older clock read time: host time divided by the scale, or host time
    // plus the skipped milliseconds at scale 0.
    const double before = sim::ClockTimeScale();
    for (const double scale : {0.01, 0.0}) {
        SCOPED_TRACE(scale);
        TempFolder temp;
        sim::MachineConfig config = sim::DefaultMachineConfig();
        config.timeScale = scale;
        sim::Machine::Create(temp.Path(), config);
        // The 8-byte older file holds only the skipped milliseconds, here 7,000,000.
        const uint64_t skipped = 7000000;
        std::filesystem::resize_file(temp / "clock.bin", 0);
        std::ofstream(temp / "clock.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(&skipped), sizeof skipped);
        const uint64_t hostMs = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count());
        // Example: at scale 0.01 with hostMs 2000, oldNow is 200000. At scale 0 it is 2000 +
        // 7000000 = 7002000.
        const uint64_t oldNow = scale > 0 ? static_cast<uint64_t>(hostMs / scale) : hostMs + skipped;
        sim::Machine::OpenExisting(temp.Path());
        EXPECT_GE(sim::ClockNowMs(), oldNow);
        // Opening the folder rewrites the clock file in the 48-byte form.
        EXPECT_EQ(FileBytes(temp / "clock.bin").size(), 48u);
    }
    sim::ClockSetTimeScale(before);
}

// A device added later through UpdateConfig gets its files under devices/1 at once. The otp image
// is blank as 0x00, and every other kind is blank as 0xFF.
TEST(Machine, NewDevicesGetBlankMemoryFilesOfEveryKind) {
    TempFolder temp;
    sim::MachineConfig config = sim::DefaultMachineConfig();
    sim::DeviceConfig second = sim::DefaultDevice(2);
    second.memories = {{sim::MemoryKind::nor, 65536},
                       {sim::MemoryKind::eeprom8, 256},
                       {sim::MemoryKind::eeprom16, 32768},
                       {sim::MemoryKind::otp, 16384}};
    auto machine = sim::Machine::Create(temp.Path(), config);
    machine->UpdateConfig([&](sim::MachineConfig& c) { c.devices.push_back(second); });

    const struct {
        const char* file;
        size_t size;
        uint8_t blank;
    } cases[] = {
        {"nor.bin", 65536, 0xFF},
        {"eeprom8.bin", 256, 0xFF},
        {"eeprom16.bin", 32768, 0xFF},
        {"otp.bin", 16384, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = FileBytes(temp / (std::string("devices/1/") + c.file));
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_EQ(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), c.blank)), c.size);
    }
    // FindMemory gives nullptr for a kind the device lacks rather than throwing. Only a device
    // index past the list throws.
    EXPECT_EQ(machine->FindMemory(1, sim::MemoryKind::spi), nullptr);
    EXPECT_EQ(machine->FindMemory(1, sim::MemoryKind::otp)->Size(), 16384u);
}

// Keys the parser does not know, both top-level and per device, must survive a rewrite of
// machine.json, here caused by SetPlugged. Per device they are also reachable through
// DeviceConfig::extra.
TEST(Machine, UnknownKeysSurviveARewrite) {
    TempFolder temp;
    json description = sim::MachineConfigToJson(sim::DefaultMachineConfig());
    description["hubs"] = json::array({"ROOT_HUB30"});
    description["devices"][0]["descriptors"] = {{"bMaxPacketSize0", 64}};
    sim::WriteJsonFile(temp / "machine.json", description);

    auto machine = sim::Machine::OpenExisting(temp.Path());
    machine->SetPlugged(0, false);
    const json file = sim::ReadJsonFile(temp / "machine.json", json());
    EXPECT_EQ(file["hubs"], json::array({"ROOT_HUB30"}));
    EXPECT_EQ(file["devices"][0]["descriptors"]["bMaxPacketSize0"], 64);
    EXPECT_EQ(machine->Device(0).extra["descriptors"]["bMaxPacketSize0"], 64);
}

// There is a single device, so index 1 and above is refused by every accessor, including FaultFor
// and FindMemory.
TEST(Machine, DeviceIndexPastTheDevicesIsRefused) {
    TempFolder temp;
    auto machine = sim::Machine::Open(temp.Path());
    EXPECT_THROW(machine->Device(1), sim::MachineError);
    EXPECT_THROW(machine->SetPlugged(1, true), sim::MachineError);
    EXPECT_THROW(machine->State(1), sim::MachineError);
    EXPECT_THROW(machine->FaultFor(1, "ResetToRom"), sim::MachineError);
    EXPECT_THROW(machine->FindMemory(3, sim::MemoryKind::spi), sim::MachineError);
}

// Each case spoils one key of the default description; the error must name that key.
TEST(MachineConfig, BadDescriptionsAreRefusedNamingTheKey) {
    // The message must carry the key path and, for range checks, the value and the bound it broke,
    // in the form "key: value is below N".
    const struct {
        const char* name;
        void (*spoil)(json&);
        const char* message;
    } cases[] = {
        {"short vid", [](json& j) { j["devices"][0]["vid"] = "7A4"; }, "devices[0].vid"},
        {"vid not hex", [](json& j) { j["devices"][0]["vid"] = "7AXC"; }, "devices[0].vid"},
        {"rev as number", [](json& j) { j["devices"][0]["rev"] = 256; }, "devices[0].rev"},
        {"processor", [](json& j) { j["windows"]["processor"] = "ia64"; }, "windows.processor"},
        {"version", [](json& j) { j["windows"]["version"] = "10.0"; }, "windows.version"},
        {"version text", [](json& j) { j["windows"]["version"] = "10.0.x"; }, "windows.version"},
        {"time scale", [](json& j) { j["time_scale"] = 2; }, "time_scale"},
        {"memory kind", [](json& j) { j["devices"][0]["memories"][0]["kind"] = "flash"; },
         "devices[0].memories[0].kind"},
        {"flash size", [](json& j) { j["devices"][0]["memories"][0]["size"] = 1000; },
         "devices[0].memories[0].size"},
        {"eeprom8 too big",
         [](json& j) {
             // 512 bytes are refused for eeprom8, while the other memory-kind test in this file
             // uses 256.
             j["devices"][0]["memories"] = {{{"kind", "eeprom8"}, {"size", 512}}};
         },
         "devices[0].memories[0].size"},
        {"otp too big",
         [](json& j) {
             j["devices"][0]["memories"] = {{{"kind", "otp"}, {"size", 32768}}};
         },
         "devices[0].memories[0].size"},
        {"two flashes",
         [](json& j) {
             // A second spi memory on one device is refused at its own index, memories[1].
             j["devices"][0]["memories"].push_back({{"kind", "spi"}, {"size", 4096}});
         },
         "devices[0].memories[1]"},
        {"no devices", [](json& j) { j.erase("devices"); }, "devices"},
        {"no serial", [](json& j) { j["devices"][0].erase("serial"); }, "serial"},
        {"bad fault",
         [](json& j) {
             j["devices"][0]["faults"] = {{{"kind", "melt"}}};
         },
         "devices[0].faults[0].kind"},
        {"register address",
         [](json& j) {
             j["devices"][0]["registers"] = {{"G000", 1}};
         },
         "devices[0].registers"},
        {"register value",
         [](json& j) {
             // A register value must fit in a byte, so 256 is refused under the register's own
             // key.
             j["devices"][0]["registers"] = {{"C2A8", 256}};
         },
         "devices[0].registers.C2A8"},
        {"plugged", [](json& j) { j["devices"][0]["plugged"] = "yes"; }, "devices[0].plugged"},
        // Hubs number their ports from 1.
        {"port zero", [](json& j) { j["devices"][0]["port"] = 0; }, "devices[0].port"},
        // The keys the chip model, the device tree and the platform read: a wrong type or range
        // is a damaged machine, not a default.
        {"xu_code as a word", [](json& j) { j["devices"][0]["xu_code"] = "vendor"; },
         "devices[0].xu_code"},
        {"xu_max_data_size too big", [](json& j) { j["devices"][0]["xu_max_data_size"] = 4096; },
         "devices[0].xu_max_data_size"},
        {"xu_max_data_size too small", [](json& j) { j["devices"][0]["xu_max_data_size"] = 4; },
         "devices[0].xu_max_data_size: 4 is below 8"},
        {"xu_unit_id 0", [](json& j) { j["devices"][0]["xu_unit_id"] = 0; },
         "devices[0].xu_unit_id: 0 is below 1"},
        {"audio_interface 255", [](json& j) { j["devices"][0]["audio_interface"] = 255; },
         "devices[0].audio_interface: 255 is above 254"},
        {"spi_sr busy", [](json& j) { j["devices"][0]["spi_sr"] = 0x9D; },
         "devices[0].spi_sr: 157 sets bit 0 or 1"},
        {"spi_tag_address past the flash",
         [](json& j) { j["devices"][0]["spi_tag_address"] = 1048575; },
         "devices[0].spi_tag_address: 1048575 leaves no room"},
        {"device_error value past a byte",
         [](json& j) {
             j["devices"][0]["faults"] = {{{"kind", "device_error"}, {"value", 256}}};
         },
         "devices[0].faults[0].value: 256 is above 255"},
        {"reset_absent_ms negative", [](json& j) { j["devices"][0]["reset_absent_ms"] = -1; },
         "devices[0].reset_absent_ms"},
        {"boot_header_addresses not a list",
         [](json& j) { j["devices"][0]["boot_header_addresses"] = "0xF000"; },
         "devices[0].boot_header_addresses"},
        {"boot_header_addresses item",
         [](json& j) { j["devices"][0]["boot_header_addresses"] = {"0xF000", true}; },
         "devices[0].boot_header_addresses[1]"},
        {"signature_states not a list",
         [](json& j) { j["devices"][0]["signature_states"] = 2; },
         "devices[0].signature_states"},
        {"signature_states item",
         [](json& j) { j["devices"][0]["signature_states"] = {1, 300}; },
         "devices[0].signature_states[1]"},
        {"fw_version short", [](json& j) { j["devices"][0]["fw_version"] = "3101"; },
         "devices[0].fw_version"},
        {"wp_pins", [](json& j) { j["devices"][0]["wp_pins"] = {{"enable", "low"}}; },
         "devices[0].wp_pins.enable"},
        {"capture_silent", [](json& j) { j["devices"][0]["capture_silent"] = "no"; },
         "devices[0].capture_silent"},
        {"composite", [](json& j) { j["devices"][0]["composite"] = 1; },
         "devices[0].composite"},
        {"friendly_name", [](json& j) { j["devices"][0]["friendly_name"] = 5; },
         "devices[0].friendly_name"},
        {"root_hub", [](json& j) { j["devices"][0]["root_hub"] = "ROOT_HUB30"; },
         "devices[0].root_hub"},
        {"hub port zero", [](json& j) { j["devices"][0]["hub"] = {2, 0}; },
         "devices[0].hub[1]"},
        {"system_language as a name", [](json& j) { j["system_language"] = "German"; },
         "system_language"},
        {"local_time as a number", [](json& j) { j["local_time"] = 20260504; }, "local_time"},
        {"local_time shape", [](json& j) { j["local_time"] = "2026-5-4 8:09:10"; },
         "local_time"},
        {"local_time month 13", [](json& j) { j["local_time"] = "2026-13-40 25:61:61"; },
         "local_time: \"2026-13-40 25:61:61\": month 13 is not 1 to 12"},
        {"local_time 29 February of a common year",
         [](json& j) { j["local_time"] = "2100-02-29 00:00:00"; }, "day 29 is not 1 to 28"},
        {"local_time second 60", [](json& j) { j["local_time"] = "2026-05-04 23:59:60"; },
         "second 60 is not 0 to 59"},
        {"local_time before 1601", [](json& j) { j["local_time"] = "1600-12-31 23:59:59"; },
         "year 1600 is not 1601 to 9999"},
        {"windows 7.0", [](json& j) { j["windows"]["version"] = "7.0.7600"; },
         "windows.version: \"7.0.7600\" is no Windows"},
        {"windows build past 16 bits", [](json& j) { j["windows"]["version"] = "10.0.65536"; },
         "windows.version: build 65536 is above 65535"},
        {"arm64 before 10.0",
         [](json& j) { j["windows"] = {{"version", "6.3.9600"}, {"processor", "arm64"}}; },
         "windows.processor: arm64 needs Windows 10.0 or later"},
        {"x64 on 5.1",
         [](json& j) { j["windows"] = {{"version", "5.1.2600"}, {"processor", "x64"}}; },
         "windows.processor: x64 needs Windows 5.2 or later"},
        {"audio_endpoints", [](json& j) { j["audio_endpoints"] = {{{"flow", "both"}}}; },
         "audio_endpoints[0].flow"},
        {"hub_access_denied", [](json& j) { j["hub_access_denied"] = "USB(2)"; },
         "hub_access_denied"},
    };
    // Each case spoils a fresh default description, so exactly one key is wrong at a time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json description = sim::MachineConfigToJson(sim::DefaultMachineConfig());
        c.spoil(description);
        try {
            sim::ParseMachineConfig(description);
            ADD_FAILURE() << "accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

// The ends of each range are values a real machine has.
TEST(MachineConfig, ValuesAtTheEndsOfTheirRangesAreAccepted) {
    // 2000 is a leap year, since it divides by 400, while 2100 in the refused cases divides by 100
    // but not by 400. The build limit is 65535, x64 starts at 5.2, and xu_max_data_size runs from
    // 8 to 1024.
    const struct {
        const char* name;
        void (*set)(json&);
    } cases[] = {
        {"earliest local_time", [](json& j) { j["local_time"] = "1601-01-01 00:00:00"; }},
        {"latest local_time", [](json& j) { j["local_time"] = "9999-12-31 23:59:59"; }},
        {"29 February of a leap year", [](json& j) { j["local_time"] = "2000-02-29 12:00:00"; }},
        {"windows 5.0 on x86",
         [](json& j) { j["windows"] = {{"version", "5.0.2195"}, {"processor", "x86"}}; }},
        {"x64 on 5.2",
         [](json& j) { j["windows"] = {{"version", "5.2.3790"}, {"processor", "x64"}}; }},
        {"arm64, the largest build",
         [](json& j) { j["windows"] = {{"version", "10.0.65535"}, {"processor", "arm64"}}; }},
        {"xu_max_data_size 8", [](json& j) { j["devices"][0]["xu_max_data_size"] = 8; }},
        {"xu_max_data_size 1024", [](json& j) { j["devices"][0]["xu_max_data_size"] = 1024; }},
        {"xu_unit_id 1 and audio_interface 254",
         [](json& j) {
             j["devices"][0]["xu_unit_id"] = 1;
             j["devices"][0]["audio_interface"] = 254;
         }},
        {"spi_sr with every stored bit", [](json& j) { j["devices"][0]["spi_sr"] = 0xFC; }},
        {"spi_tag_address at the end", [](json& j) { j["devices"][0]["spi_tag_address"] = 1048574; }},
        {"device_error 255",
         [](json& j) {
             j["devices"][0]["faults"] = {{{"kind", "device_error"}, {"value", 255}}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json description = sim::MachineConfigToJson(sim::DefaultMachineConfig());
        c.set(description);
        EXPECT_NO_THROW(sim::ParseMachineConfig(description));
    }
}

// The config is changed away from the defaults in windows, scale, chip id, an extra otp memory and
// a stuck_bits fault, so the round trip covers them.
TEST(MachineConfig, DescriptionSurvivesARoundTrip) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.windows.version = "6.1.7601";
    config.windows.processor = "x86";
    config.timeScale = 0;
    config.devices[0].chipId[0] = 0x13;
    config.devices[0].memories.push_back({sim::MemoryKind::otp, 16384});
    sim::Fault fault;
    fault.kind = sim::FaultKind::stuck_bits;
    fault.memory = sim::MemoryKind::otp;
    fault.from = 0x10;
    fault.to = 0x20;
    fault.mask = 0x81;
    config.devices[0].faults.push_back(fault);

    const json once = sim::MachineConfigToJson(config);
    const sim::MachineConfig back = sim::ParseMachineConfig(once);
    // Writing the parsed config again must give identical JSON, so nothing is lost or reordered
    // between the two forms.
    EXPECT_EQ(sim::MachineConfigToJson(back), once);
    EXPECT_EQ(back.devices[0].chipId[0], 0x13);
    EXPECT_EQ(back.windows.processor, "x86");
    EXPECT_EQ(back.devices[0].faults[0].mask, 0x81);
}

// Devices written without a port stand on ports of their own, in list order; a port given is kept.
TEST(MachineConfig, DevicesWithoutAPortTakeTheirPlaceInTheList) {
    // Location is erased too, because a location given has to match the port, as the placement
    // test below shows.
    json description = sim::MachineConfigToJson(sim::DefaultMachineConfig());
    json device = description["devices"][0];
    device.erase("port");
    device.erase("location");
    description["devices"] = {device, device, device};
    description["devices"][2]["port"] = 7;
    const sim::MachineConfig config = sim::ParseMachineConfig(description);
    ASSERT_EQ(config.devices.size(), 3u);
    EXPECT_EQ(config.devices[0].port, 1u);
    EXPECT_EQ(config.devices[1].port, 2u);
    // The first two take ports 1 and 2 in list order, and the third keeps its 7.
    EXPECT_EQ(config.devices[2].port, 7u);
}

// Two plugged devices never share a hub port, and a plugged device never sits on the port of a hub;
// an unplugged one takes no place, its hubs do. A location is the path of the device's port, and a
// chain holds at most the five hubs USB allows below the root hub.
TEST(MachineConfig, TwoPluggedDevicesNeverShareAPlace) {
    // machine() appends the second device with its own serial to a default description, so each
    // case differs from device 0 only in the placement fields it sets.
    const json one = sim::MachineConfigToJson(sim::DefaultMachineConfig())["devices"][0];
    const auto machine = [&](json second) {
        json description = sim::MachineConfigToJson(sim::DefaultMachineConfig());
        second["serial"] = "KA3130000002";
        description["devices"].push_back(second);
        return description;
    };
    json samePort = one;
    // An empty location is not checked against a path, which leaves the port clash as the error.
    samePort["location"] = "";
    json otherPortSamePath = one;
    otherPortSamePath["port"] = 2;  // its location still names port 1
    json behindAHub = one;
    behindAHub["hub"] = {2};
    behindAHub["location"] = "";
    // A hub on root port 1 sits where device 0 is plugged, and the error is reported on
    // devices[0].port.
    json behindAHubOnItsPort = behindAHub;  // the hub itself takes root port 1
    behindAHubOnItsPort["hub"] = {1};
    json unpluggedBehindAHubOnItsPort = behindAHubOnItsPort;  // the hub is there all the same
    unpluggedBehindAHubOnItsPort["plugged"] = false;
    json unplugged = samePort;
    unplugged["plugged"] = false;
    json otherRootHub = samePort;
    otherRootHub["root_hub"] = "USB\\ROOT_HUB20";
    json behindTheChip = one;  // port 1 of a hub on port 2, its location behind device 0
    behindTheChip["hub"] = {2};
    behindTheChip["location"] = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(1)";
    json inStepBehindAHub = behindTheChip;
    inStepBehindAHub["location"] = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)";
    json otherController = samePort;  // ROOT_HUB20 takes the second controller, 1410
    otherController["root_hub"] = "USB\\ROOT_HUB20";
    otherController["location"] = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)";
    json fiveHubs = behindAHub;
    // Five hubs, the USB limit, with the device on port 255. The location lists the root port,
    // then each hub port in turn, then the device's own port.
    fiveHubs["hub"] = {2, 255, 1, 7, 3};
    fiveHubs["port"] = 255;
    fiveHubs["location"] = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(255)#USB(1)#USB(7)#USB(3)#USB(255)";
    json sixHubs = behindAHub;
    sixHubs["hub"] = {2, 1, 1, 1, 1, 1};

    const struct {
        const char* name;
        json second;
        const char* error;  // null: accepted
    } cases[] = {
        {"one port", samePort, "devices[1].port: port 1 is taken by devices[0]"},
        {"port 2, the location of port 1", otherPortSamePath,
         "devices[1].location: PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1) is not where its root_hub, "
         "hub and port put it (PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2))"},
        {"behind a hub, located behind the chip", behindTheChip,
         "devices[1].location: PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(1) is not where"},
        {"behind a hub, located there", inStepBehindAHub, nullptr},
        {"another root hub, located on the first", otherController,
         "(PCIROOT(0)#PCI(1410)#USBROOT(0)#USB(1))"},
        {"five hubs", fiveHubs, nullptr},
        {"six hubs", sixHubs,
         "devices[1].hub: 6 hubs in a chain; USB allows at most 5 below the root hub"},
        {"port 1 of a hub on port 2", behindAHub, nullptr},
        {"port 1 of a hub on port 1", behindAHubOnItsPort,
         "devices[0].port: port 1 holds a hub in front of devices[1]"},
        {"unplugged, behind a hub on port 1", unpluggedBehindAHubOnItsPort,
         "devices[0].port: port 1 holds a hub in front of devices[1]"},
        {"unplugged", unplugged, nullptr},
        {"port 1 of another root hub", otherRootHub, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null error means the case must be accepted.
        if (!c.error) {
            EXPECT_NO_THROW(sim::ParseMachineConfig(machine(c.second)));
            continue;
        }
        try {
            sim::ParseMachineConfig(machine(c.second));
            ADD_FAILURE() << "accepted";
        } catch (const sim::MachineError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
    }
}

}  // namespace
