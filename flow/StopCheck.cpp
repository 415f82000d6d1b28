// The stop check that the update steps make before each try and each chunk.
#include "app/ThreadFlag.h"
#include "flow/DevFlow.h"
#include "platform/mfc/cwnd.h"
#include "worker/StatusReport.h"

BOOL IsStopRequested() {
    // Without a live dialog (the command-line mode) nothing can ask for a stop.
    CWnd* dialog = GetLiveDialog();
    if (!dialog) return FALSE;
    CThreadFlag* flag = dynamic_cast<CThreadFlag*>(dialog);
    if (!flag) return FALSE;
    return flag->ReadStopRequest() == 1;
}
