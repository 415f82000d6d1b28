#include "app/ShutdownJoin.h"

#include <mutex>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/kernel/sync.h"
#include "platform/mfc/cwinthread.h"
#include "platform/user/message.h"

namespace {

struct JoinedThread {
    HANDLE handle;
    DWORD id;
};

std::mutex g_lock;
std::vector<JoinedThread> g_threads;

// Waits until the thread has ended. A thread that ends by way of a message sent to a window of
// the waiting thread gets its answer meanwhile instead of waiting for ever.
void WaitRunningSentMessages(HANDLE thread) {
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE,
                                                       QS_SENDMESSAGE);
        if (result != WAIT_OBJECT_0 + 1) return;
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
}

}  // namespace

void ShutdownJoin_Add(CWinThread* thread) {
    if (!thread || !thread->m_hThread) return;
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), thread->m_hThread, GetCurrentProcess(), &own, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    g_threads.push_back({own, thread->m_nThreadID});
}

void ShutdownJoin_All() {
    std::vector<JoinedThread> threads;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        threads.swap(g_threads);
    }
    // A thread that has ended already refuses the post; its handle is signalled all the same.
    for (const JoinedThread& t : threads) PostThreadMessageW(t.id, WM_QUIT, 0, 0);
    for (const JoinedThread& t : threads) {
        WaitRunningSentMessages(t.handle);
        CloseHandle(t.handle);
    }
}
