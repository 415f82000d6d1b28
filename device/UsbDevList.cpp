// The device list: the present Media-class devices of the USB enumerator without a problem
// (pass 0), each mapped to the USB device that carries its audio function (pass 1).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "device/CamDev.h"
#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "platform/setupapi/setupapi.h"

namespace {

// Keeps the last error of the failure that ended a step; never 0 for a failure.
DWORD LastErrorOr(DWORD fallback) {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : fallback;
}

class InfoSet {
public:
    explicit InfoSet(HDEVINFO set) : set_(set) {}
    ~InfoSet() {
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
    }
    InfoSet(const InfoSet&) = delete;
    InfoSet& operator=(const InfoSet&) = delete;
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

// The first string of the device's location paths, cut to max characters; empty when it has none.
std::wstring FirstLocationPath(HDEVINFO set, SP_DEVINFO_DATA& info, size_t max) {
    DWORD needed = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_LOCATION_PATHS, nullptr, nullptr, 0,
                                      &needed);
    if (needed < sizeof(WCHAR)) return L"";
    std::vector<WCHAR> paths(needed / sizeof(WCHAR) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_LOCATION_PATHS, nullptr,
                                           reinterpret_cast<BYTE*>(paths.data()), needed,
                                           nullptr)) {
        return L"";
    }
    std::wstring first(paths.data());
    return first.substr(0, max);
}

std::wstring InstanceId(DEVINST devInst) {
    WCHAR id[MAX_PATH] = {};
    if (CM_Get_Device_IDW(devInst, id, MAX_PATH, 0) != CR_SUCCESS) return L"";
    return id;
}

void CopyText(WCHAR* target, size_t capacity, const std::wstring& text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::wmemcpy(target, text.c_str(), n);
    target[n] = L'\0';
}

// The filter of both walks of pass 0: the status can be read and shows no problem.
bool Listed(DEVINST devInst) {
    ULONG status = 0;
    ULONG problem = 0;
    return CM_Get_DevNode_Status(&status, &problem, devInst, 0) == CR_SUCCESS &&
           !(status & DN_HAS_PROBLEM);
}

void FillEntry(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD position, CamDevListEntry& entry) {
    entry.devInst = info.DevInst;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, nullptr,
                                           reinterpret_cast<BYTE*>(entry.friendlyName),
                                           sizeof entry.friendlyName, nullptr)) {
        CopyText(entry.friendlyName, 260, FormatWide(L"Usb Video Device #%d", position + 1));
    }
    CopyText(entry.locationPath, 260, FirstLocationPath(set, info, 256));
    std::wstring id = InstanceId(info.DevInst);
    const size_t mi = id.find(L"&MI_");
    if (mi != std::wstring::npos) id.resize(mi);
    CopyText(entry.instanceId, 260, id);
}

// Pass 0 without pass 1: the filled list, or an error.
DWORD BuildList(CamDevListEntry** list, DWORD* count) {
    InfoSet set(SetupDiGetClassDevsW(&GUID_DEVCLASS_MEDIA, L"USB", nullptr, DIGCF_PRESENT));
    if (set.get() == INVALID_HANDLE_VALUE && GetLastError() != ERROR_NOT_ALL_ASSIGNED) {
        return LastErrorOr(ERROR_INVALID_HANDLE);
    }
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    DWORD listed = 0;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.get(), i, &info); ++i) {
        if (Listed(info.DevInst)) ++listed;
    }
    if (GetLastError() != ERROR_NO_MORE_ITEMS) return LastErrorOr(ERROR_GEN_FAILURE);
    if (listed == 0) return ERROR_NO_MORE_ITEMS;

    auto* entries = static_cast<CamDevListEntry*>(std::calloc(listed, sizeof(CamDevListEntry)));
    if (!entries) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD filled = 0;
    for (DWORD i = 0; filled < listed && SetupDiEnumDeviceInfo(set.get(), i, &info); ++i) {
        if (Listed(info.DevInst)) FillEntry(set.get(), info, i, entries[filled++]);
    }
    // A device that left between the two walks shortens the list.
    if (filled == 0) {
        std::free(entries);
        return ERROR_NO_MORE_ITEMS;
    }
    *list = entries;
    *count = filled;
    return ERROR_SUCCESS;
}

struct UsbDevice {
    DEVINST devInst = 0;
    std::wstring instanceId;
    std::wstring locationPath;
};

bool ReadUsbDevice(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data, UsbDevice& device) {
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
    std::vector<DWORD> storage(needed / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
    detail->cbSize = SP_DEVICE_INTERFACE_DETAIL_DATA_W_CBSIZE;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, &info)) {
        return false;
    }
    device.devInst = info.DevInst;
    device.instanceId = InstanceId(info.DevInst);
    device.locationPath = FirstLocationPath(set, info, 259);
    return true;
}

// Whether the listed devnode is the USB device or one of its functions. Before Windows 6.0 there
// are no location paths to tell chips of one VID and PID apart; their places in the tree do.
bool CarriedBy(DEVINST listed, DEVINST usbDevice) {
    DEVINST parent = 0;
    return listed == usbDevice ||
           (CM_Get_Parent(&parent, listed, 0) == CR_SUCCESS && parent == usbDevice);
}

// Pass 1: the first entry whose cut instance id occurs in the USB device's id and whose location
// path contains the USB device's (exact substrings) takes the USB device's devnode; without a
// location path the entry must be carried by that USB device.
DWORD MapToUsbDevices(CamDevListEntry* list, DWORD count) {
    InfoSet set(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                     DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (set.get() == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_INVALID_HANDLE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0;
         SetupDiEnumDeviceInterfaces(set.get(), nullptr, &GUID_DEVINTERFACE_USB_DEVICE, i, &data);
         ++i) {
        UsbDevice device;
        if (!ReadUsbDevice(set.get(), data, device)) continue;
        for (DWORD e = 0; e < count; ++e) {
            if (std::wcsstr(device.instanceId.c_str(), list[e].instanceId) &&
                std::wcsstr(list[e].locationPath, device.locationPath.c_str()) &&
                (device.locationPath.size() > 0 || CarriedBy(list[e].devInst, device.devInst))) {
                list[e].devInst = device.devInst;
                break;
            }
        }
    }
    if (GetLastError() != ERROR_NO_MORE_ITEMS) return LastErrorOr(ERROR_GEN_FAILURE);
    return ERROR_SUCCESS;
}

}  // namespace

DWORD UsbDev_EnumerateDevices(CamDevListEntry** list, DWORD* count, int pass) {
    if (!list || !count) return ERROR_INVALID_PARAMETER;
    if (pass != 0) return MapToUsbDevices(*list, *count);
    *list = nullptr;
    *count = 0;
    CamDevListEntry* built = nullptr;
    DWORD listed = 0;
    DWORD error = BuildList(&built, &listed);
    if (error != ERROR_SUCCESS) return error;
    error = UsbDev_EnumerateDevices(&built, &listed, 1);
    if (error != ERROR_SUCCESS) {
        CamDevList_Free(built);
        return error;
    }
    *list = built;
    *count = listed;
    return ERROR_SUCCESS;
}

void CamDevList_Free(CamDevListEntry* list) { std::free(list); }

DWORD UsbDev_OpenByIndex(CamDevContext* context, DWORD index, int pass) {
    CamDevListEntry* list = nullptr;
    DWORD count = 0;
    DWORD error = UsbDev_EnumerateDevices(&list, &count, 0);
    if (error != ERROR_SUCCESS) return error;
    if (index >= count) {
        error = ERROR_FILE_NOT_FOUND;
    } else {
        error = UsbDev_OpenContext(context, list[index].devInst);
        if (error == ERROR_SUCCESS && pass == 0) {
            std::memcpy(context->friendlyName, list[index].friendlyName,
                        sizeof context->friendlyName);
        }
    }
    CamDevList_Free(list);
    return error;
}
