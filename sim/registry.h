// The simulated machine's registry: keys named by their full path with the root's long name
// ("HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\ZyvUapx"), each with REG_DWORD and
// string values. Key and value names match without regard to case and keep the case they were
// created with. Stored in registry.json, every call one locked step.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine_lock.h"

namespace sim {

enum class RegistryType { dword, string };

struct RegistryValue {
    RegistryType type = RegistryType::dword;
    uint32_t dword = 0;
    std::string text;  // UTF-8
};

class Registry {
public:
    Registry(std::string file, std::shared_ptr<MachineLock> lock);

    // A key exists when it was created or when a key below it exists.
    bool KeyExists(const std::string& key) const;
    void CreateKey(const std::string& key);
    // Removes the key with every key below it; false when there was none.
    bool DeleteKey(const std::string& key);

    std::optional<RegistryValue> Value(const std::string& key, const std::string& name) const;
    // Nothing when the value is missing or of the other type.
    std::optional<uint32_t> Dword(const std::string& key, const std::string& name) const;
    std::optional<std::string> String(const std::string& key, const std::string& name) const;
    // Both create the key when it is missing.
    void SetDword(const std::string& key, const std::string& name, uint32_t value);
    void SetString(const std::string& key, const std::string& name, const std::string& value);
    bool DeleteValue(const std::string& key, const std::string& name);
    // Adds delta to a REG_DWORD (missing or text counts as 0; the result stays within 0 and
    // 0xFFFFFFFF) in one step and returns the new value.
    uint32_t AddToDword(const std::string& key, const std::string& name, int64_t delta);

    std::vector<std::string> ValueNames(const std::string& key) const;
    // Names of the keys right below key.
    std::vector<std::string> SubKeys(const std::string& key) const;

private:
    void Store(const std::string& key, const std::string& name, const nlohmann::json& value);

    std::string file_;
    std::shared_ptr<MachineLock> lock_;
};

}  // namespace sim
