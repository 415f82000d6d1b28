// The chip's standard descriptors: device, configuration (audio control with the extension unit,
// one audio streaming interface) and strings in UTF-16LE.
#include <algorithm>
#include <cstring>

#include "sim/chip_internal.h"

namespace sim {
namespace chip {
namespace {

constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kTypeDevice = 1;
constexpr uint8_t kTypeConfiguration = 2;
constexpr uint8_t kTypeString = 3;
constexpr uint8_t kClassSpecificInterface = 0x24;

// Writes the low 16 bits of value little-endian, the byte order of every USB descriptor field;
// higher bits are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Each value keeps only its low byte, so ids and lengths can be listed as plain numbers.
void Append(std::vector<uint8_t>& out, std::initializer_list<uint32_t> bytes) {
    for (uint32_t b : bytes) out.push_back(static_cast<uint8_t>(b));
}

// Terminal ids that stay clear of the extension unit's id.
uint8_t FreeId(uint8_t wanted, uint8_t taken1, uint8_t taken2 = 0) {
    while (wanted == taken1 || wanted == taken2 || wanted == 0) ++wanted;
    return wanted;
}

// Code points of UTF-8 text; bytes that do not decode stand for themselves.
std::vector<uint32_t> CodePoints(const std::string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        // Lead bytes from 0xF0 up take three continuation bytes, 0xE0 two, 0xC0 one; any other
        // byte, including a stray continuation byte 0x80-0xBF, is taken alone with mask 0xFF.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        const uint8_t leadMask = extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0xFF;
        uint32_t cp = b & leadMask;
        // The sequence must fit inside the text; a truncated one at the end fails here before any
        // continuation byte is read.
        bool ok = i + extra < text.size() || extra == 0;
        for (int k = 1; ok && k <= extra; ++k) {
            const uint8_t c = static_cast<uint8_t>(text[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = cp << 6 | (c & 0x3F);
        }
        // On failure only the lead byte is consumed, so the bytes after it are scanned again:
        // "\xC3A" gives 0xC3 then 'A'.
        if (!ok) {
            out.push_back(b);
            ++i;
        } else {
            out.push_back(cp);
            i += extra + 1;
        }
    }
    return out;
}

std::vector<uint8_t> StringBody(const std::string& text) {
    std::vector<uint8_t> out = {0, kTypeString};
    for (uint32_t cp : CodePoints(text)) {
        // bLength is one byte, so the body is held to 254 bytes (126 UTF-16 units); the text is
        // cut at the first character that no longer fits whole.
        if (out.size() + 2 > 254) break;
        // Supplementary code points become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving D83D then DE00.
        if (cp >= 0x10000) {
            if (out.size() + 4 > 254) break;
            cp -= 0x10000;
            Put16(out, 0xD800 | (cp >> 10));
            Put16(out, 0xDC00 | (cp & 0x3FF));
        } else {
            Put16(out, cp);
        }
    }
    // bLength is known only once the body is built, so the placeholder 0 is overwritten last.
    out[0] = static_cast<uint8_t>(out.size());
    return out;
}

const std::string* StringFor(const DeviceConfig& config, uint8_t index) {
    switch (index) {
    case 1: return &config.manufacturer;
    case 2: return &config.product;
    case 3: return &config.serial;
    default: return nullptr;
    }
}

// An empty or absent string gets index 0 in the device descriptor, matching StringDescriptor,
// which stalls on it.
uint8_t StringIndex(const DeviceConfig& config, uint8_t index) {
    const std::string* text = StringFor(config, index);
    return text && !text->empty() ? index : 0;
}

}  // namespace

std::vector<uint8_t> DeviceDescriptor(const DeviceConfig& config) {
    std::vector<uint8_t> out;
    // USB 2.0, class given per interface, 64-byte default pipe.
    Append(out, {18, kTypeDevice, 0x00, 0x02, 0x00, 0x00, 0x00, 64});
    Put16(out, config.vid);
    Put16(out, config.pid);
    Put16(out, config.rev);
    Append(out, {StringIndex(config, 1), StringIndex(config, 2), StringIndex(config, 3), 1});
    return out;
}

std::vector<uint8_t> ConfigurationDescriptor(const ChipUsbConfig& usb) {
    const uint8_t ac = usb.interfaceNumber;
    // The streaming interface takes the number right after the audio-control one.
    const uint8_t as = static_cast<uint8_t>(ac + 1);
    const uint8_t xu = usb.unitId;
    // With the unit id at its default 6 the terminals are 1 and 2; with unit id 1, input skips to
    // 2 and output to 3.
    const uint8_t input = FreeId(1, xu);
    const uint8_t output = FreeId(static_cast<uint8_t>(input + 1), xu, input);

    // The audio-control block: header, input terminal (USB streaming), extension unit, output
    // terminal (speaker). Every descriptor in it is class-specific.
    std::vector<uint8_t> control;
    // Bytes 5-6 are wTotalLength of this class-specific block, patched once the block is complete.
    Append(control, {9, kClassSpecificInterface, 0x01, 0x00, 0x01, 0, 0, 1, as});
    Append(control, {12, kClassSpecificInterface, 0x02, input, 0x01, 0x01, 0, 2, 0x03, 0x00, 0, 0});
    Append(control, {15, kClassSpecificInterface, 0x08, xu});
    Put16(control, usb.extensionCode);
    Append(control, {1, input, 2, 0x03, 0x00, 0, 1, 0x01, 0});
    Append(control, {9, kClassSpecificInterface, 0x03, output, 0x01, 0x03, 0, xu, 0});
    // The four descriptors give 9 + 12 + 15 + 9 = 45 bytes.
    control[5] = static_cast<uint8_t>(control.size());
    control[6] = static_cast<uint8_t>(control.size() >> 8);

    std::vector<uint8_t> out;
    // Bytes 2-3 are wTotalLength, patched at the end; two interfaces, configuration value 1, bus
    // powered, 50 units of 2 mA.
    Append(out, {9, kTypeConfiguration, 0, 0, 2, 1, 0, 0x80, 50});
    Append(out, {9, 0x04, ac, 0, 0, 0x01, 0x01, 0x00, 0});
    out.insert(out.end(), control.begin(), control.end());
    // Audio streaming: alternate setting 0 without endpoints, 1 with one isochronous OUT endpoint
    // for 48 kHz 16-bit stereo.
    Append(out, {9, 0x04, as, 0, 0, 0x01, 0x02, 0x00, 0});
    Append(out, {9, 0x04, as, 1, 1, 0x01, 0x02, 0x00, 0});
    Append(out, {7, kClassSpecificInterface, 0x01, input, 1, 0x01, 0x00});
    Append(out, {11, kClassSpecificInterface, 0x02, 0x01, 2, 2, 16, 1, 0x80, 0xBB, 0x00});
    // Endpoint 0x01 OUT, isochronous adaptive, 192 bytes per 1 ms frame: 48 samples of 4 bytes.
    Append(out, {9, 0x05, 0x01, 0x09, 0xC0, 0x00, 1, 0, 0});
    Append(out, {7, 0x25, 0x01, 0x00, 0x00, 0x00, 0x00});
    // The whole configuration is 115 bytes.
    out[2] = static_cast<uint8_t>(out.size());
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

std::optional<std::vector<uint8_t>> StringDescriptor(const DeviceConfig& config,
                                                     const ChipUsbConfig& usb, uint8_t index) {
    // Index 0 is the list of language ids, here only one.
    if (index == 0) {
        std::vector<uint8_t> out = {4, kTypeString};
        Put16(out, usb.languageId);
        return out;
    }
    const std::string* text = StringFor(config, index);
    if (!text || text->empty()) return std::nullopt;
    return StringBody(*text);
}

bool IsStandardRequest(const SetupPacket& setup) { return (setup.bmRequestType & 0x60) == 0; }

Target StandardTarget(const SetupPacket& setup) {
    Target target;
    target.operation = setup.bRequest == kGetDescriptor ? "GetDescriptor" : "StandardRequest";
    if (setup.bRequest == kGetDescriptor) {
        // A descriptor's bytes are addressed as type << 16 | offset (0x20003: the high byte of
        // the configuration's wTotalLength), so a fault can aim at one of its fields.
        target.address = static_cast<uint32_t>(setup.wValue >> 8) << 16;
        // A zero wLength still aims at one byte, so the target is never empty.
        target.length = setup.wLength ? setup.wLength : 1;
    }
    return target;
}

TransferResult HandleStandard(Request& request) {
    const SetupPacket& setup = request.setup;
    // Only device-recipient GET_DESCRIPTOR is answered; every other standard request, or one
    // addressed to an interface or endpoint, stalls.
    if (setup.bmRequestType != 0x80 || setup.bRequest != kGetDescriptor) return Stall();
    const uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
    const uint8_t index = static_cast<uint8_t>(setup.wValue);
    std::optional<std::vector<uint8_t>> body;
    // A device or configuration descriptor with a nonzero index stalls.
    if (type == kTypeDevice && index == 0) {
        body = DeviceDescriptor(request.config);
    } else if (type == kTypeConfiguration && index == 0) {
        body = ConfigurationDescriptor(request.usb);
    } else if (type == kTypeString) {
        body = StringDescriptor(request.config, request.usb, index);
    }
    if (!body) return Stall();
    // A shorter wLength moves only the first bytes, e.g. 9 for the configuration header, from
    // which the host learns wTotalLength.
    const uint32_t moved = std::min<uint32_t>(setup.wLength, static_cast<uint32_t>(body->size()));
    if (moved) std::memcpy(request.data, body->data(), moved);
    return Ok(moved);
}

}  // namespace chip
}  // namespace sim
