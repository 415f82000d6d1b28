/*
 * Stores each service as a member of one JSON object, named by the service name and holding its
 * fields under snake_case keys, with the state written as its name. FromJson and ToJson convert
 * between that object and ServiceRecord. Each method reads the whole file under the machine lock,
 * directly or through Update, and the changing ones write the whole file back, so a read, change
 * and write form one step for all processes. Names match through EqualsNoCase, and a returned
 * record carries the name in its stored case.
 */
#include "sim/services.h"

#include <mutex>

#include "sim/json_file.h"
#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {
namespace {

using nlohmann::json;

// The final return covers a value outside the four enumerators, as a cast from a number could
// give, and writes it as stopped.
const char* StateName(ServiceState state) {
    switch (state) {
    case ServiceState::stopped: return "stopped";
    case ServiceState::start_pending: return "start_pending";
    case ServiceState::stop_pending: return "stop_pending";
    case ServiceState::running: return "running";
    }
    return "stopped";
}

// State names must match exactly, unlike service names. An unknown one throws MachineError naming
// the file, the service and the field.
ServiceState ParseState(const std::string& text, const std::string& where) {
    for (auto state : {ServiceState::stopped, ServiceState::start_pending,
                       ServiceState::stop_pending, ServiceState::running}) {
        if (text == StateName(state)) return state;
    }
    throw MachineError(where + ": unknown service state \"" + text + "\"");
}

// A missing field takes the same default as the ServiceRecord member (type 1, start type 3, error
// control 0, stopped, not pending, empty loaded fields), and the display name defaults to the
// service name. The three numbers go through JsonUnsigned with 0xFFFFFFFF before being narrowed to
// 32 bits.
ServiceRecord FromJson(const std::string& name, const json& value, const std::string& file) {
    const std::string where = file + ": " + name;
    ServiceRecord record;
    record.name = name;
    record.displayName = JsonText(value.value("display_name", json(name)), where + ".display_name");
    record.binaryPath = JsonText(value.value("binary_path", json("")), where + ".binary_path");
    record.type = static_cast<uint32_t>(
        JsonUnsigned(value.value("type", json(1)), where + ".type", 0xFFFFFFFF));
    record.startType = static_cast<uint32_t>(
        JsonUnsigned(value.value("start_type", json(3)), where + ".start_type", 0xFFFFFFFF));
    record.errorControl = static_cast<uint32_t>(
        JsonUnsigned(value.value("error_control", json(0)), where + ".error_control", 0xFFFFFFFF));
    record.state = ParseState(JsonText(value.value("state", json("stopped")), where + ".state"),
                              where + ".state");
    record.deletePending =
        JsonBool(value.value("delete_pending", json(false)), where + ".delete_pending");
    record.loadedFile = JsonText(value.value("loaded_file", json("")), where + ".loaded_file");
    record.loadedProcessor =
        JsonText(value.value("loaded_processor", json("")), where + ".loaded_processor");
    record.loadedVersion =
        JsonText(value.value("loaded_version", json("")), where + ".loaded_version");
    return record;
}

// The name is not written because it is the member's key. Every other field is written, so a
// record read back needs no defaults.
json ToJson(const ServiceRecord& record) {
    return {{"display_name", record.displayName},
            {"binary_path", record.binaryPath},
            {"type", record.type},
            {"start_type", record.startType},
            {"error_control", record.errorControl},
            {"state", StateName(record.state)},
            {"delete_pending", record.deletePending},
            {"loaded_file", record.loadedFile},
            {"loaded_processor", record.loadedProcessor},
            {"loaded_version", record.loadedVersion}};
}

// Returns nullopt rather than the name, so callers can tell a missing service apart from a new
// name.
std::optional<std::string> StoredName(const json& root, const std::string& name) {
    for (const auto& item : root.items()) {
        if (EqualsNoCase(item.key(), name)) return item.key();
    }
    return std::nullopt;
}

}  // namespace

Services::Services(std::string file, std::shared_ptr<MachineLock> lock)
    : file_(std::move(file)), lock_(std::move(lock)) {}

std::optional<ServiceRecord> Services::Find(const std::string& name) const {
    std::lock_guard<MachineLock> guard(*lock_);
    const json root = ReadJsonObjectsFile(file_);
    const auto stored = StoredName(root, name);
    if (!stored) return std::nullopt;
    // root is const here, so operator[] only reads the member that StoredName found.
    return FromJson(*stored, root[*stored], file_);
}

std::vector<ServiceRecord> Services::List() const {
    std::lock_guard<MachineLock> guard(*lock_);
    const json root = ReadJsonObjectsFile(file_);
    std::vector<ServiceRecord> records;
    for (const auto& item : root.items()) {
        // Records come in the object's key order, which nlohmann::json keeps sorted. One malformed
        // record makes the whole List throw.
        records.push_back(FromJson(item.key(), item.value(), file_));
    }
    return records;
}

bool Services::Create(const ServiceRecord& record) {
    std::lock_guard<MachineLock> guard(*lock_);
    json root = ReadJsonObjectsFile(file_);
    // A name clash in any case refuses the record. Otherwise the record is stored under
    // record.name exactly as given.
    if (StoredName(root, record.name)) return false;
    root[record.name] = ToJson(record);
    WriteJsonFile(file_, root);
    return true;
}

bool Services::Update(const std::string& name, const std::function<void(ServiceRecord&)>& change) {
    std::lock_guard<MachineLock> guard(*lock_);
    json root = ReadJsonObjectsFile(file_);
    const auto stored = StoredName(root, name);
    if (!stored) return false;
    ServiceRecord record = FromJson(*stored, root[*stored], file_);
    // change runs on a copy while the lock is held. The name is reset afterwards so change cannot
    // rename the record, and the file is rewritten even when nothing changed.
    change(record);
    record.name = *stored;
    root[*stored] = ToJson(record);
    WriteJsonFile(file_, root);
    return true;
}

bool Services::SetState(const std::string& name, ServiceState state) {
    return Update(name, [state](ServiceRecord& record) { record.state = state; });
}

bool Services::Remove(const std::string& name) {
    std::lock_guard<MachineLock> guard(*lock_);
    json root = ReadJsonObjectsFile(file_);
    const auto stored = StoredName(root, name);
    if (!stored) return false;
    // The record goes whatever its state or deletePending flag.
    root.erase(*stored);
    WriteJsonFile(file_, root);
    return true;
}

}  // namespace sim
