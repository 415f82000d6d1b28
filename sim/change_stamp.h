// The machine's change stamp: a number in the file changes.stamp that grows with every write of
// machine.json, and with every write of a device's state.json that changes the device's
// generation or return time, by any process of the machine. What a process made of those (the
// device tree) stays good while the stamp is the same, so it need not read them again. A new stamp file starts at a number taken from the wall clock, so a machine made again
// in the same folder does not repeat the numbers of the one before. A bump runs under the machine
// lock; a read needs none.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

// 0 when the machine has no stamp file yet.
uint64_t ReadChangeStamp(const std::string& machineFolder);
void BumpChangeStamp(const std::string& machineFolder);

}  // namespace sim
