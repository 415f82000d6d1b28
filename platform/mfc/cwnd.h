// CWnd: an object bound to a window of the platform. The window's messages reach WindowProc on
// the owner thread, which dispatches them through the object's message map.
#pragma once
#include "platform/mfc/ccmdtarget.h"
#include "platform/mfc/cstring.h"
#include "platform/user/window.h"

class CDC;
class CFont;

// Colour-handler control types (the nCtlColor of OnCtlColor).
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
public:
    CWnd() = default;
    // Destroys the window when this object still has one (its messages no longer reach it).
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // Makes a window owned by the calling thread and binds it to this object.
    BOOL CreateHandle();
    // Binds an existing window (one whose procedure is AfxWndProc) to this object.
    BOOL Attach(HWND hwnd);
    HWND Detach();
    // The object bound to a window, or null.
    static CWnd* FromHandlePermanent(HWND hwnd);

    BOOL DestroyWindow();
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Runs the map's handler for the message; FALSE when the map has none.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // WM_COMMAND: the handler for the control id and notification code of wParam.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Called after WM_NCDESTROY, once the object no longer has a window.
    virtual void PostNcDestroy();

    // Binds an existing window whose messages then come to this object first; those it does not
    // handle go on to the window's own procedure (m_pfnSuper).
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();
    // The object bound to a window, else a temporary one of the control's class (CComboBox for a
    // combo box ...) that lives as long as the window; null for no window.
    static CWnd* FromHandle(HWND hwnd);

    // Window attributes of dialogs and their controls (platform/user/window.h).
    void SetWindowText(LPCWSTR text);
    int GetWindowText(LPWSTR buffer, int max) const;
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    BOOL ShowWindow(int command);
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    DWORD GetStyle() const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    void GetWindowRect(LPRECT rect) const;
    void GetClientRect(LPRECT rect) const;
    void ScreenToClient(LPPOINT point) const;
    void ScreenToClient(LPRECT rect) const;
    void ClientToScreen(LPPOINT point) const;
    void ClientToScreen(LPRECT rect) const;
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;
    HICON SetIcon(HICON icon, BOOL bigIcon);
    HICON GetIcon(BOOL bigIcon) const;
    CWnd* SetFocus();

    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    void SetDlgItemText(int id, LPCWSTR text);
    int GetDlgItemText(int id, CString& text) const;
    int GetDlgItemText(int id, LPWSTR buffer, int max) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // The default colours of a control: the dialog face behind statics, buttons and read-only
    // edits, the window colour behind edits; sets the context's background to match.
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);

    WNDPROC m_pfnSuper = nullptr;

    // Default handlers of the ON_WM_ entries.
    void OnDestroy() {}
    void OnClose() { DestroyWindow(); }
    void OnPaint() {}
    void OnTimer(UINT_PTR) {}
    void OnSysCommand(UINT, LPARAM) {}
    BOOL OnDeviceChange(UINT, DWORD_PTR) { return TRUE; }

    DECLARE_MESSAGE_MAP()
};

// The procedure of every window bound to a CWnd.
LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Drops the temporary object that FromHandle made for a window that is going away.
void AfxDeleteTempWindow(HWND hwnd);
