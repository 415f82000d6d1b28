/*
 * Reads, checks and builds the small driver image files. Each image is a marker line, a header of
 * key=value lines ending at an empty line, and a version record found by searching for
 * kVersionRecordMarker. DriverImage_Parse takes name and processor from the header, and
 * FileVersion from the first record marker followed by a line end. DriverImage_IsDamaged reuses
 * Parse and also needs the record closed by an empty line. DriverImage_Make writes the header
 * itself and hands the record to Version_MakeRecord.
 */
#include "platform/advapi/driver_image.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/kernel/version.h"

namespace {

const char kImageMarker[] = "UNIFOLD-DRIVER-IMAGE";

// The "key=value" lines from pos up to an empty line, a null byte or the end.
std::vector<std::pair<std::string, std::string>> Fields(const std::string& bytes, size_t pos) {
    std::vector<std::pair<std::string, std::string>> fields;
    while (pos < bytes.size() && bytes[pos] != '\0') {
        // A line ends at a newline or a NUL; the two-character constructor is needed because a
        // plain literal would stop at its own NUL.
        size_t end = bytes.find_first_of(std::string("\n\0", 2), pos);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An empty line, or one holding only "\r", ends the block; lines without '=' are skipped
        // but do not end it.
        if (line.empty()) break;
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        // Only a '\n' is stepped over; at a NUL or the end, pos stays put and the loop condition
        // stops.
        pos = end < bytes.size() && bytes[end] == '\n' ? end + 1 : end;
    }
    return fields;
}

std::string FieldValue(const std::vector<std::pair<std::string, std::string>>& fields,
                       const char* key) {
    for (const auto& field : fields) {
        // The first matching key wins; a missing key gives "".
        if (field.first == key) return field.second;
    }
    return "";
}

// The position after "marker\n" (or "\r\n") at pos, npos when it is not there.
size_t AfterMarker(const std::string& bytes, size_t pos, const char* marker) {
    const size_t length = std::strlen(marker);
    if (bytes.compare(pos, length, marker) != 0) return std::string::npos;
    if (bytes.compare(pos + length, 1, "\n") == 0) return pos + length + 1;
    if (bytes.compare(pos + length, 2, "\r\n") == 0) return pos + length + 2;
    return std::string::npos;
}

}  // namespace

std::optional<DriverImageInfo> DriverImage_Parse(const std::string& bytes) {
    const size_t start = AfterMarker(bytes, 0, kImageMarker);
    if (start == std::string::npos) return std::nullopt;
    const auto header = Fields(bytes, start);
    DriverImageInfo info;
    info.name = FieldValue(header, "name");
    info.processor = FieldValue(header, "processor");
    // Any other processor text, including an absent one, fails the whole parse.
    if (info.processor != "x86" && info.processor != "x64" && info.processor != "arm64") {
        return std::nullopt;
    }
    for (size_t pos = bytes.find(kVersionRecordMarker); pos != std::string::npos;
         pos = bytes.find(kVersionRecordMarker, pos + 1)) {
        const size_t record = AfterMarker(bytes, pos, kVersionRecordMarker);
        if (record == std::string::npos) continue;
        info.version = FieldValue(Fields(bytes, record), "FileVersion");
        break;
    }
    return info;
}

bool DriverImage_IsDamaged(const std::string& bytes) {
    if (bytes.empty()) return true;
    // Ours: the bytes start with the marker line, or are cut short inside it.
    const auto opensWith = [&](const std::string& line) {
        // Only as many characters as bytes holds are compared, so a file of 5 bytes that matches
        // the marker line's first 5 still counts as ours.
        return bytes.compare(0, line.size(), line, 0, bytes.size()) == 0;
    };
    if (!opensWith(std::string(kImageMarker) + "\n") &&
        !opensWith(std::string(kImageMarker) + "\r\n")) {
        return false;
    }
    const size_t record = bytes.find(kVersionRecordMarker);
    if (!DriverImage_Parse(bytes) || record == std::string::npos) return true;
    // Closed means a blank line, "\n\n" or "\n\r\n", somewhere after the first record marker.
    return bytes.find("\n\n", record) == std::string::npos &&
           bytes.find("\n\r\n", record) == std::string::npos;
}

std::string DriverImage_Make(const std::string& name, const std::string& processor,
                             const std::string& version) {
    // The header ends with the blank line that Fields stops at.
    std::string image = std::string(kImageMarker) + "\nname=" + name + "\nprocessor=" + processor +
                        "\n\n";
    return image + Version_MakeRecord({{"FileVersion", version},
                                       {"ProductVersion", version},
                                       {"OriginalFilename", name + ".sys"}});
}
