/*
 * A Machine ties one folder's files to every process that opens it. machine.json is reread through
 * a cache under the shared MachineLock, changed by read-modify-write in UpdateConfig, and written
 * by WriteConfig, which also bumps the change stamp. OpenFolder is the only path to a Machine:
 * when the description is missing it builds the folder tree and the first device files, and it
 * applies the time scale. Device state lives in per-device state.json files that are read and
 * written the same way. Fault queries keep their occurrence counters in machine.json itself, so
 * all processes count together.
 */
#include "sim/machine.h"
#include "sim/chip_events.h"
#include "sim/chip.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "sim/change_stamp.h"
#include "sim/clock.h"
#include "sim/json_file.h"
#include "sim/machine_error.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void MakeFolder(const std::string& folder) {
    std::error_code ec;
    // create_directories reports no error for a folder that already exists, so this is called
    // freely before each use.
    fs::create_directories(folder, ec);
    if (ec) throw MachineError(folder + ": cannot create the folder: " + ec.message());
}

// The folders every Windows installation has on its C: drive; a 64-bit Windows also keeps the
// 32-bit system folder SysWOW64.
void MakeWindowsFolders(const std::string& driveC, const WindowsConfig& windows) {
    MakeFolder(driveC + "/Windows/System32/drivers");
    MakeFolder(driveC + "/Windows/Temp");
    // Only the x86 processor lacks SysWOW64; x64 and arm64 both get it.
    if (windows.processor != "x86") MakeFolder(driveC + "/Windows/SysWOW64/drivers");
}

// Validates a description the way a reader of machine.json would.
MachineConfig Checked(const MachineConfig& config) {
    // A round trip through JSON runs every check that ParseMachineConfig makes. It also gives the
    // description in the form a later reader parses back.
    return ParseMachineConfig(MachineConfigToJson(config));
}

}  // namespace

Machine::Machine(const std::string& folder, std::shared_ptr<MachineLock> lock)
    : folder_(folder),
      lock_(lock),
      registry_(folder + "/registry.json", lock),
      services_(folder + "/services.json", lock),
      log_(folder + "/transfers.log", lock) {}

bool Machine::Exists(const std::string& folder) {
    std::error_code ec;
    // The error_code form turns any failure to inspect the path into false instead of throwing.
    return fs::is_regular_file(folder + "/machine.json", ec);
}

std::unique_ptr<Machine> Machine::Open(const std::string& folder) {
    const MachineConfig defaults = DefaultMachineConfig();
    // The defaults are passed with mayCreate set, so a folder without machine.json gets the
    // default machine.
    return OpenFolder(folder, &defaults, true);
}

std::unique_ptr<Machine> Machine::OpenExisting(const std::string& folder) {
    if (!Exists(folder)) throw MachineError(folder + ": no machine here (machine.json is missing)");
    // Passing no description makes OpenFolder throw if machine.json vanished between this check
    // and taking the lock.
    return OpenFolder(folder, nullptr, false);
}

std::unique_ptr<Machine> Machine::Create(const std::string& folder, const MachineConfig& config) {
    if (Exists(folder)) throw MachineError(folder + ": a machine exists here already");
    return OpenFolder(folder, &config, true);
}

std::unique_ptr<Machine> Machine::OpenFolder(const std::string& folder, const MachineConfig* create,
                                             bool mayCreate) {
    // An absolute, normalized path gives every process the same file paths, whatever its working
    // directory.
    const std::string absolute = fs::absolute(folder).lexically_normal().string();
    MakeFolder(absolute);
    // The lock is made before the Machine so that the registry, services and transfer log are
    // built with it.
    auto lock = std::make_shared<MachineLock>(absolute);
    std::unique_ptr<Machine> machine(new Machine(absolute, lock));
    MachineConfig config;
    {
        std::lock_guard<MachineLock> guard(*lock);
        // Checked again under the lock: of two processes creating one machine, one writes it.
        if (!Exists(absolute)) {
            if (!mayCreate || !create) {
                throw MachineError(absolute + ": no machine here (machine.json is missing)");
            }
            // The description is checked before drive_c or machine.json is made, so an invalid one
            // throws before either exists.
            config = Checked(*create);
            MakeFolder(absolute + "/drive_c");
            MakeWindowsFolders(absolute + "/drive_c", config.windows);
            // WriteConfig also bumps the change stamp for the new machine.
            machine->WriteConfig(config);
            machine->PrepareDevices(config);
        } else {
            config = machine->Config();
        }
        // A new machine and an existing one both give the clock the time scale from the
        // description.
        ClockShare(absolute + "/clock.bin", config.timeScale);
    }
    // logTransfers_ is set only here, so this object does not see a later change of log_transfers
    // in machine.json.
    machine->logTransfers_ = config.logTransfers;
    return machine;
}

std::string Machine::ConfigFile() const { return folder_ + "/machine.json"; }

std::string Machine::DeviceFolder(size_t device) const {
    return folder_ + "/devices/" + std::to_string(device);
}

std::string Machine::MemoryFile(size_t device, MemoryKind kind) const {
    return DeviceFolder(device) + "/" + MemoryKindName(kind) + ".bin";
}

MachineConfig Machine::Config() const {
    std::lock_guard<MachineLock> guard(*lock_);
    const std::string file = ConfigFile();
    // config_ holds machine.json as last parsed; the lambda turns the text into a MachineConfig. A
    // JSON null counts as missing, and a parse error gets the file name in front.
    auto config = config_.Get(file, [&](const std::string& text) {
        const json value = ParseJsonText(text, file);
        if (value.is_null()) throw MachineError(file + ": missing");
        try {
            return ParseMachineConfig(value);
        } catch (const MachineError& e) {
            throw MachineError(file + ": " + e.what());
        }
    });
    // No result from the cache counts as a missing machine.json.
    if (!config) throw MachineError(file + ": missing");
    return std::move(*config);
}

void Machine::WriteConfig(const MachineConfig& config) {
    WriteJsonFile(ConfigFile(), MachineConfigToJson(config));
    // Every write of machine.json bumps the stamp, as ChangeStamp promises.
    BumpChangeStamp(folder_);
}

// One 8-byte read that sees a writer's 8-byte write whole: no lock needed.
uint64_t Machine::ChangeStamp() const { return ReadChangeStamp(folder_); }

// Gives every device its folder, blank memory files and first state, where they are missing.
void Machine::PrepareDevices(const MachineConfig& config) {
    for (size_t i = 0; i < config.devices.size(); ++i) {
        MakeFolder(DeviceFolder(i));
        for (const auto& memory : config.devices[i].memories) {
            // Existing memory files keep their contents when devices are prepared again after a
            // change. A missing one is created at the configured size, and the Memory object is
            // dropped at once.
            if (!fs::exists(MemoryFile(i, memory.kind))) {
                Memory::Open(memory.kind, memory.size, MemoryFile(i, memory.kind), lock_);
            }
        }
        const std::string stateFile = DeviceFolder(i) + "/state.json";
        if (!fs::exists(stateFile)) {
            DeviceState state;
            // A new state takes the configured registers; the rest of DeviceState keeps its
            // defaults.
            state.registers = config.devices[i].registers;
            WriteJsonFile(stateFile, DeviceStateToJson(state));
            // Each new state.json bumps the stamp, since a new device changes how the devices
            // look.
            BumpChangeStamp(folder_);
        }
    }
}

void Machine::CheckDevice(const MachineConfig& config, size_t device) const {
    if (device >= config.devices.size()) {
        throw MachineError("device " + std::to_string(device) +
                           ": no such device (the machine has " +
                           std::to_string(config.devices.size()) + ")");
    }
}

// Each call rereads machine.json, so the count follows changes made by other processes.
size_t Machine::DeviceCount() const { return Config().devices.size(); }

DeviceConfig Machine::Device(size_t device) const {
    MachineConfig config = Config();
    CheckDevice(config, device);
    return config.devices[device];
}

void Machine::UpdateConfig(const std::function<void(MachineConfig&)>& change) {
    // Holding the lock across the read, the change and the write keeps another process from
    // writing machine.json in between.
    std::lock_guard<MachineLock> guard(*lock_);
    MachineConfig config = Config();
    change(config);
    // Checked throws for an invalid result before anything is written, leaving machine.json as it
    // was.
    config = Checked(config);
    WriteConfig(config);
    PrepareDevices(config);
}

void Machine::SetPlugged(size_t device, bool plugged, bool recordChange) {
    std::lock_guard<MachineLock> guard(*lock_);
    // changed stays false when the device already had this plugged value, so repeating a plug
    // records nothing and leaves the chip's power alone.
    bool changed = false;
    UpdateConfig([&](MachineConfig& config) {
        CheckDevice(config, device);
        changed = config.devices[device].plugged != plugged;
        config.devices[device].plugged = plugged;
    });
    if (changed) FollowPlug(device, plugged, recordChange);
}

void Machine::FollowPlug(size_t device, bool plugged, bool recordChange) {
    // The chip's power goes and comes with the cable.
    ChipPowerCycle(*this, device, plugged);
    if (!recordChange) return;
    // Plugging and unplugging are device changes like a reset's removal and return.
    const uint64_t now = ClockNowMs();
    // An unplug cancels the device's pending arrivals at this time before the removal is recorded.
    if (!plugged) CancelPendingArrivals(*this, device, now);
    DeviceChange change;
    change.timeMs = now;
    change.device = device;
    // The change carries the chip's generation as its state stands after the power cycle.
    change.generation = ChipGeneration(State(device));
    change.arrival = plugged;
    RecordDeviceChange(*this, change);
}

void Machine::FollowHandPlugs() {
    std::lock_guard<MachineLock> guard(*lock_);
    const MachineConfig config = Config();
    for (size_t device = 0; device < config.devices.size(); ++device) {
        const bool plugged = config.devices[device].plugged;
        // powered and place are what the machine stored when it last followed the device;
        // comparing them with the description finds hand edits.
        const DeviceState state = State(device);
        const auto powered = state.values.find(kStatePowered);
        const auto place = state.values.find(kStatePlace);
        const int64_t placeNow = ChipPlaceNumber(config, device);
        if (powered == state.values.end()) {
            // A chip that never lost its power starts being followed as it stands.
            UpdateState(device, [&](DeviceState& now) {
                now.values[kStatePowered] = plugged;
                if (plugged) now.values[kStatePlace] = placeNow;
            });
        } else if ((powered->second != 0) != plugged) {
            FollowPlug(device, plugged, true);
        } else if (plugged && place == state.values.end()) {
            // The place is only stored, with nothing recorded. This branch also keeps the next one
            // from reading place when it is missing.
            UpdateState(device, [&](DeviceState& now) { now.values[kStatePlace] = placeNow; });
        } else if (plugged && place->second != placeNow) {
            // Moved to another port: unplugged on the way.
            FollowPlug(device, false, true);
            FollowPlug(device, true, true);
        }
    }
}

void Machine::AddFault(size_t device, const Fault& fault) {
    UpdateConfig([&](MachineConfig& config) {
        CheckDevice(config, device);
        config.devices[device].faults.push_back(fault);
    });
}

void Machine::ClearFaults(size_t device) {
    UpdateConfig([&](MachineConfig& config) {
        CheckDevice(config, device);
        config.devices[device].faults.clear();
    });
}

std::optional<Fault> Machine::FaultFor(size_t device, const FaultQuery& query) {
    std::lock_guard<MachineLock> guard(*lock_);
    MachineConfig config = Config();
    CheckDevice(config, device);
    std::optional<Fault> result;
    bool counted = false;
    for (Fault& fault : config.devices[device].faults) {
        // stuck_bits faults reach memory through StuckCells, so here they neither match nor count.
        if (fault.kind == FaultKind::stuck_bits || !FaultMatches(fault, query)) continue;
        // counted is set by any match, so machine.json is written whenever a counter moved, even
        // when no fault fires.
        counted = true;
        // Every matching fault counts the occurrence; only the first that fires takes effect.
        if (result) {
            // A matching fault after the one that fires gains only seen. It cannot fire on this
            // occurrence, but the occurrence still counts toward its nth.
            ++fault.seen;
        } else if (FaultCountOccurrence(fault)) {
            // The returned copy carries the counters as they stand after this occurrence.
            result = fault;
        }
    }
    if (counted) WriteConfig(config);
    return result;
}

std::optional<Fault> Machine::FaultFor(size_t device, const std::string& operation,
                                       uint32_t address) {
    FaultQuery query;
    query.operation = operation;
    // The query's length keeps FaultQuery's default of 1.
    query.address = address;
    return FaultFor(device, query);
}

std::optional<Fault> Machine::FaultFor(size_t device, const std::string& operation) {
    FaultQuery query;
    query.operation = operation;
    return FaultFor(device, query);
}

std::vector<StuckCell> Machine::StuckCells(size_t device, MemoryKind kind) const {
    const DeviceConfig config = Device(device);
    const MemoryConfig* memory = config.FindMemory(kind);
    std::vector<StuckCell> cells;
    if (!memory) return cells;
    for (const Fault& fault : config.faults) {
        if (fault.kind != FaultKind::stuck_bits || fault.memory != kind || !fault.from) continue;
        // The range is cut at the memory's last cell. With size 4096 and a range of 4090 to 5000
        // the cells are 4090 to 4095; a from past the end yields none. The 64-bit address cannot
        // wrap when to is 0xFFFFFFFF.
        const uint64_t last = std::min<uint64_t>(fault.to, memory->size - 1);
        for (uint64_t address = *fault.from; address <= last; ++address) {
            cells.push_back({static_cast<uint32_t>(address), fault.mask});
        }
    }
    return cells;
}

Memory* Machine::FindMemory(size_t device, MemoryKind kind) {
    // memoriesLock_ guards the map within this process, so each device and kind is opened once and
    // then reused.
    std::lock_guard<std::mutex> guard(memoriesLock_);
    const auto found = memories_.find({device, kind});
    if (found != memories_.end()) return found->second.get();
    const DeviceConfig config = Device(device);
    const MemoryConfig* memory = config.FindMemory(kind);
    if (!memory) return nullptr;
    MakeFolder(DeviceFolder(device));
    auto opened = Memory::Open(kind, memory->size, MemoryFile(device, kind), lock_);
    // The stuck cells are given as a callback, not a list; each call reads the device's faults
    // anew from machine.json.
    opened->SetStuckCells([this, device, kind] { return StuckCells(device, kind); });
    Memory* result = opened.get();
    memories_[{device, kind}] = std::move(opened);
    return result;
}

void Machine::ResizeMemory(size_t device, MemoryKind kind, uint32_t size) {
    // This takes memoriesLock_ before the machine lock, the same order as FindMemory, which takes
    // the machine lock inside Device.
    std::lock_guard<std::mutex> guard(memoriesLock_);
    std::lock_guard<MachineLock> machineGuard(*lock_);
    MachineConfig config = Config();
    CheckDevice(config, device);
    bool found = false;
    for (MemoryConfig& memory : config.devices[device].memories) {
        if (memory.kind != kind) continue;
        memory.size = size;
        found = true;
    }
    if (!found) {
        throw MachineError("device " + std::to_string(device) + ": no " + MemoryKindName(kind) +
                           " memory");
    }
    // Checked rejects a size the kind does not allow before the memory file is touched.
    config = Checked(config);
    MakeFolder(DeviceFolder(device));
    // The file is reopened at the new size before machine.json records it. The map entry is then
    // replaced.
    auto opened = Memory::Open(kind, size, MemoryFile(device, kind), lock_, true);
    opened->SetStuckCells([this, device, kind] { return StuckCells(device, kind); });
    WriteConfig(config);
    memories_[{device, kind}] = std::move(opened);
}

DeviceState Machine::InitialState(size_t device) const {
    DeviceState state;
    state.registers = Device(device).registers;
    return state;
}

DeviceState Machine::State(size_t device) const {
    std::lock_guard<MachineLock> guard(*lock_);
    const std::string file = DeviceFolder(device) + "/state.json";
    auto state = states_[device].Get(file, [&](const std::string& text) {
        const json value = ParseJsonText(text, file);
        // A JSON null parses to no state.
        return value.is_null() ? std::optional<DeviceState>() : ParseDeviceState(value, file);
    });
    // Both an empty cache result and a null state give the factory state.
    if (!state || !*state) return InitialState(device);
    return std::move(**state);
}

void Machine::SetState(size_t device, const DeviceState& state) {
    std::lock_guard<MachineLock> guard(*lock_);
    CheckDevice(Config(), device);
    MakeFolder(DeviceFolder(device));
    const std::string file = DeviceFolder(device) + "/state.json";
    // Only a device's generation and return time change how the machine's devices look; a state
    // that could not be read counts as changed.
    std::optional<DeviceState> before;
    // A state.json that does not parse must not stop the write that replaces it; before then stays
    // empty.
    try {
        before = State(device);
    } catch (const MachineError&) {
    }
    states_[device].Keep(WriteJsonFile(file, DeviceStateToJson(state)), state);  // as written
    if (!before || ChipGeneration(*before) != ChipGeneration(state) ||
        before->Value(kStateAbsentUntil, 0) != state.Value(kStateAbsentUntil, 0)) {
        BumpChangeStamp(folder_);
    }
}

DeviceState Machine::UpdateState(size_t device, const std::function<void(DeviceState&)>& change) {
    std::lock_guard<MachineLock> guard(*lock_);
    // The lock is held from the read to the write, so no other process changes the state in
    // between.
    DeviceState state = State(device);
    change(state);
    SetState(device, state);
    return state;
}

void Machine::LogTransfer(const std::string& line) {
    if (logTransfers_) log_.Append(line);
}

}  // namespace sim
