/*
 * A recording thread stands in for the worker, and MainDlgTest builds the simulated machine, the
 * settings and the modal run of the dialog on top of it. RecordingWorker::Run stores every thread
 * message under a mutex, and Requests first sends its own marker message and waits until the
 * worker has counted it, so the list it returns holds every request posted earlier from the same
 * thread. Run hooks each pass of the dialog's loop to feed it one step per pass and end it after
 * the last. TearDown stops the worker before it clears the globals that point at it.
 */
#include "gui/main_dlg_fixture.h"

#include <memory>

#include "platform/kernel/resource.h"
#include "support/IniFile.h"
#include "support/Settings.h"

namespace maindlgtest {

namespace {

// A marker message that Run counts instead of recording, so it never appears among the requests.
const UINT WM_TEST_MARK = WM_APP + 40;

}  // namespace

int RecordingWorker::Run() {
    MSG msg;
    for (;;) {
        // GetMessageW gives 0 for WM_QUIT and -1 on failure; both end the loop. The lock is taken
        // only after a message arrives, so waiting on the queue never holds the mutex.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        std::lock_guard<std::mutex> guard(lock_);
        if (got <= 0) {
            quit_ = true;
            // WM_QUIT is recorded as well, so tests can see that closing the dialog told the
            // worker to stop.
            requests_.push_back({static_cast<UINT>(WM_QUIT), 0, 0});
            arrived_.notify_all();
            return ExitInstance();
        }
        if (msg.message == WM_TEST_MARK) {
            ++marks_;
        } else {
            requests_.push_back({msg.message, msg.wParam, msg.lParam});
        }
        arrived_.notify_all();
    }
}

std::vector<Posted> RecordingWorker::Requests() {
    std::unique_lock<std::mutex> lock(lock_);
    // For example with marks_ at 3 the wait ends once the worker has counted mark 4; if the worker
    // has quit or the post fails, the requests are returned without waiting.
    const int mark = marks_ + 1;
    if (!quit_ && PostThreadMessageW(m_nThreadID, WM_TEST_MARK, 0, 0)) {
        arrived_.wait(lock, [&] { return marks_ >= mark || quit_; });
    }
    return requests_;
}

bool RecordingWorker::Quit() {
    std::lock_guard<std::mutex> guard(lock_);
    return quit_;
}

void RecordingWorker::Stop() {
    // Posts WM_QUIT only if it has not come already, then waits on the thread handle, which stays
    // valid because m_bAutoDelete is FALSE.
    if (!Quit()) PostThreadMessageW(m_nThreadID, WM_QUIT, 0, 0);
    WaitForSingleObject(m_hThread, INFINITE);
}

nlohmann::json Chip(const char* pid, const char* serial) {
    // Device 1 of the library's chip description with the given pid in place of its own.
    nlohmann::json device = devlibtest::Chip(1, serial);
    device["pid"] = pid;
    return device;
}

void MainDlgTest::SetUp() {
    globals_ = std::make_unique<testutil::DialogGlobals>(program_);
    // Every test starts with a recording worker; tests that call UseRecordingWorker again replace
    // it.
    UseRecordingWorker();
    // The image file Start loads when the image line names "fw.bin".
    program_.Write("fw.bin", Resource(3018));
}

void MainDlgTest::TearDown() {
    // The worker is stopped before g_WorkerThread and g_MainDlg are cleared, and before the
    // library fixture and the globals are torn down.
    if (worker_) worker_->Stop();
    worker_.reset();
    g_WorkerThread = nullptr;
    g_MainDlg = nullptr;
    ReleaseMemInfo(FALSE);
    devlibtest::LibraryFixture::TearDown();
    globals_.reset();
}

void MainDlgTest::StartMachine(const std::vector<nlohmann::json>& devices, double timeScale) {
    Stop();
    machine_ = std::make_unique<testutil::ScopedMachine>();
    // time_scale defaults to 0, and the local time is fixed so output that carries times comes out
    // the same.
    nlohmann::json config = {{"windows", {{"version", "10.0.19045"}, {"processor", "x64"}}},
                             {"time_scale", timeScale},
                             {"local_time", "2026-03-01 09:05:07"},
                             {"devices", devices}};
    sim::Machine::Create(machine_->Path(), sim::ParseMachineConfig(config));
    DevLib_Init(0, 0);
    started_ = true;
}

void MainDlgTest::Settings(const std::wstring& lines) {
    // Clearing first makes each call replace the whole section instead of adding to it.
    g_SettingsIni->Clear();
    g_SettingsIni->ParseText(CString((L"[Tarnwell Config]\r\n" + lines).c_str()));
}

void MainDlgTest::UseRecordingWorker() {
    if (worker_) worker_->Stop();
    worker_ = std::make_unique<RecordingWorker>();
    // A failed thread start ends this method through the ASSERT, before g_WorkerThread is set.
    ASSERT_TRUE(worker_->CreateThread());
    g_WorkerThread = worker_.get();
}

INT_PTR MainDlgTest::Run(CKestrup_Unifold_ZyvproxyDlg& dialog, std::vector<Step> steps) {
    // The position lives in a shared counter because the pass hook holds its own copy of the
    // lambda and needs the count to persist from one pass to the next.
    auto next = std::make_shared<size_t>(0);
    views_.OnPass([this, &dialog, steps, next](CDialog& running) {
        // Passes of any other dialog, such as a box the main dialog opened, go to otherDialog_
        // when one is set.
        if (&running != &dialog) {
            if (otherDialog_) otherDialog_(running);
            return;
        }
        if (*next < steps.size()) {
            steps[(*next)++](dialog);
        } else if (*next == steps.size()) {
            // The counter moves past steps.size(), so EndDialog is called on one pass only, even
            // if the loop runs again before it ends.
            ++*next;
            dialog.EndDialog(IDCANCEL);
        }
    });
    g_MainDlg = &dialog;
    const INT_PTR result = dialog.DoModal();
    // Removes the hook, so a later modal loop never reaches this dialog reference or its steps.
    views_.OnPass(nullptr);
    return result;
}

std::string MainDlgTest::Resource(UINT id) {
    // Looks the id up as a "BINARY" resource of the program's own module.
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"BINARY");
    if (!resource) return "";
    const void* bytes = LockResource(LoadResource(nullptr, resource));
    return std::string(static_cast<const char*>(bytes), SizeofResource(nullptr, resource));
}

}  // namespace maindlgtest
