// The wake-up thread: with "RTD3" on, it keeps the chip's USB audio device out of its runtime
// low-power state by running short capture bursts on the first USB capture endpoint, back to
// back, from the main dialog's start to its close. The captured sound is thrown away.
#pragma once
#include <atomic>

#include "platform/audio/mmdeviceapi.h"
#include "platform/mfc/cwinthread.h"
#include "platform/user/message.h"

// Posted by the thread to itself at its start: runs the burst loop.
#define WM_WAKEUP_RUN (WM_USER + 0xB1)

class CWakeUpThread : public CWinThread {
    DECLARE_DYNCREATE(CWakeUpThread)
public:
    // The done event (manual reset, not signalled) exists from construction on, so a stop asked
    // for before the thread has run waits on a real event.
    CWakeUpThread();
    ~CWakeUpThread() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    virtual void OnWakeUp(WPARAM wParam, LPARAM lParam);

    // The first active or unplugged capture endpoint whose name holds "USB", AddRef'd.
    static BOOL FindUsbCaptureEndpoint(IMMDevice** endpoint);
    // "<friendly name> (<endpoint id>)", at most 256 characters, allocated with new[]; null on
    // any failure.
    static LPWSTR GetEndpointName(IMMDeviceCollection* collection, UINT index);

    // Asks the burst loop to end after the current burst.
    void RequestStop() { m_bStop = TRUE; }
    // Waits without limit until the burst loop has ended (at once when it never ran a burst).
    BOOL WaitDone();
    HANDLE m_hDoneEvent = nullptr;
    std::atomic<BOOL> m_bStop{FALSE};

protected:
    DECLARE_MESSAGE_MAP()
};

// The running wake-up thread, or null ("RTD3" off, or stopped).
extern CWinThread* g_WakeUpThread;

// Starts CWakeUpThread into g_WakeUpThread unless one runs, and registers it with ShutdownJoin.
// The caller checks "RTD3".
void WakeUpThread_Start();
// The close command's stop: when g_WakeUpThread is set, sets its stop flag, waits for its done
// event, posts WM_QUIT to it and clears g_WakeUpThread.
void WakeUpThread_Stop();
