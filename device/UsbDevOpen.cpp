// Opening a devnode into a device context, and closing it again.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "device/CamDev.h"
#include "device/ProxyDrv.h"
#include "platform/cfgmgr/cfgmgr32.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/thread.h"
#include "platform/setupapi/setupapi.h"

BOOL g_IsVistaOrLater = FALSE;

namespace {

// The descriptor read after the open waits while the device says it is not ready, at most this
// long; a device still not ready then fails the open with ERROR_NOT_READY.
const DWORD kReadyPollMs = 200;
const DWORD kReadyWaitMs = 5000;

std::wstring Upper(std::wstring text) {
    for (auto& ch : text) ch = static_cast<wchar_t>(std::towupper(ch));
    return text;
}

bool ContainsAny(const std::wstring& upperId, std::initializer_list<const wchar_t*> parts) {
    for (const wchar_t* part : parts) {
        if (upperId.find(part) != std::wstring::npos) return true;
    }
    return false;
}

std::wstring InstanceId(DEVINST devInst, CONFIGRET& result) {
    WCHAR id[MAX_PATH] = {};
    result = CM_Get_Device_IDW(devInst, id, MAX_PATH, 0);
    return result == CR_SUCCESS ? std::wstring(id) : std::wstring();
}

// A string property into a fixed buffer of capacity characters; the error, or 0.
DWORD ReadText(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property, WCHAR* buffer,
               DWORD capacity) {
    buffer[0] = L'\0';
    if (SetupDiGetDeviceRegistryPropertyW(set, &info, property, nullptr,
                                          reinterpret_cast<BYTE*>(buffer),
                                          capacity * sizeof(WCHAR), nullptr)) {
        buffer[capacity - 1] = L'\0';
        return ERROR_SUCCESS;
    }
    buffer[0] = L'\0';
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

// The first location path, asked for its size first; at most 260 characters with the terminator.
void ReadLocationPath(HDEVINFO set, SP_DEVINFO_DATA& info, WCHAR* target) {
    target[0] = L'\0';
    DWORD needed = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_LOCATION_PATHS, nullptr, nullptr, 0,
                                      &needed);
    if (needed < sizeof(WCHAR)) return;
    std::vector<WCHAR> paths(needed / sizeof(WCHAR) + 1, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_LOCATION_PATHS, nullptr,
                                           reinterpret_cast<BYTE*>(paths.data()), needed,
                                           nullptr)) {
        return;
    }
    std::wcsncpy(target, paths.data(), 259);
    target[259] = L'\0';
}

// "&MI_0A" gives 10; the two characters after "MI_" read as hexadecimal.
DWORD InterfaceNumberOf(const std::wstring& upperId, size_t mi) {
    const std::wstring digits = upperId.substr(mi + 3, 2);
    return static_cast<DWORD>(std::wcstoul(digits.c_str(), nullptr, 16));
}

bool IsMediaClass(DEVINST devInst) {
    WCHAR className[64] = {};
    ULONG size = sizeof className;
    if (CM_Get_DevNode_Registry_PropertyW(devInst, CM_DRP_CLASS, nullptr, className, &size, 0) !=
        CR_SUCCESS) {
        return false;
    }
    return Upper(className) == L"MEDIA";
}

// The device list names a composite USB device for its audio function, and the USB device's id
// carries no "MI_": the interface number is then the one of its first Media-class function, the
// interface the extension unit's requests go to. 0 when it has none.
DWORD AudioFunctionInterface(DEVINST usbDevice) {
    DEVINST child = 0;
    for (CONFIGRET step = CM_Get_Child(&child, usbDevice, 0); step == CR_SUCCESS;
         step = CM_Get_Sibling(&child, child, 0)) {
        CONFIGRET result;
        const std::wstring id = Upper(InstanceId(child, result));
        const size_t mi = id.find(L"MI_");
        if (result == CR_SUCCESS && mi != std::wstring::npos && IsMediaClass(child)) {
            return InterfaceNumberOf(id, mi);
        }
    }
    return 0;
}

void CloseHandles(HANDLE file, ULONGLONG deviceHandle) {
    if (deviceHandle != 0) {
        ProxyDrv_CloseDevice(static_cast<DWORD>(deviceHandle),
                             static_cast<DWORD>(deviceHandle >> 32));
    }
    if (file && file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Walks up from start, recording ancestors in the context until a root hub; 2 when a parent
// cannot be read or 31 ancestors pass without one.
DWORD WalkAncestors(CamDevContext& context, DEVINST start) {
    DEVINST current = start;
    for (;;) {
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, current, 0) != CR_SUCCESS) return ERROR_FILE_NOT_FOUND;
        context.ancestors[context.depth - 1] = parent;
        ++context.depth;
        CONFIGRET result;
        const std::wstring id = InstanceId(parent, result);
        context.hubClass = UsbDev_HubClassOf(id);
        if (UsbDev_IsWalkStop(id)) return ERROR_SUCCESS;
        if (context.depth >= CAMDEV_MAX_ANCESTORS + 1) return ERROR_FILE_NOT_FOUND;
        current = parent;
    }
}

// False only when the device still says it is not ready after the whole wait; any other answer
// of the descriptor read lets the open succeed.
bool WaitUntilReady(const CamDevContext& context) {
    BYTE descriptor[18];
    DWORD waited = 0;
    for (;;) {
        Sleep(kReadyPollMs);
        waited += kReadyPollMs;
        if (ProxyDrv_GetDeviceDescriptor(context.deviceHandleLow, context.deviceHandleHigh,
                                         descriptor)) {
            return true;
        }
        if (GetLastError() != ERROR_NOT_READY) return true;
        if (waited >= kReadyWaitMs) return false;
    }
}

}  // namespace

DWORD UsbDev_HubClassOf(const std::wstring& instanceId) {
    const std::wstring id = Upper(instanceId);
    if (ContainsAny(id, {L"ROOT_HUB30", L"TIUSBD_HUB", L"ROOT_HUB_FL30", L"VIA_ROOT_HUB",
                         L"ASMEDIAUSBD_HUB"})) {
        return 3;
    }
    if (ContainsAny(id, {L"ROOT_HUB20", L"IWSEPAL\\VRHUB"})) return 2;
    return 1;
}

bool UsbDev_IsWalkStop(const std::wstring& instanceId) {
    return ContainsAny(Upper(instanceId),
                       {L"ROOT_HUB", L"VMUSB\\HUB", L"TIUSBD_HUB", L"ROOT_HUB_FL30",
                        L"VIA_ROOT_HUB", L"ASMEDIAUSBD_HUB", L"IWSEPAL\\VRHUB"});
}

DWORD UsbDev_OpenContext(CamDevContext* context, DWORD devInst) {
    if (!context) return ERROR_INVALID_PARAMETER;
    CamDevContext local;
    std::memset(&local, 0, sizeof local);
    std::memcpy(local.magic, CAMDEV_MAGIC, 4);

    CONFIGRET result;
    const std::wstring id = InstanceId(devInst, result);
    if (result != CR_SUCCESS) return result;
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, id.c_str(), nullptr,
                                        DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE && GetLastError() != ERROR_NOT_ALL_ASSIGNED) {
        return GetLastError();
    }
    struct SetGuard {
        HDEVINFO set;
        ~SetGuard() {
            if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
        }
    } guard{set};
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!SetupDiEnumDeviceInfo(set, 0, &info)) return GetLastError();

    WCHAR className[64];
    ReadText(set, info, SPDRP_CLASS, className, 64);
    local.classMode = std::wcsncmp(className, L"US", 2) == 0 ? 1 : 0;
    if (ReadText(set, info, SPDRP_FRIENDLYNAME, local.friendlyName, 260) == ERROR_INVALID_DATA) {
        ReadText(set, info, SPDRP_DEVICEDESC, local.friendlyName, 260);
    }
    if (g_IsVistaOrLater) {
        ReadLocationPath(set, info, local.locationPath);
    } else {
        DWORD address = 0;
        if (SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_ADDRESS, nullptr,
                                              reinterpret_cast<BYTE*>(&address), sizeof address,
                                              nullptr)) {
            local.deviceAddress = address;
        }
    }

    local.depth = 1;
    DEVINST walkStart = devInst;
    const std::wstring upperId = Upper(id);
    const size_t mi = upperId.find(L"MI_");
    if (mi != std::wstring::npos) {
        local.interfaceNumber = InterfaceNumberOf(upperId, mi);
        const CONFIGRET parent = CM_Get_Parent(&walkStart, devInst, 0);
        if (parent != CR_SUCCESS) return parent;
    } else if (local.classMode == 1) {
        local.interfaceNumber = AudioFunctionInterface(devInst);
    }

    HANDLE file = nullptr;
    DWORD error = ProxyDrv_OpenInterface(
        devInst, local.classMode == 0 ? &KSCATEGORY_AUDIO : &GUID_DEVINTERFACE_USB_DEVICE, &file);
    if (error != ERROR_SUCCESS) error = ProxyDrv_OpenInterface(devInst, &KSCATEGORY_VIDEO, &file);
    if (error != ERROR_SUCCESS) return error;
    SetupDiDestroyDeviceInfoList(set);
    guard.set = INVALID_HANDLE_VALUE;

    ULONGLONG deviceHandle = 0;
    if (!ProxyDrv_OpenDevice(file, &deviceHandle)) {
        error = GetLastError();
        CloseHandles(file, 0);
        return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
    local.deviceHandleLow = static_cast<DWORD>(deviceHandle);
    local.deviceHandleHigh = static_cast<DWORD>(deviceHandle >> 32);
    local.interfaceFile = file;

    error = WalkAncestors(local, walkStart);
    if (error != ERROR_SUCCESS) {
        CloseHandles(file, deviceHandle);
        return error;
    }
    local.devInst = devInst;
    if (!WaitUntilReady(local)) {
        CloseHandles(file, deviceHandle);
        return ERROR_NOT_READY;
    }
    std::memcpy(context, &local, sizeof local);
    return ERROR_SUCCESS;
}

void CamDevContext_Close(CamDevContext* context) {
    if (!context) return;
    if (context->caps) {
        CamDevCaps_FreeConfigBuffer(context->caps);
        std::free(context->caps);
        context->caps = nullptr;
    }
    if (context->interfaceFile && context->interfaceFile != INVALID_HANDLE_VALUE) {
        CloseHandle(context->interfaceFile);
    }
    context->interfaceFile = nullptr;
    if (context->deviceHandleLow || context->deviceHandleHigh) {
        ProxyDrv_CloseDevice(context->deviceHandleLow, context->deviceHandleHigh);
    }
    context->deviceHandleLow = 0;
    context->deviceHandleHigh = 0;
    context->devInst = 0;
    context->depth = 0;
}
