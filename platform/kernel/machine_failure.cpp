#include "platform/kernel/machine_failure.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/kernel/strconv.h"
#include "sim/machine_error.h"

namespace {

std::atomic<MachineFailureHook> g_hook{nullptr};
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

void Platform_MachineFailed(const std::string& what) {
    static std::mutex once;
    once.lock();  // never released: the process ends while it is held
    const std::string line = "Machine error: " + what;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (MachineFailureHook hook = g_hook) hook(Utf8ToWide(line));
    std::fflush(nullptr);
    _exit(1);
}
