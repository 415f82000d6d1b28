// The process's handle table. Every kernel object (file, mutex, event, thread, device) sits behind
// a HANDLE; CloseHandle drops the table's reference.
#pragma once
#include <memory>

#include "platform/kernel/types.h"

struct KernelObject {
    virtual ~KernelObject() = default;
};

HANDLE Handle_Insert(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> Handle_Lookup(HANDLE handle);

template <class T>
std::shared_ptr<T> Handle_Get(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(Handle_Lookup(handle));
}

// Fails with 6 for a handle that is not open.
BOOL CloseHandle(HANDLE handle);
