/*
 * Turns a devnode's fields into registry-style property values for an SPDRP_ number. Text becomes
 * REG_SZ: wide characters with a terminating null. Lists become REG_MULTI_SZ, and the address
 * becomes a REG_DWORD. An empty field, an unset optional or an unknown number gives nothing, so
 * the caller can report the property as absent rather than empty.
 */
#include "platform/setupapi/device_properties.h"

#include <cstring>

#include "platform/kernel/sim_machine.h"
#include "platform/setupapi/setupapi.h"

namespace {

// Appends the text and its null terminator as raw bytes after whatever is already there; "ab" adds
// three WCHARs' worth of bytes.
void Append(std::vector<uint8_t>& bytes, const std::wstring& text) {
    const size_t at = bytes.size();
    bytes.resize(at + (text.size() + 1) * sizeof(WCHAR));
    std::memcpy(bytes.data() + at, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

std::optional<DevNodeProperty> Text(const std::wstring& text) {
    if (text.empty()) return std::nullopt;
    DevNodeProperty property{REG_SZ, {}};
    Append(property.bytes, text);
    return property;
}

// Each string is null-ended, then a final empty string ends the list, so {"a","b"} becomes
// a\0b\0\0; an empty list gives no property at all rather than a lone terminator.
std::optional<DevNodeProperty> MultiText(const std::vector<std::wstring>& texts) {
    if (texts.empty()) return std::nullopt;
    DevNodeProperty property{REG_MULTI_SZ, {}};
    for (const auto& text : texts) Append(property.bytes, text);
    Append(property.bytes, L"");
    return property;
}

}  // namespace

std::optional<DevNodeProperty> DevNode_Property(const DevNodeInfo& node, DWORD spdrp) {
    switch (spdrp) {
    case SPDRP_DEVICEDESC: return Text(node.deviceDesc);
    case SPDRP_HARDWAREID: return MultiText(node.hardwareIds);
    case SPDRP_COMPATIBLEIDS: return MultiText(node.compatibleIds);
    case SPDRP_SERVICE: return Text(node.service);
    case SPDRP_CLASS: return Text(node.className);
    case SPDRP_CLASSGUID:
        if (!node.classGuid) return std::nullopt;
        return Text(GuidText(*node.classGuid, true));
    case SPDRP_DRIVER: return Text(node.driverKey);
    case SPDRP_MFG: return Text(node.manufacturer);
    case SPDRP_FRIENDLYNAME:
        if (!node.friendlyName) return std::nullopt;
        return Text(*node.friendlyName);
    case SPDRP_LOCATION_INFORMATION: return Text(node.locationInformation);
    case SPDRP_PHYSICAL_DEVICE_OBJECT_NAME: return Text(node.pdoName);
    case SPDRP_ENUMERATOR_NAME: return Text(node.enumerator);
    case SPDRP_LOCATION_PATHS:
        // Location paths came with Windows 6.0; an older Windows has no such property.
        if (Platform_Windows().Major() < 6) return std::nullopt;
        return MultiText(node.locationPaths);
    case SPDRP_ADDRESS: {
        if (!node.address) return std::nullopt;
        // The DWORD's bytes are copied in the machine's own byte order, the same way the REG_DWORD
        // reader will take them.
        DevNodeProperty property{REG_DWORD, std::vector<uint8_t>(sizeof(DWORD))};
        std::memcpy(property.bytes.data(), &*node.address, sizeof(DWORD));
        return property;
    }
    default: return std::nullopt;
    }
}
