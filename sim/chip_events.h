// Device-change notifications of the machine: a device leaving the bus (a reset, a disconnect) and
// coming back (the end of a reset's absence). The chip records them in device_changes.json of the
// machine folder, every process sees the same list; the platform turns what is due into
// WM_DEVICECHANGE messages.
//
// An arrival after a reset is recorded when the reset happens, with the machine-clock time at
// which the device comes back; it is due from that time on. A list is read in the order of
// (time, sequence), so a reader that keeps the last event it delivered (its cursor) never misses
// one and never sees one twice.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class Machine;

struct DeviceChange {
    uint64_t sequence = 0;    // 1, 2, ... in the order the events were recorded
    uint64_t timeMs = 0;      // machine-clock time at which it happens
    size_t device = 0;        // index of the device in machine.json
    uint32_t generation = 0;  // the device's generation after the event (its devnodes)
    bool arrival = false;     // true: the device arrives; false: it is removed
};

// The last event a reader has delivered; the default is before every event.
struct DeviceChangeCursor {
    uint64_t timeMs = 0;
    uint64_t sequence = 0;
};

// Appends an event (sequence and order are given here).
void RecordDeviceChange(Machine& machine, DeviceChange change);
// Drops the arrivals of the device that are not due yet at nowMs (it left the bus for good).
void CancelPendingArrivals(Machine& machine, size_t device, uint64_t nowMs);
// The events due at nowMs that come after cursor, in order.
std::vector<DeviceChange> DeviceChangesAfter(Machine& machine, const DeviceChangeCursor& cursor,
                                             uint64_t nowMs);
// How many events are due at nowMs, counting those the list no longer keeps: a counter that a
// reader can compare cheaply.
uint64_t DeviceChangeCount(Machine& machine, uint64_t nowMs);

}  // namespace sim
