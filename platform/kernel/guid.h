// GUIDs: class and interface identifiers of the device layers.
#pragma once
#include <cstring>

#include "platform/kernel/types.h"

// A class or interface identifier made of a DWORD, two WORDs and eight bytes. Equality compares
// all sizeof(GUID) bytes at once with memcmp, so two GUIDs are equal only when every field
// matches.
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef const GUID& REFGUID;

inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
inline bool operator!=(const GUID& a, const GUID& b) { return !IsEqualGUID(a, b); }
