// The worker thread of the dialog mode: every device operation of the dialog runs here, one
// request at a time in the order posted (WM_WORKER_ thread messages), so the dialog stays
// responsive. The worker reports only by posting: NotifyUI, and a few posts to the main dialog's
// window (the loop label, the Start button pressed again).
#pragma once
#include "platform/mfc/cwinthread.h"
#include "worker/StatusReport.h"

class CKestrup_Unifold_ZyvproxyDlg;

// To the main dialog's window, not through NotifyUI (g_LastStatus stays): wParam is the number of
// loops left; the dialog shows "Left : %d" of it in its loop label.
constexpr UINT WM_UI_LOOP_LEFT = WM_USER + 0x19;

// The Start button of the main dialog: the worker disables it and presses it again.
constexpr int IDC_BUTTON_START = 1003;

// The eight bytes of a firmware version record, in the order they are compared.
struct ZyvCodeVersion {
    BYTE CodeType;
    BYTE PID;
    BYTE ProjVer;
    BYTE CusID;
    BYTE LibVer[2];
    BYTE CusVer[2];
};

class CZyvThread : public CWinThread {
    DECLARE_DYNCREATE(CZyvThread)
public:
    CZyvThread();
    ~CZyvThread() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    virtual void OnNotifyReady(WPARAM wParam, LPARAM lParam);
    virtual void OnRefreshInfo(WPARAM wParam, LPARAM lParam);
    virtual void OnDownload(WPARAM wParam, LPARAM lParam);
    virtual void OnCheckImage(WPARAM wParam, LPARAM lParam);
    virtual void OnParseImage(WPARAM wParam, LPARAM lParam);
    virtual void OnUpdate(WPARAM wParam, LPARAM lParam);
    virtual void OnRead(WPARAM wParam, LPARAM lParam);
    virtual void OnErase(WPARAM wParam, LPARAM lParam);
    virtual void OnNop1(WPARAM wParam, LPARAM lParam);
    virtual void StartupHook();
    virtual void OnMultiDownload(WPARAM wParam, LPARAM lParam);
    virtual void OnDownloadDialogImage(WPARAM wParam, LPARAM lParam);
    // 1 only when all eight bytes agree; each pair is traced.
    virtual BOOL ZyvCodeVersion_Compare(const ZyvCodeVersion* v1, const ZyvCodeVersion* v2);
    virtual void OnScanDevices(WPARAM wParam, LPARAM lParam);
    virtual void OnSelectionChanged(WPARAM wParam, LPARAM lParam);
    virtual void OnNop2(WPARAM wParam, LPARAM lParam);
    virtual void OnResetToRom(WPARAM wParam, LPARAM lParam);
    virtual void OnCloseDevice(WPARAM wParam, LPARAM lParam);
    virtual void OnOpenDevice(WPARAM wParam, LPARAM lParam);
    virtual void OnRefreshInfo2(WPARAM wParam, LPARAM lParam);
    virtual void OnSelectChip(WPARAM wParam, LPARAM lParam);

    CWnd* m_pVariantDlg = nullptr;                       // given with WM_WORKER_MULTI_DOWNLOAD
    CKestrup_Unifold_ZyvproxyDlg* m_pMainDlg = nullptr;  // given with WM_WORKER_DOWNLOAD
    BOOL m_bLastDownload = 0;                            // result of the last Download
    BYTE m_ConfigHeader[2] = {0xFF, 0xFF};  // chip and kind byte of an image's block header
    DWORD m_hSavedDevice = 0;

protected:
    DECLARE_MESSAGE_MAP()

private:
    // The loop test after a download: press Start again, or show that no loop is left.
    void ContinueLoopTest(BOOL result);
};

// The one worker, started by the main dialog; null while none runs.
extern CWinThread* g_WorkerThread;
