// The main dialog as it opens and closes: title, fonts, the layout change against the template,
// the loop controls, the first device list with the controls it enables, and the close command.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "gui/main_dlg_fixture.h"
#include "support/FileUtil.h"

namespace maindlgtest {
namespace {

// The controls of template 146 as CDialog lays them out, before any change.
std::map<int, RECT> TemplateRects(HeadlessDialogs& views, SIZE* client) {
    // A plain CDialog on template 146, without the main dialog's changes; its first pass reads the
    // rectangles and the client size and ends it.
    std::map<int, RECT> rects;
    CDialog plain(146);
    views.OnPass([&](CDialog& dialog) {
        for (int id : {1189, 1033, 1004, 1030}) rects[id] = headless::Read(dialog, id).rect;
        *client = headless::ClientSize(dialog);
        dialog.EndDialog(IDOK);
    });
    plain.DoModal();
    views.OnPass(nullptr);
    return rects;
}

// Against the template: 1189 and 1033 move up 35 and keep their left edge, the client area gets 40
// shorter, and 1030 takes the row of 1004, starting 8 further right and ending 200 further right.
TEST_F(MainDlgTest, OpensWithItsLayoutTitleAndFirstDevice) {
    Settings(L"CheckVIDPID_INI=1\r\n");
    StartMachine({Chip()});
    SIZE templateClient{};
    std::map<int, RECT> before = TemplateRects(views_, &templateClient);

    CKestrup_Unifold_ZyvproxyDlg dialog;
    Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
        // The title carries the program's file version.
        EXPECT_EQ(headless::Title(d), L"USB Audio FW Update Tool " + CString(g_FileVersion).Str());
        for (int id : {1188, 1137, 1004, 1069, 1009, 1071, 1011}) {
            EXPECT_FALSE(headless::Read(d, id).visible) << id;
        }
        for (int id : {1189, 1033}) {
            const RECT moved = headless::Read(d, id).rect;
            EXPECT_EQ(moved.top, before[id].top - 35) << id;
            EXPECT_EQ(moved.left, before[id].left) << id;
        }
        EXPECT_EQ(headless::ClientSize(d).cy, templateClient.cy - 40);
        const RECT version = headless::Read(d, 1030).rect;
        EXPECT_EQ(version.left, before[1004].left + 8);
        EXPECT_EQ(version.right, before[1004].right + 200);
        EXPECT_EQ(version.top, before[1004].top);
        EXPECT_EQ(version.bottom, before[1004].bottom);

        // The result field starts as a bold "N/A" of height -24 on a red background.
        const ControlReading result = headless::Read(d, 1016);
        EXPECT_EQ(result.text, L"N/A");
        EXPECT_EQ(result.fontHeight, -24);
        EXPECT_EQ(result.fontWeight, 700);
        EXPECT_EQ(result.colors.background, RGB(255, 0, 0));
        EXPECT_EQ(headless::Read(d, 1143).text, L"Audio IC:");

        // The first list, made on the dialog's thread, found the chip on the built-in list.
        const ControlReading list = headless::Read(d, 1050);
        EXPECT_EQ(list.items, std::vector<std::wstring>({L"VID_7A4C&PID_0001&REV_0100"}));
        EXPECT_EQ(list.curSel, 0);
        EXPECT_EQ(d.m_strSelectedDevice.Str(), L"VID_7A4C&PID_0001&REV_0100");
        // With a device listed, Start is enabled from the start.
        EXPECT_TRUE(headless::Read(d, 1003).enabled);
        EXPECT_EQ(headless::Read(d, 1028).text, L"Kestrup Audio");
    }});
}

TEST_F(MainDlgTest, LoopControlsShowOnlyWithLoopTest) {
    StartMachine({Chip()});
    for (const wchar_t* loop : {L"Loop Test=0\r\n", L"Loop Test=1\r\n"}) {
        Settings(loop);
        // Index 10 is the digit after "Loop Test=", which decides whether the loop controls should
        // show.
        const bool shown = loop[10] == L'1';
        CKestrup_Unifold_ZyvproxyDlg dialog;
        Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
            for (int id : {1009, 1071, 1011}) {
                EXPECT_EQ(headless::Read(d, id).visible, shown) << id;
            }
            // The loop count and the "Left" label have their starting texts whether shown or not.
            EXPECT_EQ(headless::Read(d, 1009).text, L"1");
            EXPECT_EQ(headless::Read(d, 1011).text, L"Left : 0");
        }});
        // Read after the dialog has ended, so the setting also stays in the member.
        EXPECT_EQ(dialog.m_nLoopTest, shown ? 1 : 0);
    }
}

TEST_F(MainDlgTest, WithoutADeviceStartStaysDisabled) {
    // A machine with no devices at all.
    StartMachine({});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    Run(dialog, {[](CKestrup_Unifold_ZyvproxyDlg& d) {
        EXPECT_EQ(headless::Read(d, 1033).text, L"No USB Audio");
        EXPECT_EQ(headless::Read(d, 1030).text, L"Current FW: N/A");
        EXPECT_FALSE(headless::Read(d, 1003).enabled);
        // A click on the disabled Start is refused by the headless view.
        EXPECT_FALSE(headless::Click(d, 1003));
    }});
}

// Each of the three ways to close, with a run under way, ends the dialog with IDCANCEL, sets the
// stop request and stops the worker.
TEST_F(MainDlgTest, EnterEscapeAndTheCloseBoxStopTheRunAndTheWorker) {
    StartMachine({Chip()});
    const std::function<bool(CDialog&)> closers[] = {headless::PressEnter, headless::PressEscape,
                                                     headless::CloseBox};
    for (const auto& close : closers) {
        // A new worker for each closer, so its requests can be checked alone.
        UseRecordingWorker();
        CKestrup_Unifold_ZyvproxyDlg dialog;
        const INT_PTR result = Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
                                                d.m_bBusy = TRUE;  // a run is under way
                                                EXPECT_TRUE(close(d));
                                            },
                                            [](CKestrup_Unifold_ZyvproxyDlg&) {}});
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(dialog.ReadStopRequest());
        // The dialog itself clears g_WorkerThread when it closes.
        EXPECT_EQ(g_WorkerThread, nullptr);
        // The only request the worker got was WM_QUIT.
        EXPECT_EQ(worker_->Requests(), std::vector<Posted>({{static_cast<UINT>(WM_QUIT), 0, 0}}));
    }
}

}  // namespace
}  // namespace maindlgtest
