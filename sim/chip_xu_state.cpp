/*
 * Saves and loads the extension unit's XuState as a fixed 28-byte little-endian record with a
 * 4-byte magic in front. LoadXuState returns a default state, without any error, when the file is
 * missing, unreadable or short, or when its magic doesn't match. StoreXuState packs every field
 * with Put and writes the whole record at offset 0, throwing MachineError if it can't. Get and Put
 * are exact inverses for widths of up to 4 bytes.
 */
#include "sim/chip_xu_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sim/machine.h"
#include "sim/machine_error.h"

namespace sim {
namespace chip {
namespace {

// Layout, little-endian: "XU1" 0, status, phase, data size (2), command (4), w1, w2, w3 (2 each),
// pos (4), length (4): 28 bytes.
constexpr size_t kRecordSize = 28;
// The fourth magic byte is 0, and all four bytes are compared on load.
constexpr char kMagic[4] = {'X', 'U', '1', 0};

// Lowest byte first; for example, 0x1234 in 2 bytes gives 34 12.
void Put(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get(const uint8_t* at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

// Compares every field that the record stores.
bool XuState::operator==(const XuState& o) const {
    return status == o.status && command == o.command && w1 == o.w1 && w2 == o.w2 &&
           w3 == o.w3 && phase == o.phase && pos == o.pos && length == o.length &&
           dataSize == o.dataSize;
}

std::string XuStateFile(const Machine& machine, size_t device) {
    return machine.DeviceFolder(device) + "/xu.bin";
}

XuState LoadXuState(const Machine& machine, size_t device) {
    XuState state;
    const int fd = open(XuStateFile(machine, device).c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file gives a fresh unit.
    if (fd < 0) return state;
    uint8_t record[kRecordSize];
    ssize_t got;
    do {
        // Retried only when a signal interrupts the read.
        got = pread(fd, record, sizeof record, 0);
    } while (got < 0 && errno == EINTR);
    close(fd);
    // A short record or one with another magic counts as no state.
    if (got != static_cast<ssize_t>(kRecordSize) || !std::equal(kMagic, kMagic + 4, record)) {
        return state;
    }
    state.status = record[4];
    state.phase = record[5];
    state.dataSize = static_cast<uint16_t>(Get(record + 6, 2));
    // The 4 bytes are read back as signed, so a stored -1 (FF FF FF FF) returns as -1.
    state.command = static_cast<int32_t>(Get(record + 8, 4));
    state.w1 = static_cast<uint16_t>(Get(record + 12, 2));
    state.w2 = static_cast<uint16_t>(Get(record + 14, 2));
    state.w3 = static_cast<uint16_t>(Get(record + 16, 2));
    state.pos = Get(record + 18, 4);
    state.length = Get(record + 22, 4);
    return state;
}

void StoreXuState(const Machine& machine, size_t device, const XuState& state) {
    uint8_t record[kRecordSize] = {};
    std::copy(kMagic, kMagic + 4, record);
    record[4] = state.status;
    record[5] = state.phase;
    Put(record + 6, state.dataSize, 2);
    Put(record + 8, static_cast<uint32_t>(state.command), 4);
    Put(record + 12, state.w1, 2);
    Put(record + 14, state.w2, 2);
    Put(record + 16, state.w3, 2);
    Put(record + 18, state.pos, 4);
    Put(record + 22, state.length, 4);
    // Rewritten in place: the record has a fixed size, and readers hold the machine lock.
    const std::string file = XuStateFile(machine, device);
    // Opened without truncation; since every record is 28 bytes, the write at offset 0 replaces
    // all of the old content.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError(file + ": cannot write");
    ssize_t put;
    do {
        put = pwrite(fd, record, sizeof record, 0);
    } while (put < 0 && errno == EINTR);
    close(fd);
    // A short or failed write throws after the descriptor has been closed.
    if (put != static_cast<ssize_t>(kRecordSize)) throw MachineError(file + ": cannot write");
}

}  // namespace chip
}  // namespace sim
