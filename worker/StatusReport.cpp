#include "worker/StatusReport.h"

#include "platform/mfc/cwnd.h"
#include "worker/ParseArg.h"

CWnd* g_ExtDlg1 = nullptr;
CWnd* g_ExtDlg2 = nullptr;
CWnd* g_MainDlg = nullptr;

std::atomic<int> g_LastStatus{0};

CWnd* GetLiveDialog() {
    if (g_ExtDlg1) return g_ExtDlg1;
    if (g_ExtDlg2) return g_ExtDlg2;
    return g_MainDlg;
}

bool IsSuccessStatusId(int status) {
    switch (status) {
        case 41751:  // Read Flash Code Succeed.
        case 41755:  // Firmware Update Succeed.
        case 41851:  // Read EEPROM Code Succeed.
        case 41854:  // Download EEPROM Code Succeed.
        case 41910:  // Read MTP Code Succeed.
        case 41913:  // Download MTP Code Succeed.
        case 41931:  // DownloadOTP Succeed.
            return true;
        default:
            return false;
    }
}

int StatusOfReport(DWORD wParam) {
    const int status = static_cast<int>(wParam);
    return IsSuccessStatusId(status) ? 0 : status;
}

void ClearSuccessStatus() {
    int current = g_LastStatus.load();
    // Only a success id that still stands is cleared; a newer report is left alone.
    if (IsSuccessStatusId(current)) g_LastStatus.compare_exchange_strong(current, 0);
}

void NotifyUI(UINT message, DWORD wParam, LONG lParam) {
    // The status is stored before the post: the dialog, on its own thread, may take the message
    // and read the status before this call returns.
    if (message != WM_UI_CLOSE) {
        g_LastStatus.store(StatusOfReport(wParam));
    } else {
        ClearSuccessStatus();
    }
    // A dialog object without its window yet gets nothing: a post to no window would land in
    // the calling thread's own queue.
    CWnd* dialog = GetLiveDialog();
    if (dialog && dialog->GetSafeHwnd()) {
        PostMessageW(dialog->GetSafeHwnd(), message, wParam, lParam);
    }
}

void NotifyUIPortLocation(DWORD portAddress, DWORD hubDevInst) {
    CWnd* dialog = GetLiveDialog();
    CPortLocation* target = dialog ? dynamic_cast<CPortLocation*>(dialog) : g_ParseArg;
    if (!target) return;
    target->m_dwPortAddress = portAddress;
    target->m_dwHubDevInst = hubDevInst;
}
