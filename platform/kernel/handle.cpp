/*
 * Keeps every open kernel object in one map keyed by handle value, guarded by a single mutex.
 * Handle_Insert stores a shared reference and hands out a fresh value, Handle_Lookup returns
 * another reference or null, and CloseHandle removes the entry so the object ends when its last
 * outside reference goes.
 */
#include "platform/kernel/handle.h"

#include <mutex>
#include <unordered_map>

#include "platform/kernel/thread.h"

namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 0x100;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives every static that closes handles
    return *table;
}

}  // namespace

HANDLE Handle_Insert(std::shared_ptr<KernelObject> object) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    // Incremented before use, so the first handle is 0x104 and the next 0x108; values are never
    // handed out twice.
    t.next += 4;  // handle values are multiples of 4, as on Windows
    t.objects[t.next] = std::move(object);
    return reinterpret_cast<HANDLE>(t.next);
}

std::shared_ptr<KernelObject> Handle_Lookup(HANDLE handle) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    // An unknown or already closed handle gives null.
    return it == t.objects.end() ? nullptr : it->second;
}

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> dropped;  // destroyed outside the table lock
    {
        HandleTable& t = Table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Moving the reference out lets the object's destructor run after the guard is released,
        // so a destructor that touches handles does not wait on the table's own mutex.
        dropped = std::move(it->second);
        t.objects.erase(it);
    }
    return TRUE;
}
