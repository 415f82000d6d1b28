// The main dialog of the dialog mode: the device list, the Start button, progress and PASS or
// FAIL. Through its CThreadFlag base it carries the stop request that the update steps read, and
// through its CPortLocation base the location of the chosen device.
#pragma once
#include "app/ThreadFlag.h"
#include "platform/mfc/cwnd.h"
#include "worker/StatusReport.h"

class CKestrup_Unifold_ZyvproxyDlg : public CWnd, public CThreadFlag, public CPortLocation {
public:
    CKestrup_Unifold_ZyvproxyDlg() = default;

    // Runs the dialog until it ends; its result is the button that ended it.
    INT_PTR DoModal();
};
