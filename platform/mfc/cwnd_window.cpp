// CWnd's window attributes, subclassing and temporary objects, over platform/user/window.h.
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/mfc/ccontrols.h"
#include "platform/mfc/cdialog.h"
#include "platform/mfc/cgdi.h"
#include "platform/mfc/cwnd.h"
#include "platform/user/dialog_model.h"

namespace {

// Objects made by FromHandle for windows no CWnd is bound to, keyed by handle; the mutex guards
// the map, and each object is owned here until AfxDeleteTempWindow takes it out.
struct TempWindows {
    std::mutex lock;
    std::unordered_map<HWND, std::unique_ptr<CWnd>> objects;
};

// Allocated once and never deleted, so the map stays usable from code that runs during static
// destruction; C++ makes the first initialisation thread-safe.
TempWindows& Temps() {
    static TempWindows* temps = new TempWindows;
    return *temps;
}

// An object of the control's class for a window it does not own.
std::unique_ptr<CWnd> MakeTemp(HWND hwnd) {
    std::unique_ptr<CWnd> object;
    ControlKind kind;
    // A handle the dialog model knows no control kind for gets a plain CWnd; a control gets an
    // object of its class, with every kind not listed falling to CStatic.
    if (!DialogModel_ControlKind(hwnd, &kind)) {
        object.reset(new CWnd);
    } else {
        switch (kind) {
        case ControlKind::button:
        case ControlKind::check_box:
        case ControlKind::group_box: object.reset(new CButton); break;
        case ControlKind::edit: object.reset(new CEdit); break;
        case ControlKind::combo_box: object.reset(new CComboBox); break;
        case ControlKind::progress: object.reset(new CProgressCtrl); break;
        default: object.reset(new CStatic); break;
        }
    }
    object->m_hWnd = hwnd;  // not bound: the window's messages do not come to it
    return object;
}

}  // namespace

// A null handle gives null; an object bound to the window always wins; otherwise one temporary
// object per handle is made on first use and the same pointer is returned until
// AfxDeleteTempWindow removes it.
CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd) return nullptr;
    if (CWnd* bound = FromHandlePermanent(hwnd)) return bound;
    std::lock_guard<std::mutex> guard(Temps().lock);
    // operator[] inserts an empty pointer the first time a handle is seen, so lookup and insertion
    // happen in one step under the lock and two threads cannot make two objects for one window.
    std::unique_ptr<CWnd>& object = Temps().objects[hwnd];
    if (!object) object = MakeTemp(hwnd);
    return object.get();
}

void AfxDeleteTempWindow(HWND hwnd) {
    // Holds the object past the locked block, so its destructor runs at the end of the function
    // with the lock already released; an unknown handle returns without doing anything.
    std::unique_ptr<CWnd> object;
    {
        std::lock_guard<std::mutex> guard(Temps().lock);
        auto it = Temps().objects.find(hwnd);
        if (it == Temps().objects.end()) return;
        object = std::move(it->second);
        Temps().objects.erase(it);
    }
    object->m_hWnd = nullptr;  // the window is not the object's to destroy
}

// Fails on a dead handle or when Attach refuses. Otherwise it remembers the window's current
// procedure in m_pfnSuper so unhandled messages can be passed on, then installs AfxWndProc.
BOOL CWnd::SubclassWindow(HWND hwnd) {
    if (!IsWindow(hwnd) || !Attach(hwnd)) return FALSE;
    const WNDPROC old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    // If AfxWndProc is already the procedure, remembering it as the super would make AfxWndProc
    // pass messages to itself; null stands for no super procedure.
    m_pfnSuper = old == &AfxWndProc ? nullptr : old;
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    // A null parent gives FALSE without looking the item up.
    return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) : FALSE;
}

// Restores the remembered procedure only when one was kept; with m_pfnSuper null, AfxWndProc stays
// installed. Detach then hands back the handle.
HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd) return nullptr;
    if (m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    return Detach();
}

void CWnd::SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }

int CWnd::GetWindowText(LPWSTR buffer, int max) const {
    return ::GetWindowTextW(m_hWnd, buffer, max);
}

void CWnd::GetWindowText(CString& text) const {
    // One element more than the length, for the terminator; the vector starts zeroed, so the text
    // is still empty if nothing is written, and zero-length text still gets a valid one-element
    // buffer.
    std::vector<wchar_t> buffer(static_cast<size_t>(GetWindowTextLength()) + 1);
    ::GetWindowTextW(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
    text = buffer.data();
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }

BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }

BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }

BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }

BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }

BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

// The style is read as a signed LONG and cast, so the high bits come through unchanged in the
// DWORD.
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

// Converts the edges to a size: {10, 20, 110, 70} moves the window to (10, 20) with size 100 by
// 50. A null rect does nothing.
void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    if (rect) {
        MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                   repaint);
    }
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
    // A null insertAfter passes a null handle as the z-order position.
    return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy,
                          flags);
}

void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }

void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }

void CWnd::ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }

// RECT holds left/top and right/bottom as two POINT layouts, so the rect is converted as two
// points. With the client origin at screen (40, 30), {100, 100, 200, 150} becomes {60, 70, 160,
// 120}.
void CWnd::ScreenToClient(LPRECT rect) const {
    if (!rect) return;
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&rect->left));
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&rect->right));
}

void CWnd::ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }

void CWnd::ClientToScreen(LPRECT rect) const {
    if (!rect) return;
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&rect->left));
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&rect->right));
}

void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }

void CWnd::UpdateWindow() {
    // The window is painted now: the running dialogs' views show what changed.
    if (::UpdateWindow(m_hWnd)) AfxShowDialogChanges();
}

// A control gets WM_SETFONT through Control_Message, with redraw as its lParam. Any other window
// known to the model has the font stored in its dialog state, where redraw is not used. A null
// font clears the font.
void CWnd::SetFont(CFont* font, BOOL redraw) {
    const HFONT handle = font ? static_cast<HFONT>(*font) : nullptr;
    if (DialogModel_ControlKind(m_hWnd, nullptr)) {
        Control_Message(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(handle), redraw);
        return;
    }
    DialogModel_Edit(m_hWnd, [&](DialogState& dialog, ControlState*) {
        dialog.font = handle;
        return true;
    });
}

// Mirrors SetFont: a control answers WM_GETFONT, any other window gives the dialog state's font.
// The handle, possibly null, is wrapped by CFont::FromHandle.
CFont* CWnd::GetFont() const {
    HFONT font = nullptr;
    if (DialogModel_ControlKind(m_hWnd, nullptr)) {
        font = reinterpret_cast<HFONT>(Control_Message(m_hWnd, WM_GETFONT, 0, 0));
    } else {
        DialogModel_Read(m_hWnd, [&](const DialogState& dialog, const ControlState*) {
            font = dialog.font;
        });
    }
    return CFont::FromHandle(font);
}

// Icons belong to the dialog itself: for a control the edit returns false and changes nothing, and
// null comes back. Otherwise it returns the previous icon of the chosen size, and the edit reports
// false when the same icon is set again.
HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    HICON previous = nullptr;
    DialogModel_Edit(m_hWnd, [&](DialogState& dialog, ControlState* control) {
        if (control) return false;
        HICON& slot = bigIcon ? dialog.bigIcon : dialog.smallIcon;
        previous = slot;
        slot = icon;
        return previous != icon;
    });
    return previous;
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
    HICON icon = nullptr;
    // The icon stays null for a control, or when the read never calls the lambda.
    DialogModel_Read(m_hWnd, [&](const DialogState& dialog, const ControlState* control) {
        if (!control) icon = bigIcon ? dialog.bigIcon : dialog.smallIcon;
    });
    return icon;
}

// The handle ::SetFocus returns goes through FromHandle, so the result may be a temporary object
// that lasts only until AfxDeleteTempWindow for that handle.
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

void CWnd::SetDlgItemText(int id, LPCWSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }

// Goes through the item's own GetWindowText, so text of any length fits; a missing item leaves the
// text empty and returns 0.
int CWnd::GetDlgItemText(int id, CString& text) const {
    text.Empty();
    if (CWnd* item = GetDlgItem(id)) item->GetWindowText(text);
    return text.GetLength();
}

int CWnd::GetDlgItemText(int id, LPWSTR buffer, int max) const {
    return static_cast<int>(::GetDlgItemTextW(m_hWnd, id, buffer, max));
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
    ::SetDlgItemInt(m_hWnd, id, value, isSigned);
}

UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
}

void CWnd::CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }

UINT CWnd::IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }

LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendDlgItemMessageW(m_hWnd, id, message, wParam, lParam);
}

HBRUSH CWnd::OnCtlColor(CDC* dc, CWnd*, UINT ctlColor) {
    // Edits and list boxes use the window colour, every other control the button face. The DC
    // background is set to the same colour as the returned brush, so text cells match the filled
    // background.
    const int color =
        ctlColor == CTLCOLOR_EDIT || ctlColor == CTLCOLOR_LISTBOX ? COLOR_WINDOW : COLOR_BTNFACE;
    if (dc) dc->SetBkColor(GetSysColor(color));
    return GetSysColorBrush(color);
}
