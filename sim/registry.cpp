/*
 * Keeps the registry as one JSON object whose member names are whole key paths in normal form and
 * whose members are objects of named values, each a JSON integer (REG_DWORD) or a string. Each
 * public method takes the machine lock and reads the whole file; the methods that change something
 * write the whole file back before the lock is released, so each call is one step for all
 * processes. Keys below another are stored flat beside it, and a parent exists only through its
 * descendants unless it was created. Names match through EqualsNoCase.
 */
#include "sim/registry.h"

#include <algorithm>
#include <mutex>

#include "sim/json_file.h"
#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {
namespace {

using nlohmann::json;

// One backslash between parts, none at either end.
std::string NormalKey(const std::string& key) {
    // Skips a backslash at the start or right after another, then drops trailing ones: "\A\\B\"
    // becomes "A\B", so paths written differently reach the same stored entry.
    std::string out;
    for (char c : key) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// The stored name that matches name without regard to case, or name itself.
std::string StoredName(const json& object, const std::string& name) {
    // Falls back to name itself, so operator[] on the result reuses an existing entry with its
    // stored case or adds a new one with the caller's case.
    for (const auto& item : object.items()) {
        if (EqualsNoCase(item.key(), name)) return item.key();
    }
    return name;
}

// The same case-insensitive search as StoredName, but nullptr when absent, so readers never add an
// entry.
const json* FindObject(const json& object, const std::string& name) {
    for (const auto& item : object.items()) {
        if (EqualsNoCase(item.key(), name)) return &item.value();
    }
    return nullptr;
}

// "A\B\C" is below "a\b": its length 5 exceeds 4, index 3 holds a backslash and the prefix matches
// ignoring case. "A\BC" and "A\B\" are not below it.
bool IsBelow(const std::string& stored, const std::string& key) {
    return stored.size() > key.size() + 1 && stored[key.size()] == '\\' &&
           EqualsNoCase(stored.substr(0, key.size()), key);
}

// Any JSON integer becomes a REG_DWORD cut to its low 32 bits, and a string becomes text.
// Booleans, floats, objects and null give nothing, which readers report as a missing value.
std::optional<RegistryValue> ToValue(const json& value) {
    RegistryValue out;
    if (value.is_number_unsigned() || value.is_number_integer()) {
        out.type = RegistryType::dword;
        out.dword = static_cast<uint32_t>(value.get<int64_t>());
        return out;
    }
    if (value.is_string()) {
        out.type = RegistryType::string;
        out.text = value.get<std::string>();
        return out;
    }
    return std::nullopt;
}

}  // namespace

Registry::Registry(std::string file, std::shared_ptr<MachineLock> lock)
    : file_(std::move(file)), lock_(std::move(lock)) {}

bool Registry::KeyExists(const std::string& key) const {
    const std::string k = NormalKey(key);
    // The key is normalized before the lock because that needs no file. The key counts when it is
    // stored itself or when any stored entry lies below it.
    std::lock_guard<MachineLock> guard(*lock_);
    const json root = ReadJsonObjectsFile(file_);
    for (const auto& item : root.items()) {
        if (EqualsNoCase(item.key(), k) || IsBelow(item.key(), k)) return true;
    }
    return false;
}

void Registry::CreateKey(const std::string& key) {
    const std::string k = NormalKey(key);
    std::lock_guard<MachineLock> guard(*lock_);
    json root = ReadJsonObjectsFile(file_);
    // A key that already exists in any case is left untouched, and the file is not rewritten.
    if (FindObject(root, k)) return;
    root[k] = json::object();
    WriteJsonFile(file_, root);
}

bool Registry::DeleteKey(const std::string& key) {
    const std::string k = NormalKey(key);
    std::lock_guard<MachineLock> guard(*lock_);
    json root = ReadJsonObjectsFile(file_);
    // Names are gathered first and erased afterwards, because erasing from the object while
    // iterating its items would invalidate the iteration.
    std::vector<std::string> doomed;
    for (const auto& item : root.items()) {
        if (EqualsNoCase(item.key(), k) || IsBelow(item.key(), k)) doomed.push_back(item.key());
    }
    for (const auto& name : doomed) root.erase(name);
    if (!doomed.empty()) WriteJsonFile(file_, root);
    // The file is written only when something was removed, and removing a key removes every entry
    // below it too.
    return !doomed.empty();
}

std::optional<RegistryValue> Registry::Value(const std::string& key,
                                             const std::string& name) const {
    std::lock_guard<MachineLock> guard(*lock_);
    const json root = ReadJsonObjectsFile(file_);
    // FindObject keeps the lookup read-only. A missing key, a missing value, or a value of an
    // unsupported JSON type all give nothing.
    const json* values = FindObject(root, NormalKey(key));
    if (!values) return std::nullopt;
    const json* value = FindObject(*values, name);
    return value ? ToValue(*value) : std::nullopt;
}

std::optional<uint32_t> Registry::Dword(const std::string& key, const std::string& name) const {
    const auto value = Value(key, name);
    // Value takes the lock itself, so this helper holds none, and a string value is reported as
    // missing here.
    if (!value || value->type != RegistryType::dword) return std::nullopt;
    return value->dword;
}

std::optional<std::string> Registry::String(const std::string& key, const std::string& name) const {
    const auto value = Value(key, name);
    if (!value || value->type != RegistryType::string) return std::nullopt;
    return value->text;
}

void Registry::SetDword(const std::string& key, const std::string& name, uint32_t value) {
    Store(key, name, value);
}

void Registry::SetString(const std::string& key, const std::string& name,
                         const std::string& value) {
    Store(key, name, value);
}

void Registry::Store(const std::string& key, const std::string& name, const nlohmann::json& value) {
    std::lock_guard<MachineLock> guard(*lock_);
    json root = ReadJsonObjectsFile(file_);
    // When the key is missing, operator[] adds it as a null member, and that member becomes an
    // empty object before the value is set. An existing value is overwritten whatever its type
    // was.
    json& values = root[StoredName(root, NormalKey(key))];
    if (values.is_null()) values = json::object();
    values[StoredName(values, name)] = value;
    WriteJsonFile(file_, root);
}

bool Registry::DeleteValue(const std::string& key, const std::string& name) {
    std::lock_guard<MachineLock> guard(*lock_);
    json root = ReadJsonObjectsFile(file_);
    // contains is checked before operator[] so that deleting from a missing key does not add an
    // empty key to the file.
    const std::string k = StoredName(root, NormalKey(key));
    if (!root.contains(k)) return false;
    json& values = root[k];
    const std::string n = StoredName(values, name);
    if (!values.contains(n)) return false;
    values.erase(n);
    WriteJsonFile(file_, root);
    return true;
}

uint32_t Registry::AddToDword(const std::string& key, const std::string& name, int64_t delta) {
    std::lock_guard<MachineLock> guard(*lock_);
    json root = ReadJsonObjectsFile(file_);
    json& values = root[StoredName(root, NormalKey(key))];
    if (values.is_null()) values = json::object();
    const std::string n = StoredName(values, name);
    // Text or missing values start from 0, and the clamp works in 64 bits: 5 with delta -10 gives
    // 0, and 0xFFFFFFF0 with delta 0x20 gives 0xFFFFFFFF. The result replaces any text value and
    // creates the key when it is missing.
    const auto old = values.contains(n) ? ToValue(values[n]) : std::nullopt;
    const int64_t start = old && old->type == RegistryType::dword ? old->dword : 0;
    const auto result = static_cast<uint32_t>(std::clamp<int64_t>(start + delta, 0, 0xFFFFFFFF));
    values[n] = result;
    WriteJsonFile(file_, root);
    return result;
}

std::vector<std::string> Registry::ValueNames(const std::string& key) const {
    std::lock_guard<MachineLock> guard(*lock_);
    const json root = ReadJsonObjectsFile(file_);
    std::vector<std::string> names;
    // Names come back in their stored case, and the list is empty when the key is missing.
    if (const json* values = FindObject(root, NormalKey(key))) {
        for (const auto& item : values->items()) names.push_back(item.key());
    }
    return names;
}

std::vector<std::string> Registry::SubKeys(const std::string& key) const {
    const std::string k = NormalKey(key);
    std::lock_guard<MachineLock> guard(*lock_);
    const json root = ReadJsonObjectsFile(file_);
    std::vector<std::string> names;
    for (const auto& item : root.items()) {
        // Only the first part after key counts, and a child is listed once whatever its case.
        // Entries "A\B\C" and "a\b\D" under "A" give just "B", the case seen first.
        if (!IsBelow(item.key(), k)) continue;
        const std::string rest = item.key().substr(k.size() + 1);
        const std::string child = rest.substr(0, rest.find('\\'));
        const bool seen = std::any_of(names.begin(), names.end(),
                                      [&](const std::string& n) { return EqualsNoCase(n, child); });
        if (!seen) names.push_back(child);
    }
    return names;
}

}  // namespace sim
