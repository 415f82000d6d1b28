// A stretch of a test measured on the machine's clock, split into what the code waited and what
// the host took. With a time_scale of 0 every wait is skipped at once and the clock otherwise runs
// with the host's own time, so the waits are the clock's advance less the host's time. A lower
// bound holds on the elapsed time, and an upper bound on the waits, however slow a busy host is.
#pragma once
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "sim/clock.h"

namespace testutil {

class MachineSpan {
public:
    MachineSpan() { Restart(); }

    void Restart() {
        startMs_ = sim::ClockNowMs();
        startWall_ = std::chrono::steady_clock::now();
    }

    // Machine-clock milliseconds since the start: the waits and the host's time.
    uint64_t ElapsedMs() const { return sim::ClockNowMs() - startMs_; }

    // The waits alone, to within a millisecond (the clock counts whole milliseconds of host
    // time). Only on a clock at time_scale 0.
    uint64_t WaitedMs() const {
        EXPECT_EQ(sim::ClockTimeScale(), 0.0) << "the waits are told apart at time_scale 0 only";
        const uint64_t elapsed = ElapsedMs();
        const auto host = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - startWall_)
                              .count();
        const uint64_t hostMs = host > 0 ? static_cast<uint64_t>(host) : 0;
        return elapsed > hostMs ? elapsed - hostMs : 0;
    }

private:
    uint64_t startMs_ = 0;
    std::chrono::steady_clock::time_point startWall_;
};

}  // namespace testutil
