// Shows the main dialog's template through the FLTK view with sample texts, laid out and coloured
// as the main dialog does it, so the window can be looked at (scripts/show-dialog.sh takes a
// screenshot under Xvfb).
//
//   dialogdemo [--fail] [--close-after MS] [--box] [--dialog ID]
//
// --fail shows a failed run (red field, a status line with "HP"); --close-after ends the dialog
// after MS milliseconds; --box also asks a message box with CJK text from another thread once the
// dialog runs; --dialog shows another template (100, 3028, 3031) as it comes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/kernel/resource.h"
#include "platform/mfc/cdialog.h"
#include "platform/user/messagebox.h"

namespace {

const int kImageLine = 1000, kStart = 1003, kGetVersion = 1004, kSerial = 1028;
const int kVersion = 1030, kProgress = 1031, kStatus = 1033, kResult = 1016, kChip = 1069;
const int kDeviceList = 1050, kDeviceLabel = 1143, kFwLabel = 1188, kFwEdit = 1137;
const int kStatusLabel = 1189;

class DemoDialog : public CDialog {
public:
    explicit DemoDialog(bool failed) : CDialog(146), m_bFailed(failed) {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetIcon(m_hIcon, TRUE);
        SetIcon(m_hIcon, FALSE);
        SetWindowText(L"USB Audio FW Update Tool 1.0.0.1");
        LOGFONTW font{};
        GetDlgItem(kResult)->GetFont()->GetLogFont(&font);
        font.lfHeight = -24;
        font.lfWeight = FW_BOLD;
        m_fontResult.CreateFontIndirect(&font);
        GetDlgItem(kResult)->SetFont(&m_fontResult);
        GetDlgItem(kChip)->ShowWindow(SW_HIDE);
        Layout();

        auto* devices = static_cast<CComboBox*>(GetDlgItem(kDeviceList));
        devices->AddString(L"USB\\VID_7A4C&PID_0001&REV_0100 / Kestrup USB Audio");
        devices->AddString(L"USB\\VID_7A4C&PID_0002&REV_0200 / Kestrup Headset");
        devices->SetCurSel(0);
        SetDlgItemText(kDeviceLabel, L"Audio IC:");
        SetDlgItemText(kImageLine, L"Z:\\home\\ann\\firmware\\fw_3130.kfw");
        SetDlgItemText(kSerial, L"KA3130000001");
        SetDlgItemText(kVersion, L"Current FW: 1.001.3130-0002.0000");
        SetDlgItemText(kResult, m_bFailed ? L"FAIL" : L"PASS");
        SetDlgItemText(kStatus, m_bFailed ? L"HP mode: Verify Flash Fail" : L"Download Succeed");
        static_cast<CProgressCtrl*>(GetDlgItem(kProgress))->SetPos(60);
        return TRUE;
    }

    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
        HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
        if (wnd->GetDlgCtrlID() == kResult) {
            CString text;
            wnd->GetWindowText(text);
            const COLORREF color = text == L"PASS" ? RGB(0, 255, 0) : RGB(255, 0, 0);
            dc->SetBkColor(color);
            m_brushResult.DeleteObject();
            m_brushResult.CreateSolidBrush(color);
            return m_brushResult;
        }
        if (wnd->GetDlgCtrlID() == kStatus) {
            CString text;
            wnd->GetWindowText(text);
            dc->SetTextColor(text.Find(L"HP") >= 0 ? RGB(255, 0, 0) : RGB(0, 0, 0));
        }
        return brush;
    }

    DECLARE_MESSAGE_MAP()

private:
    // The main dialog's layout change: the firmware row goes, the status row moves up into it,
    // and the version line takes the place of the hidden Get Version button.
    void Layout() {
        GetDlgItem(kFwLabel)->ShowWindow(SW_HIDE);
        GetDlgItem(kFwEdit)->ShowWindow(SW_HIDE);
        for (int id : {kStatusLabel, kStatus}) {
            CRect rect;
            GetDlgItem(id)->GetWindowRect(&rect);
            ScreenToClient(&rect);
            rect.OffsetRect(0, -35);
            GetDlgItem(id)->MoveWindow(&rect);
        }
        CRect window;
        GetWindowRect(&window);
        MoveWindow(window.left, window.top, window.Width(), window.Height() - 40);
        GetDlgItem(kGetVersion)->ShowWindow(SW_HIDE);
        CRect button;
        GetDlgItem(kGetVersion)->GetWindowRect(&button);
        ScreenToClient(&button);
        GetDlgItem(kVersion)->MoveWindow(button.left + 8, button.top,
                                         button.Width() + 200 - 8, button.Height());
    }

    bool m_bFailed;
    HICON m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
    CFont m_fontResult;
    CBrush m_brushResult;
};

BEGIN_MESSAGE_MAP(DemoDialog, CDialog)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

// Reports a click on any of its controls on standard output.
class PlainDialog : public CDialog {
public:
    explicit PlainDialog(UINT id) : CDialog(id) {}

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        std::printf("command %u code %u\n", LOWORD(wParam), HIWORD(wParam));
        std::fflush(stdout);
        return CDialog::OnCommand(wParam, lParam);
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool failed = false, box = false;
    long closeAfter = 0, other = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fail") == 0) {
            failed = true;
        } else if (std::strcmp(argv[i], "--box") == 0) {
            box = true;
        } else if (std::strcmp(argv[i], "--close-after") == 0 && i + 1 < argc) {
            closeAfter = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--dialog") == 0 && i + 1 < argc) {
            other = std::strtol(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr,
                         "usage: dialogdemo [--fail] [--close-after MS] [--box] [--dialog ID]\n");
            return 2;
        }
    }
    DemoDialog demo(failed);
    PlainDialog plain(static_cast<UINT>(other));
    CDialog& dialog = other ? static_cast<CDialog&>(plain) : demo;
    std::atomic<bool> done{false};
    std::thread helper([&] {
        const auto start = std::chrono::steady_clock::now();
        bool asked = false;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start).count();
            if (box && !asked && elapsed > 500) {
                asked = true;
                AfxMessageBox(L"密碼輸入錯誤.(請注意大小字母會有差異)", MB_OK);
            }
            if (closeAfter > 0 && elapsed > closeAfter && dialog.m_hWnd) {
                dialog.EndDialog(IDCANCEL);
                break;
            }
        }
    });
    const INT_PTR result = dialog.DoModal();
    done = true;
    helper.join();
    return result == -1 ? 1 : 0;
}
