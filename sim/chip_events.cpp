/*
 * Keeps the machine's device-change list as JSON in the machine folder and offers four operations
 * on it. Each public function holds the machine lock while it reads the whole file into a
 * ChangeList sorted by (time, sequence). The two that change the list write the whole file back.
 * RecordDeviceChange numbers each event and keeps the newest 512, counting the ones it drops.
 * CancelPendingArrivals removes a device's arrivals that are not yet due, and the last two
 * functions only read.
 */
#include "sim/chip_events.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "sim/json_file.h"
#include "sim/machine.h"
#include "sim/machine_error.h"

namespace sim {
namespace {

using nlohmann::json;

// The file keeps the newest events; older ones are only counted.
constexpr size_t kKeptEvents = 512;

struct ChangeList {
    uint64_t next = 1;     // sequence of the next event
    uint64_t dropped = 0;  // events no longer kept (all of them due)
    std::vector<DeviceChange> events;  // in (time, sequence) order
};

std::string ChangeFile(const Machine& machine) { return machine.Folder() + "/device_changes.json"; }

bool Before(const DeviceChange& a, const DeviceChange& b) {
    return std::tie(a.timeMs, a.sequence) < std::tie(b.timeMs, b.sequence);
}

ChangeList ReadList(const Machine& machine) {
    const std::string file = ChangeFile(machine);
    // When the empty-object fallback comes back, every field below takes its default: next 1,
    // dropped 0, no events.
    const json value = ReadJsonFile(file, json::object());
    ChangeList list;
    // A value of the wrong type is a damaged file, not a transfer that failed.
    try {
        list.next = value.value("next", uint64_t{1});
        list.dropped = value.value("dropped", uint64_t{0});
        if (value.contains("events") && value["events"].is_array()) {
            for (const json& item : value["events"]) {
                DeviceChange change;
                change.sequence = item.value("sequence", uint64_t{0});
                change.timeMs = item.value("time", uint64_t{0});
                change.device = item.value("device", size_t{0});
                change.generation = item.value("generation", uint32_t{0});
                // Any other kind, including a missing one, reads as a removal.
                change.arrival = item.value("kind", std::string()) == "arrival";
                list.events.push_back(change);
            }
        }
    } catch (const json::exception& e) {
        throw MachineError(file + ": " + e.what());
    }
    // Sorting here lets the binary-search insert and the front trimming in RecordDeviceChange rely
    // on the order, even for a file stored out of order.
    std::sort(list.events.begin(), list.events.end(), Before);
    return list;
}

void WriteList(const Machine& machine, const ChangeList& list) {
    json events = json::array();
    for (const DeviceChange& change : list.events) {
        events.push_back({{"sequence", change.sequence},
                          {"time", change.timeMs},
                          {"device", change.device},
                          {"generation", change.generation},
                          {"kind", change.arrival ? "arrival" : "removal"}});
    }
    WriteJsonFile(ChangeFile(machine),
                  {{"next", list.next}, {"dropped", list.dropped}, {"events", events}});
}

}  // namespace

void RecordDeviceChange(Machine& machine, DeviceChange change) {
    std::lock_guard<MachineLock> guard(machine.Lock());
    ChangeList list = ReadList(machine);
    // The event takes the current counter: with next 5 it gets sequence 5, and 6 is stored for the
    // following one.
    change.sequence = list.next++;
    // upper_bound places the event after any with the same time, so ties keep the recording order.
    // An arrival with a future time lands before later-timed events, not at the end.
    list.events.insert(std::upper_bound(list.events.begin(), list.events.end(), change, Before),
                       change);
    // The events erased are the earliest by time: with 513 kept, one goes and dropped grows by 1.
    while (list.events.size() > kKeptEvents) {
        list.events.erase(list.events.begin());
        ++list.dropped;
    }
    WriteList(machine, list);
}

void CancelPendingArrivals(Machine& machine, size_t device, uint64_t nowMs) {
    std::lock_guard<MachineLock> guard(machine.Lock());
    ChangeList list = ReadList(machine);
    const auto pending = [&](const DeviceChange& change) {
        return change.device == device && change.arrival && change.timeMs > nowMs;
    };
    const auto end = std::remove_if(list.events.begin(), list.events.end(), pending);
    // Nothing matched, so the file is left unwritten.
    if (end == list.events.end()) return;
    list.events.erase(end, list.events.end());
    WriteList(machine, list);
}

std::vector<DeviceChange> DeviceChangesAfter(Machine& machine, const DeviceChangeCursor& cursor,
                                             uint64_t nowMs) {
    std::lock_guard<MachineLock> guard(machine.Lock());
    std::vector<DeviceChange> due;
    for (const DeviceChange& change : ReadList(machine).events) {
        // The comparison is strict, so the cursor's own event is skipped. The default cursor (0,
        // 0) still admits an event at time 0, because sequences start at 1.
        const bool after =
            std::tie(change.timeMs, change.sequence) > std::tie(cursor.timeMs, cursor.sequence);
        if (after && change.timeMs <= nowMs) due.push_back(change);
    }
    return due;
}

uint64_t DeviceChangeCount(Machine& machine, uint64_t nowMs) {
    std::lock_guard<MachineLock> guard(machine.Lock());
    const ChangeList list = ReadList(machine);
    uint64_t count = list.dropped;
    // Each due event adds 1 on top of the dropped count.
    for (const DeviceChange& change : list.events) count += change.timeMs <= nowMs;
    return count;
}

}  // namespace sim
