/*
 * Holds the named command mutex for the lifetime of a CSyncOperate and releases it on destruction
 * only when the wait obtained it.
 */
#include "vendorcmd/SyncOperate.h"

#include "platform/kernel/sync.h"

CSyncOperate::CSyncOperate(HANDLE mutex, int* result) : mutex_(mutex) {
    const DWORD wait = mutex ? WaitForSingleObject(mutex, SYNC_OPERATE_WAIT_MS) : WAIT_FAILED;
    owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    if (result) *result = wait == WAIT_OBJECT_0 ? 0 : 1;
}

CSyncOperate::~CSyncOperate() {
    if (owned_) ReleaseMutex(mutex_);
}
