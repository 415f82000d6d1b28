#include "platform/kernel/machine_failure.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "platform/user/ui_thread.h"
#include "sim/machine_error.h"

namespace {

std::atomic<MachineFailureHook> g_hook{nullptr};
std::atomic<bool> g_failing{false};
std::atomic<DWORD> g_reporter{0};
std::mutex g_report;  // held by the reporting thread until the process ends

// Waits until this thread may report. Another thread's report may need the dialogs' thread to
// show its box, so while waiting that thread goes on running what is handed to it.
void TakeTheReport() {
    const DWORD self = GetCurrentThreadId();
    while (!g_report.try_lock()) {
        if (UiThread_Id() == self) UiThread_RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_reporter = self;
}
std::terminate_handler g_previousTerminate = nullptr;

// An exception that escaped everything: a machine failure is reported as one, anything else goes
// on to the handler before ours.
[[noreturn]] void OnTerminate() {
    if (std::exception_ptr escaped = std::current_exception()) {
        try {
            std::rethrow_exception(escaped);
        } catch (const sim::MachineError& e) {
            Platform_MachineFailed(e.what());
        } catch (...) {
        }
    }
    if (g_previousTerminate) g_previousTerminate();
    std::abort();
}

}  // namespace

void Platform_SetMachineFailureHook(MachineFailureHook hook) {
    g_hook = hook;
    static std::once_flag installed;
    std::call_once(installed, [] { g_previousTerminate = std::set_terminate(OnTerminate); });
}

bool Platform_MachineFailing() { return g_failing.load(); }

void Platform_MachineFailed(const std::string& what) {
    // Met again by its own last words (a box's loop): the line is out, nothing more can be said.
    if (g_reporter.load() == GetCurrentThreadId()) {
        std::fflush(nullptr);
        _exit(1);
    }
    g_failing = true;
    TakeTheReport();
    const std::string line = "Machine error: " + what;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (MachineFailureHook hook = g_hook) hook(Utf8ToWide(line));
    std::fflush(nullptr);
    _exit(1);
}
