// The extension unit's command in progress, kept apart from state.json: it changes with every
// data chunk, so it lives in a small binary file (devices/<index>/xu.bin) that is rewritten in
// place, which every process of the machine reads under the machine lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class Machine;

namespace chip {

struct XuState {
    uint8_t status = 0;      // VCMD_STS code: 0 waiting for a command
    int32_t command = -1;    // target << 8 | opcode of the last command taken; -1 none
    uint16_t w1 = 0, w2 = 0, w3 = 0;
    uint8_t phase = 0;       // 0 none, 1 data in, 2 data out
    uint32_t pos = 0;        // bytes of the data phase done
    uint32_t length = 0;     // bytes of the data phase
    uint16_t dataSize = 8;   // the data-control size

    bool operator==(const XuState& other) const;
    bool operator!=(const XuState& other) const { return !(*this == other); }
};

// The file of the device; a missing or short file reads as a fresh unit.
std::string XuStateFile(const Machine& machine, size_t device);
XuState LoadXuState(const Machine& machine, size_t device);
void StoreXuState(const Machine& machine, size_t device, const XuState& state);

}  // namespace chip
}  // namespace sim
