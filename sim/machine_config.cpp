#include "sim/machine_config.h"

#include <initializer_list>

#include "sim/chip.h"
#include "sim/device_place.h"
#include "sim/json_file.h"
#include "sim/machine_error.h"
#include "sim/text.h"

namespace sim {
namespace {

using nlohmann::json;

// The machine keys parsed into typed fields; any other top-level key goes to extra.
const char* const kMachineKeys[] = {"windows", "time_scale", "log_transfers", "devices"};
const char* const kDeviceKeys[] = {"vid",      "pid",  "rev",     "manufacturer", "product",
                                   "serial",   "chip", "chip_id", "memories",     "faults",
                                   "location", "port", "plugged", "registers"};

bool IsKnown(const std::string& key, const char* const* keys, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (key == keys[i]) return true;
    }
    return false;
}

template <size_t N>
json ExtraKeys(const json& value, const char* const (&keys)[N]) {
    json extra = json::object();
    for (const auto& item : value.items()) {
        if (!IsKnown(item.key(), keys, N)) extra[item.key()] = item.value();
    }
    return extra;
}

const json& Required(const json& object, const char* key, const std::string& where) {
    // The key is checked first because operator[] on a const json must not be used for a missing
    // key.
    if (!object.contains(key)) throw MachineError(where + ": missing \"" + key + "\"");
    return object[key];
}

// Exactly digits hexadecimal digits.
uint64_t HexField(const json& value, int digits, const std::string& where) {
    const std::string text = JsonText(value, where);
    const auto number = ParseHexDigits(text);
    // The length check makes "7A4" and "0x7A4C" both fail where four digits are wanted.
    if (!number || static_cast<int>(text.size()) != digits) {
        throw MachineError(where + ": expected " + std::to_string(digits) +
                           " hexadecimal digits, not \"" + text + "\"");
    }
    return *number;
}

uint32_t VersionPart(const std::string& version, int index) {
    // For "10.0.19045" and index 2, start moves past two dots to 5, end is npos, and the part is
    // "19045". A missing or non-numeric part gives 0.
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = version.find('.', start);
        if (start == std::string::npos) return 0;
        ++start;
    }
    const size_t end = version.find('.', start);
    const auto part =
        ParseUnsigned(version.substr(start, end == std::string::npos ? end : end - start));
    return part ? static_cast<uint32_t>(*part) : 0;
}

// Three parts of digits: major.minor.build.
bool IsVersionText(const std::string& version) {
    // run counts the digits of the current part. More than 9 digits is rejected, so each part fits
    // in uint32_t. "10.0.19045" passes; "10..1", "10.0" and "10.0.1." fail.
    int dots = 0;
    size_t run = 0;
    for (char c : version) {
        if (c == '.') {
            if (run == 0) return false;
            ++dots;
            run = 0;
        } else if (c < '0' || c > '9' || ++run > 9) {
            return false;
        }
    }
    return dots == 2 && run > 0;
}

// A Windows that was released: 5.0 to 6.3 or 10.0 (11 too reports 10.0), a build number that fits
// the 16 bits of a file version, 64-bit from 5.2 on (x64) and 10.0 (arm64).
void CheckWindowsRelease(const WindowsConfig& windows) {
    // Major and minor are packed as major times 100 plus minor: 6.1 gives 601 and 10.0 gives 1000.
    const uint32_t release = windows.Major() * 100 + windows.Minor();
    const uint32_t known[] = {500, 501, 502, 600, 601, 602, 603, 1000};
    bool released = false;
    for (uint32_t k : known) released = released || k == release;
    if (!released) {
        throw MachineError("windows.version: \"" + windows.version +
                           "\" is no Windows (5.0 to 6.3 or 10.0)");
    }
    if (windows.Build() > 0xFFFF) {
        throw MachineError("windows.version: build " + std::to_string(windows.Build()) +
                           " is above 65535");
    }
    // The first release each processor allows. With x64 on 5.1, first is 502 and the message reads
    // "needs Windows 5.2 or later", from 502 / 100 and 502 % 100.
    const uint32_t first = windows.processor == "arm64" ? 1000
                           : windows.processor == "x64" ? 502
                                                        : 500;
    if (release < first) {
        throw MachineError("windows.processor: " + windows.processor + " needs Windows " +
                           std::to_string(first / 100) + "." + std::to_string(first % 100) +
                           " or later, not " + windows.version);
    }
}

WindowsConfig ParseWindows(const json& value) {
    if (!value.is_object()) throw MachineError("windows: expected an object");
    WindowsConfig windows;
    windows.version = JsonText(Required(value, "version", "windows"), "windows.version");
    // The shape is checked before CheckWindowsRelease reads the parts.
    if (!IsVersionText(windows.version)) {
        throw MachineError(
            "windows.version: expected major.minor.build such as 10.0.19045, not \"" +
            windows.version + "\"");
    }
    windows.processor = JsonText(Required(value, "processor", "windows"), "windows.processor");
    if (windows.processor != "x86" && windows.processor != "x64" && windows.processor != "arm64") {
        throw MachineError("windows.processor: expected x86, x64 or arm64, not \"" +
                           windows.processor + "\"");
    }
    CheckWindowsRelease(windows);
    // Left out, the setting stays unset and HasIsWow64Process2 decides from the version.
    if (value.contains("has_iswow64process2")) {
        windows.hasIsWow64Process2 =
            JsonBool(value["has_iswow64process2"], "windows.has_iswow64process2");
    }
    if (value.contains("admin")) windows.admin = JsonBool(value["admin"], "windows.admin");
    return windows;
}

std::vector<MemoryConfig> ParseMemories(const json& value, const std::string& where) {
    if (!value.is_array()) throw MachineError(where + ": expected a list");
    std::vector<MemoryConfig> memories;
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const json& item = value[i];
        if (!item.is_object()) throw MachineError(at + ": expected an object");
        const std::string name = JsonText(Required(item, "kind", at), at + ".kind");
        const auto kind = ParseMemoryKind(name);
        if (!kind) {
            throw MachineError(at + ".kind: expected spi, nor, eeprom8, eeprom16 or otp, not \"" +
                               name + "\"");
        }
        MemoryConfig memory;
        memory.kind = *kind;
        memory.size = static_cast<uint32_t>(
            JsonUnsigned(Required(item, "size", at), at + ".size", MemoryMaxSize(*kind)));
        const bool flash = *kind == MemoryKind::spi || *kind == MemoryKind::nor;
        // A size of 0 fails for every kind. spi and nor must also be whole flash sectors, and the
        // message adds that hint only for them.
        if (memory.size == 0 || (flash && memory.size % kFlashSectorSize != 0)) {
            throw MachineError(at + ".size: " + std::to_string(memory.size) +
                               " is not a size for " + name +
                               (flash ? " (a multiple of 4096)" : ""));
        }
        // At most one memory per kind, so FindMemory's first match is the only one.
        for (const auto& other : memories) {
            if (other.kind == memory.kind) {
                throw MachineError(at + ": a second " + name + " memory");
            }
        }
        memories.push_back(memory);
    }
    return memories;
}

std::map<uint16_t, uint8_t> ParseRegisters(const json& value, const std::string& where) {
    if (!value.is_object()) throw MachineError(where + ": expected an object of \"ADDR\": byte");
    std::map<uint16_t, uint8_t> registers;
    for (const auto& item : value.items()) {
        // Keys are hexadecimal text naming an address up to 0xFFFF, such as "C2A8". Values take 0
        // to 0xFF, as a number or as text such as "0x08".
        const auto address = ParseHexDigits(item.key());
        if (!address || *address > 0xFFFF) {
            throw MachineError(where + ": \"" + item.key() +
                               "\" is not a hexadecimal XDATA address");
        }
        registers[static_cast<uint16_t>(*address)] =
            static_cast<uint8_t>(JsonUnsigned(item.value(), where + "." + item.key(), 0xFF));
    }
    return registers;
}

bool OneOf(const std::string& text, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (text == name) return true;
    }
    return false;
}

// What is wrong with a "YYYY-MM-DD HH:MM:SS" text as a date and time GetLocalTime can give (years
// 1601 to 9999), or nothing.
std::optional<std::string> LocalTimeFault(const std::string& text) {
    // 'd' marks a digit place; every other character must match as it stands. sizeof counts the
    // terminating null, hence the minus 1.
    static const char kShape[] = "dddd-dd-dd dd:dd:dd";
    bool shaped = text.size() == sizeof kShape - 1;
    for (size_t i = 0; shaped && i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        shaped = kShape[i] == 'd' ? digit : text[i] == kShape[i];
    }
    if (!shaped) return "expected \"YYYY-MM-DD HH:MM:SS\"";
    // After the shape check each field is plain digits, so stoi reads it directly.
    const auto field = [&](size_t at, size_t size) { return std::stoi(text.substr(at, size)); };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    // This is the Gregorian leap rule: 2000 is a leap year and 1900 is not, so "1900-02-29" gives
    // "day 29 is not 1 to 28".
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const struct {
        const char* name;
        int value, min, max;
    } parts[] = {
        {"year", year, 1601, 9999},
        {"month", month, 1, 12},
        {"day", day, 1, month >= 1 && month <= 12 ? kDays[month - 1] + (month == 2 && leap) : 31},
        {"hour", field(11, 2), 0, 23},
        {"minute", field(14, 2), 0, 59},
        {"second", field(17, 2), 0, 59},
    };
    for (const auto& part : parts) {
        if (part.value < part.min || part.value > part.max) {
            return "\"" + text + "\": " + part.name + " " + std::to_string(part.value) +
                   " is not " + std::to_string(part.min) + " to " + std::to_string(part.max);
        }
    }
    return std::nullopt;
}

void CheckAudioEndpoints(const json& list) {
    if (!list.is_array()) throw MachineError("audio_endpoints: expected a list of endpoints");
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = "audio_endpoints[" + std::to_string(i) + "]";
        const json& entry = list[i];
        if (!entry.is_object()) throw MachineError(at + ": expected an object");
        // Only the type of name is checked; the text itself is not used here.
        if (entry.contains("name")) JsonText(entry["name"], at + ".name");
        if (entry.contains("flow") &&
            !OneOf(JsonText(entry["flow"], at + ".flow"), {"capture", "render"})) {
            throw MachineError(at + ".flow: expected capture or render");
        }
        if (entry.contains("state") &&
            !OneOf(JsonText(entry["state"], at + ".state"),
                   {"active", "disabled", "notpresent", "unplugged"})) {
            throw MachineError(at + ".state: expected active, disabled, notpresent or unplugged");
        }
    }
}

// The device keys that shape the device tree (its place is checked with the others').
void CheckTreeKeys(const json& extra, const std::string& where) {
    if (extra.contains("composite")) JsonBool(extra["composite"], where + ".composite");
    if (extra.contains("problem")) JsonUnsigned(extra["problem"], where + ".problem", 0xFFFF);
    // A null friendly_name is allowed and goes unchecked.
    if (extra.contains("friendly_name") && !extra["friendly_name"].is_null()) {
        JsonText(extra["friendly_name"], where + ".friendly_name");
    }
}

// The machine keys that other layers read (sim/README.md): of the right type, or the machine is
// damaged.
void CheckMachineKeys(const json& extra) {
    if (extra.contains("system_language")) {
        JsonUnsigned(extra["system_language"], "system_language", 0xFFFF);
    }
    if (extra.contains("local_time")) {
        const auto fault = LocalTimeFault(JsonText(extra["local_time"], "local_time"));
        if (fault) throw MachineError("local_time: " + *fault);
    }
    if (extra.contains("audio_endpoints")) CheckAudioEndpoints(extra["audio_endpoints"]);
    if (extra.contains("hub_access_denied")) {
        const json& paths = extra["hub_access_denied"];
        if (!paths.is_array()) throw MachineError("hub_access_denied: expected a list of paths");
        for (size_t i = 0; i < paths.size(); ++i) {
            JsonText(paths[i], "hub_access_denied[" + std::to_string(i) + "]");
        }
    }
}

}  // namespace

const MemoryConfig* DeviceConfig::FindMemory(MemoryKind kind) const {
    for (const auto& memory : memories) {
        if (memory.kind == kind) return &memory;
    }
    return nullptr;
}

std::string DeviceConfig::IdText() const {
    // With pid 0x0001 and rev 0x0100 the text ends "&PID_0001&REV_0100".
    return "VID_" + HexText(vid, 4) + "&PID_" + HexText(pid, 4) + "&REV_" + HexText(rev, 4);
}

uint32_t WindowsConfig::Major() const { return VersionPart(version, 0); }
uint32_t WindowsConfig::Minor() const { return VersionPart(version, 1); }
uint32_t WindowsConfig::Build() const { return VersionPart(version, 2); }

bool WindowsConfig::HasIsWow64Process2() const {
    if (hasIsWow64Process2) return *hasIsWow64Process2;
    // Without a setting, the function is present from Windows 10 build 10586 on: 10.0.19045 has
    // it, while 10.0.10240 and 6.3 do not.
    return Major() > 10 || (Major() == 10 && Build() >= 10586);
}

DeviceConfig DefaultDevice(uint32_t port) {
    DeviceConfig device;
    device.vid = 0x7A4C;
    device.pid = 0x0001;
    device.rev = 0x0100;
    device.manufacturer = "Kestrup Audio";
    device.product = "USB Audio Codec";
    // The port goes into the serial as six hexadecimal digits: port 1 gives "KA3130000001".
    device.serial = "KA3130" + HexText(port, 6);
    device.chip = "VKM3130";
    // Masked id 0xB010: the chip-type ini of the VKM3130 matches the bytes 0x10 and 0xB0.
    device.chipId[0] = 0x10;
    device.chipId[1] = 0xB0;
    device.memories = {{MemoryKind::spi, 1048576}};
    // The location also names the port, so each default device gets its own place.
    device.location = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(" + std::to_string(port) + ")";
    device.port = port;
    // Boot mode "SPI": the chip starts from its serial flash.
    device.registers = {{0xC2A8, 0x08}};
    return device;
}

MachineConfig DefaultMachineConfig() {
    MachineConfig config;
    config.devices.push_back(DefaultDevice());
    return config;
}

DeviceConfig ParseDeviceConfig(const json& value, const std::string& where) {
    if (!value.is_object()) throw MachineError(where + ": expected an object");
    DeviceConfig device;
    // vid, pid and rev are required with exactly four hexadecimal digits, so each fits in 16 bits.
    device.vid = static_cast<uint16_t>(HexField(Required(value, "vid", where), 4, where + ".vid"));
    device.pid = static_cast<uint16_t>(HexField(Required(value, "pid", where), 4, where + ".pid"));
    device.rev = static_cast<uint16_t>(HexField(Required(value, "rev", where), 4, where + ".rev"));
    device.manufacturer = JsonText(Required(value, "manufacturer", where), where + ".manufacturer");
    // product is optional; leaving it out keeps DeviceConfig's default.
    if (value.contains("product")) device.product = JsonText(value["product"], where + ".product");
    device.serial = JsonText(Required(value, "serial", where), where + ".serial");
    device.chip = JsonText(Required(value, "chip", where), where + ".chip");
    if (value.contains("chip_id")) {
        const auto id = HexField(value["chip_id"], 4, where + ".chip_id");
        // The first byte holds the high half: "10B0" gives 0x10 and 0xB0, the default device's
        // bytes. DeviceConfigToJson writes them back in the same order.
        device.chipId[0] = static_cast<uint8_t>(id >> 8);
        device.chipId[1] = static_cast<uint8_t>(id);
    }
    device.memories = ParseMemories(Required(value, "memories", where), where + ".memories");
    if (value.contains("faults")) {
        const json& faults = value["faults"];
        if (!faults.is_array()) throw MachineError(where + ".faults: expected a list");
        for (size_t i = 0; i < faults.size(); ++i) {
            device.faults.push_back(
                ParseFault(faults[i], where + ".faults[" + std::to_string(i) + "]"));
        }
    }
    if (value.contains("location")) {
        device.location = JsonText(value["location"], where + ".location");
    }
    if (value.contains("port")) {
        // Ports run from 1 to 255; 0 fails just below.
        device.port = static_cast<uint32_t>(JsonUnsigned(value["port"], where + ".port", 255));
        // Hub ports are numbered from 1, as a hub's descriptor counts them.
        if (device.port == 0) throw MachineError(where + ".port: ports count from 1");
    }
    if (value.contains("plugged")) device.plugged = JsonBool(value["plugged"], where + ".plugged");
    if (value.contains("registers")) {
        device.registers = ParseRegisters(value["registers"], where + ".registers");
    }
    // extra is filled after the typed fields, and CheckChipKeys gets the whole device, extra
    // included.
    device.extra = ExtraKeys(value, kDeviceKeys);
    CheckTreeKeys(device.extra, where);
    CheckChipKeys(device, where);
    return device;
}

MachineConfig ParseMachineConfig(const json& value) {
    if (!value.is_object()) throw MachineError("machine.json: expected an object");
    MachineConfig config;
    config.windows = ParseWindows(Required(value, "windows", "machine.json"));
    if (value.contains("time_scale")) {
        const json& scale = value["time_scale"];
        // The integers 0 and 1 pass as numbers too.
        if (!scale.is_number() || scale.get<double>() < 0 || scale.get<double>() > 1) {
            throw MachineError("time_scale: expected a number from 0 to 1");
        }
        config.timeScale = scale.get<double>();
    }
    if (value.contains("log_transfers")) {
        config.logTransfers = JsonBool(value["log_transfers"], "log_transfers");
    }
    const json& devices = Required(value, "devices", "machine.json");
    if (!devices.is_array()) throw MachineError("devices: expected a list");
    for (size_t i = 0; i < devices.size(); ++i) {
        config.devices.push_back(
            ParseDeviceConfig(devices[i], "devices[" + std::to_string(i) + "]"));
        // A device without a port of its own takes the one its place in the list gives.
        if (!devices[i].contains("port")) config.devices.back().port = static_cast<uint32_t>(i + 1);
    }
    config.extra = ExtraKeys(value, kMachineKeys);
    CheckMachineKeys(config.extra);
    // This runs last, once every device has its port.
    CheckDevicePlaces(config);
    return config;
}

json DeviceConfigToJson(const DeviceConfig& device) {
    json out = json::object();
    out["vid"] = HexText(device.vid, 4);
    out["pid"] = HexText(device.pid, 4);
    out["rev"] = HexText(device.rev, 4);
    out["manufacturer"] = device.manufacturer;
    // Optional fields are always written, so a file this produces states its defaults outright.
    out["product"] = device.product;
    out["serial"] = device.serial;
    out["chip"] = device.chip;
    out["chip_id"] = HexText(device.chipId[0], 2) + HexText(device.chipId[1], 2);
    json memories = json::array();
    for (const auto& memory : device.memories) {
        memories.push_back({{"kind", MemoryKindName(memory.kind)}, {"size", memory.size}});
    }
    out["memories"] = memories;
    json faults = json::array();
    for (const auto& fault : device.faults) faults.push_back(FaultToJson(fault));
    out["faults"] = faults;
    out["location"] = device.location;
    out["port"] = device.port;
    out["plugged"] = device.plugged;
    json registers = json::object();
    for (const auto& [address, byte] : device.registers) registers[HexText(address, 4)] = byte;
    out["registers"] = registers;
    // Parsed extra holds only keys outside kDeviceKeys, so it adds keys and does not replace typed
    // ones.
    for (const auto& item : device.extra.items()) out[item.key()] = item.value();
    return out;
}

json MachineConfigToJson(const MachineConfig& config) {
    json out = json::object();
    // admin is always written. has_iswow64process2 is written only when set, so an unset value
    // stays unset after a round trip.
    out["windows"] = {{"version", config.windows.version},
                      {"processor", config.windows.processor},
                      {"admin", config.windows.admin}};
    if (config.windows.hasIsWow64Process2) {
        out["windows"]["has_iswow64process2"] = *config.windows.hasIsWow64Process2;
    }
    out["time_scale"] = config.timeScale;
    out["log_transfers"] = config.logTransfers;
    json devices = json::array();
    for (const auto& device : config.devices) devices.push_back(DeviceConfigToJson(device));
    out["devices"] = devices;
    for (const auto& item : config.extra.items()) out[item.key()] = item.value();
    return out;
}

}  // namespace sim
