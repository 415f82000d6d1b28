// CWinThread: a thread with a message loop whose thread messages go through the object's message
// map (ON_THREAD_MESSAGE), or a worker function with one parameter. AfxBeginThread starts both.
#pragma once
#include "platform/kernel/sync.h"
#include "platform/mfc/cwnd.h"

typedef UINT (*AFX_THREADPROC)(LPVOID parameter);

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread();
    CWinThread(AFX_THREADPROC threadProc, LPVOID parameter);
    // Closes the thread handle.
    ~CWinThread() override;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Starts the thread (suspended with CREATE_SUSPENDED). m_hThread and m_nThreadID are set, and
    // the thread's queue exists, before the thread runs any of its code.
    BOOL CreateThread(DWORD createFlags = 0, UINT stackSize = 0,
                      LPSECURITY_ATTRIBUTES security = nullptr);
    DWORD ResumeThread();
    int GetThreadPriority();
    BOOL SetThreadPriority(int priority);
    BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);
    operator HANDLE() const { return m_hThread; }

    // The thread's own start: Run follows when it returns TRUE, ExitInstance when FALSE.
    virtual BOOL InitInstance();
    // The thread's exit code: the WM_QUIT code that ended Run.
    virtual int ExitInstance();
    // The message loop: thread messages through the map, window messages to their windows, until
    // WM_QUIT; then ExitInstance.
    virtual int Run();
    virtual BOOL PumpMessage();
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Called while the queue is empty; TRUE asks for more idle calls.
    virtual BOOL OnIdle(LONG count);
    // Deletes this object at the thread's end when m_bAutoDelete is set.
    virtual void Delete();

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
    CWnd* m_pMainWnd = nullptr;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
    MSG m_msgCur = {};

protected:
    // A thread message: runs its map entry; FALSE when the map has none.
    BOOL DispatchThreadMessageEx(MSG* msg);

    DECLARE_MESSAGE_MAP()
};

// Starts a worker function with a parameter, or a CWinThread class made by its runtime class.
// The thread runs at once unless createFlags holds CREATE_SUSPENDED. Null when it cannot start.
CWinThread* AfxBeginThread(AFX_THREADPROC threadProc, LPVOID parameter,
                           int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                           DWORD createFlags = 0, LPSECURITY_ATTRIBUTES security = nullptr);
CWinThread* AfxBeginThread(CRuntimeClass* threadClass, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0,
                           LPSECURITY_ATTRIBUTES security = nullptr);

// The CWinThread object of the calling thread, or null.
CWinThread* AfxGetThread();
