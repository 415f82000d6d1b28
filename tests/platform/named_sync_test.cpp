// Named mutexes and events shared by the processes of one machine: ownership, recursion, waits
// that time out, abandonment when the owner process or thread ends, and names that live as long
// as some live process holds them. The second process is a fork of the test.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/temp_folder.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "sim/clock.h"
#include "common/child_process.h"

namespace {

using testutil::Signal;

using testutil::Fork;
using testutil::Join;

// Wait results as exit codes.
int Code(DWORD wait) {
    switch (wait) {
        case WAIT_OBJECT_0: return 0;
        case WAIT_ABANDONED: return 1;
        case WAIT_TIMEOUT: return 2;
        default: return 3;
    }
}

int WaitInChild(const wchar_t* name, DWORD ms) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (!mutex) return 9;
    const int code = Code(WaitForSingleObject(mutex, ms));
    if (code <= 1) ReleaseMutex(mutex);
    return code;
}

class NamedSync : public ::testing::Test {
protected:
    // Timed waits at real speed, whatever an earlier test left.
    void SetUp() override {
        savedScale_ = sim::ClockTimeScale();
        sim::ClockSetTimeScale(1);
    }
    void TearDown() override { sim::ClockSetTimeScale(savedScale_); }

    testutil::ScopedMachine machine_;  // the named objects live in this machine's folder
    double savedScale_ = 1;
};

TEST_F(NamedSync, MutexOwnershipAcrossProcesses) {
    const wchar_t* name = L"RefCountMutex_probe";
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "its owner takes it again";

    // Another process: the name opens as the same object, creation does not take ownership.
    EXPECT_EQ(Join(Fork([&] {
                  HANDLE again = CreateMutexW(nullptr, TRUE, name);
                  if (!again || GetLastError() != ERROR_ALREADY_EXISTS) return 10;
                  if (ReleaseMutex(again) || GetLastError() != ERROR_NOT_OWNER) return 11;
                  return Code(WaitForSingleObject(again, 50));
              })),
              2);
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(Join(Fork([&] { return WaitInChild(name, 50); })), 2) << "one level still held";
    ASSERT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(Join(Fork([&] { return WaitInChild(name, 50); })), 0) << "free now";
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    // The child owns it while it lives; its end abandons it to the next wait.
    Signal owned, done;
    const pid_t owner = Fork([&] {
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, name);
        if (!m || WaitForSingleObject(m, 0) != WAIT_OBJECT_0) return 1;
        owned.Give();
        done.Take();
        return 0;  // ends without releasing it
    });
    ASSERT_TRUE(owned.Take());
    EXPECT_EQ(WaitForSingleObject(mutex, 30), static_cast<DWORD>(WAIT_TIMEOUT));
    done.Give();
    EXPECT_EQ(Join(owner), 0);
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(mutex)) << "the waiter owns it now";
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandoned only once";
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// With a time scale of 0 a timed wait for a mutex that another thread owns lasts on the machine's
// clock while the owner runs: granted when the owner frees it within the time-out, ended at the
// time-out on the clock when it does not. The owner's own waits move the clock.
TEST_F(NamedSync, AtScaleZeroALockWaitLastsWhileTheOwnerRuns) {
    sim::ClockSetTimeScale(0);
    const struct {
        const char* name;
        const wchar_t* mutexName;  // nullptr: a mutex of this process only
        DWORD heldMs;              // 0: until the wait has ended
        DWORD result;
    } cases[] = {
        {"named, freed in time", L"probe-scale0-freed", 3000, WAIT_OBJECT_0},
        {"named, held on", L"probe-scale0-held", 0, WAIT_TIMEOUT},
        {"unnamed, freed in time", nullptr, 3000, WAIT_OBJECT_0},
        {"unnamed, held on", nullptr, 0, WAIT_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, c.mutexName);
        ASSERT_NE(mutex, nullptr);
        std::atomic<bool> owned{false}, waitEnded{false};
        std::thread owner([&] {
            if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return;
            owned = true;
            for (DWORD held = 0; c.heldMs ? held < c.heldMs : !waitEnded; held += 500) {
                Sleep(500);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ReleaseMutex(mutex);
        });
        while (!owned) std::this_thread::yield();
        const ULONGLONG start = GetTickCount64();
        const DWORD result = WaitForSingleObject(mutex, 10000);
        const ULONGLONG elapsed = GetTickCount64() - start;
        waitEnded = true;
        owner.join();
        EXPECT_EQ(result, c.result);
        if (result == WAIT_OBJECT_0) {
            ReleaseMutex(mutex);
        } else {
            EXPECT_GE(elapsed, 10000u);
        }
        CloseHandle(mutex);
    }
}

TEST_F(NamedSync, InfiniteWaitEndsWhenTheOtherProcessReleases) {
    const wchar_t* name = L"probe-handover";
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    Signal owned, release;
    const pid_t child = Fork([&] {
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, name);
        if (!m || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) return 1;
        owned.Give();
        release.Take();
        return ReleaseMutex(m) ? 0 : 2;
    });
    ASSERT_TRUE(owned.Take());
    std::thread([&] { release.Give(); }).detach();
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(Join(child), 0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(NamedSync, MutexOfAThreadThatEndedIsAbandoned) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"probe-thread");
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(Join(Fork([] { return WaitInChild(L"probe-thread", 1000); })), 1)
        << "another process sees it abandoned";
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the child released it";
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(NamedSync, EventsSignalAcrossProcesses) {
    struct Case {
        const char* what;
        BOOL manual;
        DWORD afterChild;  // the test's own look once the child has taken the signal
    };
    const Case cases[] = {
        {"auto-reset: the child's wait takes it", FALSE, WAIT_TIMEOUT},
        {"manual-reset: it stays set", TRUE, WAIT_OBJECT_0},
    };
    for (const Case& c : cases) {
        HANDLE event = CreateEventW(nullptr, c.manual, FALSE, L"probe-event");
        Signal ready;
        const pid_t child = Fork([&] {
            HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, L"probe-event");
            if (!e) return 9;
            ready.Give();
            return Code(WaitForSingleObject(e, 10000));
        });
        ASSERT_TRUE(ready.Take());
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(Join(child), 0) << c.what;
        EXPECT_EQ(WaitForSingleObject(event, 0), c.afterChild) << c.what;
        // The other way round: the child sets what this process waits for.
        ResetEvent(event);
        EXPECT_EQ(Join(Fork([] {
                      HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"probe-event");
                      return e && SetEvent(e) ? 0 : 1;
                  })),
                  0);
        EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0) << c.what;
        CloseHandle(event);
    }
}

TEST_F(NamedSync, ANameLivesWhileALiveProcessHoldsIt) {
    Signal made, finish;
    const pid_t holder = Fork([&] {
        if (!CreateEventW(nullptr, TRUE, TRUE, L"probe-life")) return 1;
        made.Give();
        finish.Take();
        return 0;  // ends without closing its handle
    });
    ASSERT_TRUE(made.Take());
    HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, L"probe-life");
    ASSERT_NE(opened, nullptr) << "held by the other process";
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    CloseHandle(opened);
    finish.Give();
    EXPECT_EQ(Join(holder), 0);

    SetLastError(0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"probe-life"), nullptr) << "its holder is gone";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, L"Local\\probe-life");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "made anew";
    EXPECT_EQ(WaitForSingleObject(fresh, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    HANDLE global = CreateEventW(nullptr, TRUE, FALSE, L"Global\\probe-life");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "another namespace";
    CloseHandle(global);
    CloseHandle(fresh);
}

}  // namespace
