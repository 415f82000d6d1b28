#include "sim/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace sim {
namespace {

std::atomic<double> g_scale{1.0};
// With a scale of 0 the clock moves only by the waits of this process.
std::atomic<uint64_t> g_skippedMs{0};

uint64_t MonotonicNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

double ClockTimeScale() { return g_scale.load(); }

void ClockSetTimeScale(double scale) {
    if (scale < 0) scale = 0;
    if (scale > 1) scale = 1;
    g_scale.store(scale);
}

uint64_t ClockNowMs() {
    const double scale = g_scale.load();
    const uint64_t wallMs = MonotonicNs() / 1000000u;
    // The steady clock is shared by every process on the host, so wall/scale is a common time.
    if (scale > 0) return static_cast<uint64_t>(static_cast<double>(wallMs) / scale);
    return wallMs + g_skippedMs.load();
}

uint64_t ClockWallNsFor(uint64_t ms) {
    return static_cast<uint64_t>(static_cast<double>(ms) * 1e6 * g_scale.load());
}

void ClockSleepMs(uint64_t ms) {
    if (g_scale.load() <= 0) {
        g_skippedMs.fetch_add(ms);
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(ClockWallNsFor(ms)));
}

}  // namespace sim
