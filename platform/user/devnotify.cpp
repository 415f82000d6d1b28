#include "platform/user/dbt.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/kernel/sim_machine.h"
#include "platform/kernel/thread.h"
#include "platform/setupapi/device_tree.h"
#include "platform/user/message.h"
#include "sim/chip_events.h"
#include "sim/clock.h"

namespace {

// An interface as seen at one poll: its path and the devnode that offered it, so a device that
// left and came back between two polls still shows as a removal and an arrival.
typedef std::pair<std::wstring, DEVINST> Seen;

struct Known {
    GUID classGuid;
    int device;  // the machine device it belongs to, -1 for none
};

struct Registration {
    HWND hwnd = nullptr;
    DWORD thread = 0;
    bool allClasses = false;
    GUID classGuid{};
    std::map<Seen, Known> present;  // what the window has been told of
    // The machine's device-change list as far as it was read, so that a device that left and
    // came back with nothing else changed between two polls is not missed.
    sim::Machine* machine = nullptr;
    sim::DeviceChangeCursor cursor;
};

struct Registrations {
    std::mutex lock;
    std::map<uintptr_t, Registration> byHandle;
    uintptr_t next = 0x30000;
};

Registrations& Regs() {
    static Registrations* registrations = new Registrations;
    return *registrations;
}

std::map<Seen, Known> Interfaces(const DeviceTree& tree, const Registration& registration) {
    std::map<Seen, Known> found;
    for (const DevNodeInfo& node : tree.Nodes()) {
        for (const DevNodeInterface& item : node.interfaces) {
            if (registration.allClasses || item.classGuid == registration.classGuid) {
                found[Seen(item.path, node.devnode)] = Known{item.classGuid, node.deviceIndex};
            }
        }
    }
    return found;
}

// The machine's device changes due now after the cursor; none when the machine cannot be read.
std::vector<sim::DeviceChange> ChangesAfter(sim::Machine* machine,
                                            const sim::DeviceChangeCursor& cursor) {
    if (!machine) return {};
    try {
        if (machine != &Platform_Machine()) return {};  // the platform moved to another machine
        return sim::DeviceChangesAfter(*machine, cursor, sim::ClockNowMs());
    } catch (const std::exception&) {
        return {};
    }
}

void Deliver(HWND hwnd, UINT_PTR event, const std::wstring& path, const GUID& classGuid) {
    const size_t size =
        offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * sizeof(WCHAR);
    std::unique_ptr<unsigned char[]> buffer(
        new unsigned char[std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))]());
    auto* broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.get());
    broadcast->dbcc_size = static_cast<DWORD>(size);
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_classguid = classGuid;
    std::memcpy(broadcast->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    SendMessageW(hwnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
}

struct Change {
    HWND hwnd;
    UINT_PTR event;
    std::wstring path;
    GUID classGuid;
};

// What the window is to be told: first the machine's recorded changes in their order (a device
// that left takes its known interfaces with it; one that arrived brings those the tree shows),
// then whatever else differs between what it knows and the tree.
std::vector<Change> Update(Registration& registration, const std::vector<sim::DeviceChange>& due,
                           const DeviceTree& tree) {
    std::vector<Change> changes;
    const std::map<Seen, Known> now = Interfaces(tree, registration);
    auto& present = registration.present;
    const auto tell = [&](UINT_PTR event, const Seen& seen, const Known& known) {
        changes.push_back({registration.hwnd, event, seen.first, known.classGuid});
    };
    for (const sim::DeviceChange& change : due) {
        const int device = static_cast<int>(change.device);
        if (!change.arrival) {
            for (auto it = present.begin(); it != present.end();) {
                if (it->second.device != device) {
                    ++it;
                    continue;
                }
                tell(DBT_DEVICEREMOVECOMPLETE, it->first, it->second);
                it = present.erase(it);
            }
        } else {
            for (const auto& [seen, known] : now) {
                if (known.device == device && present.emplace(seen, known).second) {
                    tell(DBT_DEVICEARRIVAL, seen, known);
                }
            }
        }
        registration.cursor = sim::DeviceChangeCursor{change.timeMs, change.sequence};
    }
    for (auto it = present.begin(); it != present.end();) {
        if (now.count(it->first)) {
            ++it;
            continue;
        }
        tell(DBT_DEVICEREMOVECOMPLETE, it->first, it->second);
        it = present.erase(it);
    }
    for (const auto& [seen, known] : now) {
        if (present.emplace(seen, known).second) tell(DBT_DEVICEARRIVAL, seen, known);
    }
    return changes;
}

thread_local std::chrono::steady_clock::time_point t_lastPoll{};

std::vector<sim::DeviceChange> NoChanges() { return {}; }

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
    if ((flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != DEVICE_NOTIFY_WINDOW_HANDLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND hwnd = static_cast<HWND>(recipient);
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const auto* header = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    if (!header || header->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    Registration registration;
    registration.hwnd = hwnd;
    registration.thread = GetWindowThreadProcessId(hwnd, nullptr);
    registration.allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    registration.classGuid = header->dbcc_classguid;
    try {
        registration.machine = &Platform_Machine();
        const std::vector<sim::DeviceChange> past = ChangesAfter(registration.machine, {});
        if (!past.empty()) registration.cursor = {past.back().timeMs, past.back().sequence};
    } catch (const std::exception&) {
        registration.machine = nullptr;
    }
    registration.present = Interfaces(DeviceTree::Current(), registration);
    std::lock_guard<std::mutex> guard(Regs().lock);
    Regs().next += 4;
    Regs().byHandle[Regs().next] = std::move(registration);
    return reinterpret_cast<HDEVNOTIFY>(Regs().next);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
    std::lock_guard<std::mutex> guard(Regs().lock);
    if (Regs().byHandle.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void DeviceNotify_Poll(bool force) {
    const auto wall = std::chrono::steady_clock::now();
    if (!force && wall - t_lastPoll < std::chrono::milliseconds(100)) return;
    t_lastPoll = wall;

    const DWORD self = GetCurrentThreadId();
    std::vector<std::pair<uintptr_t, std::vector<sim::DeviceChange>>> mine;
    {
        std::lock_guard<std::mutex> guard(Regs().lock);
        for (const auto& [handle, registration] : Regs().byHandle) {
            if (registration.thread == self) mine.emplace_back(handle, NoChanges());
        }
    }
    if (mine.empty()) return;
    // The recorded changes first, then the tree: a change read is always in the tree read after.
    for (auto& [handle, due] : mine) {
        sim::Machine* machine = nullptr;
        sim::DeviceChangeCursor cursor;
        {
            std::lock_guard<std::mutex> guard(Regs().lock);
            auto it = Regs().byHandle.find(handle);
            if (it == Regs().byHandle.end()) continue;
            machine = it->second.machine;
            cursor = it->second.cursor;
        }
        due = ChangesAfter(machine, cursor);
    }
    const DeviceTree tree = DeviceTree::Current();
    std::vector<Change> changes;
    {
        std::lock_guard<std::mutex> guard(Regs().lock);
        for (const auto& [handle, due] : mine) {
            auto it = Regs().byHandle.find(handle);
            if (it == Regs().byHandle.end()) continue;  // unregistered meanwhile
            const std::vector<Change> told = Update(it->second, due, tree);
            changes.insert(changes.end(), told.begin(), told.end());
        }
    }
    for (const Change& change : changes) {
        Deliver(change.hwnd, change.event, change.path, change.classGuid);
    }
}
