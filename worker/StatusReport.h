// How every step reports to the user: window messages to the live dialog through NotifyUI, the
// last status code in g_LastStatus, and the thread messages that drive the worker thread.
#pragma once
#include <atomic>

#include "platform/kernel/types.h"
#include "platform/user/message.h"

class CWnd;

// Window messages to the live dialog.
constexpr UINT WM_UI_IGNORED = WM_USER + 0x11;
constexpr UINT WM_UI_CLOSE = WM_USER + 0x12;
constexpr UINT WM_UI_PROGRESS = WM_USER + 0x13;  // wParam: percent
constexpr UINT WM_UI_FAIL = WM_USER + 0x14;      // wParam: status id of the reason
constexpr UINT WM_UI_ERROR = WM_USER + 0x15;     // wParam: status id for a message box
constexpr UINT WM_UI_PASS = WM_USER + 0x16;      // wParam: success status id
constexpr UINT WM_UI_STATUS = WM_USER + 0x17;    // wParam: status id of the step, 0 keeps it
constexpr UINT WM_UI_DEVICE_INFO = WM_USER + 0x18;  // lParam non-zero: no AutoRun
constexpr UINT WM_UI_FLAG = WM_USER + 0x1A;
constexpr UINT WM_UI_PARSE_RESULT = WM_USER + 0x1B;
constexpr UINT WM_UI_DEVICE_OPENED = WM_USER + 0x1F;

// Thread messages to the worker thread.
constexpr UINT WM_WORKER_NOTIFY_READY = WM_USER + 0x30;
constexpr UINT WM_WORKER_DOWNLOAD = WM_USER + 0x31;  // wParam: the main dialog
constexpr UINT WM_WORKER_ERASE = WM_USER + 0x32;
constexpr UINT WM_WORKER_UPDATE = WM_USER + 0x33;
constexpr UINT WM_WORKER_READ = WM_USER + 0x34;
constexpr UINT WM_WORKER_REFRESH_INFO = WM_USER + 0x35;
constexpr UINT WM_WORKER_NOP1 = WM_USER + 0x36;
constexpr UINT WM_WORKER_MULTI_DOWNLOAD = WM_USER + 0x37;
constexpr UINT WM_WORKER_DOWNLOAD_DLG_IMAGE = WM_USER + 0x38;
constexpr UINT WM_WORKER_RESET_TO_ROM = WM_USER + 0x3A;
constexpr UINT WM_WORKER_CHECK_IMAGE = WM_USER + 0x3B;
constexpr UINT WM_WORKER_SCAN_DEVICES = WM_USER + 0x3C;  // wParam 1: no AutoRun
constexpr UINT WM_WORKER_SELECTION_CHANGED = WM_USER + 0x3D;
constexpr UINT WM_WORKER_PARSE_IMAGE = WM_USER + 0x3E;
constexpr UINT WM_WORKER_NOP2 = WM_USER + 0x3F;
constexpr UINT WM_WORKER_CLOSE_DEVICE = WM_USER + 0x41;
constexpr UINT WM_WORKER_OPEN_DEVICE = WM_USER + 0x42;
constexpr UINT WM_WORKER_REFRESH_INFO2 = WM_USER + 0x43;
constexpr UINT WM_WORKER_SELECT_CHIP = WM_USER + 0x45;

// The dialog slots, tried in this order; the first one set is the live dialog. Only g_MainDlg is
// ever set (by the dialog mode); all three stay null in the command-line mode.
extern CWnd* g_ExtDlg1;
extern CWnd* g_ExtDlg2;
extern CWnd* g_MainDlg;

// The first dialog slot that is set, or null.
CWnd* GetLiveDialog();

// The status code of the last report (a string-table id, or 0 for nothing to report or success);
// for a moment it may hold a progress value. Written and read by several threads.
extern std::atomic<int> g_LastStatus;

// The seven status ids that count as success and turn g_LastStatus back to 0.
bool IsSuccessStatusId(int status);

// The status a report with this wParam leaves in g_LastStatus: wParam, or 0 for a success id.
int StatusOfReport(DWORD wParam);

// Clears g_LastStatus when it holds a success id (the worker's end does this too).
void ClearSuccessStatus();

// Posts (message, wParam, lParam) to the live dialog when there is one (never waits); every
// message but WM_UI_CLOSE puts wParam into g_LastStatus; a success id there becomes 0.
void NotifyUI(UINT message, DWORD wParam, LONG lParam);

// The location pair (port address, hub devnode) of the device the flows open. The main dialog
// holds one by deriving from this; the command-line arguments (g_ParseArg) hold the other.
struct CPortLocation {
    DWORD m_dwPortAddress = 0;
    DWORD m_dwHubDevInst = 0;
};

// Stores the pair in the live dialog's pair or, without a dialog, in the pair of g_ParseArg.
void NotifyUIPortLocation(DWORD portAddress, DWORD hubDevInst);
