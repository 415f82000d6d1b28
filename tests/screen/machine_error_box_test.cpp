// The built program in dialog mode on a virtual display, its machine damaged on each road a run
// can meet it (at start-up, by Start's run, by the window's own device check): the machine-error box
// shows, and OK, Enter or Escape (the close box's answer) ends the program with exit code 1.
// xdotool plays the person at the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/command_line_fixture.h"
#include "common/temp_folder.h"
#include "screen/virtual_display.h"
#include "sim/machine.h"

namespace fs = std::filesystem;

namespace {

const char kDialogTitle[] = "USB Audio FW Update Tool";

enum class Road { startUp, start, deviceCheck };
enum class Answer { ok, enter, escape };

class MachineErrorBoxTest : public testing::TestWithParam<std::tuple<Road, Answer>> {
protected:
    void SetUp() override {
        if (!screentest::SharedDisplay().Ready()) GTEST_SKIP() << screentest::SharedDisplay().Why();
        if (testutil::Shell("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
        fs::copy_file(UNIFOLD_PATH, folder_.Path() + "/unifold");
        machine_ = folder_.Path() + "/machine";
        sim::MachineConfig config = testutil::FastMachineConfig();
        config.devices.at(0).registers = {{0xC2A8, 8}};
        sim::Machine::Create(machine_, config);
    }
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }

    void StartProgram() {
        child_ = fork();
        if (child_ == 0) {
            setenv("UNIFOLD_MACHINE", machine_.c_str(), 1);
            freopen((folder_.Path() + "/err.txt").c_str(), "w", stderr);
            execl((folder_.Path() + "/unifold").c_str(), "unifold", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    // The first window whose title matches the pattern, waited for up to a minute; "" when none
    // came.
    std::string Window(const std::string& title) {
        const std::string out = folder_.Path() + "/window.txt";
        testutil::Shell("timeout 60 xdotool search --sync --name '" + title + "' 2>/dev/null | "
                        "head -1 >'" + out + "'");
        std::string id = folder_.Read("window.txt");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }

    void Xdo(const std::string& arguments) {
        testutil::Shell("timeout 10 xdotool " + arguments + " >/dev/null 2>&1");
    }

    // The program's exit code once it has ended, -1 when it is still running after a minute.
    int Ended() {
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

    testutil::TempFolder folder_;
    std::string machine_;
    pid_t child_ = -1;
};

TEST_P(MachineErrorBoxTest, TheBoxShowsOnceAndItsAnswerEndsTheProgramWithOne) {
    const auto [road, answer] = GetParam();
    std::string damaged;
    if (road == Road::startUp) {
        damaged = machine_ + "/machine.json";
        std::ofstream(damaged, std::ios::trunc) << "{\"devices\": [";
    }
    StartProgram();
    if (road != Road::startUp) {
        const std::string dialog = Window(kDialogTitle);
        ASSERT_FALSE(dialog.empty()) << "the dialog never showed";
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the device list is filled
        if (road == Road::start) {
            // A state file damaged with nothing else changed: the device check keeps the tree it
            // has, the run reads the chip's state.
            damaged = machine_ + "/devices/0/state.json";
            std::ofstream(damaged, std::ios::trunc) << "{\"mode\": 7";
            Xdo("mousemove --window " + dialog + " 517 37 click 1");
        } else {
            // A state file damaged, then a hand edit of machine.json that the device check sees.
            damaged = machine_ + "/devices/0/state.json";
            std::ofstream(damaged, std::ios::trunc) << "{\"mode\": 7";
            std::ofstream(machine_ + "/machine.json", std::ios::app) << " ";
        }
    }
    const std::string box = Window("^Unifold$");
    ASSERT_FALSE(box.empty()) << "no machine-error box";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    switch (answer) {
        case Answer::ok: {
            // The OK button sits at the box's lower right.
            testutil::Shell("eval $(timeout 10 xdotool getwindowgeometry --shell " + box +
                            ") && timeout 10 xdotool mousemove --window " + box +
                            " $((WIDTH - 60)) $((HEIGHT - 26)) click 1 >/dev/null 2>&1");
            break;
        }
        case Answer::enter: Xdo("key --window " + box + " Return"); break;
        case Answer::escape: Xdo("key --window " + box + " Escape"); break;
    }
    EXPECT_EQ(Ended(), 1) << "the program did not end after the answer";
    const std::string errors = folder_.Read("err.txt");
    const std::string line = "Machine error: " + damaged;
    const size_t first = errors.find(line);
    EXPECT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find("Machine error", first + 1), std::string::npos) << "said once: " << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, MachineErrorBoxTest,
    testing::Values(std::make_tuple(Road::startUp, Answer::enter),
                    std::make_tuple(Road::startUp, Answer::ok),
                    std::make_tuple(Road::start, Answer::escape),
                    std::make_tuple(Road::start, Answer::enter),
                    std::make_tuple(Road::deviceCheck, Answer::enter),
                    std::make_tuple(Road::deviceCheck, Answer::ok),
                    std::make_tuple(Road::deviceCheck, Answer::escape)));

}  // namespace
