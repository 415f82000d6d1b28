// Runs the built control program against a machine in a temporary folder.
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/machine.h"
#include "sim_fixture.h"

#ifndef UNIFOLDCTL_PATH
#error "the build passes the path of unifoldctl as UNIFOLDCTL_PATH"
#endif

namespace {

using simtest::TempFolder;
using ::testing::HasSubstr;

// code holds the exit status, or -1 when the shell did not exit normally; out and err hold
// everything the run wrote to stdout and stderr.
struct CtlResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Wraps arg in single quotes for the shell and writes each embedded quote as '\'' (close, escaped
// quote, reopen), so paths and JSON reach the program as one argument; it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Returns the whole file as text; a file that was never written gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class UnifoldctlTest : public ::testing::Test {
protected:
    // The folder does not exist until a create runs, so tests can check Exists both before and
    // after.
    std::string MachineDir() const { return temp_ / "machine"; }

    // Runs unifoldctl --machine <machine> args...
    CtlResult Ctl(const std::vector<std::string>& args) {
        // Output goes to the same two files in temp_ on every run and is overwritten each time, so
        // a result holds only its own run's output and runs must not overlap.
        std::string command = Quote(UNIFOLDCTL_PATH) + " --machine " + Quote(MachineDir());
        for (const auto& arg : args) command += " " + Quote(arg);
        command += " >" + Quote(temp_ / "out") + " 2>" + Quote(temp_ / "err");
        const int status = std::system(command.c_str());
        CtlResult run;
        // WEXITSTATUS is meaningful only when WIFEXITED holds; a shell ended by a signal reports
        // -1.
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadText(temp_ / "out");
        run.err = ReadText(temp_ / "err");
        return run;
    }

    TempFolder temp_;
};

TEST_F(UnifoldctlTest, CreateListAndShow) {
    // A bare create builds the default machine: one plugged device 0 with a 1 MiB spi memory, as
    // list prints. A second create exits 1.
    const CtlResult create = Ctl({"create"});
    ASSERT_EQ(create.code, 0) << create.err;
    EXPECT_TRUE(sim::Machine::Exists(MachineDir()));

    const CtlResult list = Ctl({"list"});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out, "0  VID_7A4C&PID_0001&REV_0100  VKM3130  plugged  spi:1048576\n");

    const CtlResult show = Ctl({"show"});
    EXPECT_EQ(show.code, 0);
    EXPECT_THAT(show.out, HasSubstr("windows: 10.0.19045 x64\n"));
    EXPECT_THAT(show.out, HasSubstr("  mode: firmware\n"));

    const CtlResult again = Ctl({"create"});
    EXPECT_EQ(again.code, 1);
    EXPECT_THAT(again.err, HasSubstr("exists"));
}

TEST_F(UnifoldctlTest, CreateFromADescription) {
    std::ofstream(temp_ / "bad.json")
        << R"({"windows": {"version": "10.0.19045", "processor": "mips"}, "devices": []})";
    // An unknown processor makes create exit 1 with the file and field named, and no machine
    // folder is made.
    const CtlResult bad = Ctl({"create", temp_ / "bad.json"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_THAT(bad.err, HasSubstr("bad.json: windows.processor"));
    EXPECT_FALSE(sim::Machine::Exists(MachineDir()));

    // A description written by MachineConfigToJson is accepted as it is. The added device lists as
    // number 1 with only its eeprom8 memory, and the processor setting reaches the machine's
    // Config.
    sim::MachineConfig config = sim::DefaultMachineConfig();
    config.windows.processor = "arm64";
    config.devices.push_back(sim::DefaultDevice(2));
    config.devices[1].memories = {{sim::MemoryKind::eeprom8, 256}};
    std::ofstream(temp_ / "desc.json") << sim::MachineConfigToJson(config).dump();

    ASSERT_EQ(Ctl({"create", temp_ / "desc.json"}).code, 0);
    const CtlResult list = Ctl({"list"});
    EXPECT_THAT(list.out,
                HasSubstr("1  VID_7A4C&PID_0001&REV_0100  VKM3130  plugged  eeprom8:256\n"));
    EXPECT_EQ(sim::Machine::OpenExisting(MachineDir())->Config().windows.processor, "arm64");
}

TEST_F(UnifoldctlTest, MemoryRoundTrip) {
    ASSERT_EQ(Ctl({"create"}).code, 0);
    std::vector<uint8_t> image(300);
    // Each byte is i*7 mod 256, so byte 1 is 7 and byte 299 is 2093 mod 256 = 45; a shifted or cut
    // copy fails the comparison.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    simtest::WriteFileBytes(temp_ / "image.bin", image);

    // The write address 0x100 and the read address 256 are the same offset in hex and decimal
    // form.
    const CtlResult write = Ctl({"write", "0", "spi", "0x100", temp_ / "image.bin"});
    ASSERT_EQ(write.code, 0) << write.err;
    const CtlResult read = Ctl({"read", "0", "spi", "256", "300", temp_ / "back.bin"});
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(simtest::FileBytes(temp_ / "back.bin"), image);

    // The tool stores bytes as they are (no flash physics); the machine sees them.
    const CtlResult dump = Ctl({"read", "0", "SPI", "0x0FE", "20"});
    // Reading 20 bytes from 0xFE prints 16 bytes per line after an 8-digit hex address. 0xFE and
    // 0xFF are still blank, and the image starts at 0x100 with 00, 07, 0E. The kind is accepted in
    // upper case.
    EXPECT_EQ(dump.out,
              "000000FE  FF FF 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B\n"
              "0000010E  62 69 70 77\n");
    auto machine = sim::Machine::OpenExisting(MachineDir());
    uint8_t byte = 0;
    // A machine opened in this process sees the tool's write: 0x101 holds image[1] = 7.
    machine->FindMemory(0, sim::MemoryKind::spi)->Read(0x101, 1, &byte);
    EXPECT_EQ(byte, 7);

    ASSERT_EQ(Ctl({"fill", "0", "spi", "0xA5"}).code, 0);
    // The handle opened before fill sees the change at 0xFFFFF, the last byte of the 1 MiB memory.
    machine->FindMemory(0, sim::MemoryKind::spi)->Read(0xFFFFF, 1, &byte);
    EXPECT_EQ(byte, 0xA5);
}

TEST_F(UnifoldctlTest, PlugFaultsAndLog) {
    ASSERT_EQ(Ctl({"create"}).code, 0);
    // This handle is opened once, and each check below reads through it after the tool has run.
    auto machine = sim::Machine::OpenExisting(MachineDir());

    ASSERT_EQ(Ctl({"unplug", "0"}).code, 0);
    EXPECT_FALSE(machine->Device(0).plugged);
    EXPECT_THAT(Ctl({"list"}).out, HasSubstr("unplugged"));
    ASSERT_EQ(Ctl({"plug", "0"}).code, 0);
    EXPECT_TRUE(machine->Device(0).plugged);

    const CtlResult fault =
        Ctl({"fault", "0", R"({"kind": "stall", "op": "SPI_SF_Write", "nth": 2})"});
    ASSERT_EQ(fault.code, 0) << fault.err;
    EXPECT_FALSE(machine->FaultFor(0, "SPI_SF_Write", 0));
    EXPECT_TRUE(machine->FaultFor(0, "SPI_SF_Write", 0));
    EXPECT_THAT(Ctl({"show"}).out, HasSubstr("\"fired\":1"));
    ASSERT_EQ(Ctl({"clear-faults", "0"}).code, 0);
    EXPECT_TRUE(machine->Device(0).faults.empty());

    machine->LogTransfer("C0/07 0000 0000 8");
    EXPECT_EQ(Ctl({"log"}).out, "C0/07 0000 0000 8\n");
    ASSERT_EQ(Ctl({"log", "--clear"}).code, 0);
    EXPECT_EQ(Ctl({"log"}).out, "");
}

// A memory file of the wrong size stops every use of the memory until the resize fits the file
// and machine.json together; the cells it keeps stay.
// A plug never puts two devices on one port: it is refused with the device that holds the place,
// and the machine stays as it was; a hand-edited port 0 is a damaged machine.
TEST_F(UnifoldctlTest, PlugsOntoATakenPlaceAreRefused) {
    sim::MachineConfig config = sim::DefaultMachineConfig();
    // Devices 1 and 2 come from DefaultDevice(1) and are created unplugged. Device 1 shares device
    // 0's port and location path, and device 2 is tied to the same root hub named in other case.
    sim::DeviceConfig second = sim::DefaultDevice(1);  // the same port, and the same location path
    second.serial = "KA3130000002";
    second.plugged = false;
    config.devices.push_back(second);
    sim::DeviceConfig third = sim::DefaultDevice(1);
    third.serial = "KA3130000003";
    third.extra["root_hub"] = "usb\\root_hub30";  // the same root hub, written in another case
    third.location.clear();
    third.plugged = false;
    config.devices.push_back(third);
    sim::Machine::Create(MachineDir(), config);
    const std::string before = ReadText(MachineDir() + "/machine.json");

    for (const char* device : {"1", "2"}) {
        SCOPED_TRACE(device);
        // Each refused plug exits 2 and names the device that holds the place, and machine.json
        // stays byte for byte as it was.
        const CtlResult refused = Ctl({"plug", device});
        EXPECT_EQ(refused.code, 2);
        EXPECT_THAT(refused.err, HasSubstr(std::string("cannot plug device ") + device));
        EXPECT_THAT(refused.err, HasSubstr("is taken by device 0"));
        EXPECT_EQ(ReadText(MachineDir() + "/machine.json"), before);
    }
    // Device 0 gone, device 1 takes the port; now device 0 is the one refused.
    ASSERT_EQ(Ctl({"unplug", "0"}).code, 0);
    // With device 0 unplugged, device 1 takes the port, and now device 0 is the one refused.
    EXPECT_EQ(Ctl({"plug", "1"}).code, 0);
    const CtlResult back = Ctl({"plug", "0"});
    EXPECT_EQ(back.code, 2);
    EXPECT_THAT(back.err, HasSubstr("is taken by device 1"));
    EXPECT_EQ(Ctl({"list"}).out,
              "0  VID_7A4C&PID_0001&REV_0100  VKM3130  unplugged  spi:1048576\n"
              "1  VID_7A4C&PID_0001&REV_0100  VKM3130  plugged  spi:1048576\n"
              "2  VID_7A4C&PID_0001&REV_0100  VKM3130  unplugged  spi:1048576\n");

    // A device behind a hub on the root port of an unplugged device: that port holds the hub.
    ASSERT_EQ(Ctl({"unplug", "1"}).code, 0);
    // Device 2 loses its location and gains a hub entry of [1]. Plugging device 0 is then refused
    // because of that hub, while device 2 itself still plugs.
    sim::Machine::OpenExisting(MachineDir())->UpdateConfig([](sim::MachineConfig& c) {
        c.devices[2].location.clear();
        c.devices[2].extra["hub"] = nlohmann::json::array({1});
    });
    const CtlResult onTheHub = Ctl({"plug", "0"});
    EXPECT_EQ(onTheHub.code, 2);
    EXPECT_THAT(onTheHub.err, HasSubstr("is taken by the hub in front of device 2"));
    EXPECT_EQ(Ctl({"plug", "2"}).code, 0);

    // Hubs number their ports from 1: a port 0 written by hand is named with its file and device.
    nlohmann::json text = nlohmann::json::parse(ReadText(MachineDir() + "/machine.json"));
    // Port 0 is written straight into machine.json, and the next plug exits 1 naming the file and
    // devices[2].port.
    text["devices"][2]["port"] = 0;
    std::ofstream(MachineDir() + "/machine.json", std::ios::trunc) << text.dump(2);
    const CtlResult damaged = Ctl({"plug", "2"});
    EXPECT_EQ(damaged.code, 1);
    EXPECT_THAT(damaged.err, HasSubstr(MachineDir() + "/machine.json: devices[2].port: ports count "
                                                      "from 1"));
}

TEST_F(UnifoldctlTest, ResizeIsTheOnlyWayToChangeAMemorysSize) {
    ASSERT_EQ(Ctl({"create"}).code, 0);
    const std::string file = MachineDir() + "/devices/0/spi.bin";
    // A 2-byte spi.bin against the 1048576 bytes in machine.json makes read exit 1 with both sizes
    // named and leaves the file as it was.
    simtest::WriteFileBytes(file, {0x12, 0x34});
    const CtlResult refused = Ctl({"read", "0", "spi", "0", "2"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_THAT(refused.err, HasSubstr("spi.bin: 2 bytes where the machine names 1048576"));
    EXPECT_EQ(simtest::FileBytes(file), std::vector<uint8_t>({0x12, 0x34}));

    // Resizing to 0x2000 (8192) keeps the two old bytes, pads with 0xFF and records the new size
    // in machine.json; after that the read succeeds.
    const CtlResult resize = Ctl({"resize", "0", "spi", "0x2000"});
    ASSERT_EQ(resize.code, 0) << resize.err;
    std::vector<uint8_t> expected(0x2000, 0xFF);
    expected[0] = 0x12;
    expected[1] = 0x34;
    EXPECT_EQ(simtest::FileBytes(file), expected);
    EXPECT_EQ(sim::Machine::OpenExisting(MachineDir())->Device(0).memories[0].size, 0x2000u);
    EXPECT_EQ(Ctl({"read", "0", "spi", "0", "2"}).out, "00000000  12 34\n");
    // Resizing a kind the device does not have is refused with a message.
    EXPECT_THAT(Ctl({"resize", "0", "otp", "16"}).err, HasSubstr("no otp memory"));
}

TEST_F(UnifoldctlTest, BadInputIsRefusedWithAMessage) {
    ASSERT_EQ(Ctl({"create"}).code, 0);
    simtest::WriteFileBytes(temp_ / "two.bin", {1, 2});
    // Usage errors exit 2 and an unreadable input file exits 1, with nothing on stdout in any
    // case. Traced: 0xFFFFF + 2 passes the 1 MiB end by one byte, and so does a 2-byte write at
    // 1048575.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{}, 2, "no command"},
        {{"explode"}, 2, "unknown command \"explode\""},
        {{"plug"}, 2, "expected: plug N"},
        {{"plug", "1"}, 2, "no such device"},
        {{"plug", "zero"}, 2, "\"zero\" is not a number"},
        {{"read", "0", "flash", "0", "1"}, 2, "not a memory kind"},
        {{"read", "0", "otp", "0", "1"}, 2, "has no otp memory (it has spi)"},
        {{"read", "0", "spi", "0xFFFFF", "2"}, 2, "outside the spi memory"},
        {{"write", "0", "spi", "1048575", temp_ / "two.bin"}, 2, "outside the spi memory"},
        {{"write", "0", "spi", "0", temp_ / "missing.bin"}, 1, "cannot read"},
        {{"fill", "0", "spi", "256"}, 2, "above 255"},
        {{"fault", "0", "{kind"}, 2, "is not JSON"},
        {{"fault", "0", R"({"kind": "melt"})"}, 2, "unknown fault kind \"melt\""},
        {{"log", "--all"}, 2, "unknown option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CtlResult run = Ctl(c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_EQ(run.out, "");
    }
    // Nothing above changed the memory.
    uint8_t byte = 0;
    // 1048575 is the byte the refused write aimed at; it must still read blank 0xFF.
    sim::Machine::OpenExisting(MachineDir())
        ->FindMemory(0, sim::MemoryKind::spi)
        ->Read(1048575, 1, &byte);
    EXPECT_EQ(byte, 0xFF);
}

TEST_F(UnifoldctlTest, CommandsOtherThanCreateNeedAMachine) {
    // Without a create, list exits 1 and no machine folder appears.
    const CtlResult run = Ctl({"list"});
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, HasSubstr("no machine here"));
    EXPECT_FALSE(sim::Machine::Exists(MachineDir()));
}

TEST_F(UnifoldctlTest, MachineFolderComesFromTheEnvironment) {
    // The folder comes only from UNIFOLD_MACHINE, set for this one command; Ctl is not used
    // because it always passes --machine.
    const std::string command = "UNIFOLD_MACHINE=" + Quote(MachineDir()) + " " +
                                Quote(UNIFOLDCTL_PATH) + " create >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(sim::Machine::Exists(MachineDir()));
}

}  // namespace
