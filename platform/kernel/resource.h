// Resources compiled into the program from resources/: typed data by numeric id, the string
// table and the program's version information.
#pragma once
#include <string>
#include <vector>

#include "platform/kernel/types.h"

#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)((WORD)(i)))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_VERSION MAKEINTRESOURCEW(16)

// hModule null (or the program's own module handle) is the program. Named types ("ICINI",
// "BINARY") and numeric types both work. Missing: null with 1813 or 1814.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);

// With bufferMax 0 the buffer receives a read-only pointer to the text and the result is its
// length; otherwise the text is copied, cut to fit, and null-terminated. 0 when the id is absent.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

// The compiled-in table, filled by the generated resource source.
struct ResourceEntry {
    const wchar_t* type;  // "ICINI", "BINARY", ...
    UINT id;
    const unsigned char* data;
    size_t size;
};
struct StringEntry {
    UINT id;
    const wchar_t* text;
};

// Test hooks: take a resource away, make it empty, or put other bytes in its place.
void Resource_Remove(LPCWSTR type, UINT id);
void Resource_Override(LPCWSTR type, UINT id, const std::vector<unsigned char>& bytes);
void Resource_ResetOverrides();
