// Whole runs with the real worker thread against a simulated chip: Start to PASS and the new
// device list, and the dialog closed while the chip is still erasing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "gui/main_dlg_fixture.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"

namespace maindlgtest {
namespace {

class RunTest : public MainDlgTest {
protected:
    void SetUp() override {
        MainDlgTest::SetUp();
        // The dialog starts the real worker.
        worker_->Stop();
        worker_.reset();
        g_WorkerThread = nullptr;
    }

    // Runs the dialog with the image file (the built-in image unless imageBytes are given) on its
    // image line: presses Start once Start is enabled,
    // then calls watch on every pass until it returns true; false when it never did within a
    // minute (a guard against a hang, generous for a loaded machine and the sanitizer build).
    bool RunUpdate(CKestrup_Unifold_ZyvproxyDlg& dialog,
                   std::function<bool(CKestrup_Unifold_ZyvproxyDlg&)> watch,
                   const std::string& imageBytes = Resource(3018)) {
        program_.Write("fw.bin", imageBytes);
        const std::wstring image = program_.WinPath(L"fw.bin");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool started = false, watched = false;
        views_.OnPass([&](CDialog& running) {
            if (&running != &dialog) return;
            if (std::chrono::steady_clock::now() > deadline) {
                headless::PressEscape(dialog);
            } else if (!started) {
                dialog.m_strImagePath = image.c_str();
                started = headless::Click(dialog, 1003);
            } else if (!watched) {
                watched = watch(dialog);
            }
        });
        g_MainDlg = &dialog;
        dialog.DoModal();
        views_.OnPass(nullptr);
        return watched;
    }
};

TEST_F(RunTest, StartRunsToPassAndTheNewListSaysDownloadSucceed) {
    Settings(L"SaveResultToFile=1\r\n");
    nlohmann::json chip = Chip();
    chip["registers"] = {{"C2A8", 8}};  // boots from its serial flash
    StartMachine({chip});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    std::vector<std::wstring> statuses;
    const bool done = RunUpdate(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
        const std::wstring status =
            headless::Read(d, 1033).text + L" | " + headless::Read(d, 1016).text;
        if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
        if (headless::Read(d, 1033).text != L"Download Succeed" ||
            !headless::Read(d, 1003).enabled) {
            return false;
        }
        EXPECT_EQ(headless::Read(d, 1016).text, L"PASS");
        EXPECT_EQ(headless::Read(d, 1016).colors.background, RGB(0, 255, 0));
        headless::PressEscape(d);  // closed as a person closes it
        return true;
    });
    std::wstring seen;
    for (const std::wstring& status : statuses) seen += status + L"\n";
    ASSERT_TRUE(done) << WideToUtf8(seen);
    EXPECT_EQ(statuses.front(), L"Begin to Download | N/A");
    EXPECT_EQ(ProgramFile("Result.txt"), "pass");
    EXPECT_EQ(g_WorkerThread, nullptr);
    ASSERT_NE(g_pDevFlow, nullptr);
    EXPECT_EQ(g_pDevFlow->m_hDevice, 0u);
    // The chip's flash holds the image.
    std::ifstream in(Machine().DeviceFolder(0) + "/spi.bin", std::ios::binary);
    const std::string flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string image = Resource(3018);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(flash.compare(0, 0x1000, image, 0, 0x1000) == 0);
}

TEST_F(RunTest, ClosingDuringALongEraseStopsTheRunBeforeTheDialogEnds) {
    nlohmann::json chip = Chip();
    chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", 1 << 20}}});
    chip["spi_chip_erase_ms"] = 600000;
    chip["spi_block_erase_ms"] = 5000;
    chip["spi_sector_erase_ms"] = 5000;
    // The chip takes the erase command at once; the pause after it keeps "Erasing" on the screen
    // for 2 s of wall time, long enough for the dialog to see it on a loaded machine.
    Settings(L"EraseCommandTime=10000\r\n");
    StartMachine({chip}, 0.2);
    CKestrup_Unifold_ZyvproxyDlg dialog;
    bool closed = false;
    HANDLE worker = nullptr;
    std::vector<std::wstring> statuses;
    const bool erasing = RunUpdate(dialog, [&](CKestrup_Unifold_ZyvproxyDlg& d) {
        const std::wstring status = headless::Read(d, 1033).text;
        if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
        if (status != L"Erasing") return false;
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), g_WorkerThread->m_hThread,
                                    GetCurrentProcess(), &worker, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        closed = headless::PressEscape(d);
        return true;
    });
    std::wstring seen;
    for (const std::wstring& status : statuses) seen += status + L"\n";
    ASSERT_TRUE(erasing) << WideToUtf8(seen);
    EXPECT_TRUE(closed);
    // The worker had ended before the dialog closed the device and went away.
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
    CloseHandle(worker);
    EXPECT_EQ(g_WorkerThread, nullptr);
    EXPECT_NE(dialog.m_strResult, L"PASS");
    ASSERT_NE(g_pDevFlow, nullptr);
    EXPECT_EQ(g_pDevFlow->m_hDevice, 0u);
}

// The built-in image with the last item of its block at 0xF000 running past the block's end.
std::string WithBrokenBlock(std::string image) {
    const size_t block = 0xF000;
    const size_t end = block + static_cast<unsigned char>(image[block + 3]);
    size_t item = block + 6;
    while (item + static_cast<unsigned char>(image[item]) < end) {
        item += static_cast<unsigned char>(image[item]);
    }
    image[item] = static_cast<char>(end - item + 8);
    return image;
}

// Start never hands the worker an image that cannot be written whole: a block whose items break
// it ("Config file corrupted") and an image larger than the chip's flash both fail as an image
// that did not load, with the chip's flash as it was.
TEST_F(RunTest, StartRefusesAnImageThatCannotBeWrittenWhole) {
    const struct {
        const char* what;
        std::string image;
        size_t flashSize;
        const wchar_t* box;
    } cases[] = {
        {"a corrupt block", WithBrokenBlock(Resource(3018)), 1 << 20, L"Config file corrupted"},
        {"an image larger than the flash", Resource(3018), 0x8000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json chip = Chip();
        chip["registers"] = {{"C2A8", 8}};
        chip["memories"] = nlohmann::json::array({{{"kind", "spi"}, {"size", c.flashSize}}});
        StartMachine({chip});
        const std::string flashFile = Machine().DeviceFolder(0) + "/spi.bin";
        std::ifstream before(flashFile, std::ios::binary);
        const std::string flash((std::istreambuf_iterator<char>(before)), {});
        views_.TakeBoxes();
        CKestrup_Unifold_ZyvproxyDlg dialog;
        const bool failed = RunUpdate(
            dialog,
            [&](CKestrup_Unifold_ZyvproxyDlg& d) {
                if (headless::Read(d, 1016).text != L"FAIL" || !headless::Read(d, 1003).enabled)
                    return false;
                EXPECT_EQ(headless::Read(d, 1033).text, L"Load File Data Fail!");
                headless::PressEscape(d);
                return true;
            },
            c.image);
        ASSERT_TRUE(failed);
        bool boxShown = false;
        for (const HeadlessBox& box : views_.TakeBoxes()) boxShown |= c.box && box.text == c.box;
        EXPECT_EQ(boxShown, c.box != nullptr);
        std::ifstream after(flashFile, std::ios::binary);
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(after)), {}) == flash);
    }
}

}  // namespace
}  // namespace maindlgtest
