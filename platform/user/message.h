// Windows and messages. Every thread may have one FIFO message queue: threads of CreateThread get
// theirs before their id is known to anyone; other threads get one on their first message call
// (PeekMessageW is the usual way to make it) or window. Windows belong to the thread that made
// them; their messages go through that thread's queue to the window's procedure.
#pragma once
#include "platform/kernel/types.h"

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_QUERYDRAGICON 0x0037
#define WM_NCDESTROY 0x0082
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_CTLCOLORSTATIC 0x0138
#define WM_DEVICECHANGE 0x0219
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

#define QS_POSTMESSAGE 0x0008
#define QS_TIMER 0x0010
#define QS_PAINT 0x0020
#define QS_SENDMESSAGE 0x0040
#define QS_HOTKEY 0x0080
#define QS_ALLPOSTMESSAGE 0x0100
#define QS_INPUT 0x0407
#define QS_ALLEVENTS 0x04BF
#define QS_ALLINPUT 0x04FF

#define GWLP_WNDPROC (-4)
#define GWLP_USERDATA (-21)

#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_NOT_ENOUGH_QUOTA 1816L

// A queue holds at most this many posted messages; a post to a full queue fails with 1816.
#define MESSAGE_QUEUE_LIMIT 10000

struct POINT {
    LONG x;
    LONG y;
};
typedef POINT* LPPOINT;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

typedef LRESULT (*WNDPROC)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Windows. A window made here belongs to the calling thread; its messages go to proc. The
// window's user data (GWLP_USERDATA) starts as userData. Handles are never reused.
HWND Window_Create(WNDPROC proc, LONG_PTR userData);
// Sends WM_DESTROY and WM_NCDESTROY, then drops the window and the posts still queued for it.
// Only the owner thread may destroy a window (5 otherwise); 1400 for no window.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Posting. 1400 for a window that is not there (or destroyed), 1444 for a thread without a
// queue (ended, or never asked for one), 1816 for a full queue. PostMessageW with no window posts
// a thread message to the calling thread.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// WM_QUIT with exitCode comes out of the calling thread's queue once its posted messages are
// taken.
void PostQuitMessage(int exitCode);

// Taking messages. A window filter of null takes every message of the thread, (HWND)-1 only
// thread messages, a window only that window's. A range of 0, 0 takes every message; WM_QUIT
// passes any range. Sent messages from other threads are run while these wait.
// GetMessageW blocks; 0 for WM_QUIT, -1 with 1400 for a filter window that is not there.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits until the calling thread's queue has something to take.
BOOL WaitMessage();
// Keyboard translation does not exist here: FALSE.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of the message's window (0 for thread messages; 1400 for a window that is
// gone).
LRESULT DispatchMessageW(const MSG* msg);

// Calls the window's procedure on its owner thread and returns its result: directly on the owner
// thread; from another thread the call is queued to the owner and this thread waits, running the
// messages sent to it meanwhile. 0 with 1400 when the window is gone or its thread ends first.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// WaitForMultipleObjects that also ends, with WAIT_OBJECT_0 + count, when the calling thread's
// queue holds something of wakeMask (QS_POSTMESSAGE/QS_ALLPOSTMESSAGE: posted messages or quit;
// QS_SENDMESSAGE: sent messages; QS_ALLINPUT: either). Unlike Windows, messages already waiting
// count, not only new ones.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);

// A view that runs its own event loop on a thread installs a hook here; it is called (outside
// any lock) with the receiving thread's id after each post or sent message, so that loop can wake.
typedef void (*MessageWakeHook)(DWORD threadId);
void MessageQueue_SetWakeHook(MessageWakeHook hook);

// ---- For the platform's thread code ----

// Makes the calling thread's queue now (nothing when it has one).
void MessageQueue_CreateForCurrentThread();
// Drops the queue and the windows of thread threadId; sent messages waiting on it fail.
void MessageQueue_ThreadEnded(DWORD threadId);
