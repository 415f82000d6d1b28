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
        WaitForSingleObject(t.handle, INFINITE);
        CloseHandle(t.handle);
    }
}
