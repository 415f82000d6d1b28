// PASS and FAIL in the dialog: the result field, Result.txt and burn_result.txt byte for byte,
// what the worker is sent on to do, the loop test, "AutoRun" 2, and the restart offer on the
// listed boards.
#include <gtest/gtest.h>

#include "app/RestartBoards.h"
#include "gui/main_dlg_fixture.h"
#include "platform/advapi/token.h"
#include "platform/user/messagebox.h"
#include "platform/user/shutdown.h"
#include "support/FirmwareNames.h"

namespace maindlgtest {
namespace {

// The two header lines of burn_result.txt, ending in "\r\r\n" as every line of the file does; the
// expected files put them once at the top, before any number of BurnLine rows.
const char kBurnHeader[] =
    "Update date       Update Time       Serial number              Result   ErrCode\r\r\n"
    "================  ================  =========================  =======  =======\r\r\n";

// The date, time and serial columns are fixed text padded to the header's widths, so a run must
// report exactly these for the byte comparison to hold; BurnLine("Fail,", "41709:") ends in "Fail,
// 41709:\r\r\n".
std::string BurnLine(const char* verdict, const char* status) {
    return std::string("2026-03-01,       09:05:07,         Kestrup Audio,             ") +
           verdict + "    " + status + "\r\r\n";
}

// FindRestartBoard finds this entry but not kPlain, which differs only in its PID; so only kBoard
// rows can meet the restart offer.
const wchar_t kBoard[] = L"VID_7A4C&PID_0002&REV_0100";
const wchar_t kPlain[] = L"VID_7A4C&PID_0001&REV_0100";

// One row of the first test's table; the file columns are compared against an empty string when
// they hold "-", so a missing and an empty file both satisfy them.
struct VerdictRow {
    const char* name;
    std::wstring settings;
    int loopCount;       // the loop count before Start
    bool pass;           // WM_UI_PASS 41755, else WM_UI_FAIL 41709
    std::wstring entry;  // the selected device entry
    int restartAnswer;   // the answer to the restart offer (0: no offer expected)
    bool privileges;     // the process may enable the shutdown privilege
    std::string result;  // Result.txt bytes ("-": no file)
    std::string burn;    // burn_result.txt bytes ("-": no file)
    // A plain WM_WORKER_SCAN_DEVICES stands for a scan with wParam 0, the value plus one for a
    // scan with wParam 1.
    std::vector<UINT> after;  // requests after the download, wParam of a scan in its low bits
    bool restarted;
};

// A request of the table: a scan with wParam 1 is written as SCAN+1.
std::vector<Posted> Expected(const CKestrup_Unifold_ZyvproxyDlg& dialog,
                             const std::vector<UINT>& after) {
    // Every run begins with the download request carrying the dialog's address; {close, scan + 1}
    // expands to download, {close, 0, 0}, {scan, 1, 0}, and an empty list leaves only the
    // download.
    std::vector<Posted> requests = {
        {WM_WORKER_DOWNLOAD, reinterpret_cast<WPARAM>(&dialog), 0}};
    for (UINT request : after) {
        if (request == WM_WORKER_SCAN_DEVICES + 1) {
            requests.push_back({WM_WORKER_SCAN_DEVICES, 1, 0});
        } else {
            requests.push_back({request, 0, 0});
        }
    }
    return requests;
}

// Start pressed with an image file on the image line (the worker only records the run).
void PressStart(CKestrup_Unifold_ZyvproxyDlg& d) {
    // Without a path on the image line the Start click would not reach the worker.
    d.m_strImagePath = L"fw.bin";
    EXPECT_TRUE(headless::Click(d, 1003));
}

class VerdictTest : public MainDlgTest {
protected:
    // Rows turn the shutdown privilege off, so it is restored here before the base teardown, or
    // later tests would inherit a refused restart.
    void TearDown() override {
        Token_SetPrivilegesHeld(true);
        MainDlgTest::TearDown();
    }
};

TEST_F(VerdictTest, PassAndFailWriteTheirFilesAndSendTheWorkerOn) {
    // Short names keep each table row readable; scan + 1 is decoded by Expected.
    const UINT close = WM_WORKER_CLOSE_DEVICE, scan = WM_WORKER_SCAN_DEVICES;
    const std::string header = kBurnHeader;
    // Only the pass line starts with "After Download,"; both end in the kPlain entry's VID, PID
    // and revision written in hex.
    const std::string mode2Pass =
        "After Download,TestResult = pass, VID is 0x7a4c, PID is 0x0001, Rev is 0x0100\r\n";
    const std::string mode2Fail =
        "TestResult = fail, VID is 0x7a4c, PID is 0x0001, Rev is 0x0100\r\n";
    // Rows with "" and "-" check the same empty result; a loop with loops left sends nothing after
    // the download, and the last loop scans with wParam 0. A granted restart writes no result and
    // sends nothing, while a refused one (privileges false) ends as an ordinary pass.
    const VerdictRow rows[] = {
        {"pass", L"SaveResultToFile=1\r\nLogType=1\r\n", 1, true, kPlain, 0, true, "pass",
         header + BurnLine("Pass,", "0:"), {close, scan + 1}, false},
        {"fail", L"SaveResultToFile=1\r\nLogType=1\r\n", 1, false, kPlain, 0, true, "fail",
         header + BurnLine("Fail,", "41709:"), {close, scan + 1}, false},
        {"pass, long result", L"SaveResultToFile=2\r\n", 1, true, kPlain, 0, true, mode2Pass, "-",
         {close, scan + 1}, false},
        {"fail, long result", L"SaveResultToFile=2\r\n", 1, false, kPlain, 0, true, mode2Fail,
         "-", {close, scan + 1}, false},
        {"no result files", L"", 1, true, kPlain, 0, true, "-", "-", {close, scan + 1}, false},
        {"loop test pass with loops left", L"Loop Test=1\r\nSaveResultToFile=1\r\n", 3, true,
         kPlain, 0, true, "", "-", {}, false},
        {"loop test pass of the last loop", L"Loop Test=1\r\nSaveResultToFile=1\r\n", 1, true,
         kPlain, 0, true, "", "-", {close, scan}, false},
        {"loop test fail", L"Loop Test=1\r\nSaveResultToFile=1\r\n", 3, false, kPlain, 0, true,
         "fail", "-", {close, scan + 1}, false},
        {"AutoRun 2 ends the worker after a pass", L"AutoRun=2\r\nSaveResultToFile=1\r\n", 1,
         true, kPlain, 0, true, "pass", "-", {close, scan + 1, WM_QUIT}, false},
        {"a listed board restarts", L"SaveResultToFile=1\r\nLogType=1\r\n", 1, true, kBoard,
         IDYES, true, "", "-", {}, true},
        {"a restart that fails finishes the pass", L"SaveResultToFile=1\r\nLogType=1\r\n", 1,
         true, kBoard, IDYES, false, "pass", header + BurnLine("Pass,", "0:"), {close, scan + 1},
         false},
        {"no restart", L"SaveResultToFile=1\r\n", 1, true, kBoard, IDNO, true, "pass", "-",
         {close, scan + 1}, false},
        {"a fail offers no restart", L"SaveResultToFile=1\r\n", 1, false, kBoard, 0, true, "fail",
         "-", {close, scan + 1}, false},
    };
    // Each row rebuilds the settings, machine, worker and privilege flag and deletes both files,
    // so one row's output cannot satisfy the next row's check.
    for (const VerdictRow& row : rows) {
        SCOPED_TRACE(row.name);
        Settings(row.settings);
        StartMachine({Chip()});
        UseRecordingWorker();
        Token_SetPrivilegesHeld(row.privileges);
        std::remove((program_.Path() + "/Result.txt").c_str());
        std::remove((program_.Path() + "/burn_result.txt").c_str());
        // Answers are scripted only when an offer is expected; the size check on the boxes then
        // demands exactly one box in that case and none otherwise.
        if (row.restartAnswer) views_.ScriptBoxes({row.restartAnswer});

        CKestrup_Unifold_ZyvproxyDlg dialog;
        // The steps run in order: select the entry and loop count, press Start, report the verdict
        // as the worker would, then read the result field.
        Run(dialog, {[&](CKestrup_Unifold_ZyvproxyDlg& d) {
                         d.SetSelectedEntryText(row.entry.c_str());
                         d.m_nLoopCount = row.loopCount;
                         d.m_strImagePath = L"fw.bin";
                         d.UpdateData(FALSE);
                     },
                     [](CKestrup_Unifold_ZyvproxyDlg& d) { EXPECT_TRUE(headless::Click(d, 1003)); },
                     // What the worker's run reports at its end.
                     [&](CKestrup_Unifold_ZyvproxyDlg&) {
                         // The id rides in wParam; the fail row's burn line reads "41709:" from
                         // it, while the pass row's reads "0:".
                         if (row.pass) {
                             NotifyUI(WM_UI_PASS, 41755, 0);
                         } else {
                             NotifyUI(WM_UI_FAIL, 41709, 0);
                         }
                     },
                     [&](CKestrup_Unifold_ZyvproxyDlg& d) {
                         const ControlReading result = headless::Read(d, 1016);
                         EXPECT_EQ(result.text, row.pass ? L"PASS" : L"FAIL");
                         EXPECT_EQ(result.colors.background,
                                   row.pass ? RGB(0, 255, 0) : RGB(255, 0, 0));
                         // A verdict must leave no stop request behind.
                         EXPECT_FALSE(d.ReadStopRequest());
                     }});
        EXPECT_EQ(ProgramFile("Result.txt"), row.result == "-" ? "" : row.result);
        EXPECT_EQ(ProgramFile("burn_result.txt"), row.burn == "-" ? "" : row.burn);
        // Requests are compared as a whole ordered list, so an extra or reordered request fails
        // the row.
        EXPECT_EQ(worker_->Requests(), Expected(dialog, row.after));
        const std::vector<std::string> restarts = Shutdown_RecordedRequests();
        if (row.restarted) {
            // The exact text the shutdown stub records for the one ExitWindowsEx call.
            const std::string restart = "ExitWindowsEx flags 0x00000006 reason 0x80020003";
            EXPECT_EQ(restarts, std::vector<std::string>({restart}));
        } else {
            EXPECT_TRUE(restarts.empty());
        }
        const std::vector<HeadlessBox> boxes = views_.TakeBoxes();
        ASSERT_EQ(boxes.size(), row.restartAnswer ? 1u : 0u);
        if (row.restartAnswer) {
            EXPECT_EQ(boxes[0].text, L"Restart Windows System?");
            EXPECT_EQ(boxes[0].caption, L"Warning");
            EXPECT_EQ(boxes[0].type,
                      static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION | MB_SYSTEMMODAL));
        }
    }
}

TEST_F(VerdictTest, TheNextDeviceInformationShowsTheLastResult) {
    struct Row {
        bool pass;
        const wchar_t* status;
    } rows[] = {{true, L"Download Succeed"}, {false, L"Compare Data Fail!"}};
    // One machine serves both rows; each row gets a new dialog and recording worker.
    StartMachine({Chip()});
    for (const Row& row : rows) {
        UseRecordingWorker();
        CKestrup_Unifold_ZyvproxyDlg dialog;
        Run(dialog, {PressStart,
                     [&](CKestrup_Unifold_ZyvproxyDlg&) {
                         NotifyUI(row.pass ? WM_UI_PASS : WM_UI_FAIL, row.pass ? 41755 : 41709, 0);
                     },
                     [](CKestrup_Unifold_ZyvproxyDlg& d) {
                         // Start waits for the scan's answer.
                         EXPECT_FALSE(headless::Read(d, 1003).enabled);
                         NotifyUI(WM_UI_DEVICE_INFO, 41906, 1);
                     },
                     [&](CKestrup_Unifold_ZyvproxyDlg& d) {
                         EXPECT_EQ(headless::Read(d, 1033).text, row.status);
                         EXPECT_TRUE(headless::Read(d, 1003).enabled);
                     }});
    }
}

// The worker reports on after its verdict before the dialog takes it (the end of a loop test posts
// status 0): the burn_result.txt line still carries what the verdict reported.
TEST_F(VerdictTest, TheBurnLineCarriesTheVerdictThoughTheWorkerReportsOn) {
    const struct {
        UINT verdict;
        DWORD id;
        const char* line;
    } rows[] = {{WM_UI_FAIL, 41709, "Fail,"}, {WM_UI_PASS, 41753, "Pass,"}};
    Settings(L"LogType=1\r\n");
    StartMachine({Chip()});
    // burn_result.txt is not removed between rows, so the expected text grows: the header once,
    // then one line per row.
    std::string expected = kBurnHeader;
    for (const auto& row : rows) {
        UseRecordingWorker();
        CKestrup_Unifold_ZyvproxyDlg dialog;
        Run(dialog, {PressStart,
                     [&](CKestrup_Unifold_ZyvproxyDlg&) {
                         NotifyUI(row.verdict, row.id, 0);
                         // The status report with 0 arrives before the dialog handles the verdict
                         // and must not replace the verdict's code in the line.
                         NotifyUI(WM_UI_STATUS, 0, 0);
                     }});
        expected += BurnLine(row.line, (std::to_string(row.id) + ":").c_str());
    }
    EXPECT_EQ(ProgramFile("burn_result.txt"), expected);
}

// The first 11 boards must equal, in table order, the kFirmwareNames entries starting "FFU_7A4C_",
// each turned into a VID and PID pair.
TEST(RestartBoardsTest, ElevenOfTheMakersBoardsThenThirtyTwoOthers) {
    const std::vector<std::wstring>& boards = RestartBoards();
    ASSERT_EQ(boards.size(), 43u);
    std::vector<std::wstring> own;
    for (const FirmwareNameRow& row : kFirmwareNames) {
        const std::string name = row.name;
        if (name.rfind("FFU_7A4C_", 0) == 0) {
            // begin() + 9 skips the nine characters of "FFU_7A4C_", so "FFU_7A4C_0002" becomes
            // L"VID_7A4C&PID_0002".
            own.push_back(L"VID_7A4C&PID_" + std::wstring(name.begin() + 9, name.end()));
        }
    }
    EXPECT_EQ(std::vector<std::wstring>(boards.begin(), boards.begin() + 11), own);
    for (size_t i = 0; i < boards.size(); ++i) {
        const std::wstring& board = boards[i];
        // 17 is the length of "VID_xxxx&PID_xxxx": 4 + 4 + 5 + 4.
        ASSERT_EQ(board.size(), 17u) << i;
        EXPECT_EQ(board.substr(0, 4), L"VID_");
        EXPECT_EQ(board.substr(8, 5), L"&PID_");
        // VID 7A4C must appear in exactly the first 11 entries and in none of the other 32.
        EXPECT_EQ(board.substr(4, 4) == L"7A4C", i < 11) << i;
    }
    // Contained in the entry and case-sensitive.
    EXPECT_EQ(FindRestartBoard(L"VID_7A4C&PID_0002&REV_0100"), 0);
    EXPECT_EQ(FindRestartBoard(L"vid_7a4c&pid_0002&rev_0100"), -1);
    EXPECT_EQ(FindRestartBoard(L"VID_7A4C&PID_0001&REV_0100"), -1);
}

}  // namespace
}  // namespace maindlgtest
