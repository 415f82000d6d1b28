// The capability record's pieces that need no device: the extension-unit search over a
// configuration descriptor, copies of the record, and string descriptors into text.
#include <cstdlib>
#include <cstring>

#include "device/CamDev.h"
#include "device/ProxyDrv.h"

const BYTE kCamDevSignature[8] = {'T', 'E', 'S', 'S', 'A', 'M', 'O', 0};

namespace {

const BYTE kInterfaceDescriptor = 4;
const BYTE kClassSpecificInterface = 0x24;
// The bytes a unit descriptor needs before it can be the maker's: bLength, type, subtype, unit id
// and the 16-bit extension code. Shorter class-specific descriptors are stepped over.
const DWORD kUnitFields = 6;

DWORD TotalLength(const BYTE* config) { return config[2] | (config[3] << 8); }

// An extension unit (subtype 8 or 9) that carries the maker's vendor id as its extension code.
bool IsMakersUnit(const BYTE* d) {
    const WORD code = static_cast<WORD>(d[4] | (d[5] << 8));
    return (d[2] == 8 || d[2] == 9) && code == CAMDEV_EXTENSION_CODE;
}

}  // namespace

int UsbDev_FindExtensionUnit(const BYTE* config) {
    if (!config) return -1;
    const DWORD total = TotalLength(config);
    bool afterInterface = false;
    for (DWORD at = 0; at < total;) {
        const DWORD length = config[at];
        // bLength 0 would never move on; a descriptor past wTotalLength cannot be read.
        if (length == 0 || at + length > total || at + 1 >= total) return -1;
        const BYTE* d = config + at;
        if (afterInterface) {
            if (d[1] != kClassSpecificInterface) return -1;
            if (length >= kUnitFields && IsMakersUnit(d)) return d[3];
        } else if (d[1] == kInterfaceDescriptor) {
            afterInterface = true;
        }
        at += length;
    }
    return -1;
}

BOOL CamDevCaps_Copy(const CamDevCaps* source, CamDevCaps* destination) {
    if (!source || !destination) return FALSE;
    if (source == destination) return TRUE;
    BYTE* config = nullptr;
    if (source->configDescriptor) {
        const DWORD total = TotalLength(source->configDescriptor);
        config = static_cast<BYTE*>(std::malloc(total ? total : 1));
        if (!config) return FALSE;
        std::memcpy(config, source->configDescriptor, total);
    }
    std::memcpy(destination, source, sizeof *destination);
    destination->configDescriptor = config;
    return TRUE;
}

void CamDevCaps_FreeConfigBuffer(CamDevCaps* caps) {
    if (!caps) return;
    std::free(caps->configDescriptor);
    caps->configDescriptor = nullptr;
}

bool UsbDev_StringFromDescriptor(const BYTE* data, DWORD returned, std::wstring& text) {
    if (!data || returned < 2) return false;
    const DWORD length = data[0];
    if (data[1] != 3 || length < 2 || length > returned) return false;
    text.clear();
    const DWORD units = (length - 2) / 2;
    for (DWORD i = 0; i < units; ++i) {
        const wchar_t unit = static_cast<wchar_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
        // A surrogate pair is one character here; a lone surrogate is not a character.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            const wchar_t low = static_cast<wchar_t>(data[4 + 2 * i] | (data[5 + 2 * i] << 8));
            if (low >= 0xDC00 && low < 0xE000) {
                text += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        text += (unit >= 0xD800 && unit < 0xE000) ? L'\xFFFD' : unit;
    }
    return true;
}
