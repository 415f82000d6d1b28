/*
 * Wraps the platform's file, folder, text conversion and version calls for the program: finding
 * its own folder, converting between the ANSI code page and wide text, writing and reading whole
 * buffers, building folder paths, and reading its own file version into g_FileVersion. Each file
 * helper opens its own handle, does one whole job and closes it, reporting failure as FALSE or 0
 * rather than by throwing. The path helpers first turn slashes into backslashes and change the
 * caller's CString in place.
 */
#include "support/FileUtil.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/module.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/version.h"
#include "platform/mfc/cfilefind.h"
#include "platform/user/messagebox.h"

// Sixteen bytes, always null-terminated. It is empty until ReadOwnFileVersion runs or when no
// version is found, and otherwise holds at most 15 characters of the shortened version.
char g_FileVersion[16];

namespace {

// The program's whole file name, at any length: the buffer grows while the name fills it.
CString ModuleFileName() {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(name.size());
        // A name that fills the buffer comes back truncated with the buffer size as its length, so
        // the buffer doubles and the call repeats. A length of 0 means failure and gives an empty
        // text.
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), size);
        if (length == 0) return CString();
        if (length < size) return CString(name.data());
        name.resize(name.size() * 2);
    }
}

// The current folder whole, at any length: asked again with the size it reports until it fits
// (it may change in between).
CString CurrentFolder() {
    std::vector<wchar_t> folder(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(folder.size());
        // When the buffer is too small, the call returns the size needed including the null, so
        // the buffer takes that size. A length below size is the finished text.
        const DWORD length = GetCurrentDirectoryW(size, folder.data());
        if (length == 0) return CString();
        if (length < size) return CString(folder.data());
        folder.resize(length);
    }
}

HANDLE OpenForWriting(const CString& path) {
    // No sharing and CREATE_ALWAYS: an existing file is emptied and replaced.
    return CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

HANDLE OpenForReading(const CString& path) {
    // Others may keep reading or writing the file while it is open here.
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL WriteAll(HANDLE file, const BYTE* data, DWORD length) {
    DWORD written = 0;
    // A short write counts as a failure, just as a failed call does.
    return WriteFile(file, data, length, &written, nullptr) && written == length;
}

// Whether the path names an existing folder (not "." or "..").
bool FolderExists(const CString& path) {
    CFileFind finder;
    BOOL more = finder.FindFile(path);
    bool found = false;
    // The loop moves through the matches until one is a real folder, so a pattern whose first
    // match is a file can still find a later folder.
    while (more && !found) {
        more = finder.FindNextFile();
        found = finder.IsDirectory() && !finder.IsDots();
    }
    finder.Close();
    return found;
}

// The index after "\\server\share\" of a UNC path; -1 for any other path.
int UncRootEnd(const CString& path) {
    // "\\srv\share\dir" gives 12, the index of "dir". A path that ends before a share's closing
    // backslash gives its own length.
    if (path.GetLength() < 2 || path[0] != L'\\' || path[1] != L'\\') return -1;
    int server = path.Find(L'\\', 2);
    if (server < 0) return path.GetLength();
    int share = path.Find(L'\\', server + 1);
    return share < 0 ? path.GetLength() : share + 1;
}

// a.b.c.d gives a.b.d; a text without three dots stays as it is.
CString ShortVersion(const CString& full) {
    int first = full.Find(L'.');
    int second = first < 0 ? -1 : full.Find(L'.', first + 1);
    int third = second < 0 ? -1 : full.Find(L'.', second + 1);
    if (third < 0) return full;
    return full.Left(second + 1) + full.Mid(third + 1);
}

}  // namespace

void GetExeFolder(CString& folder) {
    folder = ModuleFileName();
    // The folder keeps its trailing backslash, and an empty module name leaves folder empty.
    int slash = folder.ReverseFind(L'\\');
    if (slash >= 0) folder = folder.Left(slash + 1);
}

void GetExeFolderNoSlash(CString& folder) {
    folder = ModuleFileName();
    int slash = folder.ReverseFind(L'\\');
    if (slash >= 0) folder = folder.Left(slash);
}

CString AnsiToCString(const std::string& text) {
    int length = static_cast<int>(text.size());
    if (length == 0) return CString();
    // The first call measures the size and the second fills the wide buffer. Text with an embedded
    // null is cut at that null.
    int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return CString();
    std::wstring wide(needed, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, &wide[0], needed);
    wide.resize(wcsnlen(wide.c_str(), wide.size()));  // up to the first null, as a C text
    return CString(wide);
}

std::string CStringToAnsi(CString text) {
    int length = text.GetLength();
    if (length == 0) return std::string();
    // Characters the ANSI code page lacks come out as the system's default character, and the
    // result is cut at the first null.
    int needed = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string narrow(needed, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, &narrow[0], needed, nullptr, nullptr);
    narrow.resize(strnlen(narrow.c_str(), narrow.size()));
    return narrow;
}

BOOL WriteBufferToFile(const BYTE* buffer, DWORD length, CString path) {
    // An empty path, a null buffer or a zero length refuses the call before any file is created.
    if (path.IsEmpty() || buffer == nullptr || length == 0) return FALSE;
    HANDLE file = OpenForWriting(path);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    BOOL ok = WriteAll(file, buffer, length);
    CloseHandle(file);
    return ok;
}

BOOL WriteBufferAsHexText(const BYTE* buffer, DWORD length, CString path) {
    if (path.IsEmpty() || buffer == nullptr || length == 0) return FALSE;
    HANDLE file = OpenForWriting(path);
    if (file == INVALID_HANDLE_VALUE) return FALSE;

    // "XX " per byte, CR LF after every 16th byte when more follow; written in large chunks.
    static const char kDigits[] = "0123456789ABCDEF";
    const size_t kChunk = 64 * 1024;
    std::vector<char> text;
    text.reserve(kChunk + 8);
    BOOL ok = TRUE;
    // Each byte adds at most five characters, so the chunk is flushed once it reaches 64 KiB and
    // the 8 reserved extra never force a reallocation. 32 bytes give two rows of 16 with one CR LF
    // between them and a trailing space but no final line end.
    for (DWORD i = 0; i < length && ok; ++i) {
        text.push_back(kDigits[buffer[i] >> 4]);
        text.push_back(kDigits[buffer[i] & 0x0F]);
        text.push_back(' ');
        if ((i + 1) % 16 == 0 && i + 1 < length) {
            text.push_back('\r');
            text.push_back('\n');
        }
        if (text.size() >= kChunk) {
            ok = WriteAll(file, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size()));
            text.clear();
        }
    }
    // The last partial chunk is written only if every earlier chunk succeeded.
    if (ok && !text.empty()) {
        ok = WriteAll(file, reinterpret_cast<const BYTE*>(text.data()),
                      static_cast<DWORD>(text.size()));
    }
    CloseHandle(file);
    return ok;
}

ULONGLONG GetFileLengthByPath(CString path) {
    if (path.IsEmpty()) return 0;
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) return 0;
    LARGE_INTEGER size = {};
    BOOL ok = GetFileSizeEx(file, &size);
    CloseHandle(file);
    // 0 stands alike for an empty path, a file that cannot be opened, a failed size query and an
    // empty file.
    return ok && size.QuadPart > 0 ? static_cast<ULONGLONG>(size.QuadPart) : 0;
}

DWORD GetFileSizeByPath(CString path) {
    const ULONGLONG length = GetFileLengthByPath(path);
    // A length that does not fit the result is reported as a failure, not as its low bits.
    return length > 0xFFFFFFFFULL ? 0 : static_cast<DWORD>(length);
}

BOOL ReadFileToBuffer(BYTE* buffer, DWORD count, CString path) {
    if (path.IsEmpty() || buffer == nullptr || count == 0) return FALSE;
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    LARGE_INTEGER size = {};
    // Reads count bytes from the start. A file shorter than count fails before any read, and a
    // longer one is read only in part.
    BOOL ok = GetFileSizeEx(file, &size) && static_cast<LONGLONG>(count) <= size.QuadPart;
    if (ok) {
        DWORD read = 0;
        ok = ReadFile(file, buffer, count, &read, nullptr) && read == count;
    }
    CloseHandle(file);
    return ok;
}

BOOL FindFirstFilePath(CString& path) {
    path.Replace(L'/', L'\\');
    CFileFind finder;
    if (!finder.FindFile(path)) return FALSE;
    // Only the first match counts: if it is a folder, "." or "..", the result is FALSE even when
    // later matches are files. On success, path becomes the match's full path.
    finder.FindNextFile();  // only the first match counts
    BOOL found = !finder.IsDots() && !finder.IsDirectory();
    if (found) path = finder.GetFilePath();
    finder.Close();
    return found;
}

BOOL MakePathFromExeFolder(CString& path) {
    path.Replace(L'/', L'\\');
    // A drive colon or a doubled backslash anywhere marks the path as absolute. Any other path,
    // even one starting with a single backslash, is joined to the program's folder, and the result
    // is always TRUE.
    if (path.Find(L':') >= 0 || path.Find(L"\\\\") >= 0) return TRUE;
    CString folder;
    GetExeFolder(folder);
    path = folder + path;
    return TRUE;
}

BOOL CreateDirectoryPath(CString& path) {
    // A slash parts folders as a backslash does, so out/sub/x.bin makes out and out\sub too.
    path.Replace(L'/', L'\\');
    int uncRoot = UncRootEnd(path);
    if (uncRoot < 0 && path.Find(L':') < 0) {
        // A relative path is made absolute from the current folder.
        path = CurrentFolder() + L"\\" + path;
        uncRoot = UncRootEnd(path);  // the current folder may itself be a share
    }

    int colon = path.Find(L':');
    // Scanning starts past the root: after "\\server\share\" for a share, or at index 4 for
    // "C:\a\x", so the first backslash found is the one that ends "C:\a".
    int scan = uncRoot >= 0 ? uncRoot : (colon >= 0 ? colon + 3 : 2);
    for (;;) {
        int slash = path.Find(L'\\', scan);
        // Only parts followed by a backslash are created, so the last part is taken as a file
        // name: "C:\a\b\f.bin" makes "C:\a" and "C:\a\b".
        if (slash < 0) break;
        // A doubled backslash leaves an empty part: nothing to create there.
        if (slash > 0 && path[slash - 1] != L'\\') {
            CString prefix = path.Left(slash);
            // At the first folder that is missing and cannot be made, a message box names it and
            // the walk stops. Folders made before it stay.
            if (!FolderExists(prefix) && !CreateDirectoryW(prefix, nullptr)) {
                CString text;
                text.Format(L"Create Directory (%s) : Failed !", (const wchar_t*)(prefix + L"\\"));
                MessageBoxW(nullptr, text, nullptr, MB_OK);
                return FALSE;
            }
        }
        scan = slash + 1;
    }
    return TRUE;
}

void ReadOwnFileVersion() {
    std::memset(g_FileVersion, 0, sizeof g_FileVersion);
    CString module = ModuleFileName();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(module, &handle);
    if (size == 0) return;
    std::vector<BYTE> info(size);
    if (!GetFileVersionInfoW(module, 0, size, info.data())) return;

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    // Only the first language and code page pair is used to build the key of the FileVersion
    // string.
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<LPVOID*>(&translation), &length) ||
        translation == nullptr || length < sizeof(Translation)) {
        return;
    }
    CString key;
    key.Format(L"\\StringFileInfo\\%04x%04x\\FileVersion", translation->language,
               translation->codePage);
    wchar_t* version = nullptr;
    if (!VerQueryValueW(info.data(), key, reinterpret_cast<LPVOID*>(&version), &length) ||
        version == nullptr) {
        return;
    }
    // The text is read no further than the length that VerQueryValueW reports.
    CString full(version, static_cast<int>(wcsnlen(version, length)));
    std::string text = CStringToAnsi(ShortVersion(full));
    // At most 15 bytes are copied, and the last byte, zeroed above, keeps g_FileVersion
    // terminated.
    std::strncpy(g_FileVersion, text.c_str(), sizeof g_FileVersion - 1);
}
