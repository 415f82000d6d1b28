// Searches: FindFirstFileW lists the matches of the whole folder at once, in listing order, and
// the handle hands them out one by one.
#include <dirent.h>

#include <algorithm>
#include <vector>

#include "platform/kernel/file.h"
#include "platform/kernel/file_host.h"
#include "platform/kernel/path.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"

namespace {

struct FindObject : KernelObject {
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 1;  // the first entry is handed out by FindFirstFileW
};

bool HasWildcards(const std::wstring& name) {
    return name.find_first_of(L"*?") != std::wstring::npos;
}

// * matches any run of characters, ? one character; letters match without regard to case.
bool Glob(const std::wstring& pattern, const std::wstring& name) {
    size_t p = 0, n = 0, starP = std::wstring::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == L'?' || Path_FoldCase(pattern[p]) == Path_FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::wstring::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

// With the old rules of Windows: "name.*" also matches "name" (so "*.*" matches everything), and
// a pattern ending in "." matches names without an extension.
bool Matches(const std::wstring& pattern, const std::wstring& name) {
    if (Glob(pattern, name)) return true;
    size_t len = pattern.size();
    if (len >= 2 && pattern.compare(len - 2, 2, L".*") == 0) {
        return Glob(pattern.substr(0, len - 2), name);
    }
    if (len >= 1 && pattern[len - 1] == L'.' && name.find(L'.') == std::wstring::npos) {
        return Glob(pattern.substr(0, len - 1), name);
    }
    return false;
}

bool AddEntry(const std::string& hostPath, const std::wstring& name,
              std::vector<WIN32_FIND_DATAW>& out) {
    struct stat st;
    if (!file_host::Stat(hostPath, st)) return false;
    out.emplace_back();
    file_host::FillFindData(name, st, out.back());
    return true;
}

// The entries of a folder that match the pattern, in listing order; "." and ".." first, except in
// a root, which has neither.
std::vector<WIN32_FIND_DATAW> List(const std::string& folder, const std::wstring& pattern,
                                   bool root) {
    std::vector<std::pair<std::wstring, std::string>> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::wstring wide = Utf8ToWide(name);
            if (Matches(pattern, wide)) names.emplace_back(wide, name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return Path_NameLess(a.first, b.first); });
    std::vector<WIN32_FIND_DATAW> entries;
    if (!root) {
        if (Matches(pattern, L".")) AddEntry(folder, L".", entries);
        if (Matches(pattern, L"..")) AddEntry(folder + "/..", L"..", entries);
    }
    for (const auto& name : names) AddEntry(folder + "/" + name.second, name.first, entries);
    return entries;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    if (!pattern || !data) return Fail(ERROR_INVALID_PARAMETER);
    std::wstring full = Path_Full(pattern);
    size_t slash = full.find_last_of(L'\\');
    if (full.empty() || slash == std::wstring::npos) return Fail(ERROR_PATH_NOT_FOUND);
    std::wstring last = full.substr(slash + 1);
    if (last.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    std::wstring folder = full.substr(0, slash);
    bool uncRoot = folder.compare(0, 2, L"\\\\") == 0 &&
                   std::count(folder.begin(), folder.end(), L'\\') == 3;
    bool root = folder.size() == 2 || uncRoot;
    if (folder.size() == 2) folder += L"\\";  // "C:" means the root here, not C:'s current folder
    std::string host = Path_ToHost(folder);
    struct stat st;
    if (host.empty() || !file_host::Stat(host, st) || !S_ISDIR(st.st_mode)) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }

    auto find = std::make_shared<FindObject>();
    if (HasWildcards(last)) {
        find->entries = List(host, last, root);
    } else {
        // One name: the entry the path leads to, under the name it has on the host.
        std::string entryHost = Path_ToHost(full);
        std::wstring name = Utf8ToWide(entryHost.substr(entryHost.find_last_of('/') + 1));
        AddEntry(entryHost, name, find->entries);
    }
    if (find->entries.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    *data = find->entries[0];
    SetLastError(ERROR_SUCCESS);
    return Handle_Insert(find);
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
    std::shared_ptr<FindObject> find = Handle_Get<FindObject>(handle);
    if (!find || !data) {
        SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (find->next >= find->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = find->entries[find->next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    if (!Handle_Get<FindObject>(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}
