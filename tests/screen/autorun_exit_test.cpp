// The whole program in dialog mode, its real FLTK window on a virtual display, with "AutoRun" 2
// built into its settings: the automatic Start updates the chip, and the program's exit code
// tells whether the chip ends holding the image's firmware. After a pass the program ends by
// itself with 0; "Same FW version!" leaves the window, and closing it gives 0; an older image's
// warning ends the program with 1; a chip whose Start never runs, and a failed run, leave the
// window, and closing it gives 1. Nothing is written but by a run. xdotool answers the boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/AppGlobals.h"
#include "app/command_line_fixture.h"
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
#include "platform/user/window.h"
#include "worker/StatusReport.h"

namespace {

const char kSettings[] =
    "[Tarnwell Config]\r\nCheckVIDPID_INI=1\r\nAutoRun=2\r\nSaveResultToFile=1\r\n";

class AutoRunExitTest : public testing::Test {
protected:
    void SetUp() override {
        if (!screentest::SharedDisplay().Ready()) GTEST_SKIP() << screentest::SharedDisplay().Why();
        if (testutil::Shell("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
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

    // A VKM3140 chip that boots from its serial flash, with the given faults and PID.
    void MakeMachine(const nlohmann::json& faults, const char* pid = "0001") {
        nlohmann::json chip = devlibtest::Chip(1, "KA3140000001", "10F0");
        chip["registers"] = {{"C2A8", 8}};
        chip["faults"] = faults;
        chip["pid"] = pid;
        const nlohmann::json config = {
            {"windows", {{"version", "10.0.19045"}, {"processor", "x64"}}},
            {"time_scale", 0.01},
            {"devices", nlohmann::json::array({chip})}};
        sim::Machine::Create(machine_.Path(), sim::ParseMachineConfig(config));
    }

    // Runs the program without arguments, watched by a person: each "Warning!!" box is answered
    // with Enter (its OK), and the window is closed once close() holds for the status line
    // (1033), the result field (1016) and the count of boxes answered, as it is when the program
    // has not ended within two minutes (the run then counts as timed out). The exit code.
    int RunProgram(std::function<bool(const std::wstring& status, const std::wstring& result,
                                      int boxes)> close) {
        std::mutex lock;
        std::condition_variable over;
        bool done = false;
        std::thread watcher([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            std::unique_lock<std::mutex> hold(lock);
            while (!over.wait_for(hold, std::chrono::milliseconds(100), [&] { return done; })) {
                const std::string box = WarningBox();
                if (!box.empty()) {
                    testutil::Shell("timeout 10 xdotool key --window " + box +
                                    " Return >/dev/null 2>&1");
                    // The same box stays on the screen until the dialog's thread takes the key.
                    while (!done && WarningBox() == box &&
                           std::chrono::steady_clock::now() < deadline) {
                        over.wait_for(hold, std::chrono::milliseconds(50), [&] { return done; });
                    }
                    ++boxes_;
                    continue;
                }
                HWND window = g_MainDlg ? g_MainDlg->m_hWnd : nullptr;
                if (!window) continue;
                wchar_t status[256] = {}, result[64] = {};
                GetDlgItemTextW(window, 1033, status, 256);
                GetDlgItemTextW(window, 1016, result, 64);
                if (std::chrono::steady_clock::now() > deadline) timedOut_ = true;
                if (timedOut_ || close(status, result, boxes_)) {
                    closed_ = true;
                    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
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

    // The X window of a shown "Warning!!" box, "" when none shows.
    std::string WarningBox() {
        const std::string out = folder_.Path() + "/box.txt";
        testutil::Shell("timeout 10 xdotool search --name '^Warning!!$' 2>/dev/null | head -1 >'" +
                        out + "'");
        std::string id = folder_.Read("box.txt");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }

    // Runs the program until a pass ends it: the chip then holds the built-in image and runs it.
    void WriteTheImage() {
        ASSERT_EQ(RunProgram([](const std::wstring&, const std::wstring&, int) { return false; }),
                  0);
        ASSERT_FALSE(timedOut_) << "the first run did not pass";
        ASSERT_EQ(folder_.Read("Result.txt"), "pass");
        boxes_ = 0;
        closed_ = false;
    }

    std::vector<uint8_t> Flash() {
        std::ifstream in(sim::Machine::OpenExisting(machine_.Path())->MemoryFile(0, sim::MemoryKind::spi),
                         std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    testutil::TempFolder folder_;
    testutil::ScopedMachine machine_;
    std::string savedProgram_;
    std::atomic<bool> timedOut_{false};
    std::atomic<bool> closed_{false};  // the watcher closed the window
    int boxes_ = 0;                    // boxes answered
};

TEST_F(AutoRunExitTest, APassEndsTheProgramWithZero) {
    MakeMachine(nlohmann::json::array());
    const int code = RunProgram([](const std::wstring&, const std::wstring&, int) { return false; });
    ASSERT_FALSE(timedOut_) << "the program did not end after the pass";
    EXPECT_EQ(boxes_, 0);
    EXPECT_EQ(folder_.Read("Result.txt"), "pass");
    EXPECT_EQ(code, 0);
}

TEST_F(AutoRunExitTest, AFailLeavesTheWindowAndClosingItGivesOne) {
    MakeMachine(nlohmann::json::array({{{"kind", "stall"}, {"op", "SPI_SF_Write"}}}));
    const int code = RunProgram(
        [](const std::wstring&, const std::wstring& result, int) { return result == L"FAIL"; });
    ASSERT_FALSE(timedOut_) << "the run never failed";
    EXPECT_EQ(folder_.Read("Result.txt"), "fail");
    EXPECT_EQ(code, 1);
}

TEST_F(AutoRunExitTest, TheSameVersionWritesNothingAndClosingGivesZero) {
    MakeMachine(nlohmann::json::array());
    WriteTheImage();
    const std::vector<uint8_t> before = Flash();
    // The box is answered; the window stays until it is closed.
    const int code = RunProgram([](const std::wstring&, const std::wstring&, int boxes) {
        return boxes == 1;
    });
    ASSERT_FALSE(timedOut_) << "no \"Same FW version!\" box";
    EXPECT_EQ(boxes_, 1);
    EXPECT_EQ(folder_.Read("Result.txt"), "pass") << "a refused Start leaves the file as it was";
    EXPECT_TRUE(Flash() == before) << "the chip was written";
    EXPECT_EQ(code, 0);
}

TEST_F(AutoRunExitTest, AnOlderImageWritesNothingAndEndsTheProgramWithOne) {
    MakeMachine(nlohmann::json::array());
    WriteTheImage();
    // The chip's flash gets firmware one major version above the built-in image's (its first
    // version byte, at 4108 of a 64 KiB image), and a power cycle makes the chip run it. A
    // machine's fw_version would not do: it names the 8-byte record only, the version's last
    // four bytes after it then read 0, and one greater image word counts as newer.
    {
        const uint8_t major = Flash().at(4108);
        ASSERT_LT(major, 0xF0);
        std::fstream file(sim::Machine::OpenExisting(machine_.Path())->MemoryFile(0, sim::MemoryKind::spi),
                          std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4108);
        file.put(static_cast<char>(major + 0x10));
    }
    {
        auto machine = sim::Machine::OpenExisting(machine_.Path());
        machine->SetPlugged(0, false);
        machine->SetPlugged(0, true);
    }
    const std::vector<uint8_t> before = Flash();
    // OK on the warning ends the program by itself.
    const int code = RunProgram([](const std::wstring&, const std::wstring&, int) { return false; });
    ASSERT_FALSE(timedOut_) << "the program did not end after the warning";
    EXPECT_EQ(boxes_, 1);
    EXPECT_FALSE(closed_);
    EXPECT_EQ(folder_.Read("Result.txt"), "pass") << "a refused Start leaves the file as it was";
    EXPECT_TRUE(Flash() == before) << "the chip was written";
    EXPECT_EQ(code, 1);
}

TEST_F(AutoRunExitTest, AChipOffTheVidPidListIsNeverStartedAndClosingGivesOne) {
    MakeMachine(nlohmann::json::array(), "0F0F");
    const std::vector<uint8_t> before = Flash();
    const int code = RunProgram([](const std::wstring& status, const std::wstring&, int) {
        return status == L"No USB Audio";
    });
    ASSERT_FALSE(timedOut_);
    EXPECT_EQ(boxes_, 0);
    EXPECT_TRUE(Flash() == before) << "the chip was written";
    EXPECT_EQ(code, 1);
}

}  // namespace
