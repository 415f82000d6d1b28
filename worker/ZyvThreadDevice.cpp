// The worker's device requests: the Start button's download with its loop test, the device scan,
// the new selection, the reset to ROM code and the close.
#include "app/MainDlg.h"
#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "platform/kernel/thread.h"
#include "platform/user/window.h"
#include "worker/ZyvThread.h"

namespace {

constexpr DWORD IDS_NOT_SUPPORT = 41500;        // "Not Support!"
constexpr DWORD IDS_DETECT_DEVICE_FAIL = 41511;  // "Detect Device Fail!"

// The steps of CDevFlow::DEV_CloseDevice, as the handlers carry them.
void CloseDevice(CDevFlow* flow) {
    if (!flow) return;
    if (flow->m_hDevice != 0) DevLib_CloseDevice();
    flow->m_hDevice = 0;
}

HWND DialogWindow(CKestrup_Unifold_ZyvproxyDlg* dialog) {
    return dialog ? dialog->GetSafeHwnd() : nullptr;
}

}  // namespace

void CZyvThread::OnDownload(WPARAM wParam, LPARAM) {
    CDevFlow::DEV_LoadResetMode();
    m_pMainDlg = reinterpret_cast<CKestrup_Unifold_ZyvproxyDlg*>(wParam);
    CDevFlow* flow = g_pDevFlow;
    // Every request gets a verdict, so the dialog never stays busy: no memory-info object, or a
    // selected device that no longer opens, fails the run.
    if (!flow) {
        NotifyUI(WM_UI_FAIL, IDS_NOT_SUPPORT, 0);
        return;
    }
    CloseDevice(flow);
    // The chip's flags come from its last identification; a chip not read then is not written.
    if (flow->m_bChipStateUnread || !flow->Dev_OpenDeviceForMultiCamera()) {
        NotifyUI(WM_UI_FAIL, IDS_DETECT_DEVICE_FAIL, 0);
        return;
    }
    // Window functions work from any thread; the dialog's members are not touched.
    if (HWND window = DialogWindow(m_pMainDlg)) {
        EnableWindow(GetDlgItem(window, IDC_BUTTON_START), FALSE);
    }
    flow->m_uDevIndex = 0x40;
    // Nothing is erased for an image the chip's memory cannot hold whole.
    DWORD refused = 0;
    if (flow->DEV_MemoryHoldsImage(flow->m_uFileImageSize, &refused)) {
        m_bLastDownload = flow->Download();
    } else {
        NotifyUI(WM_UI_FAIL, refused, 0);
        m_bLastDownload = FALSE;
    }
    ContinueLoopTest(m_bLastDownload);
}

// The dialog set its loop members before it posted the download and leaves them alone while the
// run lasts; the loop label reaches it as a posted message.
void CZyvThread::ContinueLoopTest(BOOL result) {
    CKestrup_Unifold_ZyvproxyDlg* dialog = m_pMainDlg;
    if (!dialog || !dialog->m_nLoopTest) return;
    const int loopsLeft = dialog->m_nLoopCount;
    HWND window = DialogWindow(dialog);
    if (result && loopsLeft >= 1) {
        Sleep(1000);
        if (window) PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_BUTTON_START, BN_CLICKED), 0);
    }
    if (loopsLeft == 0) {
        if (window) PostMessageW(window, WM_UI_LOOP_LEFT, 0, 0);
        NotifyUI(WM_UI_STATUS, 0, 0);  // the dialog shows its members again, the label included
    }
}

void CZyvThread::OnResetToRom(WPARAM, LPARAM) {
    CDevFlow* flow = CDevFlow::DEV_RequireMemInfo();
    if (!flow) return;
    flow->Dev_OpenDeviceForMultiCamera();
    if (flow->m_hDevice) DevLib_SendResetToRom(flow->m_hDevice, flow->m_uDevIndex);
    CloseDevice(flow);
}

// Every scan and selection request is answered with WM_UI_DEVICE_INFO: the dialog keeps Start
// off until it has its answers. Without a memory-info object there is no usable device; a device
// a finished run left open (the dialog's close request comes later) is closed first, since the
// listing passes over an open device without a word.
void CZyvThread::OnScanDevices(WPARAM wParam, LPARAM) {
    if (!g_pDevFlow) {
        NotifyUI(WM_UI_DEVICE_INFO, IDS_DETECT_DEVICE_FAIL, 0);
        return;
    }
    CloseDevice(g_pDevFlow);
    g_pDevFlow->DEV_GetDeviceListForUnifold(static_cast<LONG>(wParam));
}

void CZyvThread::OnSelectionChanged(WPARAM, LPARAM) {
    if (!g_pDevFlow) {
        NotifyUI(WM_UI_DEVICE_INFO, IDS_DETECT_DEVICE_FAIL, 0);
        return;
    }
    CloseDevice(g_pDevFlow);
    g_pDevFlow->DEV_GetDeviceListAfterReset();
}

void CZyvThread::OnCloseDevice(WPARAM, LPARAM) { CloseDevice(g_pDevFlow); }
