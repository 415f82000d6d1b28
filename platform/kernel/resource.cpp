/*
 * Serves the program's resources from compiled tables and lets tests hide or replace them.
 * Resources live in slots of a deque that is filled lazily from g_ResourceTable under one mutex.
 * An HRSRC is the address of a slot; LoadResource returns the slot's bytes, which LockResource
 * passes through unchanged. Strings come straight from g_StringTable, which the test calls do not
 * touch. Resource_Override, Resource_Remove and Resource_ResetOverrides edit slots in place,
 * adding a hidden slot first when the type and id have none.
 */
#include "platform/kernel/resource.h"

#include <cwchar>
#include <cwctype>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/kernel/thread.h"

extern const ResourceEntry g_ResourceTable[];
extern const size_t g_ResourceCount;
extern const StringEntry g_StringTable[];
extern const size_t g_StringCount;

namespace {

// One resource of the program: its compiled bytes, or what a test put in their place. A slot
// never moves, so an HRSRC can point at it; bytes a test replaced stay alive until the process
// ends, since a caller may still hold a pointer from LockResource.
struct Slot {
    // Types are stored upper case, so a lookup by string type ignores case.
    std::wstring type;  // upper case
    UINT id = 0;
    const unsigned char* data = nullptr;
    size_t size = 0;
    // A hidden slot makes FindResourceW report the name as not found, while the slot itself stays
    // so that earlier HRSRCs keep pointing at it.
    bool present = true;
};

// Handed out for a slot without bytes, so a found resource never loads as null.
const unsigned char kEmptyData[1] = {0};

std::mutex g_lock;
// A deque's push_back never moves existing elements, which keeps every HRSRC valid as slots are
// added.
std::deque<Slot> g_slots;
// Each replacement copy is kept here and never released.
std::deque<std::shared_ptr<const std::vector<unsigned char>>> g_replacedBytes;
bool g_loaded = false;

std::wstring Upper(const wchar_t* text) {
    std::wstring s;
    for (; text && *text; ++text) s += static_cast<wchar_t>(std::towupper(*text));
    return s;
}

// The names of the numeric types the program's resources use.
std::wstring TypeName(LPCWSTR type) {
    // String types are matched by their upper-case text: L"rcdata" and the numeric type 10 both
    // become "RCDATA".
    if (!IS_INTRESOURCE(type)) return Upper(type);
    switch (reinterpret_cast<ULONG_PTR>(type)) {
    case 6: return L"STRING";
    case 10: return L"RCDATA";
    case 16: return L"VERSION";
    case 24: return L"MANIFEST";
    // Any other number becomes "#" and its digits, e.g. 3 gives "#3".
    default: return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(type));
    }
}

// Fills the slots from the compiled table; called with the lock held.
void LoadTable() {
    // The flag is set before filling, so the table is read once per process.
    if (g_loaded) return;
    g_loaded = true;
    for (size_t i = 0; i < g_ResourceCount; ++i) {
        const ResourceEntry& entry = g_ResourceTable[i];
        g_slots.push_back(Slot{Upper(entry.type), entry.id, entry.data, entry.size, true});
    }
}

Slot* FindSlot(const std::wstring& type, UINT id) {
    for (Slot& slot : g_slots) {
        if (slot.id == id && slot.type == type) return &slot;
    }
    return nullptr;
}

bool TypePresent(const std::wstring& type) {
    for (const Slot& slot : g_slots) {
        if (slot.present && slot.type == type) return true;
    }
    return false;
}

Slot& SlotFor(LPCWSTR type, UINT id) {
    LoadTable();
    const std::wstring name = TypeName(type);
    Slot* slot = FindSlot(name, id);
    if (slot) return *slot;
    // A new slot starts hidden with no bytes; the caller then hides it again or fills it.
    g_slots.push_back(Slot{name, id, nullptr, 0, false});
    return g_slots.back();
}

const StringEntry* FindString(UINT id) {
    for (size_t i = 0; i < g_StringCount; ++i) {
        if (g_StringTable[i].id == id) return &g_StringTable[i];
    }
    return nullptr;
}

}  // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if (type == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    LoadTable();
    const std::wstring typeName = TypeName(type);
    // The type is checked before the name, so a type whose slots are all hidden gives
    // ERROR_RESOURCE_TYPE_NOT_FOUND rather than a name error.
    if (!TypePresent(typeName)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // Only numeric ids exist among the program's resources.
    Slot* slot = IS_INTRESOURCE(name)
                     ? FindSlot(typeName, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)))
                     : nullptr;
    if (slot == nullptr || !slot->present) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(slot);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    // The HRSRC is read back as the slot address FindResourceW returned.
    const Slot* slot = reinterpret_cast<const Slot*>(resource);
    const unsigned char* data = slot->data && slot->size ? slot->data : kEmptyData;
    return const_cast<unsigned char*>(data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    // Reflects an override at once, since it reads the slot at each call.
    return static_cast<DWORD>(reinterpret_cast<const Slot*>(resource)->size);
}

// Resources need no freeing; the call reports FALSE as on Windows.
BOOL FreeResource(HGLOBAL data) { return FALSE; }

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
    if (buffer == nullptr || bufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const StringEntry* entry = FindString(id);
    if (entry == nullptr) {
        // A missing id still leaves an empty string whenever there is room for one character.
        if (bufferMax > 0) buffer[0] = L'\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const int length = static_cast<int>(std::wcslen(entry->text));
    // With bufferMax 0, as on Windows, buffer receives a pointer to the read-only text itself and
    // the full length is returned.
    if (bufferMax == 0) {
        *reinterpret_cast<const wchar_t**>(buffer) = entry->text;
        return length;
    }
    // Truncates to fit: text of length 10 with bufferMax 4 copies 3 characters and a null, and
    // returns 3.
    const int n = length < bufferMax ? length : bufferMax - 1;
    std::wmemcpy(buffer, entry->text, n);
    buffer[n] = L'\0';
    return n;
}

void Resource_Remove(LPCWSTR type, UINT id) {
    std::lock_guard<std::mutex> guard(g_lock);
    SlotFor(type, id).present = false;
}

void Resource_Override(LPCWSTR type, UINT id, const std::vector<unsigned char>& bytes) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The copy is stored in g_replacedBytes before the slot points into it, so those bytes outlive
    // later overrides and resets.
    auto copy = std::make_shared<const std::vector<unsigned char>>(bytes);
    g_replacedBytes.push_back(copy);
    Slot& slot = SlotFor(type, id);
    slot.data = copy->data();
    slot.size = copy->size();
    slot.present = true;
}

// Hides every slot, including those that tests added, then gives each compiled entry back its own
// bytes; earlier copies stay alive.
void Resource_ResetOverrides() {
    std::lock_guard<std::mutex> guard(g_lock);
    LoadTable();
    for (Slot& slot : g_slots) {
        slot.data = nullptr;
        slot.size = 0;
        slot.present = false;
    }
    for (size_t i = 0; i < g_ResourceCount; ++i) {
        const ResourceEntry& entry = g_ResourceTable[i];
        // Never null here, because LoadTable made a slot for every entry of the table.
        Slot* slot = FindSlot(Upper(entry.type), entry.id);
        slot->data = entry.data;
        slot->size = entry.size;
        slot->present = true;
    }
}
