// CDialog: a dialog window made from a "DIALOG" template, with its controls in the dialog model,
// data exchange, colour handlers and a modal loop.
//
// DoModal makes a view (DialogView_Make: the FLTK window on a display, the headless view in tests;
// with none it writes one line to standard error and returns -1), creates the window and its
// controls, runs OnInitDialog, and loops until EndDialog: each pass runs the calls handed to the
// UI thread, dispatches the thread's posted and sent messages (from any thread), polls device
// changes for WM_DEVICECHANGE and lets the views show what changed, then waits for more.
#pragma once
#include <atomic>

#include "platform/mfc/ccontrols.h"
#include "platform/mfc/cdataexchange.h"
#include "platform/mfc/cgdi.h"
#include "platform/mfc/cwnd.h"
#include "platform/user/dialog_template.h"
#include "platform/user/messagebox.h"

#ifndef afx_msg
#define afx_msg
#endif

// What the WM_CTLCOLOR... messages carry to an ON_WM_CTLCOLOR handler.
struct AFX_CTLCOLOR {
    HWND hWnd;
    HDC hDC;
    UINT nCtlType;
};

template <class T, HBRUSH (T::*Handler)(CDC*, CWnd*, UINT)>
LRESULT AfxCtlColorThunk(CCmdTarget* target, WPARAM, LPARAM lParam) {
    const auto* info = reinterpret_cast<const AFX_CTLCOLOR*>(lParam);
    CDC dc(info->hDC);
    return reinterpret_cast<LRESULT>(
        (static_cast<T*>(target)->*Handler)(&dc, CWnd::FromHandle(info->hWnd), info->nCtlType));
}

// HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT ctlColor): the brush behind the control; the
// text and background colours set on dc count too.
#define ON_WM_CTLCOLOR() \
    ON_AFX_ENTRY(WM_CTLCOLOR, 0, 0, 0, (&AfxCtlColorThunk<ThisClass, &ThisClass::OnCtlColor>))

namespace afx_detail {
typedef HCURSOR SigQueryDragIcon();
}  // namespace afx_detail

// HCURSOR OnQueryDragIcon(): the icon shown while the minimised window is dragged.
#define ON_WM_QUERYDRAGICON() \
    AFX_TYPED_ENTRY_(WM_QUERYDRAGICON, 0, 0, 0, OnQueryDragIcon, SigQueryDragIcon)

// The colours a control is drawn in, as its dialog's colour handler says.
struct ControlColors {
    COLORREF text;
    COLORREF background;
};

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    // Destroys the window when it is still there.
    ~CDialog() override;

    // IDOK, IDCANCEL or what EndDialog was given; -1 when the dialog cannot be shown (no view,
    // no template) or WM_QUIT ended the loop (the quit is posted again for the outer loop).
    virtual INT_PTR DoModal();
    // DoModal with a template of the caller's instead of the resource.
    BOOL InitModalIndirect(const DialogTemplate& dialogTemplate, CWnd* parent = nullptr);
    // A modeless dialog: window, controls and OnInitDialog, no loop (DestroyWindow ends it).
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL CreateIndirect(const DialogTemplate& dialogTemplate, CWnd* parent = nullptr);

    // Ends the modal loop with the result; callable from any thread.
    void EndDialog(int result);
    // TRUE while the modal loop is to go on.
    virtual BOOL ContinueModal();

    virtual BOOL OnInitDialog();
    // OnOK saves the data (and stays when that fails) and ends with IDOK; OnCancel ends with
    // IDCANCEL. A dialog's IDOK and IDCANCEL commands come here unless its map says otherwise.
    virtual void OnOK();
    virtual void OnCancel();
    // WM_CLOSE without a handler of the dialog's own is the IDCANCEL command.
    void OnClose();

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    void MapDialogRect(LPRECT rect) const;

    // The colours of a control (or of the dialog, for its own window) from the colour handler,
    // asked on the dialog's thread.
    ControlColors GetControlColors(HWND hwnd);

    UINT m_nIDHelp = 0;

protected:
    virtual void DoDataExchange(CDataExchange* dx);
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    BOOL CreateFromTemplate(const DialogTemplate& dialogTemplate);
    LRESULT CtlColor(UINT message, HDC dc, HWND control);
    int RunModalLoop(class DialogView& view);
    void DestroyControls();

    bool m_bIndirect = false;
    DialogTemplate m_indirect;
    std::atomic<int> m_nModalResult{-1};
    std::atomic<bool> m_bContinueModal{false};
};

// The kind of dialog the framework's wizard makes; the same here.
class CDialogEx : public CDialog {
    DECLARE_DYNAMIC(CDialogEx)
public:
    using CDialog::CDialog;
};

// One pass of the dialogs' loop on the calling thread (what DoModal does between waits): FALSE
// when WM_QUIT came, which is then posted again. Views call it while they run a box of their own.
BOOL AfxPumpDialogMessages();
// The views of the dialogs running on the calling thread show their changes now (what the end of
// a pass does; CWnd::UpdateWindow asks for it).
void AfxShowDialogChanges();
