// CWnd: an object bound to a window of the platform. The window's messages reach WindowProc on
// the owner thread, which dispatches them through the object's message map.
#pragma once
#include "platform/mfc/ccmdtarget.h"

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
