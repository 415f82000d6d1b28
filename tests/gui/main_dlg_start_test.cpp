// The Start button's road: which image it loads (the file named on the image line, or the
// device's built-in image after the version check), the boxes it asks, the OTP password, and
// whether the run goes to the worker.
#include <gtest/gtest.h>

#include <array>

#include "gui/main_dlg_fixture.h"
#include "platform/kernel/resource.h"
#include "platform/user/messagebox.h"

namespace maindlgtest {
namespace {

typedef std::array<WORD, 6> Words;

const Words kZero{0, 0, 0, 0, 0, 0};

struct StartRow {
    const char* name;
    std::wstring imageLine;  // "<file>": the path of an image file of the test
    Words image;             // the built-in image's version words
    Words device;            // the device's version words
    std::wstring entry;      // the selected device-list entry
    std::wstring box;        // the box asked, or empty
    bool download;
    UINT resource;  // the built-in image loaded (3018 is also the file's content), 0 none
    UINT removed;   // a built-in image taken away for the row
};

class StartRoadTest : public MainDlgTest {
protected:
    // Presses Start with the row's image line, versions and entry; what the worker was asked.
    std::vector<Posted> PressStart(CKestrup_Unifold_ZyvproxyDlg& dialog, const StartRow& row) {
        std::wstring line = row.imageLine;
        if (line == L"<file>") {
            program_.Write("fw.bin", Resource(3018));
            line = program_.WinPath(L"fw.bin");
        }
        Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
                         d.SetSelectedEntryText(row.entry.c_str());
                         std::copy(row.image.begin(), row.image.end(), g_pDevFlow->m_BinVersion);
                         std::copy(row.device.begin(), row.device.end(), g_pDevFlow->m_DevVersion);
                         d.m_strImagePath = line.c_str();
                     },
                     [](CKestrup_Unifold_ZyvproxyDlg& d) { EXPECT_TRUE(headless::Click(d, 1003)); },
                     [](CKestrup_Unifold_ZyvproxyDlg&) {}});
        return worker_->Requests();
    }

    static std::string FileImage() {
        if (!g_pDevFlow || !g_pDevFlow->m_pFileImage) return "";
        return std::string(reinterpret_cast<const char*>(g_pDevFlow->m_pFileImage),
                           g_pDevFlow->m_uFileImageSize);
    }
};

TEST_F(StartRoadTest, ImageLineAndVersionsChooseTheImageOrABox) {
    const Words newerFirst{1, 0, 0, 0, 0, 0}, olderRest{0, 9, 9, 9, 9, 9};
    const Words laterWord{0, 5, 0, 0, 0, 0}, firstWord{1, 0, 0, 0, 0, 0};
    const Words blank{0x000B, 0x000B, 0x00BB, 0xBBBB, 0xBBBB, 0xBBBB};
    const Words v1{1, 2, 3, 4, 5, 6}, v2{1, 2, 3, 4, 5, 7};
    const std::wstring board = L"VID_7A4C&PID_0002&REV_0100";
    const StartRow rows[] = {
        {"a file on the image line is loaded", L"<file>", v1, v1, board, L"", true, 3018, 0},
        {"one greater first word is newer", L"", newerFirst, olderRest, board, L"", true, 3022, 0},
        {"one greater later word is newer", L"Update FW version: 1.2", laterWord, firstWord,
         board, L"", true, 3022, 0},
        {"a board the table lacks takes the chip's default", L"", v2, v1,
         L"VID_7A4C&PID_0001&REV_0100", L"", true, 3018, 0},
        {"an entry without & is the name FFU", L"", v2, v1, L"", L"", true, 3018, 0},
        {"a blank device is always updated", L"", kZero, blank, board, L"", true, 3022, 0},
        {"an image as blank as the device is the same", L"", blank, blank, board,
         L"Same FW version!", false, 0, 0},
        {"the same version asks and runs nothing", L"", v1, v1, board, L"Same FW version!",
         false, 0, 0},
        // The steps report the missing image; the record keeps no size without a buffer.
        {"a missing built-in image leaves none", L"", v2, v1, board, L"", true, 0, 3022},
    };
    for (const StartRow& row : rows) {
        SCOPED_TRACE(row.name);
        StartMachine({Chip()});
        UseRecordingWorker();
        ReleaseMemInfo(FALSE);
        CreateMemInfo();
        if (row.removed) Resource_Remove(L"BINARY", row.removed);
        CKestrup_Unifold_ZyvproxyDlg dialog;
        const std::vector<Posted> requests = PressStart(dialog, row);
        Resource_ResetOverrides();
        const std::vector<HeadlessBox> boxes = views_.TakeBoxes();
        if (row.box.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, row.box);
            EXPECT_EQ(boxes[0].caption, L"Warning!!");
        }
        if (row.download) {
            EXPECT_EQ(requests, std::vector<Posted>({{WM_WORKER_DOWNLOAD,
                                                      reinterpret_cast<WPARAM>(&dialog), 0}}));
        } else {
            EXPECT_TRUE(requests.empty());
        }
        if (row.resource) {
            EXPECT_EQ(FileImage(), Resource(row.resource));
            EXPECT_EQ(g_pDevFlow->m_pUpdateImage, nullptr);
        }
        if (row.removed) {
            EXPECT_EQ(g_pDevFlow->m_pFileImage, nullptr);
            EXPECT_EQ(g_pDevFlow->m_uFileImageSize, 0u);
        }
    }
}

TEST_F(StartRoadTest, AnOlderImageAsksAndItsOkEndsTheProgram) {
    StartMachine({Chip()});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    const StartRow row{"older", L"", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 6, 6}, L"", L"", false, 0, 0};
    const std::vector<Posted> requests = PressStart(dialog, row);
    const std::vector<HeadlessBox> boxes = views_.TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"The updated FW version is older than the current one.");
    // The close command: the worker is told to quit, the run is asked to stop.
    EXPECT_EQ(requests, std::vector<Posted>({{static_cast<UINT>(WM_QUIT), 0, 0}}));
    EXPECT_TRUE(dialog.ReadStopRequest());
    EXPECT_EQ(g_WorkerThread, nullptr);
}

// An image line naming a file that does not load fails the run as such; the worker is only
// sent on to close the device and list again, never asked to download.
TEST_F(StartRoadTest, AnImageThatDoesNotLoadIsNeverDownloaded) {
    StartMachine({Chip()});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    const StartRow row{"missing", L"Z:\\nowhere\\fw.bin", {1, 2, 3, 4, 5, 6},
                       {1, 2, 3, 4, 5, 6}, L"", L"", false, 0, 0};
    const std::vector<Posted> requests = PressStart(dialog, row);
    EXPECT_EQ(requests, std::vector<Posted>({{WM_WORKER_CLOSE_DEVICE, 0, 0},
                                             {WM_WORKER_SCAN_DEVICES, 1, 0}}));
    EXPECT_EQ(dialog.m_strResult, L"FAIL");
    EXPECT_EQ(g_pDevFlow->m_pFileImage, nullptr);
}

TEST_F(StartRoadTest, ALoopCountOfZeroLoadsTheImageAndRunsNothing) {
    StartMachine({Chip()});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    program_.Write("fw.bin", Resource(3018));
    Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
                     d.m_nLoopCount = 0;
                     d.m_strImagePath = program_.WinPath(L"fw.bin").c_str();
                     d.UpdateData(FALSE);
                 },
                 [](CKestrup_Unifold_ZyvproxyDlg& d) { EXPECT_TRUE(headless::Click(d, 1003)); },
                 [](CKestrup_Unifold_ZyvproxyDlg& d) {
                     EXPECT_TRUE(headless::Read(d, 1003).enabled);
                     EXPECT_NE(headless::Read(d, 1033).text, L"Begin to Download");
                 }});
    EXPECT_TRUE(worker_->Requests().empty());
    EXPECT_EQ(FileImage(), Resource(3018));
}

TEST_F(StartRoadTest, APressDuringARunAsksTheRunToStop) {
    StartMachine({Chip()});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    Run(dialog, {[](CKestrup_Unifold_ZyvproxyDlg& d) {
                     d.m_strImagePath = L"fw.bin";
                     EXPECT_TRUE(headless::Click(d, 1003));
                 },
                 [](CKestrup_Unifold_ZyvproxyDlg& d) {
                     EXPECT_TRUE(d.m_bBusy);
                     EXPECT_EQ(headless::Read(d, 1033).text, L"Begin to Download");
                     EXPECT_FALSE(d.ReadStopRequest());
                     // Disabled for a person; the worker's and AutoRun's presses still come.
                     EXPECT_FALSE(headless::Read(d, 1003).enabled);
                     d.SendMessage(WM_COMMAND, MAKEWPARAM(1003, BN_CLICKED), 0);
                     EXPECT_TRUE(d.ReadStopRequest());
                 }});
    EXPECT_EQ(worker_->Requests().size(), 1u);
}

struct PasswordRow {
    const char* name;
    const wchar_t* setting;
    DWORD otpUsed;
    const wchar_t* typed;  // null: Cancel
    bool asked;
    const wchar_t* box;    // null: none
    bool download;
};

TEST_F(StartRoadTest, TheOtpPasswordGuardsASecondBurn) {
    const PasswordRow rows[] = {
        {"right password", L"OTP Password=Ab1\r\n", 100, L"Ab1", true, nullptr, true},
        {"letters differ in case", L"OTP Password=Ab1\r\n", 100, L"ab1", true,
         L"密碼輸入錯誤.(請注意大小字母會有差異)", false},
        {"cancelled", L"OTP Password=Ab1\r\n", 100, nullptr, true, L"請輸入正確密碼才可進行二次烧录",
         false},
        {"unused OTP asks nothing", L"OTP Password=Ab1\r\n", 0, nullptr, false, nullptr, true},
        {"no password asks nothing", L"", 100, nullptr, false, nullptr, true},
    };
    for (const PasswordRow& row : rows) {
        SCOPED_TRACE(row.name);
        Settings(row.setting);
        StartMachine({Chip()});
        UseRecordingWorker();
        g_pDevFlow->m_uOtpBytesUsed = row.otpUsed;
        int prompts = 0;
        otherDialog_ = [&](CDialog& prompt) {
            if (headless::Title(prompt) != L"请輸入密碼才能進行二次燒錄") return;
            ++prompts;
            EXPECT_EQ(headless::Read(prompt, 1137).text, L"");  // opens empty each time
            if (row.typed) {
                headless::Type(prompt, 1137, row.typed);
                headless::PressEnter(prompt);
            } else {
                headless::PressEscape(prompt);
            }
        };
        CKestrup_Unifold_ZyvproxyDlg dialog;
        Run(dialog, {[](CKestrup_Unifold_ZyvproxyDlg& d) {
                         d.m_strImagePath = L"fw.bin";
                         EXPECT_TRUE(headless::Click(d, 1003));
                     },
                     [&](CKestrup_Unifold_ZyvproxyDlg& d) {
                         // A refused password leaves the controls enabled again.
                         EXPECT_EQ(headless::Read(d, 1003).enabled, !row.download);
                     }});
        otherDialog_ = nullptr;
        EXPECT_EQ(prompts, row.asked ? 1 : 0);
        const std::vector<HeadlessBox> boxes = views_.TakeBoxes();
        ASSERT_EQ(boxes.size(), row.box ? 1u : 0u);
        if (row.box) {
            EXPECT_EQ(boxes[0].text, row.box);
        }
        EXPECT_EQ(worker_->Requests().size(), row.download ? 1u : 0u);
    }
}

}  // namespace
}  // namespace maindlgtest
