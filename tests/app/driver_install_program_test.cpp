// Runs of the built program started at the same moment on one machine, as stations driven by
// scripts start them: each run has its own program folder and its own chip, and all of them find
// a fresh C: drive, so that they install the proxy driver together. Every run must have the
// driver and end with its verdict, and the driver left installed must be the whole built-in image.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "device/DrvInst.h"
#include "device/devlib_fixture.h"
#include "sim/machine.h"
#include "sim/machine_config.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMostRuns = 8;
const char kServiceKey[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\ZyvUapx";

class DriverInstallProgramTest : public testing::Test {
protected:
    void SetUp() override {
        image_ = testutil::MakeImage(folder_, "fw_3130.kfw");
        ASSERT_FALSE(image_.empty()) << "the image builder did not run";
        for (int run = 0; run < kMostRuns; ++run) {
            const std::string program = RunFolder(run);
            fs::create_directories(program);
            fs::copy_file(UNIFOLD_PATH, program + "/unifold");
            fs::copy_file(image_, program + "/fw_3130.kfw");
        }
        std::vector<nlohmann::json> chips;
        for (int run = 0; run < kMostRuns; ++run) {
            nlohmann::json chip = devlibtest::Chip(run + 1, "KA31300" + std::to_string(10000 + run));
            chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 0x100000}}});
            chip["registers"] = {{"C2A8", 8}};
            chips.push_back(chip);
        }
        machinePath_ = folder_.Path() + "/machine";
        machine_ = sim::Machine::Create(
            machinePath_, sim::ParseMachineConfig({{"windows", {{"version", "10.0.19045"}, {"processor", "x64"}}},
                                                   {"time_scale", 0},
                                                   {"log_transfers", false},
                                                   {"local_time", testutil::kFixedLocalTime},
                                                   {"devices", chips}}));
        ProxyDriverInstallContext context;
        DrvInst_LoadBuiltInImages(&context);
        builtIn_.assign(reinterpret_cast<const char*>(context.images[DRVINST_IMAGE_X64]),
                        context.imageSizes[DRVINST_IMAGE_X64]);
    }

    std::string RunFolder(int run) const { return folder_.Path() + "/run" + std::to_string(run); }
    std::string DriveC(const std::string& belowC) const {
        return machinePath_ + "/drive_c/" + belowC;
    }

    // Starts the runs together and waits for all of them; run i writes or reads chip i.
    void RunTogether(int runs, const std::string& operation) {
        std::string script;
        for (int run = 0; run < runs; ++run) {
            script += "(cd '" + RunFolder(run) + "' && rm -f Result.txt && timeout 120 ./unifold " +
                      operation + " -d " + std::to_string(run) +
                      " >out.txt 2>err.txt; echo $? >code.txt) & ";
        }
        ASSERT_EQ(testutil::Shell("export UNIFOLD_MACHINE='" + machinePath_ + "'; " + script +
                                  "wait"),
                  0);
    }

    // The machine as before the driver was ever installed: no service, nothing staged.
    void FreshDriveC() {
        machine_->ServiceStore().Remove("ZyvUapx");
        machine_->RegistryStore().DeleteKey(kServiceKey);
        fs::remove(DriveC("Windows/System32/drivers/ZyvUapx.sys"));
        for (const auto& entry : fs::directory_iterator(DriveC("Windows/Temp"))) {
            fs::remove_all(entry.path());
        }
    }

    testutil::TempFolder folder_;
    std::string image_;
    std::string machinePath_;
    std::unique_ptr<sim::Machine> machine_;
    std::string builtIn_;
};

TEST_F(DriverInstallProgramTest, RunsStartedTogetherEndWithTheirVerdictAndAWholeDriver) {
    const std::string sys = DriveC("Windows/System32/drivers/ZyvUapx.sys");
    for (int round = 0; round < 21; ++round) {
        const int runs = 2 + round % 7;
        // Half the rounds another tool of the maker holds the driver, so it stays installed.
        const bool held = round % 2 == 1;
        const bool reads = round % 4 >= 2;
        const std::string operation = reads ? "-f -version" : "-f -write fw_3130.kfw";
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << runs << " runs of "
                                        << operation << (held ? ", the driver held" : ""));
        FreshDriveC();
        if (held) machine_->RegistryStore().SetDword(kServiceKey, "RefCount", 1);
        RunTogether(runs, operation);

        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(testing::Message() << "run " << run);
            const std::string folder = RunFolder(run);
            const std::string code = testutil::ReadBytes(folder + "/code.txt");
            const std::string result = testutil::ReadBytes(folder + "/Result.txt");
            const std::string verdict = result.size() >= 4 ? result.substr(result.size() - 4) : "";
            EXPECT_EQ(result.find("Cannot find"), std::string::npos) << "every run had the driver";
            if (reads) {
                EXPECT_EQ(code, "0\n") << result;
                EXPECT_EQ(verdict, "pass");
            } else {
                // Writes to neighbouring chips may fail on their own; then they say so.
                EXPECT_TRUE((code == "0\n" && verdict == "pass") ||
                            (code == "1\n" && verdict == "fail" &&
                             result.find("Write fw fail!") != std::string::npos))
                    << code << result;
            }
        }
        const auto service = machine_->ServiceStore().Find("ZyvUapx");
        if (held) {
            EXPECT_EQ(testutil::FirstDifference(testutil::ReadBytes(sys), builtIn_), -1);
            ASSERT_TRUE(service);
            EXPECT_EQ(service->state, sim::ServiceState::running);
            EXPECT_EQ(service->loadedVersion, "2.1.0.5");
            EXPECT_EQ(machine_->RegistryStore().Dword(kServiceKey, "RefCount"), 1u)
                << "every run gave its open back";
        } else {
            EXPECT_FALSE(service) << "the last run out removed the driver";
            EXPECT_FALSE(fs::exists(sys));
        }
        EXPECT_EQ(testutil::ReadBytes(DriveC("Windows/Temp/ZyvUapx_n.sys")), builtIn_)
            << "the staged copy is whole";
    }
}

}  // namespace
