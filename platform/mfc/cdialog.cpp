#include "platform/mfc/cdialog.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/machine_failure_guard.h"
#include "platform/kernel/thread.h"
#include "platform/mfc/cwinapp.h"
#include "platform/mfc/dialog_view.h"
#include "platform/user/dbt.h"
#include "platform/user/dialog_model.h"
#include "platform/user/messagebox.h"
#include "platform/user/ui_thread.h"

namespace {

// The modal dialogs running on this thread, innermost last, with their views.
struct ModalFrame {
    CDialog* dialog;
    DialogView* view;
};
thread_local std::vector<ModalFrame> t_frames;

// How long a pass waits when nothing comes: also the period of the device-change polls.
const DWORD kPassWaitMs = 100;
// A pass ends after this many messages, so the views and the polls get their turn.
const int kMessagesPerPass = 1000;

// The thread object whose PumpMessage takes the calling thread's messages (thread messages go
// through its map), or null.
CWinThread* PumpingThread() {
    if (CWinThread* thread = AfxGetThread()) return thread;
    CWinApp* app = AfxGetApp();
    return app && app->m_nThreadID == GetCurrentThreadId() ? app : nullptr;
}

// Takes and dispatches the next message; false when it was WM_QUIT, which is posted again.
bool DispatchOne() {
    if (CWinThread* thread = PumpingThread()) {
        if (thread->PumpMessage()) return true;
        PostQuitMessage(static_cast<int>(thread->m_msgCur.wParam));
        return false;
    }
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return true;
    if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
    }
    CWnd* wnd = msg.hwnd ? CWnd::FromHandlePermanent(msg.hwnd) : nullptr;
    if (!wnd || !wnd->PreTranslateMessage(&msg)) DispatchMessageW(&msg);
    return true;
}

// The colour message and default background of a control.
UINT ColorMessage(HWND control, COLORREF* fallback) {
    ControlKind kind;
    *fallback = GetSysColor(COLOR_BTNFACE);
    if (!DialogModel_ControlKind(control, &kind)) return WM_CTLCOLORDLG;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    switch (kind) {
    case ControlKind::edit:
        if (style & (ES_READONLY | WS_DISABLED)) return WM_CTLCOLORSTATIC;
        *fallback = GetSysColor(COLOR_WINDOW);
        return WM_CTLCOLOREDIT;
    case ControlKind::combo_box:
        *fallback = GetSysColor(COLOR_WINDOW);
        return WM_CTLCOLORLISTBOX;
    case ControlKind::button: return WM_CTLCOLORBTN;
    case ControlKind::progress: return 0;
    default: return WM_CTLCOLORSTATIC;
    }
}

}  // namespace

IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CDialogEx, CDialog)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() {
    if (m_hWnd) DestroyWindow();
}

INT_PTR CDialog::DoModal() {
    DialogTemplate dialogTemplate = m_indirect;
    if (!m_bIndirect && !DialogTemplate_Load(m_nIDTemplate, &dialogTemplate)) return -1;
    std::string reason;
    std::unique_ptr<DialogView> view = DialogView_Make(&reason);
    if (!view) {
        std::fprintf(stderr, "Cannot show dialog %u: %s\n", dialogTemplate.id, reason.c_str());
        return -1;
    }
    // The owner takes no input while the dialog runs.
    CWnd* parent = m_pParentWnd ? m_pParentWnd
                                : (t_frames.empty() ? nullptr : t_frames.back().dialog);
    const bool disableParent = parent && parent->m_hWnd && parent->IsWindowEnabled();
    if (disableParent) parent->EnableWindow(FALSE);

    m_nModalResult = -1;
    m_bContinueModal = true;
    // From here on this thread answers the calls handed to the UI thread (a worker's message box
    // asked while the dialog starts waits for the loop).
    UiThread_EnterLoop();
    if (CreateFromTemplate(dialogTemplate)) {
        t_frames.push_back(ModalFrame{this, view.get()});
        if (ContinueModal()) {  // OnInitDialog may have ended it already
            view->Open(*this);
            RunModalLoop(*view);
            view->Close(*this);
        }
        t_frames.pop_back();
    }
    UiThread_LeaveLoop();
    m_bContinueModal = false;
    if (disableParent) parent->EnableWindow(TRUE);
    if (m_hWnd) DestroyWindow();
    return m_nModalResult;
}

BOOL CDialog::InitModalIndirect(const DialogTemplate& dialogTemplate, CWnd* parent) {
    m_bIndirect = true;
    m_indirect = dialogTemplate;
    m_pParentWnd = parent;
    return TRUE;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    DialogTemplate dialogTemplate;
    return DialogTemplate_Load(templateId, &dialogTemplate) && CreateFromTemplate(dialogTemplate);
}

BOOL CDialog::CreateIndirect(const DialogTemplate& dialogTemplate, CWnd* parent) {
    m_pParentWnd = parent;
    return CreateFromTemplate(dialogTemplate);
}

BOOL CDialog::CreateFromTemplate(const DialogTemplate& dialogTemplate) {
    if (m_hWnd || !CreateHandle()) return FALSE;
    if (!DialogModel_Attach(m_hWnd, dialogTemplate)) {
        DestroyWindow();
        return FALSE;
    }
    SendMessage(WM_INITDIALOG, 0, 0);
    return m_hWnd != nullptr;
}

int CDialog::RunModalLoop(DialogView& view) {
    while (ContinueModal()) {
        if (!AfxPumpDialogMessages()) {
            EndDialog(-1);
            break;
        }
        if (!ContinueModal()) break;
        view.AfterPass(*this);
        if (!ContinueModal()) break;
        view.Wait(kPassWaitMs);
    }
    return m_nModalResult;
}

void CDialog::EndDialog(int result) {
    m_nModalResult = result;
    m_bContinueModal = false;
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes a loop that waits
}

BOOL CDialog::ContinueModal() { return m_bContinueModal ? TRUE : FALSE; }

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnClose() { SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CUserException&) {
        return FALSE;
    }
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::MapDialogRect(LPRECT rect) const { ::MapDialogRect(m_hWnd, rect); }

ControlColors CDialog::GetControlColors(HWND hwnd) {
    COLORREF fallback = 0;
    const UINT message = ColorMessage(hwnd, &fallback);
    ControlColors colors{GetSysColor(COLOR_WINDOWTEXT), fallback};
    if (!message) return colors;
    GdiContext context;
    context.text = colors.text;
    const LRESULT brush = SendMessage(message, reinterpret_cast<WPARAM>(context.Handle()),
                                      reinterpret_cast<LPARAM>(hwnd));
    colors.text = context.text;
    COLORREF color = 0;
    if (Gdi_BrushColor(reinterpret_cast<HBRUSH>(brush), &color)) colors.background = color;
    return colors;
}

BOOL CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    LRESULT r = 0;
    if (message == WM_INITDIALOG) {
        r = OnInitDialog();
    } else if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        r = CtlColor(message, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    } else if (CWnd::OnWndMsg(message, wParam, lParam, result)) {
        return TRUE;
    } else if (message == WM_CLOSE) {
        OnClose();
    } else {
        return FALSE;
    }
    if (result) *result = r;
    return TRUE;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
    if (message == WM_DESTROY) DestroyControls();  // after the dialog's own OnDestroy
    return result;
}

LRESULT CDialog::CtlColor(UINT message, HDC dc, HWND control) {
    AFX_CTLCOLOR info{control, dc, message - WM_CTLCOLORMSGBOX};
    if (const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_CTLCOLOR, 0, 0)) {
        return CallHandler(entry, 0, reinterpret_cast<LPARAM>(&info));
    }
    CDC context(dc);
    return reinterpret_cast<LRESULT>(
        OnCtlColor(&context, CWnd::FromHandle(control), info.nCtlType));
}

void CDialog::DestroyControls() {
    DialogState state;
    if (DialogModel_Snapshot(m_hWnd, &state)) {
        for (const ControlState& control : state.controls) AfxDeleteTempWindow(control.hwnd);
    }
    DialogModel_Detach(m_hWnd);
    AfxDeleteTempWindow(m_hWnd);
}

BOOL AfxPumpDialogMessages() {
    UiThread_RunPending();
    // While a machine failure is reported the dialogs wait for its box, which may have been
    // handed to this thread: nothing of theirs runs that could meet the damaged machine again.
    if (Platform_MachineFailing()) return TRUE;
    // A failure met here is reported here, with the dialogs still standing under its box.
    return Platform_GuardMachine([] {
        CDialog* inner = t_frames.empty() ? nullptr : t_frames.back().dialog;
        for (int n = 0; n < kMessagesPerPass; ++n) {
            MSG msg;
            if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) break;
            if (!DispatchOne()) return FALSE;
            if (inner && !inner->ContinueModal()) break;  // the rest is for the loop outside
        }
        UiThread_RunPending();
        DeviceNotify_Poll();
        AfxShowDialogChanges();
        return TRUE;
    });
}

void AfxShowDialogChanges() {
    const std::vector<ModalFrame> frames = t_frames;
    for (const ModalFrame& frame : frames) frame.view->Sync(*frame.dialog);
}
