// The main dialog of the dialog mode (template 146): the device list, the image line, the Start
// button, progress, the PASS/FAIL field, the firmware version, the serial number and the status
// line. It starts and stops the worker thread, follows the arrival and removal of audio devices,
// turns the WM_UI_ messages into what the user sees and runs an update from the Start button.
// Through its CThreadFlag base it carries the stop request that the update steps read, through
// CPortLocation the location of the chosen device, and through CDeviceListHost the device listing
// of the flows reaches its list box.
//
// Only the UI thread changes the members. Other threads reach the dialog through posted messages
// (texts included), the CDeviceListHost calls and PostResultText; the worker reads the two loop
// members during a run, while the dialog leaves them alone.
#pragma once
#include <deque>
#include <mutex>
#include <vector>

#include "app/ThreadFlag.h"
#include "flow/DevFlow.h"
#include "platform/mfc/cdialog.h"
#include "platform/mfc/cfile.h"
#include "platform/user/dbt.h"
#include "worker/StatusReport.h"
#include "worker/ZyvThread.h"

// Control ids of template 146 (the Start button, IDC_BUTTON_START, is the worker's too).
enum MainDlgControl : int {
    IDC_EDIT_IMAGE = 1000,
    IDC_BUTTON_BROWSER = 1001,
    IDC_BUTTON_GET_VERSION = 1004,
    IDC_EDIT_LOOP_COUNT = 1009,
    IDC_STATIC_LOOP_LEFT = 1011,
    IDC_STATIC_RESULT = 1016,
    IDC_STATIC_SERIAL = 1028,
    IDC_STATIC_VERSION = 1030,
    IDC_PROGRESS = 1031,
    IDC_STATIC_STATUS = 1033,
    IDC_COMBO_DEVICE = 1050,
    IDC_STATIC_CHIP = 1069,
    IDC_STATIC_LOOP_TOTAL = 1071,
    IDC_EDIT_FW = 1137,
    IDC_STATIC_DEVICE_LABEL = 1143,
    IDC_STATIC_FW_LABEL = 1188,
    IDC_STATIC_STATUS_LABEL = 1189,
};

// Texts other threads hand to the dialog (wParam: which, lParam 0); the dialog takes the oldest
// waiting text of that kind.
constexpr UINT WM_UI_SHARED_TEXT = WM_USER + 0x1C;
enum SharedText : WPARAM {
    SHARED_TEXT_RESULT = 0,    // the result field (the programmers' countdown)
    SHARED_TEXT_SELECTED = 1,  // the selected device-list entry (the device listing)
    SHARED_TEXT_COUNT = 2,
};

// The system menu's command that opens the about box.
constexpr UINT IDM_ABOUTBOX = 0x0010;

class CKestrup_Unifold_ZyvproxyDlg : public CDialog,
                                     public CThreadFlag,
                                     public CPortLocation,
                                     public CDeviceListHost {
    DECLARE_DYNAMIC(CKestrup_Unifold_ZyvproxyDlg)
public:
    explicit CKestrup_Unifold_ZyvproxyDlg(CWnd* parent = nullptr);
    // Closes Result.txt when it is still open.
    ~CKestrup_Unifold_ZyvproxyDlg() override;

    // CDialog's DoModal; when no dialog can be shown (no display) the run counts as failed, so
    // the program exits with 1.
    INT_PTR DoModal() override;

    // Enables Get Version, the chip label, Start and the version field when not busy, a device is
    // ready, the VID/PID gate passes and no scan is pending, and the device list when not busy;
    // progress back to 0.
    void UpdateControls(BOOL runError, BOOL busy);

    // Result files and the restart offer of a pass.
    void WriteBurnResult(BOOL passed);
    void OpenResultFile();
    BOOL RebootWindows();

    // CDeviceListHost, for the device listing on any thread.
    void DeviceList_ResetContent() override;
    void DeviceList_InsertString(int index, const CString& text,
                                 const DeviceLocation& device) override;
    int DeviceList_GetCount() override;
    void DeviceList_SetCurSel(int index) override;
    CString DeviceList_GetText(int index) override;
    bool DeviceList_GetDevice(int index, DeviceLocation* device) override;
    bool GetChosenDevice(DeviceLocation* device) override;
    CString GetSelectedEntryText() override;
    void SetSelectedEntryText(const CString& text) override;
    void SetAutoRunEvent(BOOL signalled) override;

    // Any thread: the text reaches the result field as a posted message.
    void PostResultText(const CString& text);

    HICON m_hIcon = nullptr;
    CString m_strImagePath;
    CString m_strVersion = L"N/A";
    CString m_strResult = L"N/A";
    CString m_strStatus;
    CFont m_fontResult;
    HDEVNOTIFY m_hDevNotify = nullptr;
    HDEVNOTIFY m_hDevNotifyVideo = nullptr;
    BOOL m_bVidPidOk = 0;
    int m_nLoopTest = 0;   // the worker reads it during a download run
    int m_nLoopCount = 1;  // the worker reads it during a download run
    CString m_strLoopLeft = L"Left : 0";
    BOOL m_bDeviceReady = 0;
    BOOL m_bRunError = 0;
    BOOL m_bBusy = 0;
    CString m_strSerial;
    CComboBox m_comboDevice;
    CString m_strSelectedDevice;
    CString m_strRunDevice;  // the entry of the device the last Start updated
    BOOL m_bResetPending = 0;
    int m_nAutoRun = 0;
    int m_nSaveResultToFile = 0;
    CStdioFile m_fileResult;
    int m_nLogType = 0;
    CStdioFile m_fileBurn;
    CString m_strDeviceLabel;
    int m_nLastResult = 0;  // 0 none, 1 the last run passed, 2 it failed
    // The chip ended the last Start holding the image's firmware (a pass, or "Same FW version!");
    // with "AutoRun" 2 the program exits with 0 exactly then.
    bool m_bChipHoldsImage = false;
    CString m_strLastFail = L"N/A";
    // The status the last PASS or FAIL left in g_LastStatus, which its burn_result.txt line
    // carries: the worker may have reported on (the end of a loop test) before the line is written.
    int m_nVerdictStatus = 0;
    HANDLE m_hAutoRunEvent = nullptr;
    // Worker requests that answer with WM_UI_DEVICE_INFO and have not yet; Start stays disabled
    // meanwhile, since the worker may be using the memory-info object.
    int m_nPendingScans = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnCancel() override;

    afx_msg void OnSysCommand(UINT id, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnDestroy();
    afx_msg BOOL OnDeviceChange(UINT event, DWORD_PTR data);
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    afx_msg void OnCloseCommand();
    afx_msg LRESULT OnCloseMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnProgressMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnFailMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnErrorMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnPassMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnStatusMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnDeviceInfoMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnFlagMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnIgnoredMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnLoopLeftMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnSharedTextMsg(WPARAM wParam, LPARAM lParam);
    afx_msg void OnBnClickedButtonStart();
    afx_msg void OnBnClickedButtonGetVersion();
    afx_msg void OnCbnSelchangeComboDevice();

    DECLARE_MESSAGE_MAP()

private:
    // OnInitDialog's parts.
    void MakeResultFont();
    void RegisterDeviceNotifications();
    void StartThreads();
    void ArrangeLayout();

    // Posts to the worker thread; scans and selections also count as pending.
    void PostToWorker(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Gives the run up, tells the worker to quit unless that was done, and waits until it has
    // ended, dispatching messages meanwhile.
    void WaitForWorkerEnd();
    // TRUE when the notification's interface name carries the open device's instance id.
    bool NamesOpenDevice(const DEV_BROADCAST_HDR* header) const;

    // Start's parts: FALSE when nothing is to run.
    BOOL ChooseImage();
    BOOL AskOtpPassword();
    // The run controls' state: not busy, a device ready, the VID/PID gate passed, and no worker
    // request pending that answers with the device information.
    bool CanStart() const;
    void EnableRunControls();

    void WriteResultText(BOOL passed);
    // The status-table text of a status id; empty when it has none.
    static CString StatusText(UINT id);

    // Texts from other threads, oldest first per kind.
    std::mutex m_sharedLock;
    std::deque<CString> m_sharedTexts[SHARED_TEXT_COUNT];
    CString m_strSharedSelected;  // m_strSelectedDevice as the other threads read it
    // The device of each row of the device list, changed with the rows; and the device of the
    // row a person chose last.
    std::vector<DeviceLocation> m_rowDevices;
    DeviceLocation m_chosenDevice;
    bool m_bDeviceChosen = false;

    HWND m_hComboDevice = nullptr;
    HANDLE m_hWorker = nullptr;  // our own handle of the worker thread
    DWORD m_dwWorkerId = 0;
    bool m_bClosing = false;       // the worker was told to quit: nothing more is posted to it
    bool m_bCloseWaiting = false;  // WM_UI_CLOSE is waiting for the worker's end
    bool m_bInitDone = false;
    CBrush m_brushPass{RGB(0, 255, 0)};
    CBrush m_brushFail{RGB(255, 0, 0)};
};
