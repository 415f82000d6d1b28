// The main dialog and the devices: arrival and removal, a new selection in the device list, the
// Get Version command, and the device information the worker reports.
#include "app/MainDlg.h"

#include "device/DevLib.h"
#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/kernel/thread.h"
#include "platform/setupapi/guid.h"
#include "platform/user/shlwapi.h"
#include "support/Settings.h"

namespace {

// Returns true only for device-interface notifications in the audio or video kernel-streaming
// categories; every other header type is filtered out.
bool IsWatchedInterface(const DEV_BROADCAST_HDR* header) {
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return false;
    const auto* item = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    return item->dbcc_classguid == KSCATEGORY_AUDIO || item->dbcc_classguid == KSCATEGORY_VIDEO;
}

// A device counts as open when the shared flow exists and holds a non-zero device handle.
bool DeviceIsOpen() { return g_pDevFlow && g_pDevFlow->m_hDevice != 0; }

}  // namespace

bool CKestrup_Unifold_ZyvproxyDlg::NamesOpenDevice(const DEV_BROADCAST_HDR* header) const {
    // 200 characters are passed as the size; the spare zero keeps the array terminated even when
    // all 200 are filled.
    WCHAR id[201] = {};
    // Callers check DeviceIsOpen first, because g_pDevFlow is dereferenced here without a null
    // check.
    if (CM_Get_Device_IDW(g_pDevFlow->m_hDevice, id, 200, 0) != CR_SUCCESS) return false;
    // An interface name carries the instance id with "#" for each backslash.
    for (WCHAR* ch = id; *ch; ++ch) {
        if (*ch == L'\\') *ch = L'#';
    }
    const auto* item = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    // The match is case-insensitive. For example, USB\VID_X\5 becomes USB#VID_X#5, which is found
    // inside \\?\USB#VID_X#5#{...}. An empty id would match every name, so it is refused.
    return id[0] != 0 && StrStrIW(item->dbcc_name, id) != nullptr;
}

BOOL CKestrup_Unifold_ZyvproxyDlg::OnDeviceChange(UINT event, DWORD_PTR data) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    // TRUE is returned for every notification, watched or not.
    if (!IsWatchedInterface(header)) return TRUE;
    if (event == DBT_DEVICEARRIVAL) {
        // An arrival is ignored while a device is open, a run is busy or a run error stands; only
        // otherwise is a scan posted.
        if (DeviceIsOpen() || m_bBusy || m_bRunError) return TRUE;
        m_strStatus = L"Device Opened";
        PostToWorker(WM_WORKER_SCAN_DEVICES);
        m_bResetPending = 0;
        return TRUE;
    }
    // Every other event, such as a query-remove, is not acted on.
    if (event != DBT_DEVICEREMOVECOMPLETE) return TRUE;
    // When the open device is removed during a run (busy or error), only the reset wait is ended;
    // otherwise a fresh scan is posted.
    if (DeviceIsOpen() && NamesOpenDevice(header)) {
        if (m_bBusy || m_bRunError) {
            // The chip left during a reset of the run: its wait ends early.
            DevLib_CancelResetWait();
            return TRUE;
        }
        m_nLastResult = 0;
        PostToWorker(WM_WORKER_SCAN_DEVICES);
    }
    // Any removal while idle rescans unless a Get Version reset is pending. So removing the open
    // device while idle posts two scans.
    if (!m_bBusy && !m_bResetPending) {
        m_nLastResult = 0;
        PostToWorker(WM_WORKER_SCAN_DEVICES);
    }
    return TRUE;
}

void CKestrup_Unifold_ZyvproxyDlg::OnCbnSelchangeComboDevice() {
    int index;
    {
        // The chosen row's text and device are read as one: the worker may be listing anew.
        std::lock_guard<std::mutex> guard(m_sharedLock);
        index = m_comboDevice.GetCurSel();
        if (index == CB_ERR) return;
        m_comboDevice.GetLBText(index, m_strSelectedDevice);
        m_strSharedSelected = m_strSelectedDevice;
        // A row without a stored device (the list and the vector out of step) leaves
        // m_bDeviceChosen false, so GetChosenDevice reports none.
        m_bDeviceChosen = static_cast<size_t>(index) < m_rowDevices.size();
        if (m_bDeviceChosen) m_chosenDevice = m_rowDevices[static_cast<size_t>(index)];
    }
    m_nLastResult = 0;
    // The worker reads the row index from the flow; -1 never gets here, because CB_ERR returned
    // early.
    if (g_pDevFlow) g_pDevFlow->m_nSelectedDevice = index;
    PostToWorker(WM_WORKER_SELECTION_CHANGED);
    // With busy set, the run controls and the device list stay off until OnDeviceInfoMsg calls
    // UpdateControls(0, 0).
    UpdateControls(0, 1);
}

void CKestrup_Unifold_ZyvproxyDlg::OnBnClickedButtonGetVersion() {
    m_nLastResult = 0;
    PostToWorker(WM_WORKER_RESET_TO_ROM);
    // The device is not ready until the worker reports again. m_bResetPending keeps removals
    // during the reset from posting scans.
    m_bDeviceReady = 0;
    m_bResetPending = 1;
    UpdateControls(0, 0);
}

LRESULT CKestrup_Unifold_ZyvproxyDlg::OnDeviceInfoMsg(WPARAM wParam, LPARAM lParam) {
    m_bVidPidOk = 1;
    // Each report answers one pending request; the count never drops below zero, even for reports
    // nobody asked for.
    if (m_nPendingScans > 0) --m_nPendingScans;
    // Without a memory-info object there is no usable device.
    CDevFlow* record = g_pDevFlow;
    CWnd* chipLabel = GetDlgItem(IDC_STATIC_CHIP);
    // Only this wParam value together with a flow object counts as a usable device; any other
    // value shows the N/A state.
    if (wParam == 41906 && record) {
        if (GetConfigInt(0, kSettingsSection, "BCDType") != 0) {
            m_strVersion.Format(L"Current FW: 0x%04x", record->m_wRev);
        } else {
            m_strVersion.Format(L"Current FW: %s", record->m_strFwVersion.GetString());
        }
        m_strStatus = record->GetStatusText();
        // A finished run's verdict overrides the flow's status text: 1 shows success, and 2 shows
        // the last failure text.
        if (m_nLastResult == 1) m_strStatus = L"Download Succeed";
        if (m_nLastResult == 2) m_strStatus = m_strLastFail;
        BYTE chipInfo = 0;
        CUserIni::ReadChipInfo(&chipInfo);
        // The chip label is shown for the chip-info values 10 and 15 and hidden for all others.
        chipLabel->ShowWindow(chipInfo == 10 || chipInfo == 15 ? SW_SHOW : SW_HIDE);
        // A non-zero "SN Address" shows the serial number; otherwise the manufacturer text is
        // shown.
        m_strSerial = GetConfigInt(0, kSettingsSection, "SN Address") != 0
                          ? record->GetSerialNumberText()
                          : record->GetManufacturerText();
        m_bDeviceReady = 1;
    } else {
        m_strVersion = L"Current FW: N/A";
        chipLabel->SetWindowText(L"N/A");
        chipLabel->ShowWindow(SW_HIDE);
        m_strStatus = L"No USB Audio";
        m_strResult = L"N/A";
        m_strSerial.Empty();
        m_bDeviceReady = 0;
    }
    if (record) m_strImagePath = record->m_strImagePath;

    if (m_bDeviceReady == 1) {
        // The flow's VID/PID result replaces the 1 set above; after a no-device report,
        // m_bVidPidOk stays 1.
        m_bVidPidOk = record->m_bVidPidCheck;
        const bool checked = GetConfigInt(0, kSettingsSection, "CheckVIDPID_INI") != 0 ||
                             GetConfigInt(0, kSettingsSection, "CheckVIDPID_BIN") != 0;
        // Auto-run fires once, and only when the gate is checked and passed, auto-run is on and
        // lParam is 0. Clearing m_nAutoRun keeps later reports from starting another run.
        if (m_bVidPidOk == 1 && checked && m_nAutoRun != 0 && lParam == 0) {
            const int delay = GetConfigInt(0, kSettingsSection, "AutoRunDelay");
            // Sleep blocks the UI thread for AutoRunDelay milliseconds; for example, 2000 keeps
            // the window still for two seconds.
            if (delay != 0) Sleep(static_cast<DWORD>(delay));
            // Start is posted, not called, so it runs after this handler has re-enabled the
            // controls below.
            PostMessage(WM_COMMAND, MAKEWPARAM(IDC_BUTTON_START, BN_CLICKED), 0);
            m_nAutoRun = 0;
        }
    }
    UpdateControls(0, 0);
    UpdateData(FALSE);
    // This posted 0 arrives after any progress messages already waiting, so the bar ends at 0.
    PostMessage(WM_UI_PROGRESS, 0, 0);
    return 0;
}
