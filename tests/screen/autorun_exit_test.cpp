// The whole program in dialog mode, its real FLTK window on a virtual display, with "AutoRun" 2
// built into its settings: the automatic Start updates the chip, and the program's exit code
// tells the result. After a pass the program ends by itself with 0; after a fail the window
// stays with FAIL, and closing it gives 1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppGlobals.h"
#include "app/MainDlg.h"
#include "app/TarnwellApp.h"
#include "common/temp_folder.h"
#include "device/devlib_fixture.h"
#include "platform/kernel/locale.h"
#include "platform/kernel/module.h"
#include "platform/kernel/resource.h"
#include "screen/virtual_display.h"
#include "sim/machine.h"
#include "sim/machine_folder.h"
#include "worker/StatusReport.h"

namespace {

const char kSettings[] =
    "[Tarnwell Config]\r\nCheckVIDPID_INI=1\r\nAutoRun=2\r\nSaveResultToFile=1\r\n";

class AutoRunExitTest : public testing::Test {
protected:
    void SetUp() override {
        if (!screentest::SharedDisplay().Ready()) GTEST_SKIP() << screentest::SharedDisplay().Why();
        savedProgram_ = sim::ProgramPath();
        sim::SetProgramPath(folder_.Path() + "/unifold");
        Module_SetFileName(folder_.WinPath(L"unifold"));
        const std::string text = kSettings;
        Resource_Override(L"ICINI", 3032, std::vector<unsigned char>(text.begin(), text.end()));
        g_LastStatus = 0;
    }
    void TearDown() override {
        if (!screentest::SharedDisplay().Ready()) return;
        Resource_ResetOverrides();
        sim::SetProgramPath(savedProgram_);
        g_LastStatus = 0;
        g_CustomizeUI = 0;
        g_CmdLineMode = FALSE;
        g_IniType = 0;
        SetThreadUILanguage(0);
    }

    // A VKM3140 chip that boots from its serial flash, with the given faults.
    void MakeMachine(const nlohmann::json& faults) {
        nlohmann::json chip = devlibtest::Chip(1, "KA3140000001", "10F0");
        chip["registers"] = {{"C2A8", 8}};
        chip["faults"] = faults;
        const nlohmann::json config = {
            {"windows", {{"version", "10.0.19045"}, {"processor", "x64"}}},
            {"time_scale", 0.01},
            {"devices", nlohmann::json::array({chip})}};
        sim::Machine::Create(machine_.Path(), sim::ParseMachineConfig(config));
    }

    // Runs the program without arguments. A watcher closes its window as a person would once
    // Result.txt holds closeOn ("" for never); should the program not end within two minutes
    // it closes the window too and the run counts as timed out. The exit code.
    int RunProgram(const std::string& closeOn) {
        std::mutex lock;
        std::condition_variable over;
        bool done = false;
        std::thread watcher([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            std::unique_lock<std::mutex> hold(lock);
            while (!over.wait_for(hold, std::chrono::milliseconds(50), [&] { return done; })) {
                const bool close = !closeOn.empty() && folder_.Read("Result.txt") == closeOn;
                if (std::chrono::steady_clock::now() > deadline) timedOut_ = true;
                if ((close || timedOut_) && g_MainDlg && g_MainDlg->m_hWnd) {
                    PostMessageW(g_MainDlg->m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                 0);
                    over.wait_for(hold, std::chrono::seconds(1), [&] { return done; });
                }
            }
        });
        std::wstring arguments;
        Module_SetCommandLine(L"\"" + folder_.WinPath(L"unifold") + L"\"");
        theApp.m_lpCmdLine = &arguments[0];
        const int code = AfxWinMain(Module_ProgramHandle(), nullptr, &arguments[0], 10);
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        over.notify_all();
        watcher.join();
        return code;
    }

    testutil::TempFolder folder_;
    testutil::ScopedMachine machine_;
    std::string savedProgram_;
    std::atomic<bool> timedOut_{false};
};

TEST_F(AutoRunExitTest, APassEndsTheProgramWithZero) {
    MakeMachine(nlohmann::json::array());
    const int code = RunProgram("");
    ASSERT_FALSE(timedOut_) << "the program did not end after the pass";
    EXPECT_EQ(folder_.Read("Result.txt"), "pass");
    EXPECT_EQ(code, 0);
}

TEST_F(AutoRunExitTest, AFailLeavesTheWindowAndClosingItGivesOne) {
    MakeMachine(nlohmann::json::array({{{"kind", "stall"}, {"op", "SPI_SF_Write"}}}));
    const int code = RunProgram("fail");
    ASSERT_FALSE(timedOut_) << "the run never failed";
    EXPECT_EQ(folder_.Read("Result.txt"), "fail");
    EXPECT_EQ(code, 1);
}

}  // namespace
