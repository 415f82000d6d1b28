// File version information: the program's own comes from its compiled VERSION resource 1
// (resources/version.txt); any other file carries a version record in its bytes (format below).
//
// The version record: anywhere in the file, the line
//     UNIFOLD-VERSIONINFO
// followed by "key=value" lines (UTF-8, LF or CR LF), ended by an empty line, a null byte or the
// end of the file. "FileVersion" and "ProductVersion" ("a.b.c.d") fill VS_FIXEDFILEINFO; every
// key is answered under "\StringFileInfo\040904b0\<key>". The first marker that is followed by a
// line end counts. Version_MakeRecord builds such a record for images made by our own tools.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/types.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DRV 0x00000003u

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;  // a << 16 | b of a.b.c.d
    DWORD dwFileVersionLS;  // c << 16 | d
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// The size of the version block of a file, 0 on failure: 2 or 3 when the file is missing, 1813
// when it carries no version. *handle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
// Fills data (len bytes, at least the size above; else 122) with the version block.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD len, LPVOID data);
// Points *buffer into the block: "\" gives VS_FIXEDFILEINFO (len in bytes),
// "\VarFileInfo\Translation" two WORDs, language 0x0409 and code page 0x04B0 (len 4),
// "\StringFileInfo\040904b0\<key>" the text (len in characters with the null). Names match
// without regard to case. FALSE with 1813 for anything else.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* len);

// The marker line and a whole record ("key=value" lines, ended by an empty line).
extern const char kVersionRecordMarker[];
std::string Version_MakeRecord(const std::vector<std::pair<std::string, std::string>>& fields);
