/*
 * Builds a version block for a file and reads values back out of it. For the program itself the
 * block comes from its VERSION resource, parsed as key=value lines. For any other file it comes
 * from a text record: the marker, a line end, then key=value lines, which is the form
 * Version_MakeRecord writes. GetFileVersionInfoSizeW and GetFileVersionInfoW build the block again
 * on each call. VerQueryValueW answers "\", "\VarFileInfo\Translation" and
 * "\StringFileInfo\040904b0\<key>" with pointers into the caller's copy.
 */
#include "platform/kernel/version.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <sstream>

#include "platform/kernel/module.h"
#include "platform/kernel/path.h"
#include "platform/kernel/resource.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"

// extern gives this const array external linkage, so other files can use the same marker text.
extern const char kVersionRecordMarker[] = "UNIFOLD-VERSIONINFO";

namespace {

const DWORD kBlockMagic = 0x56464E55;  // "UNFV"
const WORD kLanguage = 0x0409;
const WORD kCodePage = 0x04B0;
// The language and code page of the two constants above, written as hex digits.
const wchar_t kStringBlockName[] = L"040904b0";
const UINT kVersionResourceId = 1;

struct Translation {
    WORD language;
    WORD codePage;
};

// The version block handed to callers. It holds no pointers, so a copy anywhere works; the key
// and value texts follow the header as null-terminated wide texts, key first.
struct BlockHeader {
    // Size of the whole block in bytes, texts included.
    DWORD magic;
    DWORD size;
    // The number of key/value pairs in the texts.
    DWORD stringCount;
    Translation translation;
    VS_FIXEDFILEINFO fixed;
};

using Fields = std::vector<std::pair<std::wstring, std::wstring>>;

// "key=value" lines up to an empty line, a null byte or the end of the text.
Fields ParseFields(const std::string& text, size_t pos) {
    Fields fields;
    while (pos < text.size() && text[pos] != '\0') {
        // The length argument is needed: as a plain C string, "\n\0" would stop at the null and
        // drop it from the set.
        size_t end = text.find_first_of(std::string("\n\0", 2), pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            fields.emplace_back(Utf8ToWide(line.substr(0, eq)), Utf8ToWide(line.substr(eq + 1)));
        // The loop steps past a '\n' but stays on a null, so the loop condition ends there.
        pos = end < text.size() && text[end] == '\n' ? end + 1 : end;
    }
    return fields;
}

// "a.b.c.d" (dots or commas) as the two halves of VS_FIXEDFILEINFO.
void ParseVersion(const std::wstring& text, DWORD& ms, DWORD& ls) {
    DWORD part[4] = {0, 0, 0, 0};
    int index = 0;
    for (wchar_t ch : text) {
        if (ch >= L'0' && ch <= L'9') {
            // Each part wraps at 16 bits: 70000 becomes 4464.
            part[index] = (part[index] * 10 + static_cast<DWORD>(ch - L'0')) & 0xFFFF;
        } else if ((ch == L'.' || ch == L',') && ++index == 4) {
            break;
        }
    }
    ms = part[0] << 16 | part[1];
    ls = part[2] << 16 | part[3];
}

// Returns the first match, compared case-sensitively, unlike FindString.
const std::wstring* FieldValue(const Fields& fields, const wchar_t* key) {
    for (const auto& field : fields) {
        if (field.first == key) return &field.second;
    }
    return nullptr;
}

std::vector<BYTE> BuildBlock(const Fields& fields, DWORD fileType) {
    BlockHeader header{};
    header.magic = kBlockMagic;
    header.stringCount = static_cast<DWORD>(fields.size());
    header.translation = Translation{kLanguage, kCodePage};
    VS_FIXEDFILEINFO& fixed = header.fixed;
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    fixed.dwFileOS = VOS_NT_WINDOWS32;
    fixed.dwFileType = fileType;
    const std::wstring* fileVersion = FieldValue(fields, L"FileVersion");
    const std::wstring* productVersion = FieldValue(fields, L"ProductVersion");
    // A file with no ProductVersion reports its FileVersion for both; with neither, both stay
    // zero.
    if (!productVersion) productVersion = fileVersion;
    if (fileVersion) ParseVersion(*fileVersion, fixed.dwFileVersionMS, fixed.dwFileVersionLS);
    if (productVersion)
        ParseVersion(*productVersion, fixed.dwProductVersionMS, fixed.dwProductVersionLS);

    std::wstring texts;
    for (const auto& field : fields) {
        texts += field.first;
        texts += L'\0';
        texts += field.second;
        texts += L'\0';
    }
    // The texts are counted in 4-byte wchar_t: the pair ("A","b") is "A\0b\0", 16 bytes after the
    // header.
    header.size = static_cast<DWORD>(sizeof header + texts.size() * sizeof(wchar_t));
    std::vector<BYTE> block(header.size);
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, texts.data(), texts.size() * sizeof(wchar_t));
    return block;
}

// Case-insensitive through towupper; texts of different lengths never match.
bool SameText(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    }
    return true;
}

std::wstring Backslashed(std::wstring path) {
    for (auto& ch : path) {
        if (ch == L'/') ch = L'\\';
    }
    return path;
}

// Matches the requested name against the program's own path, with '/' turned into '\' and case
// ignored. A failed or truncated module name counts as no match.
bool IsOwnModule(const std::wstring& fileName) {
    std::vector<wchar_t> name(32768);
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0 || n >= name.size()) return false;
    return SameText(Backslashed(fileName), Backslashed(std::wstring(name.data(), n)));
}

// The program's version: its VERSION resource, in the record's key=value form.
bool OwnFields(Fields& fields) {
    // Resource id 1 of type RT_VERSION is read from its first byte as key=value lines, with no
    // marker. If it is absent, the last error is 1813.
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(kVersionResourceId), RT_VERSION);
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (data == nullptr) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    // SizeofResource bounds the text; ParseFields also stops at a null.
    fields = ParseFields(std::string(data, SizeofResource(nullptr, resource)), 0);
    return true;
}

// 2 for a missing file in an existing folder, 3 when the folder is missing too.
DWORD MissingFileError(const std::string& hostPath) {
    // For "/a/b/c.dll" the folder checked is "/a/b", and for "/c.dll" it is "/". A name with no
    // slash gives 2.
    const size_t slash = hostPath.find_last_of('/');
    struct stat info;
    if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
    const std::string folder = slash == 0 ? "/" : hostPath.substr(0, slash);
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                      : ERROR_PATH_NOT_FOUND;
}

// The first marker followed by a line end; npos when the file has none.
size_t FindRecord(const std::string& bytes) {
    // The marker must be followed by "\n" or "\r\n"; a copy of the text followed by anything else,
    // such as a null, is passed over and the search goes on.
    const size_t markerLength = std::strlen(kVersionRecordMarker);
    for (size_t pos = bytes.find(kVersionRecordMarker); pos != std::string::npos;
         pos = bytes.find(kVersionRecordMarker, pos + 1)) {
        const size_t after = pos + markerLength;
        // after is at most the size, because the marker was found; at the end the compare sees an
        // empty substring and fails without throwing.
        if (bytes.compare(after, 1, "\n") == 0) return after + 1;
        if (bytes.compare(after, 2, "\r\n") == 0) return after + 2;
    }
    return std::string::npos;
}

bool FileFields(const std::wstring& fileName, Fields& fields) {
    // A name the path mapping cannot place gives 3.
    const std::string host = Path_ToHost(fileName);
    if (host.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    struct stat info;
    if (stat(host.c_str(), &info) != 0) {
        // ENOTDIR means a part of the path is a file, which is reported as a missing path.
        SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : MissingFileError(host));
        return false;
    }
    std::ifstream in(host, std::ios::binary);
    // A folder, or a file that cannot be opened, gives 5.
    if (S_ISDIR(info.st_mode) || !in) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();
    // The whole file is read into memory before the record is searched for.
    const size_t record = FindRecord(bytes);
    if (record == std::string::npos) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    fields = ParseFields(bytes, record);
    return true;
}

// The version block of a file; empty with the last error set when it has none.
std::vector<BYTE> VersionBlock(LPCWSTR fileName) {
    // A null name gives 87 and an empty name gives 2, before any lookup.
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    if (*fileName == L'\0') {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    Fields fields;
    // The program's own file is marked VFT_APP; every other file is VFT_UNKNOWN.
    if (IsOwnModule(fileName)) {
        if (!OwnFields(fields)) return {};
        return BuildBlock(fields, VFT_APP);
    }
    if (!FileFields(fileName, fields)) return {};
    return BuildBlock(fields, VFT_UNKNOWN);
}

// Empty parts are dropped, so "\" and "" both give no parts, and
// "\StringFileInfo\040904b0\ProductName" gives three.
std::vector<std::wstring> SplitPath(const wchar_t* path) {
    std::vector<std::wstring> parts;
    std::wstring part;
    for (; *path; ++path) {
        if (*path == L'\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += *path;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// The value text of key among the block's texts, or null.
const wchar_t* FindString(const BYTE* block, const BlockHeader& header, const std::wstring& key) {
    // Walks the key\0value\0 pairs for stringCount pairs and compares keys without case.
    const wchar_t* text = reinterpret_cast<const wchar_t*>(block + sizeof(BlockHeader));
    for (DWORD i = 0; i < header.stringCount; ++i) {
        const wchar_t* value = text + std::wcslen(text) + 1;
        if (SameText(text, key)) return value;
        text = value + std::wcslen(value) + 1;
    }
    return nullptr;
}

}  // namespace

// {{"FileVersion","1.0"}} gives "UNIFOLD-VERSIONINFO\nFileVersion=1.0\n\n"; the closing empty line
// ends ParseFields. A key with '=' or any text with a line end would read back differently.
std::string Version_MakeRecord(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string record = kVersionRecordMarker;
    record += '\n';
    for (const auto& field : fields) record += field.first + "=" + field.second + "\n";
    return record + "\n";
}

// The block is built only to measure it. 0 means failure, with the last error left by
// VersionBlock.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
    if (handle) *handle = 0;
    return static_cast<DWORD>(VersionBlock(fileName).size());
}

// handle is not used. The block is built again from fileName, so len must cover its current size.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD len, LPVOID data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::vector<BYTE> block = VersionBlock(fileName);
    if (block.empty()) return FALSE;
    if (len < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* len) {
    BlockHeader header{};
    // A null block leaves the header zeroed, so the magic check fails with 87. memcpy reads the
    // header without needing it aligned.
    if (block != nullptr) std::memcpy(&header, block, sizeof header);
    if (header.magic != kBlockMagic || subBlock == nullptr || buffer == nullptr || len == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE* bytes = static_cast<BYTE*>(const_cast<void*>(block));
    const std::vector<std::wstring> parts = SplitPath(subBlock);
    // "\" or an empty path returns the fixed part, pointing into the caller's own block.
    if (parts.empty()) {
        *buffer = bytes + offsetof(BlockHeader, fixed);
        *len = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    if (parts.size() == 2 && SameText(parts[0], L"VarFileInfo") &&
        SameText(parts[1], L"Translation")) {
        *buffer = bytes + offsetof(BlockHeader, translation);
        *len = sizeof(Translation);
        return TRUE;
    }
    // Only the string block 040904b0 is searched, compared without case. len counts characters
    // with the null.
    if (parts.size() == 3 && SameText(parts[0], L"StringFileInfo") &&
        SameText(parts[1], kStringBlockName)) {
        if (const wchar_t* value = FindString(bytes, header, parts[2])) {
            *buffer = const_cast<wchar_t*>(value);
            *len = static_cast<UINT>(std::wcslen(value) + 1);
            return TRUE;
        }
    }
    // Every other path, and any key not found, gives 1813.
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}
