/*
 * Implements process-local Windows events, mutexes and threads, and the wait calls, over one
 * shared lock and condition variable. Each state change is made under WaitCore_Lock and followed
 * by WaitCore_Changed, which wakes every waiter. Each waiter then rechecks its handles through
 * TrySatisfy, which both tests and takes the objects. Named events and mutexes go to the NamedSync
 * functions, and SetEvent, ResetEvent and ReleaseMutex offer each handle to those first. Mutex
 * ownership is tracked per thread, so a thread's end can mark the mutexes it still holds as
 * abandoned.
 */
#include "platform/kernel/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/kernel/machine_failure_guard.h"
#include "platform/kernel/sync_named.h"
#include "platform/kernel/thread.h"
#include "platform/user/message.h"
#include "sim/clock.h"

#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288L
#endif

namespace {

// ---- The wait core ----

struct WaitCore {
    std::mutex lock;
    std::condition_variable changed;
};

WaitCore& Core() {
    static WaitCore* core = new WaitCore;  // used by threads that may outlive static destruction
    return *core;
}

using SteadyClock = std::chrono::steady_clock;

// How often a wait on the machine's clock at a time scale of 0 looks at the clock.
constexpr DWORD kClockPollMs = 5;

// Tries to satisfy the wait now; true with the wait's result when it is.
bool TrySatisfy(const std::vector<std::shared_ptr<WaitableObject>>& objects, bool waitAll,
                DWORD tid, const std::function<bool()>& extraReady, DWORD& result) {
    // Called with WaitCore_Lock held. For a wait on any handle, the lowest ready index wins. The
    // extra condition counts as index count, so with three handles and only extraReady true the
    // result is WAIT_OBJECT_0 + 3.
    const DWORD count = static_cast<DWORD>(objects.size());
    if (!waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            if (!objects[i]->IsReady(tid)) continue;
            const WaitableObject::Take take = objects[i]->TryTake(tid);
            if (take == WaitableObject::Take::NotReady) continue;
            const bool abandoned = take == WaitableObject::Take::Abandoned;
            result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
            return true;
        }
        if (extraReady && extraReady()) {
            result = WAIT_OBJECT_0 + count;
            return true;
        }
        return false;
    }
    // For a wait on all, nothing is taken until every object and the extra condition are ready, so
    // a failed check leaves all of them untouched.
    for (const auto& object : objects) {
        if (!object->IsReady(tid)) return false;
    }
    if (extraReady && !extraReady()) return false;
    result = WAIT_OBJECT_0;
    // Every object is taken. When several mutexes were abandoned, the result names the first:
    // abandoned at 1 and 2 gives WAIT_ABANDONED_0 + 1.
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->TryTake(tid) == WaitableObject::Take::Abandoned &&
            result == WAIT_OBJECT_0) {
            result = WAIT_ABANDONED_0 + i;
        }
    }
    return true;
}

// ---- Objects ----

struct EventObject : WaitableObject {
    // An auto-reset event is cleared by the wait that takes it, and takes happen under the lock,
    // so one SetEvent releases one waiter; a manual-reset event stays set.
    bool manualReset = false;
    bool signalled = false;

    bool IsReady(DWORD) const override { return signalled; }
    Take TryTake(DWORD) override {
        if (!signalled) return Take::NotReady;
        if (!manualReset) signalled = false;
        return Take::Taken;
    }
};

struct MutexObject;

// The mutexes the calling thread owns, so that its end can abandon them.
struct OwnedMutexes {
    // Weak references, so the list keeps no mutex alive; entries whose mutex is gone are skipped
    // or pruned.
    std::vector<std::weak_ptr<MutexObject>> list;
    ~OwnedMutexes();
};
thread_local OwnedMutexes t_ownedMutexes;

struct MutexObject : WaitableObject, std::enable_shared_from_this<MutexObject> {
    DWORD owner = 0;
    DWORD recursion = 0;
    bool abandoned = false;

    // Free when the recursion count is 0; its owner may take it again, which only counts the
    // recursion up.
    bool IsReady(DWORD tid) const override { return recursion == 0 || owner == tid; }
    bool HeldByOther(DWORD tid) const override { return !IsReady(tid); }
    Take TryTake(DWORD tid) override {
        if (!IsReady(tid)) return Take::NotReady;
        if (recursion > 0) {
            ++recursion;
            return Take::Taken;
        }
        owner = tid;
        recursion = 1;
        t_ownedMutexes.list.push_back(shared_from_this());
        // The abandoned mark is reported once, to the next thread that takes the mutex, and then
        // cleared.
        if (abandoned) {
            abandoned = false;
            return Take::Abandoned;
        }
        return Take::Taken;
    }
};

struct ThreadObject : WaitableObject {
    DWORD tid = 0;
    bool started = false;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD suspendCount = 0;
    int priority = THREAD_PRIORITY_NORMAL;

    bool IsReady(DWORD) const override { return ended; }
    Take TryTake(DWORD) override { return ended ? Take::Taken : Take::NotReady; }
};

// Named objects of this process, by exact name.
std::map<std::wstring, std::weak_ptr<WaitableObject>>& Names() {
    // Weak references, so a name whose object is gone still has an entry, but lock() yields null
    // and the name counts as unused.
    static auto* names = new std::map<std::wstring, std::weak_ptr<WaitableObject>>;
    return *names;
}

// Creates or opens a named object of kind T; make builds a new one. Sets 183 when it existed.
template <class T, class Make>
HANDLE CreateNamed(LPCWSTR name, Make make) {
    std::shared_ptr<T> object;
    bool existed = false;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        std::shared_ptr<WaitableObject> found;
        // A null or empty name builds an unnamed object that never enters the map.
        if (name && *name) {
            auto it = Names().find(name);
            if (it != Names().end()) found = it->second.lock();
        }
        if (found) {
            object = std::dynamic_pointer_cast<T>(found);
            // A name held by an object of another kind fails with ERROR_INVALID_HANDLE.
            if (!object) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            existed = true;
        } else {
            object = make();
            if (name && *name) Names()[name] = object;
        }
    }
    HANDLE handle = Handle_Insert(object);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

template <class T>
HANDLE OpenNamed(LPCWSTR name) {
    // A null or empty name fails with 87. A name that is not listed, or whose object is gone,
    // fails with ERROR_FILE_NOT_FOUND.
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<T> object;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        auto it = Names().find(name);
        std::shared_ptr<WaitableObject> found = it == Names().end() ? nullptr : it->second.lock();
        if (!found) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        object = std::dynamic_pointer_cast<T>(found);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    }
    return Handle_Insert(object);
}

// Abandons the mutexes that the calling thread still owns.
void AbandonOwnedMutexes() {
    const DWORD tid = GetCurrentThreadId();
    std::vector<std::weak_ptr<MutexObject>> owned;
    // Swapping the list out first means a second call, such as the thread-local destructor after
    // Thread_EndCleanup, finds it empty and returns.
    owned.swap(t_ownedMutexes.list);
    if (owned.empty()) return;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        for (const auto& weak : owned) {
            std::shared_ptr<MutexObject> mutex = weak.lock();
            // Skips mutexes that are gone, already released, or owned by another thread by now.
            if (!mutex || mutex->owner != tid || mutex->recursion == 0) continue;
            mutex->owner = 0;
            mutex->recursion = 0;
            // Ownership is dropped whatever the recursion depth; waiters are woken only after the
            // lock is released.
            mutex->abandoned = true;
        }
    }
    WaitCore_Changed();
}

OwnedMutexes::~OwnedMutexes() {
    if (!list.empty()) AbandonOwnedMutexes();
}

template <class T>
std::shared_ptr<T> GetOrFail(HANDLE handle) {
    std::shared_ptr<T> object = Handle_Get<T>(handle);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

void ThreadMain(std::shared_ptr<ThreadObject> self, LPTHREAD_START_ROUTINE start,
                LPVOID parameter) {
    const DWORD tid = GetCurrentThreadId();
    // CreateThread returns the id only after started is set below, so the queue already exists
    // when any other thread can hold the id.
    MessageQueue_CreateForCurrentThread();  // before anyone learns the id
    {
        std::unique_lock<std::mutex> lock(WaitCore_Lock());
        self->tid = tid;
        self->started = true;
        Core().changed.notify_all();
        // Setting started wakes CreateThread. A thread created suspended then blocks here until
        // ResumeThread brings its count to 0.
        Core().changed.wait(lock, [&] { return self->suspendCount == 0; });
    }
    const DWORD exitCode = Platform_GuardMachine([&] { return start(parameter); });
    // The end cleanup runs before ended is set, so a wait on the thread handle returns only after
    // the thread's mutexes have been abandoned.
    Thread_EndCleanup();
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        self->exitCode = exitCode;
        self->ended = true;
    }
    WaitCore_Changed();
}

}  // namespace

// ---- Wait core ----

std::mutex& WaitCore_Lock() { return Core().lock; }

void WaitCore_Changed() { Core().changed.notify_all(); }

DWORD WaitCore_Wait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                    const std::function<bool()>& extraReady) {
    // A wait with no handles is allowed only when an extra condition gives it something to wait
    // for.
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !extraReady)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<WaitableObject>> objects;
    DWORD pollMs = 0;
    // Every handle is resolved before anything is taken, so one bad handle fails the whole call.
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<WaitableObject> object = Handle_Get<WaitableObject>(handles[i]);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        const DWORD poll = object->PollIntervalMs();
        // pollMs becomes the smallest non-zero interval asked for: intervals 0, 20 and 10 give 10,
        // and 0 means no object needs polling.
        if (poll && (!pollMs || poll < pollMs)) pollMs = poll;
        objects.push_back(std::move(object));
    }
    const DWORD tid = GetCurrentThreadId();
    const bool infinite = milliseconds == INFINITE;
    // With a time scale of 0 a timed wait is skipped at once, the clock moving on by its length;
    // but while a mutex it waits for is owned by another thread, which runs meanwhile and may free
    // it, the wait lasts until the machine's clock reaches its end.
    const bool skipped = !infinite && sim::ClockTimeScale() <= 0;
    const uint64_t clockEnd = skipped ? sim::ClockNowMs() + milliseconds : 0;
    const uint64_t wallNs = infinite || skipped ? 0 : sim::ClockWallNsFor(milliseconds);
    const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::nanoseconds(wallNs);
    {
        std::unique_lock<std::mutex> lock(WaitCore_Lock());
        for (;;) {
            DWORD result = WAIT_FAILED;
            // Every pass, the first included, tries the objects under the lock, so a wait whose
            // time has run out still takes whatever is ready.
            if (TrySatisfy(objects, waitAll != FALSE, tid, extraReady, result)) return result;
            const SteadyClock::time_point now = SteadyClock::now();
            SteadyClock::time_point wake = infinite ? SteadyClock::time_point::max() : deadline;
            if (skipped) {
                const bool held = std::any_of(objects.begin(), objects.end(), [&](const auto& o) {
                    return o->HeldByOther(tid);
                });
                // A skipped wait with no handle held by another thread ends at once. Otherwise it
                // looks again every pollMs, or kClockPollMs, until the machine's clock reaches
                // clockEnd.
                if (!held || sim::ClockNowMs() >= clockEnd) break;
                wake = now + std::chrono::milliseconds(pollMs ? pollMs : kClockPollMs);
            } else if (!infinite && now >= deadline) {
                break;
            }
            // Objects that need polling bound every sleep, even an infinite one, so their
            // readiness is rechecked without a notification.
            if (pollMs) wake = std::min(wake, now + std::chrono::milliseconds(pollMs));
            if (wake == SteadyClock::time_point::max()) {
                Core().changed.wait(lock);
            } else {
                Core().changed.wait_until(lock, wake);
            }
        }
    }
    // Leaving the loop means the time ran out; a skipped wait then hands its end to
    // ClockSleepUntilMs before reporting WAIT_TIMEOUT.
    if (skipped) sim::ClockSleepUntilMs(clockEnd);
    return WAIT_TIMEOUT;
}

void Thread_EndCleanup() {
    // Runs as each thread started by CreateThread finishes, before its handle becomes signalled.
    MessageQueue_ThreadEnded(GetCurrentThreadId());
    AbandonOwnedMutexes();
    NamedSync_ThreadEnded();
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitCore_Wait(1, &handle, FALSE, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return WaitCore_Wait(count, handles, waitAll, milliseconds, nullptr);
}

// ---- Events ----

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    // Named events go to NamedSync, so CreateNamed builds only unnamed ones here, and each call
    // makes a new event.
    if (name && *name) return NamedSync_CreateEvent(manualReset, initialState, name);
    return CreateNamed<EventObject>(name, [&] {
        auto event = std::make_shared<EventObject>();
        event->manualReset = manualReset != FALSE;
        event->signalled = initialState != FALSE;
        return event;
    });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
    // A null or empty name reaches OpenNamed and fails there with 87.
    if (name && *name) return NamedSync_OpenEvent(name);
    return OpenNamed<EventObject>(name);
}

BOOL SetEvent(HANDLE handle) {
    BOOL result = FALSE;
    // When NamedSync_SetEvent reports the handle as its own, result holds the answer and the local
    // objects are not consulted.
    if (NamedSync_SetEvent(handle, result)) return result;
    auto event = GetOrFail<EventObject>(handle);
    if (!event) return FALSE;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        event->signalled = true;
    }
    WaitCore_Changed();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    BOOL result = FALSE;
    if (NamedSync_ResetEvent(handle, result)) return result;
    auto event = GetOrFail<EventObject>(handle);
    if (!event) return FALSE;
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    event->signalled = false;
    return TRUE;
}

// ---- Mutexes ----

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    if (name && *name) return NamedSync_CreateMutex(initialOwner != FALSE, name);
    std::shared_ptr<MutexObject> created;
    HANDLE handle = CreateNamed<MutexObject>(name, [&] {
        created = std::make_shared<MutexObject>();
        return created;
    });
    // Only a new mutex is owned at once; an existing one is merely opened, as on Windows.
    if (handle && created && initialOwner) {
        // The last error from CreateNamed, ERROR_SUCCESS for a new mutex, is kept across the take.
        const DWORD error = GetLastError();
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        created->TryTake(GetCurrentThreadId());
        SetLastError(error);
    }
    return handle;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
    if (name && *name) return NamedSync_OpenMutex(name);
    return OpenNamed<MutexObject>(name);
}

BOOL ReleaseMutex(HANDLE handle) {
    BOOL result = FALSE;
    if (NamedSync_ReleaseMutex(handle, result)) return result;
    auto mutex = GetOrFail<MutexObject>(handle);
    if (!mutex) return FALSE;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        // Only the owner may release, and each call undoes one take: a mutex taken three times
        // needs three releases before another thread can take it.
        if (mutex->recursion == 0 || mutex->owner != GetCurrentThreadId()) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--mutex->recursion > 0) return TRUE;
        mutex->owner = 0;
    }
    // Pruning the thread-local list, including expired entries, keeps the thread's end from
    // abandoning a mutex it no longer holds.
    auto& owned = t_ownedMutexes.list;
    owned.erase(std::remove_if(owned.begin(), owned.end(),
                               [&](const std::weak_ptr<MutexObject>& weak) {
                                   return weak.expired() || weak.lock() == mutex;
                               }),
                owned.end());
    WaitCore_Changed();
    return TRUE;
}

// ---- Threads ----

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto self = std::make_shared<ThreadObject>();
    // A suspended thread still starts and reports its id, but waits in ThreadMain before running
    // start.
    self->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
    try {
        // The thread is detached; its ThreadObject stays alive through the pointer ThreadMain
        // holds and the handle made below.
        std::thread(ThreadMain, self, start, parameter).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        std::unique_lock<std::mutex> lock(WaitCore_Lock());
        // Blocks until the new thread has set its id, so the id stored below is valid.
        Core().changed.wait(lock, [&] { return self->started; });
    }
    if (threadId) *threadId = self->tid;
    return Handle_Insert(self);
}

DWORD ResumeThread(HANDLE handle) {
    auto thread = GetOrFail<ThreadObject>(handle);
    if (!thread) return static_cast<DWORD>(-1);
    DWORD previous;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        // Returns the count before the call; resuming a thread that is not suspended returns 0 and
        // changes nothing.
        previous = thread->suspendCount;
        if (thread->suspendCount > 0) --thread->suspendCount;
    }
    WaitCore_Changed();
    return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = GetOrFail<ThreadObject>(handle);
    if (!thread) return FALSE;
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    // exitCode reads STILL_ACTIVE until ThreadMain stores the start routine's result.
    if (exitCode) *exitCode = thread->exitCode;
    return TRUE;
}

DWORD GetThreadId(HANDLE handle) {
    auto thread = GetOrFail<ThreadObject>(handle);
    if (!thread) return 0;
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    return thread->tid;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
    auto thread = GetOrFail<ThreadObject>(handle);
    if (!thread) return FALSE;
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    thread->priority = priority;  // kept for GetThreadPriority; the host schedules as it likes
    return TRUE;
}

int GetThreadPriority(HANDLE handle) {
    auto thread = GetOrFail<ThreadObject>(handle);
    if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    return thread->priority;
}

// The pseudo-handle -1 stands for this process, and DuplicateHandle accepts no other process
// handle.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD, BOOL, DWORD options) {
    if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<KernelObject> object = Handle_Lookup(source);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The copy is a second handle to the same object. With DUPLICATE_CLOSE_SOURCE the original is
    // closed only after the copy exists.
    HANDLE copy = Handle_Insert(std::move(object));
    if (target) *target = copy;
    if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
    return TRUE;
}
