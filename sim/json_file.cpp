/*
 * Reads and writes the machine's JSON files and checks typed fields read from them. ReadFileText
 * gets the raw bytes, ParseJsonText turns them into JSON and reports failures as MachineError
 * naming the file, and ReadJsonFile and ReadJsonObjectsFile are built on both. WriteJsonFile
 * replaces a whole file through a temporary name. The Json* field readers throw MachineError
 * carrying the caller's where text, so a message points at the field, and JsonUnsignedIn and
 * JsonUnsignedList reuse JsonUnsigned so one set of number rules holds everywhere.
 */
#include "sim/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {

nlohmann::json ReadJsonFile(const std::string& path, const nlohmann::json& fallback) {
    const std::optional<std::string> text = ReadFileText(path);
    // Any failure of ReadFileText gives the fallback, not only a missing file: a file that cannot
    // be opened or read counts the same.
    if (!text) return fallback;
    return ParseJsonText(*text, path);
}

nlohmann::json ReadJsonObjectsFile(const std::string& path) {
    // A missing file becomes an empty object, which passes both shape checks below.
    nlohmann::json root = ReadJsonFile(path, nlohmann::json::object());
    if (!root.is_object()) throw MachineError(path + ": expected an object");
    for (const auto& item : root.items()) {
        if (!item.value().is_object()) {
            throw MachineError(path + ": \"" + item.key() + "\": expected an object");
        }
    }
    return root;
}

nlohmann::json ParseJsonText(const std::string& text, const std::string& path) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw MachineError(path + ": not valid JSON: " + e.what());
    }
}

std::optional<std::string> ReadFileText(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from passing into a program started by exec.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat info;
    // The size only reserves capacity. Reading goes on to end of file, so a file that reports size
    // 0 or grows meanwhile is still read whole.
    if (fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried, not taken as an error.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is end of file and gives the text. A negative result drops what was read
        // and gives nothing. The descriptor is closed on both paths.
        if (n <= 0) {
            close(fd);
            if (n < 0) return std::nullopt;
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

std::string WriteJsonFile(const std::string& path, const nlohmann::json& value) {
    // The process id in the temporary name keeps two processes that write the same file from
    // sharing one temporary.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    const std::string text = value.dump(2) + '\n';
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // flush reports a failure of any earlier write to the stream. The temporary is then
        // removed so that no stray file stays behind. The stream closes at the end of the block,
        // before the rename.
        if (!out.flush()) {
            std::remove(temp.c_str());
            throw MachineError(path + ": cannot write");
        }
    }
    // rename replaces path in one step, so a reader gets either the old text or the new text
    // whole.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw MachineError(path + ": cannot replace");
    }
    return text;
}

uint64_t JsonUnsigned(const nlohmann::json& value, const std::string& where, uint64_t max) {
    std::optional<uint64_t> number;
    // JSON integers arrive as unsigned or signed. A negative signed value, a float or a boolean
    // leaves number empty and throws. Text goes through ParseUnsigned, so "0x2F" gives 47.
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

uint64_t JsonUnsignedIn(const nlohmann::json& value, const std::string& where, uint64_t min,
                        uint64_t max) {
    const uint64_t number = JsonUnsigned(value, where, max);
    if (number < min) {
        throw MachineError(where + ": " + std::to_string(number) + " is below " +
                           std::to_string(min));
    }
    return number;
}

int64_t JsonIntegerIn(const nlohmann::json& value, const std::string& where, int64_t min,
                      int64_t max) {
    if (!value.is_number_integer()) throw MachineError(where + ": expected an integer");
    // nlohmann counts unsigned numbers as integers too. An unsigned value above the int64_t range
    // would turn negative in get<int64_t>, so it is compared as uint64_t first: 2^63 with max 100
    // is above.
    const bool tooLarge = value.is_number_unsigned()
                              ? value.get<uint64_t>() > static_cast<uint64_t>(max)
                              : value.get<int64_t>() > max;
    if (tooLarge) {
        throw MachineError(where + ": " + value.dump() + " is above " + std::to_string(max));
    }
    const int64_t number = value.get<int64_t>();
    if (number < min) {
        throw MachineError(where + ": " + std::to_string(number) + " is below " +
                           std::to_string(min));
    }
    return number;
}

std::vector<uint64_t> JsonUnsignedList(const nlohmann::json& value, const std::string& where,
                                       uint64_t max, const std::string& what) {
    if (!value.is_array()) throw MachineError(where + ": expected a list of " + what);
    std::vector<uint64_t> numbers;
    for (size_t i = 0; i < value.size(); ++i) {
        // Each item's where gains its index, as "where[2]" for the third item.
        numbers.push_back(JsonUnsigned(value[i], where + "[" + std::to_string(i) + "]", max));
    }
    return numbers;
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
