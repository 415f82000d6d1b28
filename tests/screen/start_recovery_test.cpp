// Start in the real window on a chip whose flash a run leaves busy: the run fails at the erase
// with its own text, and once the fault is gone the next Start in the same window updates the
// chip; the window's steps are kept in build/screenshots/recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/kernel/strconv.h"
#include "screen/watched_dialog.h"

namespace {

using screentest::Step;
using screentest::WatchedDialog;

class StartRecoveryTest : public screentest::WindowRunTest {
protected:
    void SetUp() override {
        if (!Display().Ready()) GTEST_SKIP() << Display().Why();
        // The chip restarts into its new code without a question.
        SetUpDialog(L"CheckVIDPID_INI=1\r\nDisable Reboot Check=1\r\n");
    }
};

TEST_F(StartRecoveryTest, AStartAfterAnEraseThatStayedBusyUpdatesTheChip) {
    // A chip that keeps its image behind a copy and erases it block by block, waiting for each.
    nlohmann::json chip = devlibtest::Chip(1, "KA3130000001", "1010");
    chip["registers"] = {{"C2A8", 8}};
    chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 1 << 20}}});
    Start({chip});
    AddFault(0, R"({"kind": "busy_stays_set", "op": "SPI_SF_EraseBlock"})");

    const std::string folder = std::string(UNIFOLD_SCREENSHOTS) + "/recovery";
    std::filesystem::create_directories(folder);
    WatchedDialog dialog(folder, 2);
    size_t stepsOfTheFirstRun = 0;
    int64_t busyUntil = 0;
    dialog.afterRun = [&](const std::wstring&) {
        if (dialog.verdicts.size() != 1) return;
        stepsOfTheFirstRun = dialog.steps.size();
        busyUntil = StateValue(0, "spi_busy_until");
        Machine().ClearFaults(0);
    };
    Run(dialog);
    ASSERT_TRUE(dialog.started);
    EXPECT_TRUE(dialog.ended);
    EXPECT_EQ(dialog.verdicts, (std::vector<std::wstring>{L"FAIL", L"PASS"}));
    EXPECT_EQ(busyUntil, -1) << "the first run left the flash busy";

    std::vector<std::wstring> first, second;
    for (size_t i = 0; i < dialog.steps.size(); ++i) {
        (i < stepsOfTheFirstRun ? first : second).push_back(dialog.steps[i].status);
    }
    const auto saw = [](const std::vector<std::wstring>& texts, const wchar_t* text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    // The first run ends at the erase: it never checks, writes or verifies the flash.
    EXPECT_TRUE(saw(first, L"Erasing"));
    EXPECT_TRUE(saw(first, L"Erase Flash Fail!"));
    for (const wchar_t* text : {L"Check empty", L"Download", L"Verify"}) {
        EXPECT_FALSE(saw(first, text)) << WideToUtf8(text);
    }
    for (const wchar_t* text : {L"Begin to Download", L"Erasing", L"Check empty", L"Download",
                                L"Verify", L"Reset to new code", L"Download Succeed"}) {
        EXPECT_TRUE(saw(second, text)) << WideToUtf8(text);
    }
    EXPECT_FALSE(saw(second, L"Load File Data Fail!"));
}

}  // namespace
