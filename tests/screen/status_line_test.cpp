// The main dialog in its real FLTK window on a virtual display, through a whole update of a
// simulated chip, as a person sees it: after each new status text the status line on the screen
// is the same as a clean drawing of the window with that text alone, and every step is kept as a
// picture in build/screenshots (status-NN-<text>.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/kernel/strconv.h"
#include "screen/watched_dialog.h"

namespace {

using screentest::Step;
using screentest::WatchedDialog;

class StatusLineTest : public screentest::WindowRunTest {
protected:
    void SetUp() override {
        if (!Display().Ready()) GTEST_SKIP() << Display().Why();
        SetUpDialog(L"CheckVIDPID_INI=1\r\n");
    }
};

TEST_F(StatusLineTest, EachStepTextStandsAloneOnTheScreen) {
    nlohmann::json chip = devlibtest::Chip(1);
    chip["registers"] = {{"C2A8", 8}};  // boots from its serial flash
    Start({chip});
    const std::string folder = UNIFOLD_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    WatchedDialog dialog(folder);
    Run(dialog);
    ASSERT_TRUE(dialog.started);
    EXPECT_TRUE(dialog.ended);
    EXPECT_EQ(dialog.m_strResult, L"PASS");

    std::vector<std::wstring> seen;
    for (const Step& step : dialog.steps) {
        seen.push_back(step.status);
        SCOPED_TRACE(WideToUtf8(step.status) + ": " + step.file);
        EXPECT_GT(step.inked, 0);  // the clean drawing shows the text
        EXPECT_TRUE(step.shown == step.clean) << "the status line differs from a clean drawing";
    }
    // The whole road: the press, each step of the update, and the list after it.
    for (const wchar_t* text : {L"Begin to Download", L"Erasing", L"Check empty", L"Download",
                                L"Verify", L"Reset to new code",
                                L"Download Succeed"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), text), seen.end()) << WideToUtf8(text);
    }
}

}  // namespace
