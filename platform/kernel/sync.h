// Waitable kernel objects: events, mutexes and threads, and the waits on them. Every wait of the
// process (these objects and the thread message queues) goes through one wait core, so a wait on
// several kinds of object at once is one condition. Timed waits run on the machine's clock: a wait
// of ms takes the wall time of a Sleep of ms.
#pragma once
#include <functional>
#include <mutex>

#include "platform/kernel/handle.h"
#include "platform/kernel/types.h"

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 WAIT_ABANDONED
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259L
#define CREATE_SUSPENDED 0x00000004
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
#define SYNCHRONIZE 0x00100000L
#define EVENT_ALL_ACCESS 0x001F0003L
#define EVENT_MODIFY_STATE 0x0002
#define MUTEX_ALL_ACCESS 0x001F0001L

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

// Events. A name is shared by every process of the simulated machine (sync_named.h): creating an
// existing name opens it (error 183 set on success); a name held by an object of another kind
// fails with 6. Unnamed objects belong to the process.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
HANDLE OpenEventW(DWORD access, BOOL inheritHandle, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Mutexes: recursive for their owner; a mutex whose owner thread (or, for a named one, owner
// process) ended is abandoned, and the next wait on it takes it with WAIT_ABANDONED. ReleaseMutex by a thread that does not own it fails
// with 288.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
HANDLE OpenMutexW(DWORD access, BOOL inheritHandle, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Waits. Results: WAIT_OBJECT_0 (+ index), WAIT_ABANDONED (+ index), WAIT_TIMEOUT, or WAIT_FAILED
// with 6 for a handle that is not a waitable object and 87 for a bad count.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Threads. The handle is signalled when the thread has ended (its message queue and windows are
// gone by then). The thread id is known, and the thread's message queue exists, when CreateThread
// returns, so posts to the new thread are kept even before it runs.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
// Lets a thread created suspended run; the previous suspend count, or (DWORD)-1 with 6.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetThreadId(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

HANDLE GetCurrentProcess();
// Another handle to the same object (only within the current process).
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inheritHandle, DWORD options);

// ---- For the platform's own objects and queues ----

// A kernel object that waits can take. All three calls happen with WaitCore_Lock() held.
struct WaitableObject : KernelObject {
    enum class Take { NotReady, Taken, Abandoned };
    // Whether a wait by thread tid would be satisfied now, without side effects.
    virtual bool IsReady(DWORD tid) const = 0;
    // Satisfies the wait of thread tid when IsReady: an auto-reset event resets, a mutex gets its
    // owner.
    virtual Take TryTake(DWORD tid) = 0;
    // Objects whose state changes outside this process are looked at again every so many wall
    // milliseconds while a wait runs; 0 means the wait core is told of every change.
    virtual DWORD PollIntervalMs() const { return 0; }
    // Whether another thread (of any process) owns the object, so that it may free it while a
    // wait runs; only mutexes have owners.
    virtual bool HeldByOther(DWORD) const { return false; }
};

// The lock of every waitable state; whoever changes such state under it calls WaitCore_Changed()
// (with or without the lock held) so that waits look again.
std::mutex& WaitCore_Lock();
void WaitCore_Changed();

// Waits on the objects like WaitForMultipleObjects, and also ends, with WAIT_OBJECT_0 + count,
// when extraReady (called under WaitCore_Lock()) returns true. extraReady may be empty.
DWORD WaitCore_Wait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                    const std::function<bool()>& extraReady);

// Runs the end-of-thread clean-up of the calling thread now (message queue and windows dropped,
// owned mutexes abandoned). Threads of CreateThread do this before their handle is signalled;
// other threads do it when they end. Calling it again does nothing.
void Thread_EndCleanup();
