// The scoped command lock of the extension-unit transport: waits up to 10 s for the named mutex
// that serialises every extension-unit operation of every process on the machine.
#pragma once
#include "platform/kernel/types.h"

// The name every CExtUnit opens.
#define EXT_UNIT_MUTEX_NAME L"ICOperateSync_2014_3_28"
#define SYNC_OPERATE_WAIT_MS 10000

class CSyncOperate {
public:
    // *result: 0 when the mutex was obtained; 1 when it was abandoned by its last owner (then it
    // is owned all the same and released at the end), when the wait timed out or failed, or for a
    // null handle (then it is not owned).
    CSyncOperate(HANDLE mutex, int* result);
    // Releases the mutex when owned.
    virtual ~CSyncOperate();

    CSyncOperate(const CSyncOperate&) = delete;
    CSyncOperate& operator=(const CSyncOperate&) = delete;

    BOOL Owned() const { return owned_; }

private:
    HANDLE mutex_;
    BOOL owned_ = FALSE;
};
