/*
 * Starts and runs the threads of CWinThread objects. Start creates each thread suspended, sets its
 * priority and then resumes it, unless the caller asked for a suspended start. ThreadEntry records
 * the object as the thread's current one, runs either the worker function or InitInstance followed
 * by Run or ExitInstance, and then hands the object to Delete. Run alternates OnIdle calls while
 * the queue is empty with PumpMessage, which sends windowless messages through the message map and
 * window messages through PreTranslateMessage and dispatch.
 */
#include "platform/mfc/cwinthread.h"

namespace {

// Set only inside ThreadEntry, so AfxGetThread returns null on any thread not started there.
thread_local CWinThread* t_currentThread = nullptr;

DWORD ThreadEntry(LPVOID parameter) {
    CWinThread* thread = static_cast<CWinThread*>(parameter);
    t_currentThread = thread;
    int exitCode;
    if (thread->m_pfnThreadProc) {
        exitCode = static_cast<int>(thread->m_pfnThreadProc(thread->m_pThreadParams));
    } else if (!thread->InitInstance()) {
        exitCode = thread->ExitInstance();
    } else {
        exitCode = thread->Run();
    }
    t_currentThread = nullptr;
    // Delete may free the object, which is why the exit code is already held in a local.
    thread->Delete();
    return static_cast<DWORD>(exitCode);
}

// Starts a made thread object, or deletes it when the thread cannot start.
CWinThread* Start(CWinThread* thread, int priority, UINT stackSize, DWORD createFlags,
                  LPSECURITY_ATTRIBUTES security) {
    // The thread always starts suspended so that the priority is in place before its code runs; a
    // failed start deletes the object here, because ThreadEntry will never run to do it.
    if (!thread->CreateThread(createFlags | CREATE_SUSPENDED, stackSize, security)) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(priority);
    if (!(createFlags & CREATE_SUSPENDED)) thread->ResumeThread();
    return thread;
}

}  // namespace

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinThread, CCmdTarget)
END_MESSAGE_MAP()

CWinThread::CWinThread() = default;

CWinThread::CWinThread(AFX_THREADPROC threadProc, LPVOID parameter)
    : m_pfnThreadProc(threadProc), m_pThreadParams(parameter) {}

CWinThread::~CWinThread() {
    if (m_hThread) CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD createFlags, UINT stackSize, LPSECURITY_ATTRIBUTES security) {
    if (m_hThread) return FALSE;
    // Forcing a suspended start stores the handle and id before ThreadEntry can read the object.
    m_hThread = ::CreateThread(security, stackSize, &ThreadEntry, this,
                               createFlags | CREATE_SUSPENDED, &m_nThreadID);
    if (!m_hThread) return FALSE;
    if (!(createFlags & CREATE_SUSPENDED)) ::ResumeThread(m_hThread);
    return TRUE;
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }

int CWinThread::GetThreadPriority() { return ::GetThreadPriority(m_hThread); }

BOOL CWinThread::SetThreadPriority(int priority) {
    return ::SetThreadPriority(m_hThread, priority);
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostThreadMessageW(m_nThreadID, message, wParam, lParam);
}

BOOL CWinThread::InitInstance() { return FALSE; }

// After GetMessage returns 0 for WM_QUIT, m_msgCur.wParam holds the quit code.
int CWinThread::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

int CWinThread::Run() {
    for (;;) {
        // PM_NOREMOVE only peeks. The idle count restarts at 0 after each message, and OnIdle
        // returning FALSE leaves GetMessage to block.
        for (LONG idle = 0; !::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE);) {
            if (!OnIdle(idle++)) break;
        }
        if (!PumpMessage()) return ExitInstance();
    }
}

BOOL CWinThread::PumpMessage() {
    // 0 means WM_QUIT and -1 an error; both end the loop.
    if (::GetMessageW(&m_msgCur, nullptr, 0, 0) <= 0) return FALSE;
    if (!m_msgCur.hwnd) {
        DispatchThreadMessageEx(&m_msgCur);  // thread messages without an entry are dropped
        return TRUE;
    }
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    return m_pMainWnd ? m_pMainWnd->PreTranslateMessage(msg) : FALSE;
}

BOOL CWinThread::OnIdle(LONG) { return FALSE; }

void CWinThread::Delete() {
    // delete this needs an object made with new whenever m_bAutoDelete is set.
    if (m_bAutoDelete) delete this;
}

BOOL CWinThread::DispatchThreadMessageEx(MSG* msg) {
    const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(msg->message, 0, 0);
    if (!entry) return FALSE;
    CallHandler(entry, msg->wParam, msg->lParam);
    return TRUE;
}

CWinThread* AfxBeginThread(AFX_THREADPROC threadProc, LPVOID parameter, int priority,
                           UINT stackSize, DWORD createFlags, LPSECURITY_ATTRIBUTES security) {
    if (!threadProc) return nullptr;
    return Start(new CWinThread(threadProc, parameter), priority, stackSize, createFlags, security);
}

CWinThread* AfxBeginThread(CRuntimeClass* threadClass, int priority, UINT stackSize,
                           DWORD createFlags, LPSECURITY_ATTRIBUTES security) {
    if (!threadClass) return nullptr;
    CObject* object = threadClass->CreateObject();
    // Gives null for a class without dynamic creation, whose object is null, or for one not
    // derived from CWinThread; deleting a null object does nothing.
    CWinThread* thread = dynamic_cast<CWinThread*>(object);
    if (!thread) {
        delete object;
        return nullptr;
    }
    return Start(thread, priority, stackSize, createFlags, security);
}

CWinThread* AfxGetThread() { return t_currentThread; }
