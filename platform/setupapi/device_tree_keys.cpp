/*
 * Reads the machine.json keys that place one device in the device tree from its extra object,
 * starting from the DeviceTreeKeys defaults and overriding only the keys present. The root hub and
 * hub ports come from sim::ParseDevicePlace. Each reader gets a path such as "devices[2].problem"
 * to name the key in its error.
 */
#include "platform/setupapi/device_tree_keys.h"

#include "platform/kernel/strconv.h"
#include "sim/device_place.h"
#include "sim/json_file.h"
#include "sim/machine_config.h"
#include "sim/machine_error.h"

using nlohmann::json;

DeviceTreeKeys ReadDeviceTreeKeys(const sim::DeviceConfig& device, size_t index) {
    const std::string where = "devices[" + std::to_string(index) + "]";
    const json& extra = device.extra;
    DeviceTreeKeys keys;
    const sim::DevicePlace place = sim::ParseDevicePlace(device, where);
    keys.rootHub = Utf8ToWide(place.rootHub);
    keys.hubs = place.hubs;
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
    // A missing friendly_name falls back to the product, or to "USB Audio Device" if that is
    // empty. An explicit null or "" leaves no friendly name.
    if (!extra.contains("friendly_name")) {
        keys.friendlyName =
            device.product.empty() ? L"USB Audio Device" : Utf8ToWide(device.product);
    } else if (!extra["friendly_name"].is_null()) {
        const std::string name = sim::JsonText(extra["friendly_name"], where + ".friendly_name");
        if (!name.empty()) keys.friendlyName = Utf8ToWide(name);
    }
    return keys;
}
