// Per-thread identity and last error, Sleep on the machine's clock, critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/thread.h"
#include "sim/clock.h"

namespace {

// Thread id and last error belong to each thread. A new thread starts with last error 0 and keeps
// its own 87, while this thread still reads the 5 it set before.
TEST(ThreadIdentity, IdAndLastErrorBelongToTheThread) {
    const DWORD mine = GetCurrentThreadId();
    SetLastError(5);
    DWORD otherId = 0, otherErrorBefore = 0, otherErrorAfter = 0;
    std::thread other([&] {
        otherId = GetCurrentThreadId();
        otherErrorBefore = GetLastError();
        SetLastError(87);
        otherErrorAfter = GetLastError();
    });
    other.join();
    EXPECT_NE(otherId, mine);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    EXPECT_EQ(otherErrorBefore, 0u);
    EXPECT_EQ(otherErrorAfter, 87u);
    EXPECT_EQ(GetLastError(), 5u);
}

// Saves and restores the clock scale the same way the timed waits do: each run applies its
// parameter, and TearDown puts the previous scale back.
class SleepOnTheMachineClock : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        saved_ = sim::ClockTimeScale();
        sim::ClockSetTimeScale(GetParam());
    }
    void TearDown() override { sim::ClockSetTimeScale(saved_); }
    double saved_ = 1;
};

// A long sleep passes in full on the clock that GetTickCount reads, whatever the scale.
TEST_P(SleepOnTheMachineClock, AdvancesTheTickCountByTheWholeLength) {
    const ULONGLONG before64 = GetTickCount64();
    const DWORD before = GetTickCount();
    Sleep(90000);
    EXPECT_GE(GetTickCount64() - before64, 90000u);
    // The 32-bit difference is kept as a DWORD, so if the tick count wraps during the sleep,
    // unsigned subtraction still gives the elapsed length.
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - before), 90000u);
}

INSTANTIATE_TEST_SUITE_P(Scales, SleepOnTheMachineClock, ::testing::Values(0.001, 0.0));

// A critical section lets its owner enter again and counts the entries. After two enters, one
// leave still blocks other threads, and only the second leave frees it.
TEST(CriticalSection, OwnerReentersOthersWait) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner enters again
    // The flag starts at -1 so that a probe which never ran cannot be mistaken for FALSE or TRUE.
    std::atomic<int> tried{-1};
    std::thread([&] { tried = TryEnterCriticalSection(&cs); }).join();
    EXPECT_EQ(tried.load(), FALSE);
    LeaveCriticalSection(&cs);
    std::thread([&] { tried = TryEnterCriticalSection(&cs); }).join();
    EXPECT_EQ(tried.load(), FALSE);  // still held once
    LeaveCriticalSection(&cs);
    std::thread([&] {
        tried = TryEnterCriticalSection(&cs);
        // The probing thread leaves again, so the section is unowned before DeleteCriticalSection.
        if (tried) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_EQ(tried.load(), TRUE);
    DeleteCriticalSection(&cs);
}

// Each thread reads the counter, yields, then writes it back, so without mutual exclusion
// increments would be lost. Two threads doing 20000 each must give exactly 40000.
TEST(CriticalSection, KeepsUpdatesWhole) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0;
    auto add = [&] {
        for (int i = 0; i < 20000; ++i) {
            EnterCriticalSection(&cs);
            long seen = counter;
            std::this_thread::yield();
            counter = seen + 1;
            LeaveCriticalSection(&cs);
        }
    };
    std::thread a(add), b(add);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&cs);
}

}  // namespace
