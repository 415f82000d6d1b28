// The debug-output capture thread over the machine's debug-output channel: this process's debug
// strings reach DebugLog.txt as emitted, other processes' do not, and the thread ends on the stop
// request on every way out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/DebugCapture.h"
#include "common/temp_folder.h"
#include "platform/debugout/debugapi.h"
#include "platform/debugout/section.h"
#include "platform/kernel/module.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/mfc/cwinthread.h"
#include "sim/machine.h"
#include "sim/machine_folder.h"

namespace {

// Only a bound for a hung thread or event; no test expects the wait to run out.
const DWORD kGuardMs = 20000;  // against a hang only

class DebugCaptureTest : public testing::Test {
protected:
    void SetUp() override {
        sim::Machine::Create(machine_.Path(), sim::DefaultMachineConfig());
        savedProgram_ = sim::ProgramPath();
        Module_SetFileName(program_.WinPath(L"unifold"));
        // The flag must be clear before Start, or the thread would leave at its first check.
        g_StopDebugCapture = 0;
    }
    void TearDown() override {
        // The thread is stopped before its done event is closed, since the thread itself creates
        // that event.
        Stop();
        if (g_DebugCaptureDone) CloseHandle(g_DebugCaptureDone);
        g_DebugCaptureDone = nullptr;
        g_StopDebugCapture = 0;
        sim::SetProgramPath(savedProgram_);
    }

    void Start() {
        // The thread starts suspended so that m_bAutoDelete can be cleared before it runs.
        // Otherwise the CWinThread would delete itself on exit, and Stop would wait on and delete
        // a freed object.
        thread_ = AfxBeginThread(DebugCaptureThreadProc, nullptr, THREAD_PRIORITY_NORMAL, 0,
                                 CREATE_SUSPENDED);
        ASSERT_NE(thread_, nullptr);
        thread_->m_bAutoDelete = FALSE;
        thread_->ResumeThread();
    }

    // Waits until the listener's section exists, so that a sender finds the channel.
    static bool WaitForChannel() {
        // Up to 2000 tries of 5 ms, about ten seconds, before giving up.
        for (int i = 0; i < 2000; ++i) {
            HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, L"DBWIN_BUFFER");
            if (section) {
                CloseHandle(section);
                return true;
            }
            Sleep(5);
        }
        return false;
    }

    // Asks the thread to stop; its exit code, or -1 when it did not end.
    int Stop() {
        if (!thread_) return -1;
        // The thread sees only this flag. Stop returns -1 when no thread was started or it did not
        // end within kGuardMs.
        g_StopDebugCapture = 1;
        int code = -1;
        DWORD exitCode = 0;
        if (WaitForSingleObject(thread_->m_hThread, kGuardMs) == WAIT_OBJECT_0 &&
            GetExitCodeThread(thread_->m_hThread, &exitCode)) {
            code = static_cast<int>(exitCode);
        }
        delete thread_;
        thread_ = nullptr;
        return code;
    }

    // Sends a message in the channel as another process does.
    static void SendAsOtherProcess(const char* text) {
        // The sender side of the channel: wait for buffer-ready, write a DWORD process id followed
        // by the NUL-terminated text, then signal data-ready.
        HANDLE bufferReady = OpenEventW(SYNCHRONIZE, FALSE, L"DBWIN_BUFFER_READY");
        HANDLE dataReady = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"DBWIN_DATA_READY");
        HANDLE section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"DBWIN_BUFFER");
        ASSERT_TRUE(bufferReady && dataReady && section);
        auto* view = static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(WaitForSingleObject(bufferReady, kGuardMs), WAIT_OBJECT_0);
        // Any id other than this process's marks the message as foreign, so the listener must drop
        // it.
        const DWORD otherPid = GetCurrentProcessId() + 1;
        std::memcpy(view, &otherPid, sizeof otherPid);
        std::strcpy(reinterpret_cast<char*>(view + sizeof otherPid), text);
        SetEvent(dataReady);
        UnmapViewOfFile(view);
        for (HANDLE handle : {section, dataReady, bufferReady}) CloseHandle(handle);
    }

    testutil::ScopedMachine machine_;
    testutil::TempFolder program_;
    CWinThread* thread_ = nullptr;
    std::string savedProgram_;
};

TEST_F(DebugCaptureTest, WritesThisProcessesDebugStringsAsEmitted) {
    // The old content must be gone afterwards: the log is started empty on each run.
    program_.Write("DebugLog.txt", "left from the last run");
    Start();
    ASSERT_TRUE(WaitForChannel());
    // A text longer than the channel's buffer arrives in chunks, all of them.
    const std::string longText(5000, 'x');
    OutputDebugStringA("first line\n");
    SendAsOtherProcess("not ours\n");
    // The wide text is written narrow, so é appears as the single byte 0xE9.
    OutputDebugStringW(L"second, caf\u00e9");
    OutputDebugStringA(longText.c_str());
    SendAsOtherProcess("not ours either");
    OutputDebugStringA("end");

    EXPECT_EQ(Stop(), 0);
    // Messages are joined with no separator in the order sent. Both foreign messages are missing.
    EXPECT_EQ(program_.Read("DebugLog.txt"), "first line\nsecond, caf\xe9" + longText + "end");
    // After the stop, the log file global is cleared and the done event is left signalled.
    EXPECT_EQ(g_DebugLogFile, nullptr);
    ASSERT_NE(g_DebugCaptureDone, nullptr);
    EXPECT_EQ(WaitForSingleObject(g_DebugCaptureDone, 0), WAIT_OBJECT_0);
    // The listener is gone: a debug string now goes nowhere, at once.
    OutputDebugStringA("after the end");
    EXPECT_EQ(program_.Read("DebugLog.txt").find("after"), std::string::npos);
}

TEST_F(DebugCaptureTest, SendersOnSeveralThreadsLoseNoMessage) {
    Start();
    ASSERT_TRUE(WaitForChannel());
    // 80 messages in all. Their order across threads is not fixed, so lines are compared as a
    // multiset.
    const int kThreads = 4, kMessages = 20;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([t] {
            for (int m = 0; m < kMessages; ++m) {
                const std::string text = "t" + std::to_string(t) + "m" + std::to_string(m) + "\n";
                OutputDebugStringA(text.c_str());
            }
        });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(Stop(), 0);

    std::multiset<std::string> lines;
    std::istringstream log(program_.Read("DebugLog.txt"));
    // Each message ends in '\n', so each is one line, and getline drops the break.
    for (std::string line; std::getline(log, line);) lines.insert(line);
    std::multiset<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int m = 0; m < kMessages; ++m) {
            expected.insert("t" + std::to_string(t) + "m" + std::to_string(m));
        }
    }
    EXPECT_EQ(lines, expected);
}

TEST_F(DebugCaptureTest, EndsOnTheStopRequestWhenNoStringArrives) {
    Start();
    ASSERT_TRUE(WaitForChannel());
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(program_.Read("DebugLog.txt"), "");
    EXPECT_EQ(WaitForSingleObject(g_DebugCaptureDone, 0), WAIT_OBJECT_0);
}

TEST_F(DebugCaptureTest, ChannelThatCannotBeSetUpEndsTheThreadWithItsDoneEventSignalled) {
    // The name is held by an object of another kind, so the listener cannot make its event.
    HANDLE squatter = CreateMutexW(nullptr, FALSE, L"DBWIN_BUFFER_READY");
    ASSERT_NE(squatter, nullptr);
    // The listener reports the failed setup on standard output.
    testing::internal::CaptureStdout();
    Start();
    ASSERT_NE(thread_, nullptr);
    // The thread ends on its own here, before any stop request.
    ASSERT_EQ(WaitForSingleObject(thread_->m_hThread, kGuardMs), WAIT_OBJECT_0);
    const std::string printed = testing::internal::GetCapturedStdout();
    // A failed channel setup gives exit code 1, unlike the 0 of a normal stop.
    EXPECT_EQ(Stop(), 1);
    EXPECT_EQ(printed, "ERROR: CreateEvent DBWIN_BUFFER_READY\n");
    ASSERT_NE(g_DebugCaptureDone, nullptr);
    EXPECT_EQ(WaitForSingleObject(g_DebugCaptureDone, 0), WAIT_OBJECT_0);
    EXPECT_EQ(g_DebugLogFile, nullptr);
    CloseHandle(squatter);
}

TEST_F(DebugCaptureTest, LogThatCannotBeCreatedEndsTheThreadBeforeTheChannel) {
    // The folder does not exist, so DebugLog.txt cannot be created.
    Module_SetFileName(program_.WinPath(L"missing\\unifold"));
    Start();
    EXPECT_EQ(Stop(), 0);
    // The thread quits before making its done event or the channel's section, and still returns 0.
    EXPECT_EQ(g_DebugCaptureDone, nullptr);
    HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, L"DBWIN_BUFFER");
    EXPECT_EQ(section, nullptr);
    if (section) CloseHandle(section);
}

}  // namespace
