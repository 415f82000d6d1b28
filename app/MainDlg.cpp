// The main dialog's message map, data exchange, control states and colours, the small message
// handlers, and what other threads may call.
#include "app/MainDlg.h"

#include "app/AboutDlg.h"
#include "app/MainDlgText.h"
#include "platform/kernel/resource.h"
#include "platform/kernel/thread.h"
#include "support/Settings.h"

// In the map below, IDOK and IDCANCEL both go to OnCloseCommand, so Enter and Escape take one
// close path instead of CDialog's defaults.
IMPLEMENT_DYNAMIC(CKestrup_Unifold_ZyvproxyDlg, CDialog)

BEGIN_MESSAGE_MAP(CKestrup_Unifold_ZyvproxyDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_DESTROY()
    ON_WM_DEVICECHANGE()
    ON_WM_CTLCOLOR()
    ON_COMMAND(IDOK, OnCloseCommand)
    ON_COMMAND(IDCANCEL, OnCloseCommand)
    ON_MESSAGE(WM_UI_IGNORED, OnIgnoredMsg)
    ON_MESSAGE(WM_UI_CLOSE, OnCloseMsg)
    ON_MESSAGE(WM_UI_PROGRESS, OnProgressMsg)
    ON_MESSAGE(WM_UI_FAIL, OnFailMsg)
    ON_MESSAGE(WM_UI_ERROR, OnErrorMsg)
    ON_MESSAGE(WM_UI_PASS, OnPassMsg)
    ON_MESSAGE(WM_UI_STATUS, OnStatusMsg)
    ON_MESSAGE(WM_UI_DEVICE_INFO, OnDeviceInfoMsg)
    ON_MESSAGE(WM_UI_FLAG, OnFlagMsg)
    ON_MESSAGE(WM_UI_LOOP_LEFT, OnLoopLeftMsg)
    ON_MESSAGE(WM_UI_SHARED_TEXT, OnSharedTextMsg)
    ON_BN_CLICKED(IDC_BUTTON_START, OnBnClickedButtonStart)
    ON_BN_CLICKED(IDC_BUTTON_GET_VERSION, OnBnClickedButtonGetVersion)
    ON_CBN_SELCHANGE(IDC_COMBO_DEVICE, OnCbnSelchangeComboDevice)
END_MESSAGE_MAP()

CKestrup_Unifold_ZyvproxyDlg::CKestrup_Unifold_ZyvproxyDlg(CWnd* parent) : CDialog(146, parent) {
    m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
}

CKestrup_Unifold_ZyvproxyDlg::~CKestrup_Unifold_ZyvproxyDlg() {
    if (m_fileResult.m_hFile != CFile::hFileNull) m_fileResult.Close();
    // This only closes the dialog's own handle; closing it does not end the worker thread itself.
    if (m_hWorker) CloseHandle(m_hWorker);
}

INT_PTR CKestrup_Unifold_ZyvproxyDlg::DoModal() {
    const INT_PTR result = CDialog::DoModal();
    // CDialog has said why on standard error; the program ends with 1.
    if (!m_bInitDone) g_LastStatus = 1;
    return result;
}

void CKestrup_Unifold_ZyvproxyDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_COMBO_DEVICE, m_comboDevice);
    // DDX_Text works both ways: UpdateData(FALSE) copies these members into the controls, and
    // UpdateData(TRUE) reads them back. For m_nLoopCount, a non-number in the field makes the
    // exchange fail with a message.
    DDX_Text(dx, IDC_EDIT_IMAGE, m_strImagePath);
    DDX_Text(dx, IDC_STATIC_VERSION, m_strVersion);
    DDX_Text(dx, IDC_STATIC_RESULT, m_strResult);
    DDX_Text(dx, IDC_STATIC_STATUS, m_strStatus);
    DDX_Text(dx, IDC_STATIC_SERIAL, m_strSerial);
    DDX_Text(dx, IDC_EDIT_LOOP_COUNT, m_nLoopCount);
    DDX_Text(dx, IDC_STATIC_LOOP_LEFT, m_strLoopLeft);
    DDX_Text(dx, IDC_STATIC_DEVICE_LABEL, m_strDeviceLabel);
}

void CKestrup_Unifold_ZyvproxyDlg::UpdateControls(BOOL runError, BOOL busy) {
    // Both flags are stored before EnableRunControls runs, because it reads m_bBusy through
    // CanStart. OnDeviceChange ignores arrivals while either flag is set.
    m_bRunError = runError;
    m_bBusy = busy;
    EnableRunControls();
    // Every call puts the progress bar back to 0, including the one at the end of a device report.
    if (auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(IDC_PROGRESS))) progress->SetPos(0);
}

bool CKestrup_Unifold_ZyvproxyDlg::CanStart() const {
    // The VID/PID gate applies only when either key is non-zero. For example, with both keys 0 the
    // gate is 1 and m_bVidPidOk is ignored.
    const bool checked = GetConfigInt(0, kSettingsSection, "CheckVIDPID_INI") != 0 ||
                         GetConfigInt(0, kSettingsSection, "CheckVIDPID_BIN") != 0;
    // gate == 1 below needs m_bVidPidOk to be exactly 1; any other non-zero BOOL keeps Start off.
    const BOOL gate = checked ? m_bVidPidOk : 1;
    // A worker request that answers with the device information keeps Start off until it has.
    return !m_bBusy && m_bDeviceReady == 1 && gate == 1 && m_nPendingScans == 0;
}

void CKestrup_Unifold_ZyvproxyDlg::EnableRunControls() {
    const BOOL enable = CanStart() ? TRUE : FALSE;
    for (int id : {int(IDC_BUTTON_GET_VERSION), int(IDC_STATIC_CHIP), IDC_BUTTON_START,
                   int(IDC_STATIC_VERSION)}) {
        // GetDlgItem gives null for a control that does not exist, so each control is checked
        // before use.
        if (CWnd* control = GetDlgItem(id)) control->EnableWindow(enable);
    }
    // The device list takes no new selection while a run or a selection is under way: the
    // worker would meet it with the chip still open.
    if (CWnd* list = GetDlgItem(IDC_COMBO_DEVICE)) list->EnableWindow(m_bBusy ? FALSE : TRUE);
}

CString CKestrup_Unifold_ZyvproxyDlg::StatusText(UINT id) {
    CString text;
    // LoadString fails on an id without a string-table entry, and id 0 is never looked up, so both
    // give an empty text.
    if (id == 0 || !text.LoadString(id)) text.Empty();
    return text;
}

// ---- Window messages ---------------------------------------------------------------------------

void CKestrup_Unifold_ZyvproxyDlg::OnSysCommand(UINT id, LPARAM lParam) {
    // The system uses the low four bits of a system command, so they are masked off before the
    // comparison with IDM_ABOUTBOX.
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        // The about box is modal: the main dialog takes no input until it closes, but its inner
        // loop still dispatches posted messages.
        about.DoModal();
        return;
    }
    CDialog::OnSysCommand(id, lParam);
}

void CKestrup_Unifold_ZyvproxyDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    // When minimized, the icon's background is erased first, then the icon is drawn centred. The
    // +1 rounds up: a client 37 pixels wide with a 32-pixel icon gives x = (37 - 32 + 1) / 2 = 3.
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    CRect client;
    GetClientRect(&client);
    dc.DrawIcon((client.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2,
                (client.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2, m_hIcon);
}

// The same icon is shown while the minimized window is dragged.
HCURSOR CKestrup_Unifold_ZyvproxyDlg::OnQueryDragIcon() { return m_hIcon; }

HBRUSH CKestrup_Unifold_ZyvproxyDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
    // Every other control keeps the base brush and colours.
    HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
    const int id = wnd ? wnd->GetDlgCtrlID() : 0;
    if (id == IDC_STATIC_RESULT) {
        // The result field is green only for the exact text PASS. Any other text, N/A and
        // countdown texts included, is red.
        const bool pass = m_strResult == L"PASS";
        dc->SetBkColor(pass ? RGB(0, 255, 0) : RGB(255, 0, 0));
        // Member brushes are returned so they outlive the painting. SetBkColor covers the text
        // cells and the brush covers the rest of the field.
        return pass ? m_brushPass : m_brushFail;
    }
    if (id == IDC_STATIC_STATUS) {
        // The status text is red when it contains "HP" anywhere (a case-sensitive Find), else
        // black; its background stays as the base set it.
        dc->SetTextColor(m_strStatus.Find(L"HP") >= 0 ? RGB(255, 0, 0) : RGB(0, 0, 0));
    }
    return brush;
}

// Messages of this kind, and WM_UI_FLAG below, are accepted and change nothing.
LRESULT CKestrup_Unifold_ZyvproxyDlg::OnIgnoredMsg(WPARAM, LPARAM) { return 0; }

LRESULT CKestrup_Unifold_ZyvproxyDlg::OnFlagMsg(WPARAM, LPARAM) { return 0; }

LRESULT CKestrup_Unifold_ZyvproxyDlg::OnProgressMsg(WPARAM wParam, LPARAM) {
    if (auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(IDC_PROGRESS))) {
        // wParam is used as the new position as it stands; the range is whatever the control was
        // set up with.
        progress->SetPos(static_cast<int>(wParam));
    }
    return 0;
}

LRESULT CKestrup_Unifold_ZyvproxyDlg::OnErrorMsg(WPARAM wParam, LPARAM) {
    // Shows the status-table text of wParam; an id without a text gives an empty message box.
    MessageBoxW(m_hWnd, StatusText(static_cast<UINT>(wParam)), L"Kestrup_Unifold", MB_ICONERROR);
    if (auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(IDC_PROGRESS))) progress->SetPos(0);
    // With both the error and busy flags set, the run controls and the device list stay off and
    // arrivals are ignored until a later UpdateControls clears the flags.
    UpdateControls(1, 1);
    return 0;
}

LRESULT CKestrup_Unifold_ZyvproxyDlg::OnStatusMsg(WPARAM wParam, LPARAM) {
    // wParam 0 keeps the current status text and only pushes every DDX member to the controls.
    if (wParam != 0) m_strStatus = StatusText(static_cast<UINT>(wParam));
    UpdateData(FALSE);
    return 0;
}

LRESULT CKestrup_Unifold_ZyvproxyDlg::OnLoopLeftMsg(WPARAM wParam, LPARAM) {
    // For example, wParam 3 shows "Left : 3". The text is kept in the member so that a later
    // UpdateData(FALSE) shows the same value.
    m_strLoopLeft.Format(L"Left : %d", static_cast<int>(wParam));
    SetDlgItemText(IDC_STATIC_LOOP_LEFT, m_strLoopLeft);
    return 0;
}

// The IDCANCEL command itself reaches OnCloseCommand through the map, not this override.
void CKestrup_Unifold_ZyvproxyDlg::OnCancel() { CDialog::OnCancel(); }

// ---- Other threads -----------------------------------------------------------------------------

// The rows and their devices change together under the shared lock, so a selection handled
// meanwhile reads a row's text and device as one.
void CKestrup_Unifold_ZyvproxyDlg::DeviceList_ResetContent() {
    // Until the list's handle is known, the call does nothing, and m_rowDevices is left untouched
    // too.
    if (!m_hComboDevice) return;
    std::lock_guard<std::mutex> guard(m_sharedLock);
    Control_Message(m_hComboDevice, CB_RESETCONTENT, 0, 0);
    // The devices are cleared together with the rows, so that row i keeps matching
    // m_rowDevices[i].
    m_rowDevices.clear();
}

void CKestrup_Unifold_ZyvproxyDlg::DeviceList_InsertString(int index, const CString& text,
                                                           const DeviceLocation& device) {
    if (!m_hComboDevice) return;
    std::lock_guard<std::mutex> guard(m_sharedLock);
    // The combo box returns the index it actually used (index -1 appends at the end). That index,
    // not the requested one, places the device.
    const LRESULT at = Control_Message(m_hComboDevice, CB_INSERTSTRING, static_cast<WPARAM>(index),
                                       reinterpret_cast<LPARAM>(text.GetString()));
    // A negative result is CB_ERR or CB_ERRSPACE. An index past the vector's end would break the
    // row-to-device pairing, so in both cases no device is stored.
    if (at < 0 || static_cast<size_t>(at) > m_rowDevices.size()) return;
    m_rowDevices.insert(m_rowDevices.begin() + at, device);
}

bool CKestrup_Unifold_ZyvproxyDlg::DeviceList_GetDevice(int index, DeviceLocation* device) {
    std::lock_guard<std::mutex> guard(m_sharedLock);
    // A row out of range gives false and leaves *device unchanged.
    if (index < 0 || static_cast<size_t>(index) >= m_rowDevices.size()) return false;
    *device = m_rowDevices[static_cast<size_t>(index)];
    return true;
}

bool CKestrup_Unifold_ZyvproxyDlg::GetChosenDevice(DeviceLocation* device) {
    std::lock_guard<std::mutex> guard(m_sharedLock);
    // *device is written only when a row was chosen, so callers must check the result first.
    if (m_bDeviceChosen) *device = m_chosenDevice;
    return m_bDeviceChosen;
}

int CKestrup_Unifold_ZyvproxyDlg::DeviceList_GetCount() {
    if (!m_hComboDevice) return 0;
    // Unlike the row calls above, the count and the text reads take no lock. CB_ERR is passed
    // through as -1.
    return static_cast<int>(Control_Message(m_hComboDevice, CB_GETCOUNT, 0, 0));
}

void CKestrup_Unifold_ZyvproxyDlg::DeviceList_SetCurSel(int index) {
    if (!m_hComboDevice) return;
    Control_Message(m_hComboDevice, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

CString CKestrup_Unifold_ZyvproxyDlg::DeviceList_GetText(int index) {
    if (!m_hComboDevice) return CString();
    const LRESULT length =
        Control_Message(m_hComboDevice, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // A bad index gives CB_ERR, which yields an empty text.
    if (length < 0) return CString();
    CString text;
    // The +1 leaves room for the terminator that CB_GETLBTEXT writes; ReleaseBuffer then sets the
    // length from that terminator.
    wchar_t* buffer = text.GetBuffer(static_cast<int>(length) + 1);
    Control_Message(m_hComboDevice, CB_GETLBTEXT, static_cast<WPARAM>(index),
                    reinterpret_cast<LPARAM>(buffer));
    text.ReleaseBuffer();
    return text;
}

CString CKestrup_Unifold_ZyvproxyDlg::GetSelectedEntryText() {
    std::lock_guard<std::mutex> guard(m_sharedLock);
    // The text is returned by value, so the copy is made while the lock is held.
    return m_strSharedSelected;
}

void CKestrup_Unifold_ZyvproxyDlg::SetSelectedEntryText(const CString& text) {
    {
        std::lock_guard<std::mutex> guard(m_sharedLock);
        // The text is kept in two places. m_strSharedSelected lets other threads read it at once.
        // The queued copy is moved into m_strSelectedDevice by the UI thread when the posted
        // message arrives.
        m_strSharedSelected = text;
        m_sharedTexts[SHARED_TEXT_SELECTED].push_back(text);
    }
    ::PostMessageW(m_hWnd, WM_UI_SHARED_TEXT, SHARED_TEXT_SELECTED, 0);
}

void CKestrup_Unifold_ZyvproxyDlg::SetAutoRunEvent(BOOL signalled) {
    // Without the event, both requests do nothing.
    if (!m_hAutoRunEvent) return;
    if (signalled) {
        SetEvent(m_hAutoRunEvent);
    } else {
        ResetEvent(m_hAutoRunEvent);
    }
}

// Callable from any thread: only the queue is touched under the lock. The field itself is set
// later, on the UI thread, by OnSharedTextMsg.
void CKestrup_Unifold_ZyvproxyDlg::PostResultText(const CString& text) {
    {
        std::lock_guard<std::mutex> guard(m_sharedLock);
        m_sharedTexts[SHARED_TEXT_RESULT].push_back(text);
    }
    ::PostMessageW(m_hWnd, WM_UI_SHARED_TEXT, SHARED_TEXT_RESULT, 0);
}

LRESULT CKestrup_Unifold_ZyvproxyDlg::OnSharedTextMsg(WPARAM wParam, LPARAM) {
    // An unknown kind is ignored, which also keeps the array index in range.
    if (wParam >= SHARED_TEXT_COUNT) return 0;
    CString text;
    {
        std::lock_guard<std::mutex> guard(m_sharedLock);
        std::deque<CString>& waiting = m_sharedTexts[wParam];
        // A message that finds its queue empty changes nothing.
        if (waiting.empty()) return 0;
        // The oldest text is taken first and copied out, so the lock is not held while the control
        // is updated.
        text = waiting.front();
        waiting.pop_front();
    }
    if (wParam == SHARED_TEXT_SELECTED) {
        // The selected text goes only to the member and shows at the next UpdateData(FALSE); the
        // result text is put into its field at once.
        m_strSelectedDevice = text;
    } else {
        m_strResult = text;
        SetDlgItemText(IDC_STATIC_RESULT, m_strResult);
    }
    return 0;
}

void ShowCountdownText(const wchar_t* text) {
    // dynamic_cast gives null when GetLiveDialog returns no window or another kind of window. A
    // dialog without an HWND gets nothing posted.
    auto* dialog = dynamic_cast<CKestrup_Unifold_ZyvproxyDlg*>(GetLiveDialog());
    if (dialog && dialog->GetSafeHwnd()) dialog->PostResultText(CString(text));
}
