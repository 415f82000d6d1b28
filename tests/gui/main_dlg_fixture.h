// The main dialog run headless on a simulated machine: a program folder and current folder of the
// test's own, the settings of each test, the memory-info object, and in place of the worker thread
// a thread that records every request the dialog posts to it. Steps run on the dialog's thread,
// one per pass of its loop, so what a step posts is dispatched before the next one runs.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/MainDlg.h"
#include "common/dialog_globals.h"
#include "common/temp_folder.h"
#include "common/ui_recorder.h"
#include "device/devlib_fixture.h"
#include "platform/gui/headless_view.h"
#include "platform/kernel/strconv.h"

namespace maindlgtest {

using Posted = testutil::WindowMessage;

// Stands in for the worker: records the thread messages it gets, WM_QUIT included.
class RecordingWorker : public CWinThread {
public:
    RecordingWorker() { m_bAutoDelete = FALSE; }
    BOOL InitInstance() override { return TRUE; }
    int Run() override;

    // The requests recorded so far, once every request posted before this call has arrived.
    std::vector<Posted> Requests();
    bool Quit();
    // Posts WM_QUIT (unless it came already) and waits until the thread has ended.
    void Stop();

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Posted> requests_;
    int marks_ = 0;
    bool quit_ = false;
};

// The dialog's own steps, run on its thread.
typedef std::function<void(CKestrup_Unifold_ZyvproxyDlg&)> Step;

// Device of the maker on root port 1 (VKM3130 with serial flash).
nlohmann::json Chip(const char* pid = "0001", const char* serial = "KA3130000001");

class MainDlgTest : public devlibtest::LibraryFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The machine with its local time fixed, so burn_result.txt lines come out the same.
    void StartMachine(const std::vector<nlohmann::json>& devices, double timeScale = 0);
    // The settings section holds these lines ("AutoRun=1\r\n..." form).
    static void Settings(const std::wstring& lines);
    // A fresh recording worker in g_WorkerThread (the last one is stopped first).
    void UseRecordingWorker();

    // Runs the dialog as the live one: each step on its own pass; after the last the dialog ends
    // (IDCANCEL) unless a step ended it.
    INT_PTR Run(CKestrup_Unifold_ZyvproxyDlg& dialog, std::vector<Step> steps);

    // Bytes of a file in the program folder ("" when missing).
    std::string ProgramFile(const std::string& name) const { return program_.Read(name); }
    // A built-in firmware image.
    static std::string Resource(UINT id);

    HeadlessDialogs views_;
    // Runs on each pass of another dialog's loop (a prompt or box the main dialog opened).
    std::function<void(CDialog&)> otherDialog_;
    testutil::TempFolder program_;
    std::unique_ptr<RecordingWorker> worker_;

private:
    std::unique_ptr<testutil::DialogGlobals> globals_;
};

}  // namespace maindlgtest
