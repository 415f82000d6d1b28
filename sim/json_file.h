// The machine's JSON files: read whole, written whole through a temporary file and a rename, so a
// reader never sees half a file. Callers hold the machine lock around a read-modify-write.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

// The parsed file, or fallback when the file does not exist. A file that does not parse throws
// MachineError naming the file.
nlohmann::json ReadJsonFile(const std::string& path, const nlohmann::json& fallback);
// As ReadJsonFile (missing: an empty object), for the files whose members are objects by name
// (the registry's keys, the services): any other shape throws MachineError naming the file.
nlohmann::json ReadJsonObjectsFile(const std::string& path);
// Gives the text it wrote.
std::string WriteJsonFile(const std::string& path, const nlohmann::json& value);
// The bytes of a whole file, or nothing when it cannot be read.
std::optional<std::string> ReadFileText(const std::string& path);
// Parses the text of the file path; throws MachineError naming the file.
nlohmann::json ParseJsonText(const std::string& text, const std::string& path);

// Reading typed fields of a machine file; each throws MachineError with where in the message.
// A number, or text in the ParseUnsigned form, not above max.
uint64_t JsonUnsigned(const nlohmann::json& value, const std::string& where, uint64_t max);
// As JsonUnsigned, not below min either.
uint64_t JsonUnsignedIn(const nlohmann::json& value, const std::string& where, uint64_t min,
                        uint64_t max);
// An integer from min to max (negative ones allowed), as a JSON number.
int64_t JsonIntegerIn(const nlohmann::json& value, const std::string& where, int64_t min,
                      int64_t max);
// A list of such numbers; what names its items in the error of a value that is no list.
std::vector<uint64_t> JsonUnsignedList(const nlohmann::json& value, const std::string& where,
                                       uint64_t max, const std::string& what);
std::string JsonText(const nlohmann::json& value, const std::string& where);
bool JsonBool(const nlohmann::json& value, const std::string& where);

}  // namespace sim
