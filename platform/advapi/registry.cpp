/*
 * Implements the registry calls over the simulated machine's registry store. An open key is a
 * kernel handle holding the key's UTF-8 path and the access asked for when it was opened. Lookup
 * turns the three predefined roots into fresh objects that are never registered as handles. A path
 * without a backslash is a root and always exists. Writes under HKEY_LOCAL_MACHINE need the
 * platform's admin flag, checked when a key is opened with write rights and again on each write.
 * Values are either DWORDs or texts, handed out as 4 little-endian bytes or as NUL-terminated wide
 * strings.
 */
#include <cstring>
#include <memory>
#include <string>

#include "platform/advapi/winreg.h"
#include "platform/drivers/zyvuapx.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/strconv.h"

namespace {

// Access rights that change a key; a machine without an administrator grants none of them
// under HKEY_LOCAL_MACHINE.
constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x0020 /* create link */ |
                                0x00010000 /* delete */ | 0x00040000 /* write DAC */ |
                                0x00080000 /* write owner */;
const char kMachineRoot[] = "HKEY_LOCAL_MACHINE";

// access is the REGSAM asked for at open, not a granted subset; OpenKey checks it on every call.
struct RegKeyObject : KernelObject {
    std::string path;  // "HKEY_LOCAL_MACHINE\System\..." (UTF-8)
    REGSAM access = 0;
};

sim::Registry& Store() { return Platform_Machine().RegistryStore(); }

bool IsMachineKey(const std::string& path) {
    // sizeof - 1 leaves out the terminating NUL, so this is a plain prefix test.
    return path.compare(0, sizeof kMachineRoot - 1, kMachineRoot) == 0;
}

bool IsRoot(const std::string& path) { return path.find('\\') == std::string::npos; }

bool MayWrite(const std::string& path) { return !IsMachineKey(path) || Platform_Windows().admin; }

// The open key behind a handle, predefined roots included.
std::shared_ptr<RegKeyObject> Lookup(HKEY key) {
    const char* root = nullptr;
    if (key == HKEY_LOCAL_MACHINE) root = kMachineRoot;
    if (key == HKEY_CURRENT_USER) root = "HKEY_CURRENT_USER";
    if (key == HKEY_CLASSES_ROOT) root = "HKEY_CLASSES_ROOT";
    // Under HKEY_LOCAL_MACHINE a non-administrator gets only KEY_READ, so writes through the bare
    // root fail in OpenKey.
    if (root) {
        auto object = std::make_shared<RegKeyObject>();
        object->path = root;
        object->access = MayWrite(root) ? KEY_ALL_ACCESS : KEY_READ;
        return object;
    }
    // Callers treat a null result as ERROR_INVALID_HANDLE.
    return Handle_Get<RegKeyObject>(reinterpret_cast<HANDLE>(key));
}

// Surrounding backslashes are stripped, so "\Foo\" under HKEY_CURRENT_USER gives
// "HKEY_CURRENT_USER\Foo". A null or empty subkey gives the base path itself.
std::string Below(const std::string& path, LPCWSTR subKey) {
    if (!subKey) return path;
    std::string sub = WideToUtf8(subKey);
    while (!sub.empty() && sub.front() == '\\') sub.erase(sub.begin());
    while (!sub.empty() && sub.back() == '\\') sub.pop_back();
    return sub.empty() ? path : path + "\\" + sub;
}

bool KeyExists(const std::string& path) { return IsRoot(path) || Store().KeyExists(path); }

HKEY Insert(const std::string& path, REGSAM access) {
    auto object = std::make_shared<RegKeyObject>();
    object->path = path;
    object->access = access;
    return reinterpret_cast<HKEY>(Handle_Insert(object));
}

std::string ValueName(LPCWSTR name) { return name ? WideToUtf8(name) : std::string(); }

// The value's bytes as a caller receives them.
std::string ValueBytes(const sim::RegistryValue& value, DWORD& type) {
    if (value.type == sim::RegistryType::dword) {
        type = REG_DWORD;
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value.dword >> (8 * i));
        return bytes;
    }
    type = REG_SZ;
    std::wstring text = Utf8ToWide(value.text);
    text += L'\0';
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The checks every call on an open key makes: the handle, its access, the key still there.
LSTATUS OpenKey(HKEY key, REGSAM needed, std::shared_ptr<RegKeyObject>& object) {
    // Checks run in a fixed order: handle, then access, then whether the key still exists. A
    // deleted key opened without the needed right therefore reports ERROR_ACCESS_DENIED.
    object = Lookup(key);
    if (!object) return ERROR_INVALID_HANDLE;
    if ((object->access & needed) != needed) return ERROR_ACCESS_DENIED;
    if (!KeyExists(object->path)) return ERROR_KEY_DELETED;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto base = Lookup(key);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::string path = Below(base->path, subKey);
    if (!KeyExists(path)) return ERROR_FILE_NOT_FOUND;
    // The admin check applies only when write rights are asked; opening for reading always
    // succeeds once the key exists.
    if ((access & kWriteAccess) && !MayWrite(path)) return ERROR_ACCESS_DENIED;
    *result = Insert(path, access);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition) {
    if (!result || !subKey) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto base = Lookup(key);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::string path = Below(base->path, subKey);
    const bool existed = KeyExists(path);
    // Creating a new key needs KEY_CREATE_SUB_KEY on the base handle and, under
    // HKEY_LOCAL_MACHINE, admin. Opening an existing key needs admin only when write rights are
    // asked.
    if (!existed && !(base->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if ((!existed || (access & kWriteAccess)) && !MayWrite(path)) return ERROR_ACCESS_DENIED;
    if (!existed) Store().CreateKey(path);
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = Insert(path, access);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    std::shared_ptr<RegKeyObject> object;
    if (LSTATUS status = OpenKey(key, KEY_QUERY_VALUE, object)) return status;
    if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    // ZyvUapx_BeforeRegistryRead runs before every lookup, including ones that then find no value.
    ZyvUapx_BeforeRegistryRead(object->path, ValueName(valueName));
    const auto value = Store().Value(object->path, ValueName(valueName));
    if (!value) return ERROR_FILE_NOT_FOUND;
    DWORD valueType = REG_NONE;
    const std::string bytes = ValueBytes(*value, valueType);
    if (type) *type = valueType;
    const DWORD size = static_cast<DWORD>(bytes.size());
    // With no buffer the call only reports the size, and it succeeds.
    if (!data) {
        if (dataSize) *dataSize = size;
        return ERROR_SUCCESS;
    }
    // The needed size is always written back, so a caller can grow its buffer and retry after
    // ERROR_MORE_DATA.
    const DWORD room = *dataSize;
    *dataSize = size;
    if (room < size) return ERROR_MORE_DATA;
    std::memcpy(data, bytes.data(), size);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize) {
    std::shared_ptr<RegKeyObject> object;
    if (LSTATUS status = OpenKey(key, KEY_SET_VALUE, object)) return status;
    if (!MayWrite(object->path)) return ERROR_ACCESS_DENIED;
    // A null buffer is accepted only together with a size of 0.
    if (!data && dataSize > 0) return ERROR_NOACCESS;
    const std::string name = ValueName(valueName);
    if (type == REG_DWORD) {
        // A DWORD must be exactly 4 bytes, read little-endian.
        if (dataSize != 4) return ERROR_INVALID_PARAMETER;
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
        Store().SetDword(object->path, name, value);
        return ERROR_SUCCESS;
    }
    if (type == REG_SZ) {
        std::wstring text;
        // The text stops at the first NUL or after dataSize / sizeof(wchar_t) whole characters; a
        // trailing odd byte is ignored.
        const size_t count = dataSize / sizeof(wchar_t);
        const auto* chars = reinterpret_cast<const wchar_t*>(data);
        for (size_t i = 0; i < count && chars[i] != L'\0'; ++i) text += chars[i];
        Store().SetString(object->path, name, WideToUtf8(text));
        return ERROR_SUCCESS;
    }
    return ERROR_NOT_SUPPORTED;  // the machine's registry keeps numbers and texts only
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    std::shared_ptr<RegKeyObject> object;
    if (LSTATUS status = OpenKey(key, KEY_SET_VALUE, object)) return status;
    if (!MayWrite(object->path)) return ERROR_ACCESS_DENIED;
    return Store().DeleteValue(object->path, ValueName(valueName)) ? ERROR_SUCCESS
                                                                   : ERROR_FILE_NOT_FOUND;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    auto base = Lookup(key);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::string path = Below(base->path, subKey);
    if (!KeyExists(path)) return ERROR_FILE_NOT_FOUND;
    // Deletion is not recursive. Roots, keys with subkeys, and HKEY_LOCAL_MACHINE keys without
    // admin are all refused with ERROR_ACCESS_DENIED.
    if (IsRoot(path) || !MayWrite(path) || !Store().SubKeys(path).empty()) {
        return ERROR_ACCESS_DENIED;
    }
    Store().DeleteKey(path);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    // The predefined roots are never handles, so closing them always succeeds.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) {
        return ERROR_SUCCESS;
    }
    // Only a RegKeyObject handle is closed here; a handle of any other kind gives
    // ERROR_INVALID_HANDLE.
    if (!Handle_Get<RegKeyObject>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
    CloseHandle(reinterpret_cast<HANDLE>(key));
    return ERROR_SUCCESS;
}
