// Thread message queues, windows, sent messages and the MFC-shaped thread and window maps.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/mfc/afxwin.h"

namespace {

// Private message numbers above WM_USER, so no system message handling applies to them.
constexpr UINT kMsgA = WM_USER + 1;
constexpr UINT kMsgB = WM_USER + 2;
constexpr UINT kMsgC = WM_USER + 3;

// Runs fn on a thread made with CreateThread; the handle is joined by Join.
class Thread {
public:
    // Entry receives this, so the object must outlive the thread; the destructor joins to ensure
    // that. CREATE_SUSPENDED lets a test queue posts before the thread runs, and CreateThread
    // fills id_.
    explicit Thread(std::function<DWORD()> fn, DWORD flags = 0) : fn_(std::move(fn)) {
        handle_ = CreateThread(nullptr, 0, &Entry, this, flags, &id_);
    }
    // Joining before closing keeps lambdas that capture locals by reference from running after
    // those locals end; a second Join returns at once because the thread is already signalled.
    ~Thread() {
        Join();
        CloseHandle(handle_);
    }
    // Waits for the thread to end and returns its exit code, which is the value the wrapped
    // function returned.
    DWORD Join() {
        EXPECT_EQ(WaitForSingleObject(handle_, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(handle_, &code);
        return code;
    }
    DWORD id() const { return id_; }
    HANDLE handle() const { return handle_; }

private:
    // Static trampoline with the CreateThread signature; it turns the LPVOID back into the Thread
    // and calls the stored function.
    static DWORD Entry(LPVOID self) { return static_cast<Thread*>(self)->fn_(); }
    std::function<DWORD()> fn_;
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
};

// GetMessageW returns a positive value for ordinary messages and 0 for WM_QUIT, so the loop stops
// at the quit, and the message that ended it is appended last.
std::vector<MSG> DrainUntilQuit() {
    std::vector<MSG> got;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) got.push_back(msg);
    got.push_back(msg);  // the WM_QUIT
    return got;
}

// The receiver starts suspended, so all 4 × 600 posts and the quit are queued before it takes any
// message; this checks both that a thread that has not run yet accepts posts and that each
// sender's posts keep their order.
TEST(MessageQueue, KeepsFifoOrderOfEverySenderAndPostsMadeBeforeTheReceiverRuns) {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 600;
    std::vector<MSG> received;
    Thread receiver([&] {
        received = DrainUntilQuit();
        return 0u;
    }, CREATE_SUSPENDED);

    // Every post lands while the receiver has not run a single instruction of its own.
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                // The sender goes in bits 40 and up and the index in the low 40 bits: sender 3,
                // index 5 gives (3 << 40) | 5. lParam -s is a second, signed copy of the sender.
                const WPARAM w = (static_cast<WPARAM>(s) << 40) | static_cast<WPARAM>(i);
                ASSERT_TRUE(PostThreadMessageW(receiver.id(), kMsgA, w, -s));
            }
        });
    }
    for (auto& t : senders) t.join();
    // Posted after every sender has joined, so the quit is the last entry in the queue.
    ASSERT_TRUE(PostThreadMessageW(receiver.id(), WM_QUIT, 5, 0));
    ResumeThread(receiver.handle());
    EXPECT_EQ(receiver.Join(), 0u);

    // 4 × 600 posts plus the one WM_QUIT gives 2401 messages.
    ASSERT_EQ(received.size(), static_cast<size_t>(kSenders * kPerSender + 1));
    EXPECT_EQ(received.back().message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(received.back().wParam, 5u);
    // next[sender] is the index expected next from that sender; it starts at 0 the first time a
    // sender is looked up.
    std::map<int, int> next;
    for (size_t i = 0; i + 1 < received.size(); ++i) {
        const MSG& m = received[i];
        const int sender = static_cast<int>(m.wParam >> 40);
        ASSERT_EQ(m.lParam, -sender);
        // The 40-bit mask strips the sender bits and leaves the index, which must rise by one per
        // message from each sender.
        ASSERT_EQ(static_cast<int>(m.wParam & 0xFFFFFFFFFF), next[sender]++) << "at " << i;
    }
    for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kPerSender);
}

// The owner posts to itself before reading, so the drain shows one queue order across window and
// thread messages; thread messages carry a null hwnd.
TEST(MessageQueue, WindowAndThreadMessagesShareOneOrder) {
    std::vector<MSG> got;
    Thread owner([&] {
        HWND hwnd = Window_Create(&DefWindowProcW, 0);
        PostThreadMessageW(GetCurrentThreadId(), kMsgA, 1, 0);
        PostMessageW(hwnd, kMsgB, 2, 0);
        PostMessageW(nullptr, kMsgC, 3, 0);  // no window: a thread message to ourselves
        PostMessageW(hwnd, kMsgA, 4, 0);
        PostQuitMessage(0);
        got = DrainUntilQuit();
        for (auto& m : got) EXPECT_TRUE(m.hwnd == nullptr || m.hwnd == hwnd);
        return 0u;
    });
    owner.Join();
    ASSERT_EQ(got.size(), 5u);
    const UINT messages[] = {kMsgA, kMsgB, kMsgC, kMsgA, WM_QUIT};
    // The first four messages carry wParam 1 to 4 in the order they were posted; the quit follows
    // them.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].message, messages[i]);
        EXPECT_EQ(got[i].wParam, i + 1);
    }
    EXPECT_EQ(got[4].message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(got[1].hwnd, got[3].hwnd);
    EXPECT_EQ(got[0].hwnd, nullptr);
    EXPECT_EQ(got[2].hwnd, nullptr);
}

// PostQuitMessage sets a request that is answered only when the queue is empty, so kMsgB posted
// after it still comes first. GetMessageW returns FALSE for the quit, and the request is then
// gone.
TEST(MessageQueue, QuitRequestComesAfterPostedMessagesButPostedQuitKeepsItsPlace) {
    Thread t([] {
        MSG msg;
        // PostQuitMessage waits for everything posted, before and after it.
        PostThreadMessageW(GetCurrentThreadId(), kMsgA, 1, 0);
        PostQuitMessage(7);
        PostThreadMessageW(GetCurrentThreadId(), kMsgB, 2, 0);
        EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
        EXPECT_EQ(msg.message, kMsgA);
        EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
        EXPECT_EQ(msg.message, kMsgB);
        EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, 7u);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "quit is taken once";

        // A posted WM_QUIT is an ordinary queue entry: what follows it stays queued.
        PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 3, 0);
        PostThreadMessageW(GetCurrentThreadId(), kMsgC, 0, 0);
        EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
        EXPECT_EQ(msg.wParam, 3u);
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, kMsgC);
        return 0u;
    });
}

// A window filter takes only that window's messages, (HWND)-1 takes only thread messages, and a
// range filter skips the rest; a handle that is no window makes GetMessageW return -1 and set the
// error.
TEST(MessageQueue, PeekAndFiltersTakeOnlyWhatTheyAskFor) {
    Thread t([] {
        HWND w1 = Window_Create(&DefWindowProcW, 0);
        HWND w2 = Window_Create(&DefWindowProcW, 0);
        MSG msg;
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        PostMessageW(w1, kMsgA, 1, 0);
        PostMessageW(w2, kMsgB, 2, 0);
        PostThreadMessageW(GetCurrentThreadId(), kMsgC, 3, 0);

        // PM_NOREMOVE shows the oldest message, w1's, and leaves it at the front.
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(msg.wParam, 1u) << "PM_NOREMOVE leaves the message";
        EXPECT_TRUE(PeekMessageW(&msg, w2, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.wParam, 2u);
        EXPECT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.wParam, 3u) << "(HWND)-1 takes thread messages only";
        // kMsgB and kMsgC were both removed above, so only w1's kMsgA remains and this range finds
        // nothing.
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, kMsgB, kMsgC, PM_REMOVE));
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, kMsgA, kMsgA, PM_REMOVE));
        EXPECT_EQ(msg.hwnd, w1);
        EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(0x7), 0, 0), -1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        return 0u;
    });
}

// Values with high bits set and real addresses check that both parameters keep all 64 bits through
// the queue.
TEST(MessageQueue, PointerSizedParametersRoundTrip) {
    struct Case {
        WPARAM wParam;
        LPARAM lParam;
    };
    int object = 0;
    const Case cases[] = {
        {0xFEDCBA9876543210ull, -2},
        {reinterpret_cast<WPARAM>(&object), reinterpret_cast<LPARAM>(&object)},
        {0xFFFFFFFFull + 1, static_cast<LPARAM>(0x7FFFFFFF00000001ll)},
    };
    std::vector<MSG> got;
    Thread t([&] {
        got = DrainUntilQuit();
        return 0u;
    }, CREATE_SUSPENDED);
    for (const Case& c : cases) ASSERT_TRUE(PostThreadMessageW(t.id(), kMsgA, c.wParam, c.lParam));
    PostThreadMessageW(t.id(), WM_QUIT, 0, 0);
    ResumeThread(t.handle());
    t.Join();
    ASSERT_EQ(got.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i].wParam, cases[i].wParam);
        EXPECT_EQ(got[i].lParam, cases[i].lParam);
    }
}

// The first thread ends at the close of the block, so its windows end with it; the plain
// std::thread calls no message function and so has no queue, and it spins until release so its id
// stays live while the cases run.
TEST(MessageQueue, PostsToMissingReceiversFailWithTheirErrors) {
    HWND destroyed = nullptr;
    HWND orphaned = nullptr;  // its thread has ended
    DWORD endedThread = 0;
    {
        Thread t([&] {
            destroyed = Window_Create(&DefWindowProcW, 0);
            EXPECT_TRUE(DestroyWindow(destroyed));
            orphaned = Window_Create(&DefWindowProcW, 0);
            return 0u;
        });
        endedThread = t.id();
        t.Join();
    }
    DWORD queueless = 0;  // a live thread that never asked for a queue
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::thread plain([&] {
        queueless = GetCurrentThreadId();
        started = true;
        while (!release) std::this_thread::yield();
    });
    while (!started) std::this_thread::yield();

    struct Case {
        const char* what;
        std::function<BOOL()> post;
        DWORD error;
    };
    const Case cases[] = {
        {"ended thread", [&] { return PostThreadMessageW(endedThread, kMsgA, 0, 0); },
         ERROR_INVALID_THREAD_ID},
        {"thread without a queue", [&] { return PostThreadMessageW(queueless, kMsgA, 0, 0); },
         ERROR_INVALID_THREAD_ID},
        {"thread id 0", [] { return PostThreadMessageW(0, kMsgA, 0, 0); },
         ERROR_INVALID_THREAD_ID},
        {"destroyed window", [&] { return PostMessageW(destroyed, kMsgA, 0, 0); },
         ERROR_INVALID_WINDOW_HANDLE},
        {"window of an ended thread", [&] { return PostMessageW(orphaned, kMsgA, 0, 0); },
         ERROR_INVALID_WINDOW_HANDLE},
        {"never a window", [] { return PostMessageW(reinterpret_cast<HWND>(0x1234), kMsgA, 0, 0); },
         ERROR_INVALID_WINDOW_HANDLE},
    };
    // Each case clears the last error first, so an error left by an earlier call cannot make the
    // check pass.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.post()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_FALSE(IsWindow(orphaned));
    // Sending to a destroyed window returns 0 and sets the same error as posting to it.
    EXPECT_EQ(SendMessageW(destroyed, kMsgA, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    release = true;
    plain.join();
}

// The thread stays suspended, so nothing drains: exactly MESSAGE_QUEUE_LIMIT posts are accepted
// and the next one is refused with ERROR_NOT_ENOUGH_QUOTA. Resuming lets the destructor's join
// end.
TEST(MessageQueue, FullQueueRefusesFurtherPosts) {
    Thread t([] { return 0u; }, CREATE_SUSPENDED);
    for (int i = 0; i < MESSAGE_QUEUE_LIMIT; ++i) {
        ASSERT_TRUE(PostThreadMessageW(t.id(), kMsgA, i, 0)) << i;
    }
    EXPECT_FALSE(PostThreadMessageW(t.id(), kMsgA, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    ResumeThread(t.handle());
}

TEST(Windows, DestroyWindowNotifiesOnceAndDropsItsQueuedPosts) {
    // Static because the window procedure is a lambda with no captures, which is what lets it
    // convert to a function pointer.
    static std::vector<UINT>* seen;
    std::vector<UINT> log;
    seen = &log;
    Thread t([] {
        HWND hwnd = Window_Create(
            [](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
                seen->push_back(m);
                // Calling DestroyWindow again from WM_DESTROY must not send a second WM_DESTROY;
                // the log below expects exactly one WM_DESTROY and one WM_NCDESTROY.
                if (m == WM_DESTROY) DestroyWindow(h);  // re-entry does nothing more
                return 0;
            },
            0);
        HWND other = Window_Create(&DefWindowProcW, 0);
        PostMessageW(hwnd, kMsgA, 0, 0);
        PostMessageW(other, kMsgB, 0, 0);
        EXPECT_TRUE(DestroyWindow(hwnd));
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_FALSE(DestroyWindow(hwnd));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        MSG msg;
        // The kMsgA posted to the destroyed window has been dropped, and only other's kMsgB is
        // left in the queue.
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, kMsgB);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        return 0u;
    });
    t.Join();
    EXPECT_EQ(log, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
}

// A thread other than the owner gets ERROR_ACCESS_DENIED and the window stays; when the owner's
// thread ends, the window is gone.
TEST(Windows, OnlyTheOwnerThreadDestroysAWindow) {
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND hwnd = nullptr;
    Thread owner([&] {
        hwnd = Window_Create(&DefWindowProcW, 0);
        SetEvent(made);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        return 0u;
    });
    WaitForSingleObject(made, INFINITE);
    EXPECT_FALSE(DestroyWindow(hwnd));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), owner.id());
    PostThreadMessageW(owner.id(), WM_QUIT, 0, 0);
    owner.Join();
    EXPECT_FALSE(IsWindow(hwnd)) << "a thread's windows end with it";
    CloseHandle(made);
}

// ---- SendMessageW ----

LRESULT DoubleProc(HWND, UINT m, WPARAM w, LPARAM) {
    // Answers kMsgA with twice its wParam and every other message with 0.
    return m == kMsgA ? static_cast<LRESULT>(w * 2) : 0;
}

// SendMessageW blocks the test thread until the owner's GetMessageW loop runs the procedure; ranOn
// is a static atomic because the capture-less procedure writes it on the other thread.
TEST(SendMessage, RunsOnTheOwnerThreadAndReturnsTheResult) {
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND hwnd = nullptr;
    static std::atomic<DWORD> ranOn{0};
    Thread owner([&] {
        hwnd = Window_Create(
            [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                ranOn = GetCurrentThreadId();
                return DoubleProc(h, m, w, l);
            },
            0);
        SetEvent(made);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        return 0u;
    });
    WaitForSingleObject(made, INFINITE);
    EXPECT_EQ(SendMessageW(hwnd, kMsgA, 21, 0), 42);
    EXPECT_EQ(ranOn.load(), owner.id());
    PostThreadMessageW(owner.id(), WM_QUIT, 0, 0);
    owner.Join();
    CloseHandle(made);
}

// The owner never reads its queue and ends about 20 ms later; the blocked send must then return 0
// with ERROR_INVALID_WINDOW_HANDLE rather than wait forever.
TEST(SendMessage, FailsWhenTheOwnerEndsWithoutRunningIt) {
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND hwnd = nullptr;
    Thread owner([&] {
        hwnd = Window_Create(&DoubleProc, 0);
        SetEvent(made);
        WaitForSingleObject(finish, INFINITE);  // never looks at its queue
        return 0u;
    });
    WaitForSingleObject(made, INFINITE);
    std::thread release([&] {
        Sleep(20);
        SetEvent(finish);
    });
    SetLastError(0);
    EXPECT_EQ(SendMessageW(hwnd, kMsgA, 21, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    release.join();
    CloseHandle(made);
    CloseHandle(finish);
}

// Worked trace: the main thread sends kMsgB with 4; the worker's procedure sends kMsgA with 5 back
// to mainWindow, which DoubleProc must answer with 10 on the main thread while it is still waiting
// in its own SendMessageW.
TEST(SendMessage, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    static HWND mainWindow;
    // Static so the capture-less procedure can reach it; it is created on the test thread, which
    // therefore owns it.
    mainWindow = Window_Create(&DoubleProc, 0);
    HWND workerWindow = nullptr;
    Thread worker([&] {
        // Its procedure asks the main thread's window while the main thread waits on it.
        workerWindow = Window_Create(
            [](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
                return m == kMsgB ? SendMessageW(mainWindow, kMsgA, w + 1, 0) : 0;
            },
            0);
        SetEvent(made);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        return 0u;
    });
    WaitForSingleObject(made, INFINITE);
    EXPECT_EQ(SendMessageW(workerWindow, kMsgB, 4, 0), 10);
    PostThreadMessageW(worker.id(), WM_QUIT, 0, 0);
    worker.Join();
    DestroyWindow(mainWindow);
    CloseHandle(made);
}

// With one handle, WAIT_OBJECT_0 + 1 means queued input. QS_SENDMESSAGE ignores the posted
// message. The last wait returns WAIT_OBJECT_0 while kMsgA is still queued, so a signalled object
// is reported ahead of input.
TEST(MsgWait, EndsOnAnObjectOrOnQueuedInput) {
    Thread t([] {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT),
                  static_cast<DWORD>(WAIT_TIMEOUT));
        PostThreadMessageW(GetCurrentThreadId(), kMsgA, 0, 0);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT),
                  static_cast<DWORD>(WAIT_OBJECT_0 + 1));
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_SENDMESSAGE),
                  static_cast<DWORD>(WAIT_TIMEOUT))
            << "a posted message is not a sent one";
        SetEvent(event);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT),
                  static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(event);
        return 0u;
    });
}

// ---- MFC-shaped threads and maps ----

struct Record {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD thread;
    const char* handler;
};

// Its map handles kMsgB and kMsgC; the derived map below adds kMsgA and gives kMsgC its own
// handler.
class CBaseWorker : public CWinThread {
    DECLARE_DYNAMIC(CBaseWorker)
public:
    std::vector<Record>* log = nullptr;
    HANDLE* done = nullptr;

protected:
    void OnBaseOnly(WPARAM w, LPARAM l) { Add(kMsgB, w, l, "base B"); }
    void OnOverridden(WPARAM w, LPARAM l) { Add(kMsgC, w, l, "base C"); }
    // Logs only when a log is set, and records the running thread's id so the tests can check that
    // handlers run on the worker.
    void Add(UINT m, WPARAM w, LPARAM l, const char* h) {
        if (log) log->push_back({m, w, l, GetCurrentThreadId(), h});
    }
    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNAMIC(CBaseWorker, CWinThread)
BEGIN_MESSAGE_MAP(CBaseWorker, CWinThread)
    ON_THREAD_MESSAGE(kMsgB, OnBaseOnly)
    ON_THREAD_MESSAGE(kMsgC, OnOverridden)
END_MESSAGE_MAP()

std::vector<Record>* g_workerLog;
// Globals, because AfxBeginThread builds CTestWorker through its runtime class with the default
// constructor, which takes no arguments; SetUp resets them for each test.
std::atomic<int> g_initCalls{0};
std::atomic<int> g_exitCalls{0};
std::atomic<BOOL> g_initResult{TRUE};

// A message found in this map is handled here, so kMsgC reaches the own handler; kMsgB, absent
// here, falls through to the base map.
class CTestWorker : public CBaseWorker {
    DECLARE_DYNCREATE(CTestWorker)
protected:
    CTestWorker() { log = g_workerLog; }
    // Returning FALSE skips the message loop; ExitInstance is still called once.
    BOOL InitInstance() override {
        ++g_initCalls;
        return g_initResult;
    }
    int ExitInstance() override {
        ++g_exitCalls;
        // Adds 100 to the base result; the test results show the base returns the quit code, so
        // quit code 4 gives exit code 104, and a failed InitInstance gives 100.
        return CBaseWorker::ExitInstance() + 100;
    }
    void OnOwn(WPARAM w, LPARAM l) { Add(kMsgA, w, l, "own A"); }
    void OnOverridden(WPARAM w, LPARAM l) { Add(kMsgC, w, l, "own C"); }
    DECLARE_MESSAGE_MAP()
};

// Dynamic creation is what lets AfxBeginThread construct this class from RUNTIME_CLASS alone.
IMPLEMENT_DYNCREATE(CTestWorker, CBaseWorker)
BEGIN_MESSAGE_MAP(CTestWorker, CBaseWorker)
    ON_THREAD_MESSAGE(kMsgA, OnOwn)
    ON_THREAD_MESSAGE(kMsgC, OnOverridden)
END_MESSAGE_MAP()

class MfcThreads : public ::testing::Test {
protected:
    void SetUp() override {
        g_workerLog = &log;
        g_initCalls = 0;
        g_exitCalls = 0;
        g_initResult = TRUE;
    }
    // Starts a CTestWorker suspended, keeps its object after it ends, and gives it back.
    CWinThread* StartSuspended() {
        // Suspended so posts can be queued before the thread runs; m_bAutoDelete FALSE keeps the
        // object alive after the thread ends, so JoinAndDelete can still read m_hThread.
        CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CTestWorker), THREAD_PRIORITY_NORMAL, 0,
                                       CREATE_SUSPENDED);
        if (t) t->m_bAutoDelete = FALSE;
        return t;
    }
    // Waits on the thread's handle, reads the exit code, then deletes the object, which the caller
    // must not use afterwards.
    DWORD JoinAndDelete(CWinThread* t) {
        EXPECT_EQ(WaitForSingleObject(t->m_hThread, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(t->m_hThread, &code);
        delete t;
        return code;
    }
    std::vector<Record> log;
};

TEST_F(MfcThreads, ThreadMessagesRunThroughTheMapInOrderOnTheThread) {
    CWinThread* t = StartSuspended();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->IsKindOf(RUNTIME_CLASS(CBaseWorker)));
    EXPECT_STREQ(t->GetRuntimeClass()->m_lpszClassName, "CTestWorker");
    const DWORD tid = t->m_nThreadID;
    ASSERT_NE(tid, 0u);
    // The first post goes through the object and the rest through the raw thread id; both reach
    // the same queue in order.
    EXPECT_TRUE(t->PostThreadMessage(kMsgC, 1, 10));
    EXPECT_TRUE(PostThreadMessageW(tid, kMsgB, 2, 20));
    EXPECT_TRUE(PostThreadMessageW(tid, kMsgA + 50, 9, 9));  // no entry: dropped
    EXPECT_TRUE(PostThreadMessageW(tid, kMsgA, 3, -30));
    EXPECT_TRUE(PostThreadMessageW(tid, WM_QUIT, 4, 0));
    EXPECT_TRUE(PostThreadMessageW(tid, kMsgA, 5, 0));  // after the quit: never run
    t->ResumeThread();
    EXPECT_EQ(JoinAndDelete(t), 104u) << "ExitInstance turns the quit code into the exit code";

    // Three records: kMsgA + 50 has no map entry and is dropped, and the kMsgA posted after the
    // quit is never taken.
    ASSERT_EQ(log.size(), 3u);
    const Record expected[] = {{kMsgC, 1, 10, tid, "own C"},
                               {kMsgB, 2, 20, tid, "base B"},
                               {kMsgA, 3, -30, tid, "own A"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].message, expected[i].message) << i;
        EXPECT_EQ(log[i].wParam, expected[i].wParam) << i;
        EXPECT_EQ(log[i].lParam, expected[i].lParam) << i;
        EXPECT_EQ(log[i].thread, tid) << i;
        EXPECT_STREQ(log[i].handler, expected[i].handler) << i;
    }
    EXPECT_EQ(g_initCalls, 1);
    EXPECT_EQ(g_exitCalls, 1);
}

// The posted kMsgA is never handled because the loop does not run; the exit code is 100 with no
// quit code added.
TEST_F(MfcThreads, FailedInitInstanceSkipsTheLoopAndExits) {
    g_initResult = FALSE;
    CWinThread* t = StartSuspended();
    ASSERT_NE(t, nullptr);
    t->PostThreadMessage(kMsgA, 1, 0);
    t->ResumeThread();
    EXPECT_EQ(JoinAndDelete(t), 100u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(g_exitCalls, 1);
}

// The object deletes itself when its thread ends, so its m_hThread cannot be read afterwards; a
// duplicate handle taken before resuming is what the test waits on.
TEST_F(MfcThreads, AutoDeleteThreadIsJoinedThroughADuplicatedHandle) {
    CWinThread* t = AfxBeginThread(RUNTIME_CLASS(CTestWorker), THREAD_PRIORITY_NORMAL, 0,
                                   CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    HANDLE joined = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), t->m_hThread, GetCurrentProcess(), &joined,
                                0, FALSE, DUPLICATE_SAME_ACCESS));
    const DWORD tid = t->m_nThreadID;
    PostThreadMessageW(tid, WM_QUIT, 0, 0);
    t->ResumeThread();  // the object deletes itself at the end
    EXPECT_EQ(WaitForSingleObject(joined, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(joined, &code));
    EXPECT_EQ(code, 100u);
    // Once the thread has ended, its id no longer accepts posts.
    EXPECT_FALSE(PostThreadMessageW(tid, kMsgA, 0, 0));
    CloseHandle(joined);
}

// Increments the int it is given and returns the new value, which becomes the thread's exit code:
// 41 gives 42.
UINT AddOne(LPVOID parameter) {
    int* value = static_cast<int*>(parameter);
    return static_cast<UINT>(++*value);
}

TEST_F(MfcThreads, WorkerFunctionGetsItsParameter) {
    int value = 41;
    CWinThread* t = AfxBeginThread(&AddOne, &value, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    t->m_bAutoDelete = FALSE;
    t->ResumeThread();
    EXPECT_EQ(JoinAndDelete(t), 42u);
    EXPECT_EQ(value, 42);
}

TEST(MfcRuntimeClass, OnlyCWinThreadClassesStartAsThreads) {
    // CWnd is not dynamically creatable and is no CWinThread, so no thread starts; a null runtime
    // class is refused the same way.
    EXPECT_EQ(AfxBeginThread(RUNTIME_CLASS(CWnd)), nullptr) << "no dynamic creation";
    EXPECT_EQ(AfxBeginThread(static_cast<CRuntimeClass*>(nullptr)), nullptr);
    EXPECT_TRUE(RUNTIME_CLASS(CTestWorker)->IsDerivedFrom(RUNTIME_CLASS(CWinThread)));
    EXPECT_FALSE(RUNTIME_CLASS(CWinThread)->IsDerivedFrom(RUNTIME_CLASS(CTestWorker)));
}

// A window object with every kind of map entry.
class CTestWnd : public CWnd {
public:
    // Handler calls in the order they ran on the window's thread.
    std::vector<std::string> log;

protected:
    // The result goes back to the sender: wParam 41 returns 42.
    LRESULT OnMsgA(WPARAM w, LPARAM) {
        log.push_back("A " + std::to_string(w));
        return static_cast<LRESULT>(w) + 1;
    }
    void OnOk() { log.push_back("ok"); }
    void OnStart() { log.push_back("start clicked"); }
    void OnSelChange() { log.push_back("selection"); }
    void OnRange(UINT id) { log.push_back("range " + std::to_string(id)); }
    void OnDestroy() { log.push_back("destroy"); }
    BOOL OnDeviceChange(UINT event, DWORD_PTR data) {
        log.push_back("device " + std::to_string(event) + " " + std::to_string(data));
        return TRUE;
    }
    DECLARE_MESSAGE_MAP()
};

// ON_COMMAND(1) matches id 1 with notification 0; the BN and CBN entries need both their id and
// their notification code; the range 2000 to 2010 includes both ends and passes the id to the
// handler.
BEGIN_MESSAGE_MAP(CTestWnd, CWnd)
    ON_MESSAGE(kMsgA, OnMsgA)
    ON_COMMAND(1, OnOk)
    ON_BN_CLICKED(1003, OnStart)
    ON_CBN_SELCHANGE(1050, OnSelChange)
    ON_COMMAND_RANGE(2000, 2010, OnRange)
    ON_WM_DESTROY()
    ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

TEST(MfcWindows, WindowMessagesReachTheMapOnTheOwnerThread) {
    // The ui thread creates the handle, so it owns the window, and after its loop ends it destroys
    // the window, which logs "destroy" and unbinds m_hWnd.
    CTestWnd wnd;
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Thread ui([&] {
        wnd.CreateHandle();
        SetEvent(made);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        wnd.DestroyWindow();
        return 0u;
    });
    WaitForSingleObject(made, INFINITE);
    ASSERT_NE(wnd.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
    const HWND hwnd = wnd.m_hWnd;

    // The send completes before any post is made, so "A 41" is first in the log.
    EXPECT_EQ(wnd.SendMessage(kMsgA, 41), 42) << "ON_MESSAGE's result comes back";
    EXPECT_TRUE(wnd.PostMessage(WM_COMMAND, MAKELONG(1003, BN_CLICKED), 0));
    EXPECT_TRUE(wnd.PostMessage(WM_COMMAND, MAKELONG(1050, CBN_SELCHANGE), 0));
    // Notification 7 is not CBN_SELCHANGE, so no entry for id 1050 takes it.
    EXPECT_TRUE(wnd.PostMessage(WM_COMMAND, MAKELONG(1050, 7), 0));  // other code: no entry
    EXPECT_TRUE(wnd.PostMessage(WM_COMMAND, MAKELONG(1, 0), 0));
    EXPECT_TRUE(wnd.PostMessage(WM_COMMAND, MAKELONG(2007, 0), 0));
    EXPECT_TRUE(wnd.PostMessage(WM_COMMAND, MAKELONG(2011, 0), 0));  // outside the range
    // wParam 0x8000 shows up in the log as 32768, with 77 as the data.
    EXPECT_TRUE(wnd.PostMessage(WM_DEVICECHANGE, 0x8000, 77));
    // Posted after the window messages, so all of them are dispatched before the loop ends.
    PostThreadMessageW(ui.id(), WM_QUIT, 0, 0);
    ui.Join();

    EXPECT_EQ(wnd.log, (std::vector<std::string>{"A 41", "start clicked", "selection", "ok",
                                                 "range 2007", "device 32768 77", "destroy"}));
    EXPECT_EQ(wnd.m_hWnd, nullptr) << "WM_NCDESTROY unbinds the object";
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
    CloseHandle(made);
}

}  // namespace
