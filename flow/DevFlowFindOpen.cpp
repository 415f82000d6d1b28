// Opening a device for the steps that follow: by index, by VID/PID and port for the command line,
// plus the attached-family scan and the status refresh.
#include "app/AppGlobals.h"
#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "support/ICTypeIni.h"
#include "support/Settings.h"
#include "support/TraceLog.h"
#include "worker/ParseArg.h"
#include "worker/StatusReport.h"

namespace {

constexpr int kMaxDeviceIndex = 255;

int Setting(const char* key) {
    return GetConfigInt(0, kSettingsSection, key);
}

// A failure in the trace and, in the command-line mode, on the console.
void ReportFailureLine(CTraceScope& scope, const wchar_t* text) {
    TraceLogRaw(&scope, L"----------------: ");
    TraceLogRaw(&scope, text);
    if (g_CmdLineMode && g_ParseArg) g_ParseArg->Print_Line(text);
}

}  // namespace

BOOL CDevFlow::FinishOpen() {
    CICTypeIni::ReadIcConfig();
    NotifyUI(WM_UI_DEVICE_OPENED, 0, 0);
    g_LastStatus = 0;
    return 1;
}

// The chip ini is chosen by the chip id: a device whose id cannot be read is not opened.
BOOL CDevFlow::FailUnidentified() {
    CloseListedDevice();
    NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
    return 0;
}

BOOL CDevFlow::DEV_OpenDeviceByICIni() {
    CTraceScope scope{L"CDevFlow::DEV_OpenDeviceByICIni", FALSE, TRACE_FLOW};
    if (m_hDevice) return 1;
    if (!MP_OpenDevice(0) && !MP_OpenDevice(1) && !MP_OpenDevice(2)) {
        NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
        return 0;
    }
    ReadDeviceTexts(TRUE);
    TakeLocation();
    NotifyUIPortLocation(m_uPortAddress, m_uHub);
    if (!ReadMaskedChipId()) return FailUnidentified();
    return FinishOpen();
}

BOOL CDevFlow::DEV_OpenDeviceByICIni(int index) {
    CTraceScope scope{L"CDevFlow::DEV_OpenDeviceByICIni", FALSE, TRACE_FLOW};
    if (m_hDevice) return 1;
    if (index < 0 || index > kMaxDeviceIndex || !MP_OpenDevice(static_cast<DWORD>(index))) {
        NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
        return 0;
    }
    TakeLocation();
    NotifyUIPortLocation(m_uPortAddress, m_uHub);
    ReadDeviceTexts(TRUE);
    if (!MP_ReadChipId()) return FailUnidentified();
    return FinishOpen();
}

// The device just opened at a listing index is taken when its entry text is on the built-in
// list and the port lock allows it.
BOOL CDevFlow::TakeListedDevice(int lockPort, bool* unread) {
    *unread = false;
    TakeLocation();
    NotifyUIPortLocation(m_uPortAddress, m_uHub);
    ReadDeviceTexts(TRUE);
    // The port is read at each device: the first device taken with "PortNo" 0 fixes it for the
    // rest of the run (in memory only).
    const DWORD portNo = static_cast<DWORD>(Setting("PortNo"));
    if (!DEV_CheckVidPidList(m_strDeviceEntry) ||
        !(lockPort == 0 || portNo == m_uPortAddress || portNo == 0)) {
        CloseListedDevice();
        return 0;
    }
    if (lockPort != 0 && portNo == 0)
        CIniFile::SetValueInt(kSettingsSection, "PortNo", static_cast<int>(m_uPortAddress));
    if (!ReadMaskedChipId()) {
        *unread = true;
        return FailUnidentified();
    }
    return FinishOpen();
}

BOOL CDevFlow::DEV_OpenDeviceByVIDPID() {
    CTraceScope scope{L"CDevFlow::DEV_OpenDeviceByVIDPID", FALSE, TRACE_FLOW};
    if (m_hDevice) return 1;
    const int lockPort = Setting("LockPort");
    const int count = DevLib_GetDeviceCount();
    if (count == 0) {
        NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
        ReportFailureLine(scope, L"Cannot find Korvane USB Audio!\n");
        return 0;
    }
    bool unread = false, anyUnread = false;
    for (int i = 0; i < count; ++i) {
        if (MP_OpenDevice(i) && TakeListedDevice(lockPort, &unread)) return 1;
        anyUnread = anyUnread || unread;
    }
    // A listed chip that could not be identified is no mismatch.
    if (anyUnread) return 0;
    NotifyUI(WM_UI_FAIL, 41714, 0);
    ReportFailureLine(scope, L"Check VID/PID Mismatch!\n");
    return 0;
}

BOOL CDevFlow::DEV_OpenDeviceByVIDPID(int index) {
    CTraceScope scope{L"CDevFlow::DEV_OpenDeviceByVIDPID", FALSE, TRACE_FLOW};
    if (m_hDevice) return 1;
    const int lockPort = Setting("LockPort");
    const int count = DevLib_GetDeviceCount();
    if (index < 0 || index >= count || !MP_OpenDevice(static_cast<DWORD>(index))) {
        NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
        ReportFailureLine(scope, L"Cannot find Korvane USB Audio!\n");
        return 0;
    }
    bool unread = false;
    if (TakeListedDevice(lockPort, &unread)) return 1;
    if (unread) return 0;
    NotifyUI(WM_UI_FAIL, 41714, 0);
    ReportFailureLine(scope, L"Check VID/PID Mismatch!\n");
    return 0;
}

BOOL CDevFlow::DEV_OpenDevice() {
    CTraceScope scope{L"CDevFlow::DEV_OpenDevice", FALSE, TRACE_FLOW};
    if (m_hDevice) return 1;
    if (MP_OpenDevice(0) || MP_OpenDevice(1) || MP_OpenDevice(2)) return 1;
    NotifyUI(WM_UI_DEVICE_INFO, 41511, 0);
    return 0;
}

void CDevFlow::DEV_GetDeviceListExist() {
    CTraceScope scope{L"CDevFlow::DEV_GetDeviceListExist", FALSE, TRACE_FLOW};
    m_uFamilyWords[2] = 0;
    m_uFamilyWords[3] = 0;
    const int count = DevLib_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        // Each open closes the device opened before.
        if (!MP_OpenDevice(i)) continue;
        const WORD word = ReadChipIdBytes(0xFF).Masked();
        if (word == 0xF000) m_uFamilyWords[2] = 1;
        if (word == 0x1010) m_uFamilyWords[3] = 1;
    }
    NotifyUI(WM_UI_DEVICE_INFO, 41906, 0);
}

void CDevFlow::DEV_RefreshDeviceStatus() {
    if (g_CustomizeUI == 0 || g_CustomizeUI == 5)
        MP_GetDeviceStatus();
    else
        MP_GetDeviceListText();
    NotifyUI(WM_UI_DEVICE_INFO, 0, 0);
    g_LastStatus = 0;
}
