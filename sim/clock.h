// The simulated machine's one clock. Waits take time_scale of their length in wall time while the
// clock advances by the whole length, so long resets and polls run fast in tests and every thread
// and process of one machine sees the same time.
#pragma once
#include <cstdint>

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

}  // namespace sim
