#include "sim/clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "sim/machine_error.h"

namespace sim {
namespace {

std::atomic<double> g_scale{1.0};
// With a scale of 0 the clock moves by the skipped waits: this process's own, or the machine's
// shared sum once ClockShareSkips has mapped it.
uint64_t g_ownSkippedMs = 0;
std::atomic<uint64_t*> g_skippedMs{&g_ownSkippedMs};

uint64_t SkippedMs() { return __atomic_load_n(g_skippedMs.load(), __ATOMIC_SEQ_CST); }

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
    return wallMs + SkippedMs();
}

uint64_t ClockWallNsFor(uint64_t ms) {
    return static_cast<uint64_t>(static_cast<double>(ms) * 1e6 * g_scale.load());
}

void ClockSleepMs(uint64_t ms) {
    if (g_scale.load() <= 0) {
        __atomic_fetch_add(g_skippedMs.load(), ms, __ATOMIC_SEQ_CST);
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(ClockWallNsFor(ms)));
}

void ClockShareSkips(const std::string& file) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError(file + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    const bool sized =
        fstat(fd, &st) == 0 && (st.st_size == sizeof(uint64_t) ||
                                (st.st_size == 0 && ftruncate(fd, sizeof(uint64_t)) == 0));
    void* map = sized ? mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
    close(fd);
    if (map == MAP_FAILED) throw MachineError(file + ": not a clock of 8 bytes");
    auto* shared = static_cast<uint64_t*>(map);
    // Raised, never lowered, to the time this process has reached.
    const uint64_t mine = SkippedMs();
    uint64_t theirs = __atomic_load_n(shared, __ATOMIC_SEQ_CST);
    while (theirs < mine &&
           !__atomic_compare_exchange_n(shared, &theirs, mine, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
    }
    // A sum mapped before stays mapped: another thread may still be reading it.
    g_skippedMs.store(shared);
}

}  // namespace sim
