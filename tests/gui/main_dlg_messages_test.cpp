// What the worker's messages show in the dialog: status, progress, error boxes, the loop label and
// the countdown, the device information and the automatic Start it may fire.
#include <gtest/gtest.h>

#include <thread>

#include "app/MainDlgText.h"
#include "gui/main_dlg_fixture.h"
#include "platform/user/messagebox.h"
#include "support/Settings.h"

namespace maindlgtest {
namespace {

// One worker message posted to the dialog, the control it should reach and what that control shows
// afterwards.
struct MessageRow {
    const char* name;
    UINT message;
    WPARAM wParam;
    int control;
    std::wstring text;  // the control's text afterwards
    int position;       // the progress afterwards (-1: not looked at)
};

// Each row uses a new dialog: the first step posts the message, and the next step, on a later
// pass, reads the control after the message was dispatched. For example status 41719 puts
// "Erasing" in 1033, while status 0 leaves "USB Audio Connected".
TEST_F(MainDlgTest, WorkerMessagesReachTheirControls) {
    const MessageRow rows[] = {
        {"a step's status", WM_UI_STATUS, 41719, 1033, L"Erasing", -1},
        {"status 0 keeps the text", WM_UI_STATUS, 0, 1033, L"USB Audio Connected", -1},
        {"progress", WM_UI_PROGRESS, 40, 1031, L"", 40},
        {"loop label", WM_UI_LOOP_LEFT, 0, 1011, L"Left : 0", -1},
        {"ignored", WM_UI_IGNORED, 0, 1033, L"USB Audio Connected", -1},
        {"flag", WM_UI_FLAG, 1, 1033, L"USB Audio Connected", -1},
    };
    StartMachine({Chip()});
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.name);
        CKestrup_Unifold_ZyvproxyDlg dialog;
        Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
                         d.PostMessage(row.message, row.wParam);
                     },
                     [&](CKestrup_Unifold_ZyvproxyDlg& d) {
                         const ControlReading reading = headless::Read(d, row.control);
                         // 1031 is the progress control, so only its position is compared.
                         if (row.control != 1031) {
                             EXPECT_EQ(reading.text, row.text);
                         }
                         if (row.position >= 0) {
                             EXPECT_EQ(reading.pos, row.position);
                         }
                     }});
    }
    // None of these messages opened a box.
    EXPECT_TRUE(views_.TakeBoxes().empty());
}

// An error message opens one error box, marks the run as failed and keeps Start off.
TEST_F(MainDlgTest, AnErrorIsABoxAndLeavesTheControlsOff) {
    StartMachine({Chip()});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    Run(dialog, {[](CKestrup_Unifold_ZyvproxyDlg& d) { d.PostMessage(WM_UI_ERROR, 41705); },
                 [](CKestrup_Unifold_ZyvproxyDlg& d) {
                     EXPECT_TRUE(d.m_bRunError);
                     EXPECT_FALSE(headless::Read(d, 1003).enabled);
                 }});
    const std::vector<HeadlessBox> boxes = views_.TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Erase Flash Fail!");
    EXPECT_EQ(boxes[0].caption, L"Kestrup_Unifold");
    // The box type is the error icon alone, with no extra buttons.
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR));
}

// The status line's text turns red only when m_strStatus is exactly "HP mode"; UpdateData(FALSE)
// puts the new status into 1033 before its colours are read.
TEST_F(MainDlgTest, TheStatusLineTurnsRedOnHP) {
    StartMachine({Chip()});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    Run(dialog, {[](CKestrup_Unifold_ZyvproxyDlg& d) {
        EXPECT_EQ(headless::Read(d, 1033).colors.text, RGB(0, 0, 0));
        d.m_strStatus = L"HP mode";
        d.UpdateData(FALSE);
        EXPECT_EQ(headless::Read(d, 1033).colors.text, RGB(255, 0, 0));
        d.m_strStatus = L"hp mode";  // case matters
        d.UpdateData(FALSE);
        EXPECT_EQ(headless::Read(d, 1033).colors.text, RGB(0, 0, 0));
    }});
}

// With the loop test on and a count of 3, Start leaves "Left : 2". Texts set from another thread
// show up in the dialog only when its own thread takes them: the stored entry reads the new value
// right after join, but 1016 still reads "N/A" in that step and "1", the last countdown, in the
// next.
TEST_F(MainDlgTest, TextsFromOtherThreadsArriveInOrder) {
    Settings(L"Loop Test=1\r\n");
    StartMachine({Chip()});
    CKestrup_Unifold_ZyvproxyDlg dialog;
    std::vector<std::wstring> results;
    Run(dialog, {[](CKestrup_Unifold_ZyvproxyDlg& d) {
                     d.m_strImagePath = L"fw.bin";
                     // Three runs are typed into the loop count before Start is pressed.
                     EXPECT_TRUE(headless::Type(d, 1009, L"3"));
                     EXPECT_TRUE(headless::Click(d, 1003));
                 },
                 [&](CKestrup_Unifold_ZyvproxyDlg& d) {
                     EXPECT_EQ(headless::Read(d, 1011).text, L"Left : 2");
                     EXPECT_EQ(d.m_nLoopCount, 2);
                     // The countdown of a programmer and the listing's entry, from a worker.
                     std::thread worker([&d] {
                         ShowCountdownText(L"2");
                         d.SetSelectedEntryText(L"VID_7A4C&PID_0002&REV_0100");
                         ShowCountdownText(L"1");
                     });
                     worker.join();
                     EXPECT_EQ(d.GetSelectedEntryText(), L"VID_7A4C&PID_0002&REV_0100");
                     results.push_back(headless::Read(d, 1016).text);
                 },
                 [&](CKestrup_Unifold_ZyvproxyDlg& d) {
                     results.push_back(headless::Read(d, 1016).text);
                     EXPECT_EQ(d.m_strSelectedDevice.Str(), L"VID_7A4C&PID_0002&REV_0100");
                 }});
    // Nothing changed the dialog before its own thread took the texts, the last one stays.
    EXPECT_EQ(results, std::vector<std::wstring>({L"N/A", L"1"}));
}

// One device information message: the settings in force, the status and the no-AutoRun flag it
// carries, the VID/PID check result, and what the dialog should show and do.
struct InfoRow {
    const char* name;
    std::wstring settings;
    WPARAM status;
    LPARAM noAutoRun;
    BOOL vidPidOk;
    const wchar_t* version;
    const wchar_t* line;
    bool ready;     // Start enabled
    bool autoRun;   // the automatic Start fired
};

// AutoRun fires only with AutoRun and CheckVIDPID_INI both set, the no-AutoRun flag 0 and the
// check passed; a failed check also keeps Start off, and status 41511 shows "No USB Audio".
TEST_F(MainDlgTest, DeviceInformationShowsTheDeviceAndMayStartByItself) {
    const std::wstring listed = L"CheckVIDPID_INI=1\r\n";
    const InfoRow rows[] = {
        {"found", L"", 41906, 0, 1, L"Current FW: 1.001.3130-0001.0000", L"USB Audio Connected",
         true, false},
        {"found, revision as version", L"BCDType=1\r\n", 41906, 0, 1, L"Current FW: 0x0100",
         L"USB Audio Connected", true, false},
        {"none found", L"", 41511, 0, 1, L"Current FW: N/A", L"No USB Audio", false, false},
        {"AutoRun fires", L"AutoRun=1\r\n" + listed, 41906, 0, 1, nullptr, nullptr, true, true},
        {"AutoRun never without a VID/PID check", L"AutoRun=1\r\n", 41906, 0, 1, nullptr, nullptr,
         true, false},
        {"AutoRun not after a run", L"AutoRun=1\r\n" + listed, 41906, 1, 1, nullptr, nullptr, true,
         false},
        {"a device failing the check", L"AutoRun=1\r\n" + listed, 41906, 0, 0, nullptr, nullptr,
         false, false},
    };
    StartMachine({Chip()});
    for (const InfoRow& row : rows) {
        SCOPED_TRACE(row.name);
        // AutoRun is off while the first list is made; the rows' own message decides.
        Settings(L"");
        UseRecordingWorker();
        CKestrup_Unifold_ZyvproxyDlg dialog;
        Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
                         Settings(row.settings);
                         // The dialog's AutoRun flag is reread from the settings just set, since
                         // the dialog took it while the section was empty.
                         d.m_nAutoRun = GetConfigInt(0, kSettingsSection, "AutoRun");
                         g_pDevFlow->m_strFwVersion = L"1.001.3130-0001.0000";
                         g_pDevFlow->m_bVidPidCheck = row.vidPidOk;
                         // The image line is the text the dialog puts in control 1000.
                         g_pDevFlow->m_strImagePath = L"Update FW version:1.000.3130-0001.0000";
                         NotifyUI(WM_UI_DEVICE_INFO, static_cast<DWORD>(row.status),
                                  static_cast<LONG>(row.noAutoRun));
                     },
                     [&](CKestrup_Unifold_ZyvproxyDlg& d) {
                         if (row.version) {
                             EXPECT_EQ(headless::Read(d, 1030).text, row.version);
                         }
                         if (row.line) {
                             EXPECT_EQ(headless::Read(d, 1033).text, row.line);
                         }
                         EXPECT_EQ(headless::Read(d, 1000).text,
                                   L"Update FW version:1.000.3130-0001.0000");
                         // When AutoRun fired, Start may already have been pressed, so its enabled
                         // state is not compared.
                         if (!row.autoRun) {
                             EXPECT_EQ(headless::Read(d, 1003).enabled, row.ready);
                         }
                         if (row.autoRun) {
                             // Firing clears m_nAutoRun, so a second device information message
                             // does not start another run.
                             EXPECT_EQ(d.m_nAutoRun, 0);  // once per dialog
                         }
                     },
                     [](CKestrup_Unifold_ZyvproxyDlg&) {}});
        // Every request is counted; in these rows the only one that can come is the download the
        // automatic Start posts.
        const size_t downloads = worker_->Requests().size();
        EXPECT_EQ(downloads, row.autoRun ? 1u : 0u);
    }
}

}  // namespace
}  // namespace maindlgtest
