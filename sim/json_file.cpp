#include "sim/json_file.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {

nlohmann::json ReadJsonFile(const std::string& path, const nlohmann::json& fallback) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fallback;
    std::stringstream text;
    text << in.rdbuf();
    try {
        return nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        throw MachineError(path + ": not valid JSON: " + e.what());
    }
}

void WriteJsonFile(const std::string& path, const nlohmann::json& value) {
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << value.dump(2) << '\n';
        if (!out.flush()) {
            std::remove(temp.c_str());
            throw MachineError(path + ": cannot write");
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw MachineError(path + ": cannot replace");
    }
}

uint64_t JsonUnsigned(const nlohmann::json& value, const std::string& where, uint64_t max) {
    std::optional<uint64_t> number;
    if (value.is_number_unsigned()) {
        number = value.get<uint64_t>();
    } else if (value.is_number_integer() && value.get<int64_t>() >= 0) {
        number = static_cast<uint64_t>(value.get<int64_t>());
    } else if (value.is_string()) {
        number = ParseUnsigned(value.get<std::string>());
    }
    if (!number) throw MachineError(where + ": expected a number (decimal or 0x hexadecimal)");
    if (*number > max) {
        throw MachineError(where + ": " + std::to_string(*number) + " is above " +
                           std::to_string(max));
    }
    return *number;
}

std::string JsonText(const nlohmann::json& value, const std::string& where) {
    if (!value.is_string()) throw MachineError(where + ": expected text");
    return value.get<std::string>();
}

bool JsonBool(const nlohmann::json& value, const std::string& where) {
    if (!value.is_boolean()) throw MachineError(where + ": expected true or false");
    return value.get<bool>();
}

}  // namespace sim
