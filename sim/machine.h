// A simulated machine: a folder with machine.json (its description), the devices' memories and
// state, the registry, the services and the transfer log. Every process that opens the same folder
// sees the same machine; each step below takes the machine lock, and a caller that needs several
// steps as one takes Lock() around them.
//
//   machine.json              description (MachineConfig), fault counters included
//   machine.lock              the lock file
//   devices/<index>/<kind>.bin  each memory, byte for byte
//   devices/<index>/state.json  mode, registers and values of the chip (DeviceState)
//   changes.stamp             grows as the devices' place on the bus may change
//   registry.json, services.json, transfers.log, drive_c/
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/cached_file.h"
#include "sim/device_state.h"
#include "sim/fault.h"
#include "sim/machine_config.h"
#include "sim/machine_folder.h"
#include "sim/machine_lock.h"
#include "sim/memory.h"
#include "sim/registry.h"
#include "sim/services.h"
#include "sim/transfer_log.h"

namespace sim {

class Machine {
public:
    // Opens the machine in folder, creating the default machine when the folder has none. Applies
    // the machine's time_scale to the clock.
    static std::unique_ptr<Machine> Open(const std::string& folder = MachineFolder());
    // Opens a machine that exists; throws MachineError when the folder has none.
    static std::unique_ptr<Machine> OpenExisting(const std::string& folder);
    // Creates a machine from config; throws MachineError when the folder already has one.
    static std::unique_ptr<Machine> Create(const std::string& folder, const MachineConfig& config);
    static bool Exists(const std::string& folder);

    const std::string& Folder() const { return folder_; }
    std::string DeviceFolder(size_t device) const;
    std::string MemoryFile(size_t device, MemoryKind kind) const;

    // The description as it is now (another process may have changed it).
    MachineConfig Config() const;
    size_t DeviceCount() const;
    // Throws MachineError for an index past the devices.
    DeviceConfig Device(size_t device) const;
    // Grows with every write of machine.json or change of a device's generation or return time
    // (sim/change_stamp.h).
    uint64_t ChangeStamp() const;
    // Changes the description in one step; the result must be valid. New devices get their files.
    void UpdateConfig(const std::function<void(MachineConfig&)>& change);
    // Plugging and unplugging are recorded as device changes unless the caller records its own.
    void SetPlugged(size_t device, bool plugged, bool recordChange = true);
    // A device whose `plugged` an editor changed by hand since the machine last saw it loses or
    // gets its chip's power and its removal or arrival is recorded, as SetPlugged does.
    void FollowHandPlugs();
    void AddFault(size_t device, const Fault& fault);
    void ClearFaults(size_t device);

    // Counts the occurrence for every fault of the device that matches the query, keeps the counts
    // in machine.json, and gives the first fault (in list order) that fires. stuck_bits faults are
    // not asked this way.
    std::optional<Fault> FaultFor(size_t device, const FaultQuery& query);
    std::optional<Fault> FaultFor(size_t device, const std::string& operation, uint32_t address);
    std::optional<Fault> FaultFor(size_t device, const std::string& operation);
    // The stuck cells that the device's stuck_bits faults name for the memory.
    std::vector<StuckCell> StuckCells(size_t device, MemoryKind kind) const;

    // The device's memory of the kind, or nullptr when it has none. Mapped on first use and kept
    // for the life of this object.
    Memory* FindMemory(size_t device, MemoryKind kind);
    // Gives the device's memory of the kind a new size, in machine.json and in its file (cut, or
    // grown with blank cells); throws MachineError when the device has no such memory. A memory
    // that FindMemory handed out before is released: only the control tool resizes.
    void ResizeMemory(size_t device, MemoryKind kind, uint32_t size);

    DeviceState State(size_t device) const;
    void SetState(size_t device, const DeviceState& state);
    // Changes the state in one step and gives the new state.
    DeviceState UpdateState(size_t device, const std::function<void(DeviceState&)>& change);
    // The state of a device fresh from the factory: firmware mode, the configured registers.
    DeviceState InitialState(size_t device) const;

    sim::Registry& RegistryStore() { return registry_; }
    sim::Services& ServiceStore() { return services_; }
    TransferLog& Log() { return log_; }
    // Appends to the transfer log when the machine's log_transfers is on.
    void LogTransfer(const std::string& line);

    MachineLock& Lock() { return *lock_; }

private:
    Machine(const std::string& folder, std::shared_ptr<MachineLock> lock);
    static std::unique_ptr<Machine> OpenFolder(const std::string& folder,
                                               const MachineConfig* create, bool mayCreate);
    std::string ConfigFile() const;
    void WriteConfig(const MachineConfig& config);
    void PrepareDevices(const MachineConfig& config);
    void CheckDevice(const MachineConfig& config, size_t device) const;
    // The chip's power follows the cable; the change is recorded unless recordChange is false.
    void FollowPlug(size_t device, bool plugged, bool recordChange);

    std::string folder_;
    std::shared_ptr<MachineLock> lock_;
    sim::Registry registry_;
    sim::Services services_;
    TransferLog log_;
    bool logTransfers_ = true;
    std::mutex memoriesLock_;
    std::map<std::pair<size_t, MemoryKind>, std::unique_ptr<Memory>> memories_;
    // machine.json and the devices' state.json as last parsed (used under the lock).
    mutable CachedFile<MachineConfig> config_;
    mutable std::map<size_t, CachedFile<std::optional<DeviceState>>> states_;  // null: none
};

}  // namespace sim
