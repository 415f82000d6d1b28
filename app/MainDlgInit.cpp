// The main dialog's start and end: OnInitDialog with its threads, device notifications and layout,
// the close command, and OnDestroy.
#include "app/MainDlg.h"

#include "app/ShutdownJoin.h"
#include "app/WakeUpThread.h"
#include "device/DevLib.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/ole/objbase.h"
#include "platform/setupapi/guid.h"
#include "support/FileUtil.h"
#include "support/Settings.h"

namespace {

HDEVNOTIFY RegisterInterfaceClass(HWND window, const GUID& classGuid) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = classGuid;
    return RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// The rectangle of a control in the dialog's client pixels.
CRect ControlRect(CWnd& dialog, int id) {
    CRect rect;
    dialog.GetDlgItem(id)->GetWindowRect(&rect);
    dialog.ScreenToClient(&rect);
    return rect;
}

}  // namespace

// Order matters here: m_bInitDone, set first, makes OnDestroy call CoUninitialize; COM and device
// notifications are set up before the worker thread starts; and ArrangeLayout and UpdateData come
// last, once every member they show has its value.
BOOL CKestrup_Unifold_ZyvproxyDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_bInitDone = true;
    m_hComboDevice = m_comboDevice.GetSafeHwnd();
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    CString title = L"USB Audio FW Update Tool";
    title += L" ";
    title += CString(g_FileVersion);
    SetWindowText(title);

    MakeResultFont();
    GetDlgItem(IDC_STATIC_CHIP)->ShowWindow(SW_HIDE);
    // A nonzero "Loop Test" shows the loop count edit and both loop labels; otherwise they are
    // left as they are.
    m_nLoopTest = GetConfigInt(0, kSettingsSection, "Loop Test");
    if (m_nLoopTest != 0) {
        for (int id : {IDC_EDIT_LOOP_COUNT, IDC_STATIC_LOOP_TOTAL, IDC_STATIC_LOOP_LEFT}) {
            GetDlgItem(id)->ShowWindow(SW_SHOW);
        }
    }
    CoInitialize(nullptr);
    RegisterDeviceNotifications();
    // A nonzero LogType later makes OnDestroy close the burn result file.
    m_nLogType = GetConfigInt(0, kSettingsSection, "LogType");
    StartThreads();

    m_bVidPidOk = 1;
    UpdateControls(0, 0);
    // This is a manual-reset event, created unsignalled, and OnDestroy closes it.
    m_hAutoRunEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Without a memory-info object (g_pDevFlow null), no default device is fetched.
    if (g_pDevFlow) g_pDevFlow->DEV_GetDefaultDeviceForUnifold();
    m_nAutoRun = GetConfigInt(0, kSettingsSection, "AutoRun");
    m_nSaveResultToFile = GetConfigInt(0, kSettingsSection, "SaveResultToFile");
    m_strDeviceLabel = L"Audio IC:";
    ArrangeLayout();
    UpdateData(FALSE);
    return TRUE;
}

// Copies the result field's current font, makes it bold with height -24 (negative means character
// height, not cell height), and sets it. m_fontResult has to stay alive while the control uses it;
// OnDestroy deletes it.
void CKestrup_Unifold_ZyvproxyDlg::MakeResultFont() {
    CWnd* result = GetDlgItem(IDC_STATIC_RESULT);
    LOGFONTW font{};
    result->GetFont()->GetLogFont(&font);
    font.lfHeight = -24;
    font.lfWeight = FW_BOLD;
    m_fontResult.CreateFontIndirect(&font);
    result->SetFont(&m_fontResult, TRUE);
}

void CKestrup_Unifold_ZyvproxyDlg::RegisterDeviceNotifications() {
    // A registration that fails is not reported: arrivals and removals are then not seen.
    m_hDevNotify = RegisterInterfaceClass(m_hWnd, KSCATEGORY_AUDIO);
    m_hDevNotifyVideo = RegisterInterfaceClass(m_hWnd, KSCATEGORY_VIDEO);
}

// The worker is process-wide. If g_WorkerThread already exists, only its id is taken, and
// m_hWorker is left unchanged. The duplicated handle lets WaitForWorkerEnd wait even after the
// thread object is gone. The resume comes only after the handle, id and join registration are
// stored.
void CKestrup_Unifold_ZyvproxyDlg::StartThreads() {
    if (!g_WorkerThread) {
        // Started suspended so that its handle is ours before it can end and delete itself.
        CWinThread* worker = AfxBeginThread(RUNTIME_CLASS(CZyvThread), THREAD_PRIORITY_NORMAL, 0,
                                            CREATE_SUSPENDED);
        if (worker) {
            DuplicateHandle(GetCurrentProcess(), worker->m_hThread, GetCurrentProcess(),
                            &m_hWorker, 0, FALSE, DUPLICATE_SAME_ACCESS);
            m_dwWorkerId = worker->m_nThreadID;
            ShutdownJoin_Add(worker);
            g_WorkerThread = worker;
            worker->ResumeThread();
        }
    } else {
        m_dwWorkerId = g_WorkerThread->m_nThreadID;
    }
    // The wake-up thread starts only when "RTD3" is nonzero and none is running.
    if (GetConfigInt(0, kSettingsSection, "RTD3") != 0 && !g_WakeUpThread) WakeUpThread_Start();
}

// Hides the firmware label and edit, moves both status controls up 35 pixels, and makes the window
// 40 pixels shorter in the same place. The version text takes the hidden button's top and bottom
// and runs from 8 right of its left to 200 past its right: for a button spanning 10..90, that is
// 18..290.
void CKestrup_Unifold_ZyvproxyDlg::ArrangeLayout() {
    GetDlgItem(IDC_STATIC_FW_LABEL)->ShowWindow(SW_HIDE);
    GetDlgItem(IDC_EDIT_FW)->ShowWindow(SW_HIDE);
    for (int id : {IDC_STATIC_STATUS_LABEL, IDC_STATIC_STATUS}) {
        CRect rect = ControlRect(*this, id);
        rect.OffsetRect(0, -35);
        GetDlgItem(id)->MoveWindow(&rect);
    }
    CRect window;
    GetWindowRect(&window);
    MoveWindow(window.left, window.top, window.Width(), window.Height() - 40);
    SetDlgItemText(IDC_STATIC_FW_LABEL, L"Fw Version");
    GetDlgItem(IDC_BUTTON_GET_VERSION)->ShowWindow(SW_HIDE);
    const CRect button = ControlRect(*this, IDC_BUTTON_GET_VERSION);
    const CRect version(button.left + 8, button.top, button.right + 200, button.bottom);
    GetDlgItem(IDC_STATIC_VERSION)->MoveWindow(&version);
}

// A post is dropped when there is no worker id or the dialog is closing. Only scan or selection
// posts that succeed raise m_nPendingScans; Start refuses to run while that count is above zero.
void CKestrup_Unifold_ZyvproxyDlg::PostToWorker(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_dwWorkerId || m_bClosing) return;
    if (!PostThreadMessageW(m_dwWorkerId, message, wParam, lParam)) return;
    if (message == WM_WORKER_SCAN_DEVICES || message == WM_WORKER_SELECTION_CHANGED) {
        ++m_nPendingScans;
        EnableRunControls();
    }
}

// ---- Close -------------------------------------------------------------------------------------

void CKestrup_Unifold_ZyvproxyDlg::OnCloseCommand() {
    // With a worker, this stops the run, queues WM_QUIT for it and sets m_bClosing so PostToWorker
    // drops later posts. The dialog ends later, through the posted WM_UI_CLOSE, after messages
    // already queued.
    if (g_WorkerThread) {
        WriteStopRequest(TRUE);
        if (m_dwWorkerId) PostThreadMessageW(m_dwWorkerId, WM_QUIT, 0, 0);
        g_WorkerThread = nullptr;
        m_bClosing = true;
    }
    PostMessage(WM_UI_CLOSE, 0, 0);
    if (GetConfigInt(0, kSettingsSection, "RTD3") != 0 && g_WakeUpThread) WakeUpThread_Stop();
}

LRESULT CKestrup_Unifold_ZyvproxyDlg::OnCloseMsg(WPARAM, LPARAM) {
    // The first WM_UI_CLOSE ends the dialog; one that arrives while it waits changes nothing.
    if (m_bCloseWaiting || !ContinueModal()) return 0;
    // WaitForWorkerEnd pumps messages, so a second WM_UI_CLOSE can arrive inside it; this flag
    // makes that one return at once.
    m_bCloseWaiting = true;
    Sleep(128);
    WaitForWorkerEnd();
    m_bCloseWaiting = false;
    OnCancel();
    return 0;
}

// This is a no-op when StartThreads kept no handle. A wait with timeout 0 only tests whether the
// worker has ended.
void CKestrup_Unifold_ZyvproxyDlg::WaitForWorkerEnd() {
    if (!m_hWorker) return;
    // However the dialog ends, the run is given up and the worker told to quit.
    if (!m_bClosing && WaitForSingleObject(m_hWorker, 0) == WAIT_TIMEOUT) {
        WriteStopRequest(TRUE);
        PostThreadMessageW(m_dwWorkerId, WM_QUIT, 0, 0);
    }
    // The worker's last run may still post and ask message boxes: keep answering them.
    m_bClosing = true;
    g_WorkerThread = nullptr;
    while (WaitForSingleObject(m_hWorker, 0) == WAIT_TIMEOUT) {
        if (!AfxPumpDialogMessages()) {
            // WM_QUIT stays posted for the loop outside; the worker still has to end first.
            WaitForSingleObject(m_hWorker, INFINITE);
            break;
        }
        // This returns early on new input or when the worker ends; otherwise the loop runs again
        // after 20 ms.
        MsgWaitForMultipleObjects(1, &m_hWorker, FALSE, 20, QS_ALLINPUT);
    }
    // With the handle closed and the id zeroed, a second call (from OnCloseMsg, then from
    // OnDestroy) returns at once.
    CloseHandle(m_hWorker);
    m_hWorker = nullptr;
    m_dwWorkerId = 0;
}

void CKestrup_Unifold_ZyvproxyDlg::OnDestroy() {
    CDialog::OnDestroy();
    m_hComboDevice = nullptr;
    // However the dialog ended, the worker has stopped before the device goes.
    WaitForWorkerEnd();
    // The device is closed only after the worker has ended, so no run still uses it.
    if (g_pDevFlow) {
        if (g_pDevFlow->m_hDevice) DevLib_CloseDevice();
        g_pDevFlow->m_hDevice = 0;
    }
    if (m_hAutoRunEvent) CloseHandle(m_hAutoRunEvent);
    m_hAutoRunEvent = nullptr;
    // The burn file is closed only when LogType is nonzero and the file is open.
    if (m_nLogType != 0 && m_fileBurn.m_hFile != CFile::hFileNull) m_fileBurn.Close();
    if (m_hDevNotify) UnregisterDeviceNotification(m_hDevNotify);
    if (m_hDevNotifyVideo) UnregisterDeviceNotification(m_hDevNotifyVideo);
    m_hDevNotify = m_hDevNotifyVideo = nullptr;
    m_fontResult.DeleteObject();
    if (m_bInitDone) CoUninitialize();
}
