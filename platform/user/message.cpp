/*
 * Runs one message queue per thread and a registry of windows, all guarded by the lock that kernel
 * waits use, so a thread blocked on objects can also wake for messages. A window belongs to the
 * thread that created it. Posting appends to that thread's queue and wakes it. Sending from
 * another thread queues a SentMessage and blocks until the owner runs it from GetMessageW,
 * PeekMessageW or its own SendMessageW wait. Window procedures run outside the lock, so they can
 * call back into these functions. When a thread ends, its queue and windows are dropped, and
 * senders still waiting are released with no result.
 */
#include "platform/user/message.h"

#include <atomic>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

namespace {

// A message sent from another thread, waiting for its owner thread to run it.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    // Shared by the waiting sender and the owner's queue; the shared pointer keeps it alive for
    // the sender after the queue lets go of it. done without delivered means no procedure ran, and
    // the sender then reports an invalid window.
    bool done = false;
    bool delivered = false;
};

struct Queue {
    DWORD threadId = 0;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    // The quit request is a flag outside posted: it is seen only once no posted message passes the
    // filter, and repeated PostQuitMessage calls leave one request carrying the last code.
    bool quit = false;
    int quitCode = 0;
};

struct Window {
    DWORD threadId = 0;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    // Set when destruction starts; it refuses new posts and makes a nested DestroyWindow return at
    // once.
    bool destroying = false;
};

// Everything below is guarded by WaitCore_Lock(), so that waits on kernel objects and on queues
// are one condition.
struct Registry {
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    std::unordered_map<HWND, Window> windows;
    // Window handles step by 2 from here and are never reused.
    uintptr_t nextWindow = 0x10000;
};

Registry& Reg() {
    static Registry* registry = new Registry;  // threads may end after static destruction
    return *registry;
}

std::atomic<MessageWakeHook> g_wakeHook{nullptr};

void Wake(DWORD threadId) {
    // Both the kernel waiters and the optional hook are told; callers call this after they release
    // the lock.
    WaitCore_Changed();
    if (MessageWakeHook hook = g_wakeHook.load()) hook(threadId);
}

// As a filter, the value -1 selects only messages with no window, the kind PostThreadMessageW and
// a null-window PostMessageW queue.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// Drops the calling thread's queue when a thread that was not made by CreateThread ends.
struct QueueOwner {
    bool armed = false;
    ~QueueOwner() {
        if (armed) MessageQueue_ThreadEnded(GetCurrentThreadId());
    }
};
// One per thread; its destructor runs when the thread exits and ends the queue only if this thread
// made one.
thread_local QueueOwner t_queueOwner;

// The calling thread's queue, made when missing. Call with the lock held.
std::shared_ptr<Queue> CurrentQueueLocked() {
    const DWORD tid = GetCurrentThreadId();
    // operator[] adds an empty entry that is filled just below, so lookup and insertion are one
    // step.
    std::shared_ptr<Queue>& queue = Reg().queues[tid];
    if (!queue) {
        queue = std::make_shared<Queue>();
        queue->threadId = tid;
        t_queueOwner.armed = true;
    }
    return queue;
}

std::shared_ptr<Queue> CurrentQueue() {
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    return CurrentQueueLocked();
}

bool PassesFilter(const MSG& msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (hwnd == kThreadMessagesOnly) {
        if (msg.hwnd) return false;
    } else if (hwnd && msg.hwnd != hwnd) {
        return false;
    }
    // WM_QUIT passes any message range, and a range of 0 to 0 means no range at all.
    if (msg.message == WM_QUIT || (filterMin == 0 && filterMax == 0)) return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Finds (and with remove takes) the first message that passes the filter; the quit request
// comes when no posted message passes. Call with the lock held.
bool TakePosted(Queue& queue, HWND hwnd, UINT filterMin, UINT filterMax, bool remove, MSG* out) {
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!PassesFilter(*it, hwnd, filterMin, filterMax)) continue;
        if (out) *out = *it;
        if (remove) queue.posted.erase(it);
        return true;
    }
    // Example: with a quit pending and a posted WM_TIMER that passes, the timer comes out first
    // and the quit on the next call. A removing take clears the flag, so the next GetMessageW
    // waits again.
    if (!queue.quit) return false;
    if (out) *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0,
                        GetTickCount(), {0, 0}};
    if (remove) queue.quit = false;
    return true;
}

bool HasPosted(Queue& queue, HWND hwnd, UINT filterMin, UINT filterMax) {
    return TakePosted(queue, hwnd, filterMin, filterMax, false, nullptr);
}

// Runs the messages other threads sent to the calling thread's windows.
void RunSentMessages(Queue& queue) {
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        WNDPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> guard(WaitCore_Lock());
            // Takes one message per pass and drops the lock before running it, so the procedure
            // may send or post again. Sends that arrive meanwhile are run by later passes until
            // the queue is empty.
            if (queue.sent.empty()) return;
            sent = queue.sent.front();
            queue.sent.pop_front();
            auto it = Reg().windows.find(sent->hwnd);
            // The window is looked up when the message runs, not when it was sent, so a window
            // destroyed in between leaves proc null and the message undelivered.
            if (it != Reg().windows.end()) proc = it->second.proc;
        }
        LRESULT result = 0;
        if (proc) result = proc(sent->hwnd, sent->message, sent->wParam, sent->lParam);
        {
            std::lock_guard<std::mutex> guard(WaitCore_Lock());
            sent->result = result;
            sent->delivered = proc != nullptr;
            sent->done = true;
        }
        WaitCore_Changed();
    }
}

// Queues a posted message to a thread's queue. Call with the lock held; false with the error set.
bool PostLocked(Queue* queue, const MSG& msg, DWORD error) {
    if (!queue) {
        SetLastError(error);
        return false;
    }
    // A full queue refuses the post instead of growing past MESSAGE_QUEUE_LIMIT.
    if (queue->posted.size() >= MESSAGE_QUEUE_LIMIT) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    queue->posted.push_back(msg);
    return true;
}

Queue* FindQueueLocked(DWORD threadId) {
    auto it = Reg().queues.find(threadId);
    return it == Reg().queues.end() ? nullptr : it->second.get();
}

Window* FindWindowLocked(HWND hwnd) {
    auto it = Reg().windows.find(hwnd);
    return it == Reg().windows.end() ? nullptr : &it->second;
}

}  // namespace

// ---- Windows ----

HWND Window_Create(WNDPROC proc, LONG_PTR userData) {
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    // Creating a window gives the calling thread a queue, so posts and sends to the window have
    // somewhere to land.
    std::shared_ptr<Queue> queue = CurrentQueueLocked();
    Reg().nextWindow += 2;
    HWND hwnd = reinterpret_cast<HWND>(Reg().nextWindow);
    Window& window = Reg().windows[hwnd];
    window.threadId = queue->threadId;
    window.proc = proc;
    window.userData = userData;
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        Window* window = FindWindowLocked(hwnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only the owning thread may destroy a window, because its procedure runs here on the
        // caller's thread.
        if (window->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (window->destroying) return TRUE;
        window->destroying = true;
        proc = window->proc;
    }
    if (proc) {
        // The registry entry is still in place while these run, so the procedure can still read
        // its user data.
        proc(hwnd, WM_DESTROY, 0, 0);
        proc(hwnd, WM_NCDESTROY, 0, 0);
    }
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        // Posted messages for the window are dropped from the caller's queue, which is the
        // owner's, since only the owner gets this far.
        if (Queue* queue = FindQueueLocked(GetCurrentThreadId())) {
            auto& posted = queue->posted;
            for (auto it = posted.begin(); it != posted.end();) {
                it = it->hwnd == hwnd ? posted.erase(it) : it + 1;
            }
        }
        Reg().windows.erase(hwnd);
    }
    WaitCore_Changed();  // senders waiting on this window look again
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    return FindWindowLocked(hwnd) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    Window* window = FindWindowLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Every window belongs to this process, so the process id is always the caller's.
    if (processId) *processId = GetCurrentProcessId();
    return window->threadId;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    Window* window = FindWindowLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index == GWLP_USERDATA) return window->userData;
    if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(window->proc);
    // Only the user data and the procedure can be read; any other index gives 0 with the error
    // set.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    Window* window = FindWindowLocked(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    if (index == GWLP_USERDATA) {
        previous = window->userData;
        window->userData = value;
    } else if (index == GWLP_WNDPROC) {
        previous = reinterpret_cast<LONG_PTR>(window->proc);
        window->proc = reinterpret_cast<WNDPROC>(value);
    } else {
        // With an unknown index nothing changes, and 0 is returned with the error set.
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return previous;
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

// ---- Posting ----

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD receiver = 0;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        const MSG msg{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}};
        if (!hwnd) {
            // A null window posts to the calling thread itself and creates its queue if it has
            // none.
            std::shared_ptr<Queue> queue = CurrentQueueLocked();
            if (!PostLocked(queue.get(), msg, ERROR_INVALID_THREAD_ID)) return FALSE;
            receiver = queue->threadId;
        } else {
            Window* window = FindWindowLocked(hwnd);
            if (!window || window->destroying) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            receiver = window->threadId;
            Queue* queue = FindQueueLocked(receiver);
            // A window whose owner thread has no queue left is reported as an invalid window.
            if (!PostLocked(queue, msg, ERROR_INVALID_WINDOW_HANDLE)) return FALSE;
        }
    }
    // Woken after the lock is released, so the hook runs unlocked.
    Wake(receiver);
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        const MSG msg{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}};
        // Unlike a null-window post, this never creates the target's queue; a thread that has none
        // yet gets an error.
        if (!PostLocked(FindQueueLocked(threadId), msg, ERROR_INVALID_THREAD_ID)) return FALSE;
    }
    Wake(threadId);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    DWORD receiver;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        std::shared_ptr<Queue> queue = CurrentQueueLocked();
        // Sets a flag rather than queuing a message, so it takes no queue slot and the queue limit
        // does not apply.
        queue->quit = true;
        queue->quitCode = exitCode;
        receiver = queue->threadId;
    }
    Wake(receiver);
}

// ---- Taking ----

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // -1 marks an error, kept apart from FALSE, which means WM_QUIT was taken.
        return -1;
    }
    if (hwnd && hwnd != kThreadMessagesOnly && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    std::shared_ptr<Queue> queue = CurrentQueue();
    for (;;) {
        // Sent messages run first on every pass, so a thread waiting here still answers other
        // threads' SendMessageW.
        RunSentMessages(*queue);
        {
            std::lock_guard<std::mutex> guard(WaitCore_Lock());
            if (TakePosted(*queue, hwnd, filterMin, filterMax, true, msg)) {
                return msg->message == WM_QUIT ? FALSE : TRUE;
            }
        }
        // Sleeps until a send arrives or a posted message that this filter would take; posts the
        // filter skips do not end the wait.
        WaitCore_Wait(0, nullptr, FALSE, INFINITE, [&] {
            return !queue->sent.empty() || HasPosted(*queue, hwnd, filterMin, filterMax);
        });
    }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    std::shared_ptr<Queue> queue = CurrentQueue();
    // Peeking never blocks, but it still runs pending sent messages first.
    RunSentMessages(*queue);
    std::lock_guard<std::mutex> guard(WaitCore_Lock());
    return TakePosted(*queue, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, msg)
               ? TRUE
               : FALSE;
}

BOOL WaitMessage() {
    std::shared_ptr<Queue> queue = CurrentQueue();
    WaitCore_Wait(0, nullptr, FALSE, INFINITE, [&] {
        // Any posted message or quit request ends this wait, whatever filter the next take uses.
        return !queue->sent.empty() || !queue->posted.empty() || queue->quit;
    });
    return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
    // Messages with no window, such as thread messages and WM_QUIT, are not dispatched.
    if (!msg || !msg->hwnd) return 0;
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        Window* window = FindWindowLocked(msg->hwnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        proc = window->proc;
    }
    return proc ? proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto sent = std::make_shared<SentMessage>();
    DWORD owner = 0;
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        Window* window = FindWindowLocked(hwnd);
        Queue* queue = window ? FindQueueLocked(window->threadId) : nullptr;
        // A window whose owner thread has no queue cannot be sent to.
        if (!window || !queue) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        owner = window->threadId;
        proc = window->proc;
        // Only cross-thread sends are queued; on the owner thread the procedure is called directly
        // below.
        if (owner != GetCurrentThreadId()) {
            *sent = SentMessage{hwnd, message, wParam, lParam};
            queue->sent.push_back(sent);
        }
    }
    if (owner == GetCurrentThreadId()) return proc ? proc(hwnd, message, wParam, lParam) : 0;

    Wake(owner);
    std::shared_ptr<Queue> mine = CurrentQueue();
    for (;;) {
        RunSentMessages(*mine);  // a window of ours may be asked something meanwhile
        // Wakes when the reply is done or a send to this thread arrives; if that send were not
        // run, two threads sending to each other would each wait forever.
        WaitCore_Wait(0, nullptr, FALSE, INFINITE,
                      [&] { return sent->done || !mine->sent.empty(); });
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        // done is read under the lock because the owner sets it under the lock.
        if (sent->done) break;
    }
    if (!sent->delivered) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return sent->result;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
    std::shared_ptr<Queue> queue = CurrentQueue();
    // The wake mask picks which queue events end the wait besides the handles, and the posted case
    // includes the quit request. Sent messages are not run here; they wait for the next
    // PeekMessageW or GetMessageW.
    const bool posted = (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0;
    const bool sentToUs = (wakeMask & QS_SENDMESSAGE) != 0;
    return WaitCore_Wait(count, handles, waitAll, milliseconds, [&] {
        return (posted && (!queue->posted.empty() || queue->quit)) ||
               (sentToUs && !queue->sent.empty());
    });
}

// Atomic, so the hook can be replaced from any thread while Wake reads it.
void MessageQueue_SetWakeHook(MessageWakeHook hook) { g_wakeHook.store(hook); }

// ---- Thread life ----

void MessageQueue_CreateForCurrentThread() { CurrentQueue(); }

void MessageQueue_ThreadEnded(DWORD threadId) {
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> guard(WaitCore_Lock());
        auto it = Reg().queues.find(threadId);
        if (it != Reg().queues.end()) {
            // The queue is moved out so that its waiting senders can be released after it has left
            // the registry.
            queue = std::move(it->second);
            Reg().queues.erase(it);
        }
        for (auto w = Reg().windows.begin(); w != Reg().windows.end();) {
            // The thread's windows are removed without WM_DESTROY or WM_NCDESTROY being sent.
            w = w->second.threadId == threadId ? Reg().windows.erase(w) : std::next(w);
        }
        if (queue) {
            for (auto& sent : queue->sent) sent->done = true;  // not delivered
            queue->sent.clear();
        }
    }
    // Waiters are woken only when a queue existed; released senders then see done without
    // delivered and return 0 with an invalid-window error.
    if (queue) WaitCore_Changed();
}
