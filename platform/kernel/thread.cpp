/*
 * Maps the Win32 thread calls onto the host. The last error is kept per thread, ids come from
 * Linux, tick counts and sleeps use the simulated clock, and each critical section wraps a
 * recursive mutex.
 */
#include "platform/kernel/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "sim/clock.h"

namespace {
// Because this is thread_local, one thread's SetLastError never shows in another thread's
// GetLastError.
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// The cast to 32 bits gives the wrap at 2^32.
DWORD GetTickCount() { return static_cast<DWORD>(sim::ClockNowMs()); }
ULONGLONG GetTickCount64() { return sim::ClockNowMs(); }
void Sleep(DWORD ms) { sim::ClockSleepMs(ms); }

// The mutex is recursive, so a thread may enter again; each Enter needs its own Leave.
void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->impl = new std::recursive_mutex; }

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = nullptr;
}
