// Events, mutexes, thread handles and the waits on them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "sim/clock.h"

namespace {

// A handle closed at the end of the scope.
struct Handle {
    // A null h is skipped by the destructor, so a create that failed and returned nullptr leaves
    // nothing to close.
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h) CloseHandle(h);
    }
    // The implicit conversion lets a Handle go straight into the kernel calls and into HANDLE
    // arrays, as the multi-object waits below do.
    operator HANDLE() const { return h; }
};

// Thread entry point: parameter must point to a std::function<DWORD()> that outlives the thread.
// Its return value becomes the thread's exit code, which is how the exit-code test reads back
// 1234.
DWORD RunFunction(LPVOID parameter) {
    return (*static_cast<std::function<DWORD()>*>(parameter))();
}

// Starts fn on a thread of CreateThread.
HANDLE Start(std::function<DWORD()>* fn, DWORD flags = 0) {
    // Returns the thread handle without a thread id. The caller owns the handle and must keep fn
    // alive until the thread ends; the tests do this by waiting on the handle before fn leaves
    // scope.
    return CreateThread(nullptr, 0, &RunFunction, fn, flags, nullptr);
}

// Each row is a pair of manual and initial arguments, and the first two zero-time waits show
// whether a signal survives a wait. For example, an auto-reset event created signalled: the first
// wait consumes the signal, so the second times out.
TEST(Events, ManualAndAutoResetAsWaitsSeeThem) {
    struct Case {
        BOOL manual;
        BOOL initial;
        DWORD first, second;  // two zero-time waits in a row
    };
    const Case cases[] = {
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        Handle event(CreateEventW(nullptr, c.manual, c.initial, nullptr));
        ASSERT_NE(event.h, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.first) << c.manual << c.initial;
        EXPECT_EQ(WaitForSingleObject(event, 0), c.second) << c.manual << c.initial;
        // After SetEvent every kind satisfies one wait, and after ResetEvent every kind,
        // manual-reset included, must time out again.
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
}

// Three threads block on one auto-reset event, and each set must wake exactly one of them, so the
// woken count climbs 1, 2, 3 without jumping.
TEST(Events, AutoResetReleasesExactlyOneWaiterPerSet) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) ++woken;
        });
    }
    for (int set = 1; set <= 3; ++set) {
        SetEvent(event);
        while (woken < set) std::this_thread::yield();
        // The spin above only waits until at least set waiters have woken, so equality here
        // catches a set that released more than one.
        EXPECT_EQ(woken, set);
    }
    // After all three waiters have returned, any surplus signal would still be pending; the final
    // zero wait shows that each set was consumed.
    for (auto& t : waiters) t.join();
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// Creating under an existing name returns the same object with ERROR_ALREADY_EXISTS, and the new
// manual and initial arguments are ignored: second asks for auto-reset and signalled, yet the
// object keeps first's settings.
TEST(NamedObjects, ANameIsOneObjectOfOneKind) {
    Handle first(CreateEventW(nullptr, TRUE, FALSE, L"h7-test-event"));
    // The last error is read right after the create because a fresh name must leave it at
    // ERROR_SUCCESS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    Handle second(CreateEventW(nullptr, FALSE, TRUE, L"h7-test-event"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    Handle opened(OpenEventW(EVENT_ALL_ACCESS, FALSE, L"h7-test-event"));
    ASSERT_NE(opened.h, nullptr);
    // A set through one handle is seen through every handle. Two successful waits in a row,
    // through opened and then first, prove the shared object stayed manual-reset.
    SetEvent(second);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0) << "still manual-reset";

    struct Case {
        const char* what;
        std::function<HANDLE()> call;
        DWORD error;
    };
    // A name held by an event cannot be created or opened as a mutex, and an unknown name cannot
    // be opened. Each call returns nullptr with its own error code.
    const Case cases[] = {
        {"mutex on an event's name",
         [] { return CreateMutexW(nullptr, FALSE, L"h7-test-event"); }, ERROR_INVALID_HANDLE},
        {"open a mutex by an event's name",
         [] { return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"h7-test-event"); },
         ERROR_INVALID_HANDLE},
        {"open a missing name",
         [] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, L"h7-test-missing"); },
         ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // Zeroing the last error first makes sure the compared code comes from this call and not
        // from a leftover.
        SetLastError(0);
        EXPECT_EQ(c.call(), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

// A raw HANDLE is used so that the only handle can be closed before the name is reused. The second
// create must then make a new unsignalled object rather than find the old signalled one.
TEST(NamedObjects, NameIsFreedWithItsLastHandle) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, L"h7-test-transient");
    CloseHandle(event);
    Handle again(CreateEventW(nullptr, TRUE, FALSE, L"h7-test-transient"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(again, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// The mutex is created owned by this thread and then taken again with a zero wait. Its recursion
// count is then 2, so two releases are needed before another thread can take it.
TEST(Mutexes, OwnerTakesItRecursivelyAndOthersWait) {
    Handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // count 2

    // Tries the mutex from a fresh thread with a zero timeout and releases it if taken. A
    // successful probe therefore does not leave the mutex abandoned by a thread that has ended.
    auto otherTry = [&] {
        DWORD result = 0;
        std::thread([&] {
            result = WaitForSingleObject(mutex, 0);
            if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
        }).join();
        return result;
    };
    EXPECT_EQ(otherTry(), static_cast<DWORD>(WAIT_TIMEOUT));
    // A release by a non-owner must fail with ERROR_NOT_OWNER and must not lower the owner's
    // count, as the next probe still times out.
    std::thread([&] {
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }).join();
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(otherTry(), static_cast<DWORD>(WAIT_TIMEOUT)) << "one level is still held";
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(otherTry(), WAIT_OBJECT_0);
    // Once the count reaches zero the caller is no longer the owner, so one more release fails the
    // same way.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

// Runs once with a CreateThread thread and once with a std::thread. In both, the owner ends while
// holding the mutex, and the next waiter gets WAIT_ABANDONED_0 yet still becomes the owner.
TEST(Mutexes, OwnerThatEndsLeavesItAbandonedToTheNextWaiter) {
    struct Case {
        const char* what;
        bool platformThread;
    };
    for (const Case& c : {Case{"CreateThread", true}, Case{"std::thread", false}}) {
        Handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
        std::function<DWORD()> owner = [&] {
            EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
            // Returning without ReleaseMutex is what leaves the mutex abandoned.
            return 0u;
        };
        if (c.platformThread) {
            Handle thread(Start(&owner));
            // Waiting on the thread handle makes sure the owner has ended before the main thread
            // probes the mutex.
            WaitForSingleObject(thread, INFINITE);
        } else {
            std::thread(owner).join();
        }
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0) << c.what;
        EXPECT_TRUE(ReleaseMutex(mutex)) << "the waiter owns it now";
        // After the abandoned wait and its release, a new wait succeeds normally, so the abandoned
        // state is reported only once.
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandoned only once";
        // Drops the ownership taken by the wait just above, so the mutex is unowned when the
        // Handle closes it.
        ReleaseMutex(mutex);
    }
}

// The thread is created suspended so that its state can be read before it runs: exit code
// STILL_ACTIVE and handle not signalled. After the resume, the go event holds the thread until the
// main thread lets it finish.
TEST(Threads, HandleIsSignalledWithTheExitCodeWhenTheThreadEnds) {
    Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> ran{false};
    std::function<DWORD()> body = [&] {
        ran = true;
        WaitForSingleObject(go, INFINITE);
        return 1234u;
    };
    DWORD tid = 0;
    Handle thread(CreateThread(nullptr, 0, &RunFunction, &body, CREATE_SUSPENDED, &tid));
    ASSERT_NE(thread.h, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_EQ(GetThreadId(thread), tid);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(ran) << "created suspended";
    // ResumeThread returns the suspend count from before the call: 1 for a thread created
    // suspended, then 0 once the thread is already running.
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(ResumeThread(thread), 0u);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 1234u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
}

// Two auto-reset events, probed with zero-time waits that need any one or all of them.
TEST(Waits, SeveralObjects) {
    Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE both[] = {a, b};

    SetEvent(b);
    // A wait for any returns WAIT_OBJECT_0 plus the index of the signalled handle, 1 for b. It
    // also consumes b's signal, so only a is set for the wait-all.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    SetEvent(a);
    // With only a signalled, the wait-all times out and must not consume a's signal; the next
    // check confirms this and then consumes it.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "a failed wait-all takes nothing";
    SetEvent(a);
    SetEvent(b);
    // With both signalled, the wait-all returns WAIT_OBJECT_0 and resets both auto-reset events in
    // the same step.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "wait-all took both auto-reset events";
}

// closed is a handle value that is invalid after CloseHandle. plain is a bare KernelObject
// inserted into the handle table, which is a valid handle but not one that can be waited on.
TEST(Waits, FailOnHandlesThatCannotBeWaitedOn) {
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    Handle plain(Handle_Insert(std::make_shared<KernelObject>()));
    Handle good(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    // mixed pairs a good, signalled handle with the closed one, so a wait for any must still fail
    // as a whole; the same array serves the count checks.
    HANDLE mixed[] = {good, closed};

    struct Case {
        const char* what;
        std::function<DWORD()> wait;
        DWORD error;
    };
    // Counts of 0 and 65 lie outside the accepted range and give ERROR_INVALID_PARAMETER instead
    // of a handle error.
    const Case cases[] = {
        {"closed", [&] { return WaitForSingleObject(closed, 0); }, ERROR_INVALID_HANDLE},
        {"not waitable", [&] { return WaitForSingleObject(plain, INFINITE); },
         ERROR_INVALID_HANDLE},
        {"null", [] { return WaitForSingleObject(nullptr, 0); }, ERROR_INVALID_HANDLE},
        {"one bad of two", [&] { return WaitForMultipleObjects(2, mixed, FALSE, 0); },
         ERROR_INVALID_HANDLE},
        {"count 0", [&] { return WaitForMultipleObjects(0, mixed, FALSE, 0); },
         ERROR_INVALID_PARAMETER},
        {"count 65", [&] { return WaitForMultipleObjects(65, mixed, FALSE, 0); },
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.wait(), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // A closed handle also fails outside waits: SetEvent returns FALSE with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Parameterised on the clock's time scale. SetUp saves the current scale and applies the
// parameter, and TearDown restores it so that later tests keep the old scale.
class TimedWaits : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        saved_ = sim::ClockTimeScale();
        sim::ClockSetTimeScale(GetParam());
    }
    void TearDown() override { sim::ClockSetTimeScale(saved_); }
    double saved_ = 1;
};

// A 60000 ms timeout on an event that nobody sets must time out, and GetTickCount64 must show at
// least the full 60000 ms passed, whatever the scale.
TEST_P(TimedWaits, TimeoutPassesOnTheMachineClock) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(event, 60000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(GetTickCount64() - before, 60000u);
}

// Runs the suite once at scale 0.001 and once at scale 0.0.
INSTANTIATE_TEST_SUITE_P(Scales, TimedWaits, ::testing::Values(0.001, 0.0));

}  // namespace
