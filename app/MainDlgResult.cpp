// The end of a run in the dialog: PASS and FAIL shown, the restart offer on listed boards, the
// burn_result.txt line, Result.txt, and the worker sent on to close the device and list again.
#include "app/MainDlg.h"
#include "app/RestartBoards.h"
#include "platform/advapi/token.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/thread.h"
#include "platform/user/shutdown.h"
#include "support/FileUtil.h"
#include "support/Settings.h"
#include "worker/ResultFile.h"

namespace {

// The identity the result lines name: the memory-info object's record, else the kept one.
const CMpConfig& Record() {
    if (g_pDevFlow) return *g_pDevFlow;
    return g_MpConfig;
}

// Device changes that happened during the run (the chip's own resets) are told before the verdict,
// while the dialog is still busy, as Windows sends them ahead of posted messages; told after it,
// they would count as a new device and wipe the result.
void TellDeviceChangesOfTheRun() { DeviceNotify_Poll(true); }

}  // namespace

LRESULT CKestrup_Unifold_ZyvproxyDlg::OnPassMsg(WPARAM wParam, LPARAM) {
    TellDeviceChangesOfTheRun();
    m_nVerdictStatus = StatusOfReport(static_cast<DWORD>(wParam));
    m_strResult = L"PASS";
    UpdateData(FALSE);
    if (auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(IDC_PROGRESS))) progress->SetPos(0);
    m_nLastResult = 1;
    m_bChipHoldsImage = true;

    // The offer names the device that was updated, whatever the list shows now.
    if (FindRestartBoard(m_strRunDevice) >= 0 &&
        MessageBoxW(m_hWnd, L"Restart Windows System?", L"Warning",
                    MB_YESNO | MB_ICONEXCLAMATION | MB_SYSTEMMODAL) == IDYES) {
        // Only a restart that has begun ends the handling here.
        if (RebootWindows()) return 0;
    }
    if (m_nLogType != 0) WriteBurnResult(TRUE);
    if (m_dwWorkerId && !m_bClosing) {
        if (m_nLoopTest != 0) {
            // With loops left the worker presses Start again by itself.
            if (m_nLoopCount == 0) {
                m_bDeviceReady = 0;
                PostToWorker(WM_WORKER_CLOSE_DEVICE);
                PostToWorker(WM_WORKER_SCAN_DEVICES);
            }
        } else {
            m_bDeviceReady = 0;
            PostToWorker(WM_WORKER_CLOSE_DEVICE);
            PostToWorker(WM_WORKER_SCAN_DEVICES, 1);
            WriteResultText(TRUE);
            // "AutoRun" 2: the program ends after a pass; the worker's end closes the dialog.
            if (GetConfigInt(0, kSettingsSection, "AutoRun") == 2) {
                PostThreadMessageW(m_dwWorkerId, WM_QUIT, 0, 0);
            }
        }
    }
    UpdateControls(0, 0);
    WriteStopRequest(FALSE);
    return 0;
}

LRESULT CKestrup_Unifold_ZyvproxyDlg::OnFailMsg(WPARAM wParam, LPARAM) {
    TellDeviceChangesOfTheRun();
    m_nVerdictStatus = StatusOfReport(static_cast<DWORD>(wParam));
    m_strResult = L"FAIL";
    if (auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(IDC_PROGRESS))) progress->SetPos(0);
    UpdateData(FALSE);
    m_nLastResult = 2;
    m_bChipHoldsImage = false;
    const CString reason = StatusText(static_cast<UINT>(wParam));
    if (!reason.IsEmpty()) m_strLastFail = reason;
    if (m_nLogType != 0) WriteBurnResult(FALSE);
    WriteStopRequest(FALSE);
    if (m_dwWorkerId && !m_bClosing) {
        PostToWorker(WM_WORKER_CLOSE_DEVICE);
        PostToWorker(WM_WORKER_SCAN_DEVICES, 1);
    }
    WriteResultText(FALSE);
    UpdateControls(0, 0);
    return 0;
}

void CKestrup_Unifold_ZyvproxyDlg::WriteResultText(BOOL passed) {
    // Written only when the Start opened the file.
    if (m_fileResult.m_hFile == CFile::hFileNull) return;
    const CMpConfig& record = Record();
    CString text;
    if (m_nSaveResultToFile == 1) {
        text = ResultFile_Verdict(1, passed);
    } else if (m_nSaveResultToFile == 2) {
        text.Format(passed ? L"After Download,TestResult = pass, VID is 0x%04x, PID is 0x%04x, "
                             L"Rev is 0x%04x\n"
                           : L"TestResult = fail, VID is 0x%04x, PID is 0x%04x, Rev is 0x%04x\n",
                    record.m_wVid, record.m_wPid, record.m_wRev);
    }
    ResultFile_Write(m_fileResult, text);
    m_fileResult.Close();
}

void CKestrup_Unifold_ZyvproxyDlg::OpenResultFile() {
    // A Result.txt still open from a Start that did not run is closed first.
    if (m_fileResult.m_hFile != CFile::hFileNull) m_fileResult.Close();
    ResultFile_Open(m_fileResult);
}

void CKestrup_Unifold_ZyvproxyDlg::WriteBurnResult(BOOL passed) {
    if (m_fileBurn.m_hFile != CFile::hFileNull) m_fileBurn.Close();
    if (!BurnResult_Open(m_fileBurn)) {
        AfxMessageBox(L"Can't Open burn_result.txt");
        return;
    }
    ResultFile_Write(m_fileBurn,
                     BurnResult_Line(Record().GetManufacturerText(), passed, m_nVerdictStatus));
    m_fileBurn.Close();
}

BOOL CKestrup_Unifold_ZyvproxyDlg::RebootWindows() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        return FALSE;
    }
    TOKEN_PRIVILEGES privileges{};
    LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (error != 0) return FALSE;
    return ExitWindowsEx(EWX_REBOOT | EWX_FORCE, SHTDN_REASON_FLAG_PLANNED |
                                                     SHTDN_REASON_MAJOR_OPERATINGSYSTEM |
                                                     SHTDN_REASON_MINOR_UPGRADE);
}
