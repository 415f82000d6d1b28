// The simulated machine's one clock. Waits take time_scale of their length in wall time while the
// clock advances by the whole length, so long resets and polls run fast in tests and every thread
// and process of one machine sees the same time.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

// Milliseconds on the machine's clock.
uint64_t ClockNowMs();
// Waits ms on the machine's clock.
void ClockSleepMs(uint64_t ms);
// Wall-clock nanoseconds that a wait of ms machine milliseconds takes (0 with a scale of 0).
uint64_t ClockWallNsFor(uint64_t ms);

// 1 runs at real speed; below 1 every wait takes that fraction; 0 makes every wait instant.
double ClockTimeScale();
void ClockSetTimeScale(double scale);

// With a scale of 0 the clock moves by the waits it skips. Keeping their sum in file (8 bytes,
// mapped shared) gives every process of the machine the same clock, and a process starts at the
// time the last one left. The sum never goes back: a smaller one in the file is raised to this
// process's own.
void ClockShareSkips(const std::string& file);

}  // namespace sim
