// The stop request of a run: the main dialog carries it as a base. The dialog sets it to give a
// run up and clears it at the start and the end of a run; the update steps read it before each
// try and each chunk (IsStopRequested). Both sides go through the mutex.
#pragma once
#include "platform/kernel/types.h"
#include "platform/mfc/afxmt.h"

class CThreadFlag {
public:
    CThreadFlag() = default;
    CThreadFlag(const CThreadFlag&) = delete;
    CThreadFlag& operator=(const CThreadFlag&) = delete;

    BOOL ReadStopRequest();
    void WriteStopRequest(BOOL value);

    CMutex m_StopLock;           // unnamed, not initially owned
    BOOL m_bStopRequest = FALSE;  // 1: the current run is to be given up
};
