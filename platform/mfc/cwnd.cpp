/*
 * Keeps a process-wide, mutex-guarded table from windows to their CWnd objects, which Attach fills
 * and Detach empties. AfxWndProc looks the window up and calls WindowProc, which tries the message
 * map through OnWndMsg and otherwise DefWindowProc, either the saved m_pfnSuper or the platform
 * default. WM_NCDESTROY unbinds the object and then calls PostNcDestroy.
 */
#include "platform/mfc/cwnd.h"

#include <mutex>
#include <unordered_map>

namespace {

// Which object each window is bound to.
struct PermanentMap {
    std::mutex lock;
    std::unordered_map<HWND, CWnd*> windows;
};

PermanentMap& Map() {
    // Allocated once and never freed, so the table outlasts static destruction.
    static PermanentMap* map = new PermanentMap;
    return *map;
}

void Bind(HWND hwnd, CWnd* wnd) {
    std::lock_guard<std::mutex> guard(Map().lock);
    Map().windows[hwnd] = wnd;
}

void Unbind(HWND hwnd) {
    std::lock_guard<std::mutex> guard(Map().lock);
    Map().windows.erase(hwnd);
}

}  // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // Unbinding first sends the window's last messages to DefWindowProcW instead of to an object
    // that is being destroyed.
    if (HWND hwnd = Detach()) ::DestroyWindow(hwnd);
}

BOOL CWnd::CreateHandle() {
    if (m_hWnd) return FALSE;
    return Attach(Window_Create(&AfxWndProc, 0));
}

BOOL CWnd::Attach(HWND hwnd) {
    // An object binds at most one window, so a second Attach fails.
    if (!hwnd || m_hWnd) return FALSE;
    m_hWnd = hwnd;
    Bind(hwnd, this);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hwnd = m_hWnd;
    if (hwnd) Unbind(hwnd);
    m_hWnd = nullptr;
    m_pfnSuper = nullptr;
    return hwnd;
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    std::lock_guard<std::mutex> guard(Map().lock);
    auto it = Map().windows.find(hwnd);
    return it == Map().windows.end() ? nullptr : it->second;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // A handled WM_COMMAND answers 0; an unhandled one goes to DefWindowProc.
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        if (result) *result = 0;
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, 0, 0);
    if (!entry) return FALSE;
    const LRESULT r = CallHandler(entry, wParam, lParam);
    if (result) *result = r;
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // HIWORD of wParam is the notification code and LOWORD is the control id.
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_COMMAND, HIWORD(wParam), LOWORD(wParam));
    if (!entry) return FALSE;
    CallHandler(entry, wParam, lParam);
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper) return m_pfnSuper(m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::PostNcDestroy() {}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    // Messages that arrive before Attach binds the window get the default procedure.
    if (!wnd) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    const LRESULT result = wnd->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // PostNcDestroy runs last and after Detach, so it may delete the object; nothing touches
        // wnd after it.
        wnd->Detach();
        wnd->PostNcDestroy();
    }
    return result;
}
