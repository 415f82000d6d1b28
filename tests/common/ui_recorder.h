// Windows on a UI thread of their own, and a recording dialog for the messages NotifyUI posts:
// - WindowMessage: one message a window got, with both parameters.
// - UiThread: runs `open` on a new thread (it creates the windows), pumps that thread's messages
//   until Finish, then runs `close` there (it destroys them).
// - Posted, RecordingDlg, RecordingUi: the live dialog that keeps the status ids, progress values,
//   passes and failures posted to it and carries the stop request the steps read; optionally the
//   stop request is set right after a chosen post.
#pragma once
#include <functional>
#include <ostream>
#include <vector>

#include "app/ThreadFlag.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/mfc/afxwin.h"
#include "platform/mfc/cwnd.h"
#include "platform/user/message.h"
#include "worker/StatusReport.h"

namespace testutil {

struct WindowMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const WindowMessage& o) const {
        return message == o.message && wParam == o.wParam && lParam == o.lParam;
    }
};

inline std::ostream& operator<<(std::ostream& out, const WindowMessage& m) {
    return out << "{0x" << std::hex << m.message << std::dec << ", " << m.wParam << ", "
               << m.lParam << "}";
}

class UiThread {
public:
    UiThread(std::function<void()> open, std::function<void()> close)
        : open_(std::move(open)), close_(std::move(close)) {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &Main, this, 0, &id_);
        WaitForSingleObject(ready_, INFINITE);
    }
    ~UiThread() {
        Finish();
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // Lets the windows take everything posted so far, then ends the thread.
    void Finish() {
        if (finished_) return;
        finished_ = true;
        PostThreadMessageW(id_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, INFINITE);
    }
    DWORD ThreadId() const { return id_; }

private:
    static DWORD Main(LPVOID self) {
        UiThread* ui = static_cast<UiThread*>(self);
        ui->open_();
        SetEvent(ui->ready_);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        ui->close_();
        return 0;
    }
    std::function<void()> open_, close_;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
    bool finished_ = false;
};

// A post of NotifyUI as the dialog sees it: the message and its wParam.
struct Posted {
    UINT message;
    DWORD value;
    bool operator==(const Posted& o) const { return message == o.message && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& out, const Posted& p) {
    const char* name = p.message == WM_UI_STATUS     ? "status"
                       : p.message == WM_UI_PROGRESS ? "progress"
                       : p.message == WM_UI_FAIL     ? "FAIL"
                       : p.message == WM_UI_PASS     ? "PASS"
                                                     : "other";
    return out << name << " " << p.value;
}

inline Posted Status(DWORD id) { return {WM_UI_STATUS, id}; }
inline Posted Progress(DWORD value) { return {WM_UI_PROGRESS, value}; }
inline Posted Fail(DWORD id) { return {WM_UI_FAIL, id}; }
inline Posted Pass(DWORD id) { return {WM_UI_PASS, id}; }

// A status id followed by progress values.
inline std::vector<Posted> StatusThen(DWORD id, const std::vector<DWORD>& progress) {
    std::vector<Posted> out = {Status(id)};
    for (DWORD p : progress) out.push_back(Progress(p));
    return out;
}

// The live dialog: keeps status, progress, pass and fail posts, and carries the stop request.
class RecordingDlg : public CWnd, public CThreadFlag {
public:
    std::vector<Posted> log;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM) override {
        if (message == WM_UI_STATUS || message == WM_UI_PROGRESS || message == WM_UI_FAIL ||
            message == WM_UI_PASS) {
            log.push_back({message, static_cast<DWORD>(wParam)});
        }
        return 0;
    }
};

// The recording dialog's window on its own thread. After `stopAfter` posts to it (0: never) the
// stop request is set by the posting thread itself, so a run sees it at its very next check.
class RecordingUi {
public:
    RecordingDlg dialog;

    explicit RecordingUi(size_t stopAfter = 0)
        : thread_([this] { dialog.CreateHandle(); }, [this] { dialog.DestroyWindow(); }) {
        if (stopAfter) {
            Armed() = this;
            stopAfter_ = stopAfter;
            MessageQueue_SetWakeHook(&OnPost);
        }
    }
    ~RecordingUi() { Finish(); }
    RecordingUi(const RecordingUi&) = delete;
    RecordingUi& operator=(const RecordingUi&) = delete;

    // Lets the window take everything posted so far; returns what it got.
    const std::vector<Posted>& Finish() {
        if (Armed() == this) {
            MessageQueue_SetWakeHook(nullptr);
            Armed() = nullptr;
        }
        thread_.Finish();
        return dialog.log;
    }

private:
    static RecordingUi*& Armed() {
        static RecordingUi* armed = nullptr;
        return armed;
    }
    static void OnPost(DWORD threadId) {
        RecordingUi* ui = Armed();
        if (!ui || threadId != ui->thread_.ThreadId()) return;
        if (++ui->posts_ == ui->stopAfter_) ui->dialog.WriteStopRequest(TRUE);
    }
    UiThread thread_;
    size_t stopAfter_ = 0;
    size_t posts_ = 0;
};

}  // namespace testutil
