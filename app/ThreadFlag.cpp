/*
 * Guards the stop flag with the object's mutex for each read and write.
 */
#include "app/ThreadFlag.h"

BOOL CThreadFlag::ReadStopRequest() {
    CSingleLock lock(&m_StopLock, TRUE);
    return m_bStopRequest;
}

void CThreadFlag::WriteStopRequest(BOOL value) {
    CSingleLock lock(&m_StopLock, TRUE);
    m_bStopRequest = value;
}
