// A live dialog on its own UI thread that records the status, progress, pass and failure messages
// the steps post to it, and carries the stop request they read.
#pragma once
#include <vector>

#include "app/ThreadFlag.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/mfc/afxwin.h"
#include "platform/mfc/cwnd.h"
#include "worker/StatusReport.h"

namespace uitest {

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

// The dialog's window lives on its own thread, pumped until Finish.
class UiThread {
public:
    RecordingDlg dialog;

    UiThread() {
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

    // Lets the window take everything posted so far; returns what it got.
    const std::vector<Posted>& Finish() {
        if (!finished_) {
            finished_ = true;
            PostThreadMessageW(id_, WM_QUIT, 0, 0);
            WaitForSingleObject(thread_, INFINITE);
        }
        return dialog.log;
    }

private:
    static DWORD Main(LPVOID self) {
        UiThread* ui = static_cast<UiThread*>(self);
        ui->dialog.CreateHandle();
        SetEvent(ui->ready_);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        ui->dialog.DestroyWindow();
        return 0;
    }
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD id_ = 0;
    bool finished_ = false;
};

// A status id followed by progress values.
inline std::vector<Posted> StatusThen(DWORD id, const std::vector<DWORD>& progress) {
    std::vector<Posted> out = {Status(id)};
    for (DWORD p : progress) out.push_back(Progress(p));
    return out;
}

}  // namespace uitest
