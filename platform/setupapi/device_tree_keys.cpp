#include "platform/setupapi/device_tree_keys.h"

#include "platform/kernel/strconv.h"
#include "sim/json_file.h"
#include "sim/machine_config.h"
#include "sim/machine_error.h"

namespace {

using nlohmann::json;

std::wstring RootHubId(const json& value, const std::string& where) {
    const std::string text = sim::JsonText(value, where);
    const size_t slash = text.find('\\');
    if (slash == 0 || slash == std::string::npos || slash + 1 == text.size() ||
        text.find('\\', slash + 1) != std::string::npos) {
        throw sim::MachineError(where + ": expected ENUMERATOR\\ID such as USB\\ROOT_HUB30, " +
                                "not \"" + text + "\"");
    }
    return Utf8ToWide(text);
}

std::vector<uint32_t> HubPorts(const json& value, const std::string& where) {
    if (!value.is_array()) throw sim::MachineError(where + ": expected a list of hub ports");
    std::vector<uint32_t> ports;
    for (size_t i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const auto port = sim::JsonUnsigned(value[i], at, 255);
        if (port == 0) throw sim::MachineError(at + ": ports count from 1");
        ports.push_back(static_cast<uint32_t>(port));
    }
    // The walk of an opened device stops after 31 ancestors; deeper chains are allowed so that
    // this limit can be seen.
    if (ports.size() > 64) throw sim::MachineError(where + ": more than 64 hubs");
    return ports;
}

}  // namespace

DeviceTreeKeys ReadDeviceTreeKeys(const sim::DeviceConfig& device, size_t index) {
    const std::string where = "devices[" + std::to_string(index) + "]";
    const json& extra = device.extra;
    DeviceTreeKeys keys;
    if (extra.contains("root_hub")) {
        keys.rootHub = RootHubId(extra["root_hub"], where + ".root_hub");
    }
    if (extra.contains("hub")) keys.hubs = HubPorts(extra["hub"], where + ".hub");
    if (extra.contains("composite")) {
        keys.composite = sim::JsonBool(extra["composite"], where + ".composite");
    }
    if (extra.contains("audio_interface")) {
        keys.audioInterface = static_cast<uint32_t>(
            sim::JsonUnsigned(extra["audio_interface"], where + ".audio_interface", 255));
    }
    if (extra.contains("problem")) {
        keys.problem =
            static_cast<ULONG>(sim::JsonUnsigned(extra["problem"], where + ".problem", 0xFFFF));
    }
    if (!extra.contains("friendly_name")) {
        keys.friendlyName =
            device.product.empty() ? L"USB Audio Device" : Utf8ToWide(device.product);
    } else if (!extra["friendly_name"].is_null()) {
        const std::string name = sim::JsonText(extra["friendly_name"], where + ".friendly_name");
        if (!name.empty()) keys.friendlyName = Utf8ToWide(name);
    }
    return keys;
}
