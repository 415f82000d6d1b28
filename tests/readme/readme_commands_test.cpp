// The command lines of README.md and sim/README.md, run as written, in order, in a folder laid out
// like a fresh clone after its build (build/ with the programs and the sample image, sim/machines/,
// resources/settings_3032.ini): each one's exit code, what it prints and what it leaves in the
// files. Every command line of the two READMEs must stand in the table, so a README line that is
// added or changed without running here fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "support/FileUtil.h"
#include "support/IniFile.h"

namespace fs = std::filesystem;

namespace {

constexpr int kNotRun = -1;
constexpr size_t kSampleSize = 0x10000;

// The clone a row runs in; its checks read files below it.
class Clone {
public:
    explicit Clone(const testutil::TempFolder& folder) : root_(folder.Path()) {}
    const std::string& Root() const { return root_; }
    std::string Bytes(const std::string& name) const { return testutil::ReadBytes(root_ + "/" + name); }
    bool Exists(const std::string& name) const { return fs::exists(root_ + "/" + name); }

private:
    std::string root_;
};

// A check of a row's file effect: empty when it holds, else what is wrong.
using Effect = std::function<std::string(const Clone&)>;

struct Row {
    const char* command;  // as the README writes it
    int exitCode;         // kNotRun: not run here, `output` says why
    const char* output;   // text standard output or error holds
    Effect effect;        // null: none to check
    bool background = false;  // ends in "&": it must still run a while after the shell returns
};

std::string Expect(bool holds, const std::string& what) { return holds ? std::string() : what; }

std::string AllBytes(const std::string& bytes, char value) {
    return std::all_of(bytes.begin(), bytes.end(), [&](char b) { return b == value; })
               ? std::string()
               : "not every byte is the same";
}

// The first 64 KiB of the default chip's flash.
std::string Flash64K(const Clone& clone) {
    return clone.Bytes("build/machine/devices/0/spi.bin").substr(0, kSampleSize);
}

// The sample image as the default chip's flash holds it after a write: a chip that reports its
// boot mode gets the two tag bytes (0xEFFE) blank, it starts its code by the code header.
Effect FlashHoldsSample() {
    return [](const Clone& c) {
        std::string image = c.Bytes("build/sample/fw_3130.kfw");
        if (image.size() != kSampleSize) return std::string("no sample image");
        image[0xEFFE] = image[0xEFFF] = '\xFF';
        return Expect(Flash64K(c) == image, "the flash does not hold the sample image");
    };
}

Effect FileIsFlash64K(const std::string& name) {
    return [name](const Clone& c) {
        return Expect(c.Bytes(name) == Flash64K(c), name + " is not the flash's first 64 KiB");
    };
}

// The flash as the row before left it: a refused image erased nothing.
Effect FlashUnchanged(std::string* before) {
    return [before](const Clone& c) {
        return Expect(c.Bytes("build/machine/devices/0/spi.bin") == *before,
                      "the flash changed");
    };
}

Effect MachineMade(const std::string& folder) {
    return [folder](const Clone& c) {
        return Expect(c.Exists(folder + "/machine.json"), folder + " was not made");
    };
}

Effect ImageOfSize(const std::string& name, size_t size) {
    return [name, size](const Clone& c) {
        return Expect(c.Bytes(name).size() == size, name + " has the wrong size");
    };
}

Effect MemoryStartsWith(const std::string& memory, const std::string& image) {
    return [memory, image](const Clone& c) {
        const std::string bytes = c.Bytes(image);
        return Expect(!bytes.empty() && c.Bytes(memory).compare(0, bytes.size(), bytes) == 0,
                      memory + " does not start with " + image);
    };
}

Effect NotBlank(const std::string& name, char blank) {
    return [name, blank](const Clone& c) {
        const std::string bytes = c.Bytes(name);
        return Expect(!bytes.empty() && AllBytes(bytes, blank) != "",
                      name + " is missing or blank");
    };
}

Effect IsPng(const std::string& name) {
    return [name](const Clone& c) {
        return Expect(c.Bytes(name).compare(0, 4, "\x89PNG") == 0, name + " is not a PNG");
    };
}

Effect HasFault(const std::string& machine, const std::string& kind) {
    return [machine, kind](const Clone& c) {
        return Expect(c.Bytes(machine + "/machine.json").find("\"" + kind + "\"") !=
                          std::string::npos,
                      machine + " holds no " + kind + " fault");
    };
}

// The settings file as the program reads its built-in copy: every key of the line appended
// counts, and the lines before it keep their values.
Effect SettingsTakeAppendedKey() {
    return [](const Clone& c) {
        CIniFile ini{CString()};
        if (!ini.ParseText(AnsiToCString(c.Bytes("resources/settings_3032.ini")))) {
            return std::string("the settings do not parse");
        }
        const char* section = "Tarnwell Config";
        return Expect(ini.GetValueInt(0, section, "LogType") == 1 &&
                          ini.GetValueInt(0, section, "CheckVIDPID_INI") == 1 &&
                          ini.GetValue(section, "CompanyName", "") == "\"Veth\"",
                      "LogType=1 was not read as its own line");
    };
}

// The command lines in the code blocks of a README: indented blocks and fenced ones. A line is a
// command when it starts with a program of the clone or a shell word a reader types.
std::vector<std::string> ReadmeCommands(const std::string& path) {
    static const char* const kStarts[] = {"build/", "scripts/", "UNIFOLD_MACHINE=", "xvfb-run ",
                                          "echo "};
    std::vector<std::string> commands;
    std::ifstream in(path);
    std::string line;
    bool fenced = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        std::string text;
        if (fenced) {
            text = line;
        } else if (line.rfind("    ", 0) == 0) {
            text = line.substr(4);
        } else {
            continue;
        }
        const size_t comment = text.find("  #");
        if (comment != std::string::npos) text.erase(comment);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        for (const char* start : kStarts) {
            if (text.rfind(start, 0) == 0) {
                commands.push_back(text);
                break;
            }
        }
    }
    return commands;
}

class ReadmeCommandsTest : public testing::Test {
protected:
    // build/ with copies of the programs (a machine beside them is theirs) and the sample image,
    // and the files of the source tree the commands name. build/machine is made beforehand on a
    // clock a hundred times faster, so the rows on the default chip take seconds.
    void SetUp() override {
        const fs::path built = fs::path(UNIFOLD_PATH).parent_path();
        const fs::path source = UNIFOLD_SOURCE_DIR;
        const fs::path root = folder_.Path();
        fs::create_directories(root / "build/sample");
        for (const char* program : {"unifold", "unifoldctl", "unifold-mkimage"}) {
            fs::copy_file(built / program, root / "build" / program);
        }
        fs::copy_file(UNIFOLD_SAMPLE_IMAGE, root / "build/sample/fw_3130.kfw");
        fs::create_directories(root / "sim");
        fs::copy(source / "sim/machines", root / "sim/machines");
        fs::create_directories(root / "resources");
        fs::copy_file(source / "resources/settings_3032.ini", root / "resources/settings_3032.ini");
        sim::Machine::Create((root / "build/machine").string(), testutil::FastMachineConfig());
    }

    // Runs one row's command in the clone, without a display; its exit code and what it printed.
    int Run(const Row& row, std::string& printed) {
        std::string script = "cd '" + folder_.Path() + "' || exit 99\nunset DISPLAY\n";
        if (row.background) {
            // The job gets its own process group; it must still run a few seconds after the
            // line returned (the dialog stays open), then the whole group is ended.
            script += std::string("set -m\n") + row.command +
                      "\npid=$!\nsleep 5\nkill -0 $pid || exit 9\nkill -- -$pid\nwait $pid\nexit 0";
        } else {
            script += row.command;
        }
        const std::string file = folder_.Path() + "/script.sh";
        std::ofstream(file) << script << "\n";
        const int code = testutil::Shell("timeout 300 bash '" + file + "' >'" + folder_.Path() +
                                         "/printed.txt' 2>&1 </dev/null");
        printed = folder_.Read("printed.txt");
        return code;
    }

    testutil::TempFolder folder_;
};

TEST_F(ReadmeCommandsTest, EveryCommandRunsAsTheTextSays) {
    Clone clone(folder_);
    std::string flashBefore;
    const Effect keepFlash = [&](const Clone& c) {
        flashBefore = c.Bytes("build/machine/devices/0/spi.bin");
        return std::string();
    };
    const std::vector<Row> rows = {
        // README.md, in its order.
        {"scripts/run.sh", kNotRun, "builds the source tree's own build/; run by hand", nullptr},
        {"scripts/test.sh", kNotRun, "runs this test among all others; run by hand", nullptr},
        {"build/unifoldctl --machine \"$PWD/build/otp\" create sim/machines/otp-chip.json", 0,
         "created machine", MachineMade("build/otp")},
        {"build/unifoldctl --machine \"$PWD/build/eeprom\" create sim/machines/eeprom-chip.json", 0,
         "created machine", MachineMade("build/eeprom")},
        {"build/unifold-mkimage --chip-code 21 --vid 7A4C --pid 0001 --memory otp --size 4096 -o "
         "\"$PWD/otp.kfw\"",
         0, "otp image of 4096 bytes", ImageOfSize("otp.kfw", 4096)},
        {"build/unifold-mkimage --chip-code 21 --vid 7A4C --pid 0001 --memory eeprom16 -o "
         "\"$PWD/eeprom.kfw\"",
         0, "eeprom16 image", ImageOfSize("eeprom.kfw", 2048)},
        {"build/unifold -f -write \"$PWD/build/sample/fw_3130.kfw\"", 0, "Write fw pass!",
         FlashHoldsSample()},
        {"build/unifold -f -verify \"$PWD/build/sample/fw_3130.kfw\"", 0, "Verify fw pass!",
         nullptr},
        {"build/unifold -f -verify sample/fw_3130.kfw", 0, "Verify fw pass!", nullptr},
        {"build/unifold -f -dumpspi \"$PWD/dump.bin\"", 0, "Dump SPI pass!",
         FileIsFlash64K("dump.bin")},
        {"build/unifold -f -dumpspi out/dump.bin", 0, "Dump SPI pass!",
         FileIsFlash64K("out/dump.bin")},
        {"build/unifold -f -version", 0, "Current FW Version: 1.001.3130-0002.0000!", nullptr},
        {"build/unifold -f -erase", 0, "Erase pass!",
         [](const Clone& c) { return AllBytes(c.Bytes("build/machine/devices/0/spi.bin"), '\xFF'); }},
        {"build/unifold -f -write", 0, "Write fw pass!",
         NotBlank("build/machine/devices/0/spi.bin", '\xFF')},
        {"build/unifold -f -verify", 1, "Verify fw fail!", nullptr},
        {"UNIFOLD_MACHINE=\"$PWD/build/otp\" build/unifold -f -detect \"$PWD/otp.kfw\"", 0,
         "Used OTP Space: 0.00 KB", nullptr},
        {"UNIFOLD_MACHINE=\"$PWD/build/otp\" build/unifold -f -write \"$PWD/otp.kfw\"", 0,
         "Write fw pass!", NotBlank("build/otp/devices/0/otp.bin", '\0')},
        {"UNIFOLD_MACHINE=\"$PWD/build/otp\" build/unifold -f -dumpotp \"$PWD/otp.bin\"", 0,
         "Dump OTP pass!", NotBlank("otp.bin", '\0')},
        {"UNIFOLD_MACHINE=\"$PWD/build/eeprom\" build/unifold -f -write \"$PWD/eeprom.kfw\"", 0,
         "Write fw pass!", MemoryStartsWith("build/eeprom/devices/0/eeprom16.bin", "eeprom.kfw")},
        {"UNIFOLD_MACHINE=\"$PWD/build/eeprom\" build/unifold -f -verify \"$PWD/eeprom.kfw\"", 0,
         "Verify fw pass!", nullptr},
        {"UNIFOLD_MACHINE=\"$PWD/build/eeprom\" build/unifold -f -erase", 1, "Erase fail!",
         MemoryStartsWith("build/eeprom/devices/0/eeprom16.bin", "eeprom.kfw")},
        {"build/unifold -f -erase -d 1", 1, "Cannot find", keepFlash},
        {"build/unifold -f -write fw.kfw -d 1", 1, "Cannot find", FlashUnchanged(&flashBefore)},
        {"build/unifold -f -write \"\"", 1, "Load File Data Fail!", FlashUnchanged(&flashBefore)},
        {"build/unifold -f -write \"$PWD/build\"", 1, "Load File Data Fail!",
         FlashUnchanged(&flashBefore)},
        {"UNIFOLD_MACHINE=\"$PWD/build/bench\" build/unifold -f -write "
         "\"$PWD/build/sample/fw_3130.kfw\"",
         0, "Write fw pass!", MachineMade("build/bench")},
        {"build/unifoldctl --machine \"$PWD/build/bench\" read 0 spi 0xF000 16", 0,
         "0000F000  55 A5", nullptr},
        {"build/unifold", 1, "no display", nullptr},
        {"xvfb-run -a build/unifold &", 0, "", nullptr, true},
        {"xvfb-run -a sh -c 'build/unifold & sleep 5; import -window root shot.png; kill $!'", 0,
         "", IsPng("shot.png")},
        {"echo LogType=1 >> resources/settings_3032.ini", 0, "", SettingsTakeAppendedKey()},
        // sim/README.md.
        {"build/unifoldctl --machine \"$PWD/build/m\" create", 0, "created machine",
         MachineMade("build/m")},
        {"build/unifoldctl --machine \"$PWD/build/m\" read 0 spi 0xF000 64", 0,
         "0000F030  FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF", nullptr},
        {"build/unifoldctl --machine \"$PWD/build/m\" fault 0 '{\"kind\": \"stall\", \"op\": "
         "\"SPI_SF_Write\", \"nth\": 3}'",
         0, "", HasFault("build/m", "stall")},
        {"build/unifoldctl --machine \"$PWD/build/m-otp\" create sim/machines/otp-chip.json", 0,
         "created machine", MachineMade("build/m-otp")},
        {"build/unifoldctl --machine \"$PWD/build/m-otp\" fault 0 '{\"kind\": \"stuck_bits\", "
         "\"memory\": \"otp\", \"from\": \"0x100\", \"mask\": 1}'",
         0, "", HasFault("build/m-otp", "stuck_bits")},
    };

    // The table and the READMEs name the same command lines.
    std::set<std::string> inTable;
    for (const Row& row : rows) inTable.insert(row.command);
    std::set<std::string> inReadmes;
    for (const char* readme : {"README.md", "sim/README.md"}) {
        for (const std::string& command :
             ReadmeCommands(std::string(UNIFOLD_SOURCE_DIR) + "/" + readme)) {
            EXPECT_EQ(inTable.count(command), 1u) << readme << " runs a line not tested: " << command;
            inReadmes.insert(command);
        }
    }
    for (const std::string& command : inTable) {
        EXPECT_EQ(inReadmes.count(command), 1u) << "no README holds: " << command;
    }

    for (const Row& row : rows) {
        if (row.exitCode == kNotRun) continue;
        std::string printed;
        EXPECT_EQ(Run(row, printed), row.exitCode) << row.command << "\n" << printed;
        EXPECT_NE(printed.find(row.output), std::string::npos)
            << row.command << " printed:\n" << printed;
        if (row.effect) {
            EXPECT_EQ(row.effect(clone), "") << row.command;
        }
    }
}

}  // namespace
