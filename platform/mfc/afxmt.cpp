/*
 * Implements the synchronisation wrappers: each object owns one kernel handle, made by its
 * constructor and closed by the base destructor. CSingleLock remembers whether it holds its
 * object, so its destructor releases only what it acquired.
 */
#include "platform/mfc/afxmt.h"

CSyncObject::~CSyncObject() {
    if (m_hObject) CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD timeout) {
    const DWORD result = WaitForSingleObject(m_hObject, timeout);
    // WAIT_ABANDONED counts as success: the mutex passes to this thread even though its previous
    // owner ended without releasing it.
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED ? TRUE : FALSE;
}

CMutex::CMutex(BOOL initiallyOwn, LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
    m_hObject = CreateMutexW(security, initiallyOwn, name);
}

BOOL CMutex::Unlock() { return ReleaseMutex(m_hObject); }

CEvent::CEvent(BOOL initiallySignalled, BOOL manualReset, LPCWSTR name,
               LPSECURITY_ATTRIBUTES security) {
    m_hObject = CreateEventW(security, manualReset, initiallySignalled, name);
}

BOOL CEvent::SetEvent() { return ::SetEvent(m_hObject); }
BOOL CEvent::ResetEvent() { return ::ResetEvent(m_hObject); }
BOOL CEvent::Unlock() { return TRUE; }

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock) : m_pObject(object) {
    if (initialLock) Lock();
}

CSingleLock::~CSingleLock() { Unlock(); }

BOOL CSingleLock::Lock(DWORD timeout) {
    if (!m_bAcquired) m_bAcquired = m_pObject->Lock(timeout);
    return m_bAcquired;
}

BOOL CSingleLock::Unlock() {
    // The flag stays TRUE when the object's Unlock fails, so a later Unlock or the destructor
    // tries again.
    if (m_bAcquired) m_bAcquired = !m_pObject->Unlock();
    return !m_bAcquired;
}
