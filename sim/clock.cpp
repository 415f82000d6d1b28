#include "sim/clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "sim/machine_error.h"

namespace sim {
namespace {

// The clock as clock.bin keeps it: 8-byte fields read and written atomically. A change of the
// anchor makes sequence odd while it lasts, so a reader retries rather than mixing two anchors.
struct ClockAnchor {
    uint64_t sequence;
    uint64_t anchorMs;      // machine time at anchorWallNs
    uint64_t anchorWallNs;  // host monotonic time
    uint64_t scaleBits;     // the double scale
    uint64_t skippedMs;     // every wait skipped with a scale of 0 (only grows)
    uint64_t anchorSkippedMs;
};

// The waits skipped before this layout: the file of an older machine holds only them.
constexpr off_t kSkipsOnlySize = sizeof(uint64_t);

uint64_t Load(const uint64_t& field) { return __atomic_load_n(&field, __ATOMIC_SEQ_CST); }
void Store(uint64_t& field, uint64_t value) { __atomic_store_n(&field, value, __ATOMIC_SEQ_CST); }

uint64_t Bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double Scale(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint64_t MonotonicNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Before a machine is shared the process runs its own clock: host time at real speed.
ClockAnchor g_own{0, 0, 0, Bits(1.0), 0, 0};
std::atomic<ClockAnchor*> g_clock{&g_own};
// Anchor changes of this process, one at a time (other processes: the machine lock).
std::mutex g_change;

struct Reading {
    uint64_t nowMs;
    double scale;
    uint64_t skippedMs;  // the skipped waits nowMs counts
};

Reading Read(const ClockAnchor& clock) {
    for (;;) {
        const uint64_t before = Load(clock.sequence);
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        const uint64_t anchorMs = Load(clock.anchorMs);
        const uint64_t anchorWallNs = Load(clock.anchorWallNs);
        const double scale = Scale(Load(clock.scaleBits));
        const uint64_t anchorSkipped = Load(clock.anchorSkippedMs);
        if (Load(clock.sequence) != before) continue;
        // Read after the anchor: never before the instant it names.
        const uint64_t wallNs = std::max(MonotonicNs(), anchorWallNs);
        const double elapsedMs =
            static_cast<double>(wallNs - anchorWallNs) / 1e6 / (scale > 0 ? scale : 1.0);
        const uint64_t skipped = Load(clock.skippedMs);
        return {anchorMs + static_cast<uint64_t>(elapsedMs) + (skipped - anchorSkipped), scale,
                skipped};
    }
}

// Goes on from the time reached (at least atLeastMs) at scale.
void Reanchor(ClockAnchor& clock, double scale, uint64_t atLeastMs) {
    const uint64_t now = std::max(Read(clock).nowMs, atLeastMs);
    __atomic_fetch_add(&clock.sequence, 1, __ATOMIC_SEQ_CST);
    Store(clock.anchorMs, now);
    Store(clock.anchorWallNs, MonotonicNs());
    Store(clock.scaleBits, Bits(scale));
    Store(clock.anchorSkippedMs, Load(clock.skippedMs));
    __atomic_fetch_add(&clock.sequence, 1, __ATOMIC_SEQ_CST);
}

double Clamped(double scale) { return std::min(1.0, std::max(0.0, scale)); }

// scale: the machine's, which an older machine's clock ran at too.
ClockAnchor* MapClock(const std::string& file, double scale) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError(file + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    const bool known = fstat(fd, &st) == 0 && (st.st_size == 0 || st.st_size == kSkipsOnlySize ||
                                               st.st_size == sizeof(ClockAnchor));
    uint64_t oldSkips = 0;
    if (known && st.st_size == kSkipsOnlySize &&
        pread(fd, &oldSkips, sizeof oldSkips, 0) != kSkipsOnlySize) {
        oldSkips = 0;
    }
    const bool fresh = known && st.st_size != sizeof(ClockAnchor);
    const bool sized = known && (!fresh || ftruncate(fd, 0) == 0) &&
                       (!fresh || ftruncate(fd, sizeof(ClockAnchor)) == 0);
    void* map = sized ? mmap(nullptr, sizeof(ClockAnchor), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
    close(fd);
    if (map == MAP_FAILED) throw MachineError(file + ": not a machine clock");
    auto* clock = static_cast<ClockAnchor*>(map);
    if (fresh) {
        // A new clock starts at host time, an older machine's where it stands: host time divided
        // by the scale, or host time and the skipped waits at scale 0. The chips' times in its
        // state files (absent_until, busy ends) were read on that clock.
        Store(clock->anchorWallNs, MonotonicNs());
        const uint64_t hostMs = Load(clock->anchorWallNs) / 1000000u;
        const bool older = st.st_size == kSkipsOnlySize;
        Store(clock->anchorMs, older && scale > 0
                                   ? static_cast<uint64_t>(static_cast<double>(hostMs) / scale)
                                   : hostMs + oldSkips);
        Store(clock->scaleBits, Bits(1.0));
    }
    return clock;
}

}  // namespace

double ClockTimeScale() { return Read(*g_clock.load()).scale; }

void ClockSetTimeScale(double scale) {
    std::lock_guard<std::mutex> guard(g_change);
    Reanchor(*g_clock.load(), Clamped(scale), 0);
}

uint64_t ClockNowMs() { return Read(*g_clock.load()).nowMs; }

uint64_t ClockWallNsFor(uint64_t ms) {
    return static_cast<uint64_t>(static_cast<double>(ms) * 1e6 * ClockTimeScale());
}

void ClockSleepMs(uint64_t ms) { ClockSleepUntilMs(ClockNowMs() + ms); }

void ClockSleepUntilMs(uint64_t untilMs) {
    ClockAnchor& clock = *g_clock.load();
    // Until the clock reaches the end, at whatever scale it runs meanwhile.
    for (Reading now = Read(clock); now.nowMs < untilMs; now = Read(clock)) {
        if (now.scale <= 0) {
            // The skipped waits grow only from the value this reading counts: a wait that another
            // thread or process skipped meanwhile is not added to this one, so waits that overlap
            // on the clock end together instead of one after the other.
            uint64_t expected = now.skippedMs;
            if (__atomic_compare_exchange_n(&clock.skippedMs, &expected,
                                            now.skippedMs + (untilMs - now.nowMs), false,
                                            __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                std::this_thread::yield();
                return;
            }
            continue;
        }
        const double wallNs = static_cast<double>(untilMs - now.nowMs) * 1e6 * now.scale;
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<uint64_t>(
            static_cast<uint64_t>(wallNs), 1000)));
    }
}

void ClockShare(const std::string& file, double scale) {
    std::lock_guard<std::mutex> guard(g_change);
    ClockAnchor* clock = MapClock(file, Clamped(scale));
    const Reading mine = Read(*g_clock.load());
    const Reading theirs = Read(*clock);
    // An anchor whose host instant lies ahead was taken before the host started again: the clock
    // would stand still until the host's time caught up with it.
    const bool hostRestarted = Load(clock->anchorWallNs) > MonotonicNs();
    if (hostRestarted || theirs.scale != Clamped(scale) || theirs.nowMs < mine.nowMs) {
        Reanchor(*clock, Clamped(scale), mine.nowMs);
    }
    // A clock mapped before stays mapped: another thread may still be reading it.
    g_clock.store(clock);
}

}  // namespace sim
