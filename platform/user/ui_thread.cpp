/*
 * The first thread to enter a modal loop becomes the UI thread. Other threads queue a Call for it,
 * wake it with a WM_NULL thread message, and block on the condition variable. The wait ends when
 * the loop runs the call in UiThread_RunPending or refuses it in UiThread_LeaveLoop. The thread
 * id, nesting depth and queue are shared under one mutex.
 */
#include "platform/user/ui_thread.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/kernel/thread.h"
#include "platform/user/message.h"

namespace {

// Shared between the waiting caller and the queue: done means fn ran; refused means the loop ended
// first and fn never ran.
struct Call {
    std::function<void()> fn;
    bool done = false;
    bool refused = false;
};

struct UiState {
    std::mutex lock;
    std::condition_variable changed;
    DWORD thread = 0;
    // Counts nested loops of the UI thread; the thread stays registered until this falls back to
    // 0.
    int depth = 0;
    std::deque<std::shared_ptr<Call>> pending;
};

UiState& State() {
    static UiState* state = new UiState;
    return *state;
}

}  // namespace

bool UiThread_Call(const std::function<void()>& fn) {
    UiState& s = State();
    const DWORD self = GetCurrentThreadId();
    auto call = std::make_shared<Call>();
    call->fn = fn;
    DWORD ui = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        ui = s.thread;
        if (ui == 0) return false;
        // Only calls from other threads are queued; on the UI thread fn runs directly below,
        // outside the lock.
        if (ui != self) s.pending.push_back(call);
    }
    if (ui == self) {
        fn();
        return true;
    }
    // The wake lets the loop reach UiThread_RunPending; the post comes after the lock is released.
    PostThreadMessageW(ui, WM_NULL, 0, 0);  // wakes the loop
    std::unique_lock<std::mutex> guard(s.lock);
    // The predicate also covers a call that finished before this thread started waiting, and
    // spurious wakeups.
    s.changed.wait(guard, [&] { return call->done || call->refused; });
    return call->done;
}

void UiThread_EnterLoop() {
    UiState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    const DWORD self = GetCurrentThreadId();
    // A second thread entering a loop while another is the UI thread is neither registered nor
    // counted.
    if (s.thread == 0) s.thread = self;
    if (s.thread == self) ++s.depth;
}

void UiThread_LeaveLoop() {
    UiState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Leaves by other threads are ignored. For two nested loops, depth goes 2 to 1 (return here)
    // and then 1 to 0, which clears the thread.
    if (s.thread != GetCurrentThreadId() || --s.depth > 0) return;
    s.thread = 0;
    // Refusing every waiting call wakes its caller with false, so no caller waits for a loop that
    // has ended.
    for (auto& call : s.pending) call->refused = true;
    s.pending.clear();
    s.changed.notify_all();
}

void UiThread_RunPending() {
    UiState& s = State();
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            // The check is repeated each round: calls queued while fn ran are taken too, and the
            // loop stops if the UI thread has changed.
            if (s.thread != GetCurrentThreadId() || s.pending.empty()) return;
            call = s.pending.front();
            s.pending.pop_front();
        }
        // fn runs outside the lock, so it may itself call UiThread_Call (run at once on this
        // thread) or any function that takes this lock.
        call->fn();
        std::lock_guard<std::mutex> guard(s.lock);
        call->done = true;
        s.changed.notify_all();
    }
}

DWORD UiThread_Id() {
    UiState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.thread;
}
