#include "platform/user/dbt.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/kernel/thread.h"
#include "platform/setupapi/device_tree.h"
#include "platform/user/message.h"

namespace {

// An interface as seen at one poll: its path and the devnode that offered it, so a device that
// left and came back between two polls still shows as a removal and an arrival.
typedef std::pair<std::wstring, DEVINST> Seen;

struct Registration {
    HWND hwnd = nullptr;
    DWORD thread = 0;
    bool allClasses = false;
    GUID classGuid{};
    std::map<Seen, GUID> present;  // what the window has been told of, with each class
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

std::map<Seen, GUID> Interfaces(const DeviceTree& tree, const Registration& registration) {
    std::map<Seen, GUID> found;
    for (const DevNodeInfo& node : tree.Nodes()) {
        for (const DevNodeInterface& item : node.interfaces) {
            if (registration.allClasses || item.classGuid == registration.classGuid) {
                found[Seen(item.path, node.devnode)] = item.classGuid;
            }
        }
    }
    return found;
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

thread_local std::chrono::steady_clock::time_point t_lastPoll{};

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
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - t_lastPoll < std::chrono::milliseconds(100)) return;
    t_lastPoll = now;

    const DWORD self = GetCurrentThreadId();
    std::vector<std::pair<uintptr_t, Registration>> mine;
    {
        std::lock_guard<std::mutex> guard(Regs().lock);
        for (const auto& [handle, registration] : Regs().byHandle) {
            if (registration.thread == self) mine.emplace_back(handle, registration);
        }
    }
    if (mine.empty()) return;

    const DeviceTree tree = DeviceTree::Current();
    std::vector<Change> removals, arrivals;
    {
        std::lock_guard<std::mutex> guard(Regs().lock);
        for (auto& [handle, snapshot] : mine) {
            auto it = Regs().byHandle.find(handle);
            if (it == Regs().byHandle.end()) continue;  // unregistered meanwhile
            Registration& registration = it->second;
            const std::map<Seen, GUID> now = Interfaces(tree, registration);
            for (const auto& [seen, guid] : registration.present) {
                if (!now.count(seen)) {
                    removals.push_back({registration.hwnd, DBT_DEVICEREMOVECOMPLETE, seen.first,
                                        guid});
                }
            }
            for (const auto& [seen, guid] : now) {
                if (!registration.present.count(seen)) {
                    arrivals.push_back({registration.hwnd, DBT_DEVICEARRIVAL, seen.first, guid});
                }
            }
            registration.present = now;
        }
    }
    for (const Change& change : removals) {
        Deliver(change.hwnd, change.event, change.path, change.classGuid);
    }
    for (const Change& change : arrivals) {
        Deliver(change.hwnd, change.event, change.path, change.classGuid);
    }
}
