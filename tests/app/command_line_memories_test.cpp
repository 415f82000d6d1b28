// The built program on the OTP and EEPROM roads, each run a process of its own against a machine
// whose chip carries that memory: the console lines, the exit code and the memory file byte for
// byte after each write, dump, space report, stuck cell and cut-off download.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "platform/kernel/path.h"
#include "platform/kernel/strconv.h"
#include "sim/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kOtpSize = 0x4000;
constexpr size_t kVdTable = 0x3F70;
constexpr size_t kEccTable = 0x3FC0;
constexpr int kChipCode = 21;

struct Outcome {
    int code;
    std::string console;
};

std::string Entry(size_t address, size_t length, unsigned char flag) {
    return {static_cast<char>(address >> 8), static_cast<char>(address),
            static_cast<char>(length >> 8), static_cast<char>(length), static_cast<char>(flag)};
}

size_t BlockLength(const std::string& image) {
    return static_cast<unsigned char>(image[3]) | static_cast<unsigned char>(image[4]) << 8;
}

// Bytes 2 to 5 of a part's head: the chip code with the part's variant, its length, its count.
void PutHead(std::string& part, int variant, int count) {
    part[2] = static_cast<char>(kChipCode << 3 | variant);
    part[3] = static_cast<char>(part.size());
    part[4] = static_cast<char>(part.size() >> 8);
    part[5] = static_cast<char>(count);
}

// The two blocks an image becomes in the OTP: its head (header and header items, head bytes)
// with the cache item of cache bytes right after it, and the head with the rest of the block.
struct Parts {
    std::string code, config;
};
Parts OtpParts(const std::string& image, size_t head, size_t cache, int headerItems) {
    const size_t block = BlockLength(image);
    Parts parts;
    parts.code = image.substr(0, head + cache);
    PutHead(parts.code, 3, headerItems + 1);
    parts.config = image.substr(0, head) + image.substr(head + cache, block - head - cache);
    PutHead(parts.config, 1, static_cast<unsigned char>(image[5]) - 1);
    return parts;
}

class CommandLineMemoriesTest : public testing::Test {
protected:
    // A machine whose one chip (VID 7A4C, PID 0001) carries only the given memory; OTP chips
    // boot from their OTP.
    void SetUpMachine(sim::MemoryKind kind, uint32_t size) {
        fs::remove_all(folder_.Path() + "/machine");
        fs::remove(folder_.Path() + "/unifold");
        fs::copy_file(UNIFOLD_PATH, folder_.Path() + "/unifold");
        machine_ = folder_.Path() + "/machine";
        sim::MachineConfig config = testutil::FastMachineConfig();
        config.devices.at(0).memories = {{kind, size}};
        config.devices.at(0).registers.clear();
        if (kind == sim::MemoryKind::otp) config.devices.at(0).registers[0xC2A8] = 16;
        if (kind == sim::MemoryKind::spi) config.devices.at(0).registers[0xC2A8] = 8;
        sim::Machine::Create(machine_, config);
        prompt_ = WideToUtf8(Path_FromHost(folder_.Path())) + ">";
    }

    // An image of the chip's memory kind made by the image builder; empty when it did not run.
    std::string MakeImage(const std::string& name, const std::string& options) {
        const std::string path = folder_.Path() + "/" + name;
        const std::string command = "'" + testutil::BuiltTool("unifold-mkimage") +
                                    "' --chip-code 21 --vid 7A4C --pid 0001 " + options +
                                    " -o '" + path + "' >/dev/null";
        return testutil::Shell(command) == 0 ? path : std::string();
    }

    Outcome Start(const std::string& arguments) {
        const std::string command = "cd '" + folder_.Path() + "' && UNIFOLD_MACHINE='" +
                                    machine_ + "' ./unifold " + arguments + " >out.txt 2>err.txt";
        Outcome run;
        run.code = testutil::Shell(command);
        run.console = folder_.Read("out.txt");
        return run;
    }

    void Ctl(const std::string& arguments) {
        ASSERT_EQ(testutil::Shell("'" + testutil::BuiltTool("unifoldctl") + "' --machine '" +
                                  machine_ + "' " + arguments + " >/dev/null"),
                  0)
            << arguments;
    }

    std::string Memory(const char* kind) const {
        return testutil::ReadBytes(machine_ + "/devices/0/" + kind + ".bin");
    }

    // The console of a run that printed these lines.
    std::string Console(const std::string& lines) const { return "\n" + lines + prompt_; }
    std::string Write(const char* verdict) const {
        return Console(std::string("Begin to Write fw!\r\nWrite fw ") + verdict + "!\r\n");
    }

    std::string Space(double usedKb, double freeKb, int times) const {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Begin to Check OTP Status!\r\nUsed OTP Space: %0.2f KB\nFree OTP Space: "
                      "%0.2f KB\nRemaining Programmable Times: %d.\r\n",
                      usedKb, freeKb, times);
        return text;
    }

    testutil::TempFolder folder_;
    std::string machine_;
    std::string prompt_;
};

// Write, a second write into the remaining space, the dump, the space report: the OTP file after
// each step holds exactly the blocks and entries the image gives.
TEST_F(CommandLineMemoriesTest, OtpWritesDumpsAndReportsItsSpace) {
    SetUpMachine(sim::MemoryKind::otp, kOtpSize);
    const std::string firstPath = MakeImage(
        "first.kfw", "--memory otp --size 4096 --cache-size 1024 --manufacturer 'Kestrup Audio'");
    // The second has a ForceUpdateInfo ahead of its cache item: an 18-byte head.
    const std::string secondPath =
        MakeImage("second.kfw",
                  "--memory otp --size 4096 --cache-size 600 --force-update 0x10 "
                  "--manufacturer Other --product Codec");
    ASSERT_FALSE(firstPath.empty());
    ASSERT_FALSE(secondPath.empty());
    const std::string first = testutil::ReadBytes(firstPath);
    const std::string second = testutil::ReadBytes(secondPath);

    const Parts a = OtpParts(first, 15, 1024 + 8, 2);
    const size_t perDownload = a.code.size() + a.config.size();
    ASSERT_LT(perDownload, 0x3F60u / 8) << "the entries bound a blank OTP";
    // Before a seventh download's configuration part three entries would be left: the command
    // line answers No to "VD Block Less than 4" and writes nothing, so it counts six.
    Outcome blank = Start("-f -detect '" + firstPath + "'");
    EXPECT_EQ(blank.code, 0);
    EXPECT_EQ(blank.console, Console(Space(0, 0x3F60 / 1024.0, 6)))
        << "a blank OTP takes six two-part downloads of a 4 KB file with small parts";

    Outcome write = Start("-f -write '" + firstPath + "'");
    EXPECT_EQ(write.code, 0);
    EXPECT_EQ(write.console, Write("pass"));
    std::string otp(kOtpSize, '\0');
    otp.replace(0, a.code.size(), a.code);
    otp.replace(a.code.size(), a.config.size(), a.config);
    otp.replace(kVdTable, 10, Entry(0, a.code.size(), 0x55) +
                                  Entry(a.code.size(), a.config.size(), 0xAA));
    EXPECT_EQ(testutil::FirstDifference(Memory("otp"), otp), -1);

    const size_t used = a.code.size() + a.config.size();
    Outcome detect = Start("-f -detect '" + firstPath + "'");
    EXPECT_EQ(detect.code, 0);
    EXPECT_EQ(detect.console, Console(Space(used / 1024.0, (0x3F60 - used) / 1024.0, 5)));

    Outcome again = Start("-f -write '" + secondPath + "'");
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.console, Write("pass"));
    const Parts b = OtpParts(second, 18, 600 + 8, 3);
    otp.replace(used, b.code.size(), b.code);
    otp.replace(used + b.code.size(), b.config.size(), b.config);
    otp.replace(kVdTable, 20, Entry(0, a.code.size(), 0xFF) +
                                  Entry(a.code.size(), a.config.size(), 0xFF) +
                                  Entry(used, b.code.size(), 0x55) +
                                  Entry(used + b.code.size(), b.config.size(), 0xAA));
    EXPECT_EQ(testutil::FirstDifference(Memory("otp"), otp), -1);

    Outcome dump = Start("-f -dumpotp '" + folder_.Path() + "/otp.bin'");
    EXPECT_EQ(dump.code, 0);
    EXPECT_EQ(dump.console, Console("Begin to Dump OTP!\r\nDump OTP pass!\r\n"));
    EXPECT_EQ(testutil::FirstDifference(folder_.Read("otp.bin"),
                                        second.substr(0, BlockLength(second))),
              -1);
}

// A cell that never sets takes a repair record; nine of them in one chunk exceed the eight
// repairs a block may have: the write fails and the block is left as a dead entry up to its last
// programmed cell, the one before the stuck ones (they still read blank).
TEST_F(CommandLineMemoriesTest, OtpStuckCellsAreRepairedUpToEight) {
    struct Case {
        const char* name;
        int stuck;  // cells from 0x20 on whose bits never set
        bool passes;
    };
    for (const Case& c : {Case{"one_stuck_cell", 1, true}, Case{"nine_stuck_cells", 9, false}}) {
        SCOPED_TRACE(c.name);
        SetUpMachine(sim::MemoryKind::otp, kOtpSize);
        const std::string path = MakeImage("fw.kfw", "--memory otp --cache-size 256");
        ASSERT_FALSE(path.empty());
        const std::string image = testutil::ReadBytes(path);
        Ctl("fault 0 '{\"kind\":\"stuck_bits\",\"memory\":\"otp\",\"from\":\"0x20\",\"to\":\"" +
            std::to_string(0x20 + c.stuck - 1) + "\",\"mask\":255}'");

        Outcome write = Start("-f -write '" + path + "'");
        EXPECT_EQ(write.code, c.passes ? 0 : 1);
        EXPECT_EQ(write.console, Write(c.passes ? "pass" : "fail"));
        const std::string otp = Memory("otp");
        const Parts parts = OtpParts(image, 15, 256 + 8, 2);
        if (c.passes) {
            EXPECT_EQ(otp.substr(kVdTable, 5), Entry(0, parts.code.size(), 0x55));
            EXPECT_EQ(otp.substr(kEccTable, 4),
                      std::string("\x00\x20", 2) + parts.code[0x20] + '\x5A');
            Outcome dump = Start("-f -dumpotp '" + folder_.Path() + "/otp.bin'");
            EXPECT_EQ(dump.code, 0);
            EXPECT_EQ(folder_.Read("otp.bin"), image.substr(0, BlockLength(image)));
        } else {
            EXPECT_EQ(otp.substr(kVdTable, 10), Entry(0, 0x20, 0xFF) + std::string(5, '\0'));
            EXPECT_EQ(otp.substr(0, 0x20), parts.code.substr(0, 0x20));
        }
        fs::remove_all(folder_.Path() + "/machine");
        fs::remove(folder_.Path() + "/unifold");
    }
}

// A download cut off after the configuration part's bytes but before its entry (the device
// dropped off the bus) leaves the code entry alone in the table, pending: no part of it ever
// went live. The space report counts the programmed stretch, and the next download goes after
// it and passes; also when the stretch holds no eight non-zero bytes in a row (a zero byte in
// the version, no texts).
TEST_F(CommandLineMemoriesTest, OtpDownloadCutOffBeforeItsLastEntryAndTheRerun) {
    struct Case {
        const char* name;
        const char* options;
    };
    for (const Case& c : {Case{"texts", "--manufacturer Kestrup"},
                          Case{"sparse_stretch", "--app-version 0x1000"}}) {
        SCOPED_TRACE(c.name);
        SetUpMachine(sim::MemoryKind::otp, kOtpSize);
        const std::string path = MakeImage(
            "fw.kfw", std::string("--memory otp --size 4096 --cache-size 1024 ") + c.options);
        ASSERT_FALSE(path.empty());
        const std::string image = testutil::ReadBytes(path);
        const Parts parts = OtpParts(image, 15, 1024 + 8, 2);
        const size_t codeEnd = parts.code.size(), cutEnd = codeEnd + parts.config.size();
        // The device drops off at the OTP write that reaches VD entry 1's last bytes: the write
        // of the configuration part's entry (entry 0's write sends 8 bytes, up to 0x3F77).
        Ctl("fault 0 '{\"kind\":\"disconnect\",\"op\":\"OTPWrite\",\"from\":\"0x3F78\","
            "\"to\":\"0x3F79\"}'");

        Outcome cut = Start("-f -write '" + path + "'");
        EXPECT_EQ(cut.code, 1);
        EXPECT_EQ(cut.console, Write("fail"));
        std::string otp = Memory("otp");
        EXPECT_EQ(otp.substr(kVdTable, 10), Entry(0, codeEnd, 0x00) + std::string(5, '\0'));
        EXPECT_EQ(otp.substr(codeEnd, parts.config.size()), parts.config);

        Ctl("clear-faults 0");
        Ctl("plug 0");
        Outcome detect = Start("-f -detect '" + path + "'");
        EXPECT_EQ(detect.code, 0);
        // 15 free entries: before a sixth download's configuration part four would be left.
        EXPECT_EQ(detect.console, Console(Space(cutEnd / 1024.0, (0x3F60 - cutEnd) / 1024.0,
                                                std::min<int>(5, (0x3F60 - cutEnd) / cutEnd))));

        Outcome rerun = Start("-f -write '" + path + "'");
        EXPECT_EQ(rerun.code, 0);
        EXPECT_EQ(rerun.console, Write("pass"));
        otp = Memory("otp");
        EXPECT_EQ(otp.substr(kVdTable, 20),
                  Entry(0, codeEnd, 0x00) + Entry(cutEnd, codeEnd, 0x55) +
                      Entry(cutEnd + codeEnd, parts.config.size(), 0xAA) + std::string(5, '\0'));
        Outcome dump = Start("-f -dumpotp '" + folder_.Path() + "/otp.bin'");
        EXPECT_EQ(dump.code, 0);
        EXPECT_EQ(folder_.Read("otp.bin"), image.substr(0, BlockLength(image)));
        fs::remove_all(folder_.Path() + "/machine");
        fs::remove(folder_.Path() + "/unifold");
    }
}

// Download A passes; then one entry write of download B fails for good (its cells never set):
// B's code entry, the retirement of A's code or configuration entry, B's configuration entry, or
// every entry B's configuration part could take. No recorded block is ever taken for a cut-off
// stretch or written over: the OTP keeps live code and configuration of one download, A's when
// B failed, -detect reads its figures, -dumpotp gives that image whole, and a rerun of B passes
// wherever an entry is left.
TEST_F(CommandLineMemoriesTest, OtpEntryWritesThatFailInTheSecondDownload) {
    struct Case {
        const char* name;
        unsigned from, to, mask;  // the stuck cells and bits
        bool bPasses;             // B's download passes
        bool rerunPasses;
    };
    const Case cases[] = {
        {"b_code_entry", 0x3F7A, 0x3F7E, 0xFF, true, true},
        {"a_code_retirement", 0x3F74, 0x3F74, 0xAA, true, true},
        {"b_config_entry", 0x3F7F, 0x3F83, 0xFF, true, true},
        {"a_config_retirement", 0x3F79, 0x3F79, 0x55, true, true},
        {"every_entry_after_b_code", 0x3F7F, 0x3FBF, 0xFF, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpMachine(sim::MemoryKind::otp, kOtpSize);
        const std::string aPath = MakeImage(
            "a.kfw", "--memory otp --size 4096 --cache-size 1024 --manufacturer 'Kestrup Audio'");
        const std::string bPath = MakeImage(
            "b.kfw", "--memory otp --size 4096 --cache-size 600 --force-update 0x10 "
                     "--manufacturer Other");
        ASSERT_FALSE(aPath.empty());
        ASSERT_FALSE(bPath.empty());
        const std::string aImage = testutil::ReadBytes(aPath);
        const std::string bImage = testutil::ReadBytes(bPath);
        const Parts a = OtpParts(aImage, 15, 1024 + 8, 2);
        const Parts b = OtpParts(bImage, 18, 600 + 8, 3);
        ASSERT_EQ(Start("-f -write '" + aPath + "'").code, 0);
        Ctl("fault 0 '{\"kind\":\"stuck_bits\",\"memory\":\"otp\",\"from\":\"" +
            std::to_string(c.from) + "\",\"to\":\"" + std::to_string(c.to) +
            "\",\"mask\":" + std::to_string(c.mask) + "}'");

        Outcome second = Start("-f -write '" + bPath + "'");
        EXPECT_EQ(second.code, c.bPasses ? 0 : 1);
        const std::string otp = Memory("otp");
        // Both downloads' bytes stand where they were programmed, one after the other.
        const size_t aEnd = a.code.size() + a.config.size();
        EXPECT_EQ(otp.substr(0, aEnd), a.code + a.config);
        EXPECT_EQ(otp.substr(aEnd, b.code.size() + b.config.size()), b.code + b.config);
        // One live code and one live configuration entry, both B's or, when B failed, both A's.
        int liveCode = 0, liveConfig = 0;
        std::string liveCodeEntry, liveConfigEntry;
        for (size_t i = 0; i < 16; ++i) {
            const std::string e = otp.substr(kVdTable + 5 * i, 5);
            if (e[4] == '\x55') ++liveCode, liveCodeEntry = e;
            if (e[4] == '\xAA') ++liveConfig, liveConfigEntry = e;
        }
        if (c.from == 0x3F74) {
            EXPECT_EQ(liveCode, 2) << "A's code entry could not be retired; B's is above it";
        } else {
            EXPECT_EQ(liveCode, 1);
        }
        EXPECT_EQ(liveCodeEntry, c.bPasses ? Entry(aEnd, b.code.size(), 0x55)
                                           : Entry(0, a.code.size(), 0x55));
        EXPECT_EQ(liveConfig, c.from == 0x3F79 ? 2 : 1);
        EXPECT_EQ(liveConfigEntry, c.bPasses ? Entry(aEnd + b.code.size(), b.config.size(), 0xAA)
                                             : Entry(a.code.size(), a.config.size(), 0xAA));

        Ctl("clear-faults 0");
        Outcome detect = Start("-f -detect '" + bPath + "'");
        EXPECT_EQ(detect.code, 0);
        EXPECT_NE(detect.console.find("Remaining Programmable Times"), std::string::npos);

        // The dump gives one image whole: B, or A when B's configuration could not be recorded.
        Outcome dump = Start("-f -dumpotp '" + folder_.Path() + "/otp.bin'");
        EXPECT_EQ(dump.code, 0);
        const std::string aWhole = aImage.substr(0, BlockLength(aImage));
        const std::string bWhole = bImage.substr(0, BlockLength(bImage));
        EXPECT_EQ(folder_.Read("otp.bin"), c.bPasses ? bWhole : aWhole);

        Ctl("fault 0 '{\"kind\":\"stuck_bits\",\"memory\":\"otp\",\"from\":\"" +
            std::to_string(c.from) + "\",\"to\":\"" + std::to_string(c.to) +
            "\",\"mask\":" + std::to_string(c.mask) + "}'");
        const std::string before = Memory("otp");
        Outcome rerun = Start("-f -write '" + bPath + "'");
        EXPECT_EQ(rerun.code, c.rerunPasses ? 0 : 1);
        if (!c.rerunPasses) {
            // The stuck entries read blank, so the rerun programs B's code part after every
            // programmed cell before its entry write fails; no older cell nor entry changes.
            const std::string after = Memory("otp");
            const long changed = testutil::FirstDifference(after, before);
            EXPECT_TRUE(changed == -1 ||
                        changed >= static_cast<long>(aEnd + b.code.size() + b.config.size()))
                << changed;
            EXPECT_EQ(after.substr(kVdTable), before.substr(kVdTable));
        }
        Outcome again = Start("-f -dumpotp '" + folder_.Path() + "/again.bin'");
        EXPECT_EQ(again.code, 0);
        EXPECT_EQ(folder_.Read("again.bin"), c.rerunPasses ? bWhole : aWhole);
    }
}

// Download A passes; B's download then meets a fault at the one command that sets both its
// flags (the second OTP write that reaches B's code entry flag, after that entry's own write):
// the OTP holds A whole or B whole, never a mix, -detect reads its figures and a rerun of B
// passes.
TEST_F(CommandLineMemoriesTest, OtpFaultAtTheFlagCommandLeavesOneWholeImage) {
    for (const char* kind : {"stall", "disconnect"}) {
        SCOPED_TRACE(kind);
        SetUpMachine(sim::MemoryKind::otp, kOtpSize);
        const std::string aPath = MakeImage(
            "a.kfw", "--memory otp --size 4096 --cache-size 1024 --manufacturer 'Kestrup Audio'");
        const std::string bPath = MakeImage(
            "b.kfw", "--memory otp --size 4096 --cache-size 600 --manufacturer Other");
        ASSERT_FALSE(aPath.empty());
        ASSERT_FALSE(bPath.empty());
        const std::string aImage = testutil::ReadBytes(aPath);
        const std::string bImage = testutil::ReadBytes(bPath);
        const std::string aWhole = aImage.substr(0, BlockLength(aImage));
        const std::string bWhole = bImage.substr(0, BlockLength(bImage));
        ASSERT_EQ(Start("-f -write '" + aPath + "'").code, 0);
        const std::string flag = std::to_string(kVdTable + 5 * 2 + 4);
        Ctl(std::string("fault 0 '{\"kind\":\"") + kind + "\",\"op\":\"OTPWrite\",\"from\":\"" +
            flag + "\",\"nth\":2}'");

        // A stalled command reads as a flag that did not take: B may be recorded again and pass.
        Outcome second = Start("-f -write '" + bPath + "'");
        Ctl("clear-faults 0");
        Ctl("plug 0");
        const std::string otp = Memory("otp");
        int liveCode = 0, liveConfig = 0;
        for (size_t i = 0; i < 16; ++i) {
            const char f = otp[kVdTable + 5 * i + 4];
            liveCode += f == '\x55';
            liveConfig += f == '\xAA';
        }
        EXPECT_EQ(liveCode, 1);
        EXPECT_EQ(liveConfig, 1);
        Outcome dump = Start("-f -dumpotp '" + folder_.Path() + "/otp.bin'");
        EXPECT_EQ(dump.code, 0);
        const std::string dumped = folder_.Read("otp.bin");
        EXPECT_TRUE(dumped == aWhole || dumped == bWhole);
        if (second.code == 0) {
            EXPECT_EQ(dumped, bWhole);
        }
        EXPECT_EQ(Start("-f -detect '" + bPath + "'").code, 0);

        EXPECT_EQ(Start("-f -write '" + bPath + "'").code, 0);
        EXPECT_EQ(Start("-f -dumpotp '" + folder_.Path() + "/again.bin'").code, 0);
        EXPECT_EQ(folder_.Read("again.bin"), bWhole);
    }
}

// -detect passes only on figures it read: an OTP whose reads stall, from the first or a later
// read on, and a chip without OTP fail with "Read OTP Fail!" and exit code 1.
TEST_F(CommandLineMemoriesTest, OtpDetectFailsWhenItCannotRead) {
    struct Case {
        const char* name;
        sim::MemoryKind memory;
        uint32_t size;
        const char* fault;
    };
    const Case cases[] = {
        {"every_read_stalls", sim::MemoryKind::otp, kOtpSize,
         R"({"kind":"stall","op":"OTPRead"})"},
        {"reads_stall_from_the_fourth", sim::MemoryKind::otp, kOtpSize,
         R"({"kind":"stall","op":"OTPRead","nth":4,"count":0})"},
        {"no_otp", sim::MemoryKind::spi, 0x100000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpMachine(c.memory, c.size);
        const std::string path = MakeImage("fw.kfw", "--memory otp --cache-size 256");
        ASSERT_FALSE(path.empty());
        if (c.fault) Ctl(std::string("fault 0 '") + c.fault + "'");
        Outcome detect = Start("-f -detect '" + path + "'");
        EXPECT_EQ(detect.code, 1);
        EXPECT_EQ(detect.console,
                  Console("Begin to Check OTP Status!\r\nRead OTP Fail!\r\n"));
        const std::string result = folder_.Read("Result.txt");
        EXPECT_EQ(result.substr(result.size() - 5), ">fail");
    }
}

// -dumpotp fails when the OTP holds no complete image: nothing, or a configuration part whose
// code block is not there. A code part alone, or a configuration block written whole, is one.
TEST_F(CommandLineMemoriesTest, OtpDumpNeedsACompleteImage) {
    SetUpMachine(sim::MemoryKind::otp, kOtpSize);
    const std::string path = MakeImage("fw.kfw", "--memory otp --cache-size 256 --manufacturer K");
    ASSERT_FALSE(path.empty());
    const std::string image = testutil::ReadBytes(path);
    const Parts parts = OtpParts(image, 15, 256 + 8, 2);
    std::string whole = image.substr(0, BlockLength(image));
    struct Case {
        const char* name;
        std::string block;
        unsigned char flag;
        bool passes;
    };
    const Case cases[] = {
        {"blank", "", 0, false},
        {"configuration_part_alone", parts.config, 0xAA, false},
        {"code_part_alone", parts.code, 0x55, true},
        {"whole_block_as_configuration", whole, 0xAA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string otp(kOtpSize, '\0');
        otp.replace(0, c.block.size(), c.block);
        if (!c.block.empty()) otp.replace(kVdTable, 5, Entry(0, c.block.size(), c.flag));
        folder_.Write("otp-before.bin", otp);
        Ctl("write 0 otp 0 '" + folder_.Path() + "/otp-before.bin'");
        fs::remove(folder_.Path() + "/otp.bin");
        Outcome dump = Start("-f -dumpotp '" + folder_.Path() + "/otp.bin'");
        EXPECT_EQ(dump.code, c.passes ? 0 : 1);
        EXPECT_EQ(dump.console, Console(std::string("Begin to Dump OTP!\r\nDump OTP ") +
                                        (c.passes ? "pass" : "fail") + "!\r\n"));
        EXPECT_EQ(fs::exists(folder_.Path() + "/otp.bin"), c.passes);
        if (c.passes) {
            EXPECT_EQ(folder_.Read("otp.bin"), c.block);
        }
    }
}

// A 16 KiB image on a boot-mode chip is written laid out as simulated OTP; the verify right after
// compares that layout and passes, and still fails once a byte of the flash differs.
TEST_F(CommandLineMemoriesTest, SimulatedOtpImageIsWrittenThenVerified) {
    SetUpMachine(sim::MemoryKind::spi, 0x100000);
    const std::string path = MakeImage(
        "fw.kfw", "--size 16384 --config-address 0 --tag-address 0x3000 --cache-size 1024 "
                  "--code-size 0 --manufacturer Kestrup");
    ASSERT_FALSE(path.empty());
    Outcome write = Start("-f -write '" + path + "'");
    EXPECT_EQ(write.code, 0);
    EXPECT_EQ(write.console, Write("pass"));
    const std::string flash = Memory("spi");
    EXPECT_EQ(flash.substr(0x3F60, 0x50), std::string(0x50, '\0')) << "the laid-out tables";

    Outcome verify = Start("-f -verify '" + path + "'");
    EXPECT_EQ(verify.code, 0);
    EXPECT_EQ(verify.console, Console("Begin to Verify fw!\r\nVerify fw pass!\r\n"));

    folder_.Write("byte.bin", std::string(1, '\x00'));
    Ctl("write 0 spi 0x20 '" + folder_.Path() + "/byte.bin'");
    Outcome changed = Start("-f -verify '" + path + "'");
    EXPECT_EQ(changed.code, 1);
    EXPECT_EQ(changed.console, Console("Begin to Verify fw!\r\nVerify fw fail!\r\n"));
}

// An image whose item count runs above its items (the walk steps over the erased bytes after the
// block, or a length 0 right after it ends the walk) is as sound as the image made: the OTP takes
// the same two parts, each counting the items it holds, the dump passes, and a boot-mode chip
// takes the 16 KiB form laid out as simulated OTP and verifies it. A block whose last item runs past the block's length is refused
// with nothing programmed.
TEST_F(CommandLineMemoriesTest, ImagesWhoseCountRunsAboveTheItemsAreWrittenAsOtp) {
    const std::string otpPath =
        MakeImage("made.kfw", "--memory otp --size 4096 --cache-size 1024 --manufacturer Kestrup");
    const std::string flashPath =
        MakeImage("flash.kfw", "--size 16384 --config-address 0 --tag-address 0x3000 "
                               "--cache-size 1024 --code-size 0 --manufacturer Kestrup");
    ASSERT_FALSE(otpPath.empty() || flashPath.empty());
    struct Case {
        const char* name;
        int raise;       // added to the item count
        bool zeroAfter;  // a length 0 right after the block
    } cases[] = {
        {"as made", 0, false},
        {"count one above the items", 1, false},
        {"count five above, a length 0 after the block", 5, true},
    };
    auto change = [](std::string image, const Case& c) {
        const size_t block = BlockLength(image);
        EXPECT_EQ(image[block], '\xFF') << "erased bytes follow the block";
        image[5] = static_cast<char>(image[5] + c.raise);
        if (c.zeroAfter) image[block] = '\0';
        return image;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = change(testutil::ReadBytes(otpPath), c);
        folder_.Write("fw.kfw", image);
        const std::string path = folder_.Path() + "/fw.kfw";
        SetUpMachine(sim::MemoryKind::otp, kOtpSize);
        // Six: a seventh download's configuration part would find three free entries.
        EXPECT_EQ(Start("-f -detect '" + path + "'").console,
                  Console(Space(0, 0x3F60 / 1024.0, 6)));
        Outcome write = Start("-f -write '" + path + "'");
        EXPECT_EQ(write.code, 0);
        EXPECT_EQ(write.console, Write("pass"));
        // The parts count the items the block holds, as those of the image made.
        const Parts parts = OtpParts(testutil::ReadBytes(otpPath), 15, 1024 + 8, 2);
        std::string otp(kOtpSize, '\0');
        otp.replace(0, parts.code.size(), parts.code);
        otp.replace(parts.code.size(), parts.config.size(), parts.config);
        otp.replace(kVdTable, 10, Entry(0, parts.code.size(), 0x55) +
                                      Entry(parts.code.size(), parts.config.size(), 0xAA));
        EXPECT_EQ(testutil::FirstDifference(Memory("otp"), otp), -1);
        EXPECT_EQ(Start("-f -dumpotp '" + folder_.Path() + "/otp.bin'").code, 0);

        folder_.Write("sim.kfw", change(testutil::ReadBytes(flashPath), c));
        SetUpMachine(sim::MemoryKind::spi, 0x100000);
        EXPECT_EQ(Start("-f -write '" + folder_.Path() + "/sim.kfw'").console, Write("pass"));
        EXPECT_EQ(Start("-f -verify '" + folder_.Path() + "/sim.kfw'").code, 0);
    }

    std::string cut = testutil::ReadBytes(otpPath);
    cut[3] = static_cast<char>(cut[3] - 1);  // the last item ends one byte past the block
    folder_.Write("cut.kfw", cut);
    SetUpMachine(sim::MemoryKind::otp, kOtpSize);
    Outcome refused = Start("-f -write '" + folder_.Path() + "/cut.kfw'");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(Memory("otp"), std::string(kOtpSize, '\0'));
}

// The EEPROMs with 8- and 16-bit addresses: the write leaves the image in the memory byte for
// byte, the verify passes, and fails once a byte of the memory differs.
TEST_F(CommandLineMemoriesTest, EepromWritesAndVerifiesByteForByte) {
    struct Case {
        const char* kind;
        sim::MemoryKind memory;
        uint32_t size;
    };
    for (const Case& c : {Case{"eeprom8", sim::MemoryKind::eeprom8, 256},
                          Case{"eeprom16", sim::MemoryKind::eeprom16, 2048}}) {
        SCOPED_TRACE(c.kind);
        SetUpMachine(c.memory, c.size);
        const std::string path = MakeImage(
            std::string(c.kind) + ".kfw",
            std::string("--memory ") + c.kind + " --manufacturer 'Kestrup Audio' --serial KA01");
        ASSERT_FALSE(path.empty());
        const std::string image = testutil::ReadBytes(path);
        ASSERT_EQ(image.size(), c.size);

        Outcome write = Start("-f -write '" + path + "'");
        EXPECT_EQ(write.code, 0);
        EXPECT_EQ(write.console, Write("pass"));
        EXPECT_EQ(testutil::FirstDifference(Memory(c.kind), image), -1);

        Outcome verify = Start("-f -verify '" + path + "'");
        EXPECT_EQ(verify.code, 0);
        EXPECT_EQ(verify.console, Console("Begin to Verify fw!\r\nVerify fw pass!\r\n"));

        folder_.Write("byte.bin", std::string(1, static_cast<char>(image[10] ^ 0x01)));
        Ctl(std::string("write 0 ") + c.kind + " 10 '" + folder_.Path() + "/byte.bin'");
        Outcome differs = Start("-f -verify '" + path + "'");
        EXPECT_EQ(differs.code, 1);
        EXPECT_EQ(differs.console, Console("Begin to Verify fw!\r\nVerify fw fail!\r\n"));
        fs::remove_all(folder_.Path() + "/machine");
        fs::remove(folder_.Path() + "/unifold");
    }
}

}  // namespace
