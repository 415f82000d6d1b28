// The simulated machine's one clock. Waits take time_scale of their length in wall time while the
// clock advances by the whole length, so long resets and polls run fast in tests and every thread
// and process of one machine sees the same time.
//
// The clock is kept as an anchor: the machine time at a wall-clock instant and the scale it runs
// at from there. A change of scale sets a new anchor at the time reached, so the clock never jumps
// and never runs back, whatever scales a machine is used with.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

// Milliseconds on the machine's clock.
uint64_t ClockNowMs();
// Waits ms on the machine's clock.
void ClockSleepMs(uint64_t ms);
// Waits until the machine's clock reads untilMs; no wait when it already does. With a scale of 0
// the clock moves there at once: waits of several threads or processes that end at the same time
// move it once, as they would overlap on a real machine.
void ClockSleepUntilMs(uint64_t untilMs);
// Wall-clock nanoseconds that a wait of ms machine milliseconds takes (0 with a scale of 0).
uint64_t ClockWallNsFor(uint64_t ms);

// 1 runs at real speed; below 1 every wait takes that fraction; 0 makes every wait instant (the
// clock then runs at real speed and moves on by every wait it skips).
double ClockTimeScale();
// Goes on from the time reached at the new scale.
void ClockSetTimeScale(double scale);

// Shares the machine's clock kept in file (mapped shared, created when missing) with every process
// of the machine, and runs it at scale from now on. A process starts where the machine's clock
// stands; a machine clock behind the time this process has already seen is raised to it, never
// lowered. Callers hold the machine lock.
void ClockShare(const std::string& file, double scale);

}  // namespace sim
