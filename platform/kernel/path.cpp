#include "platform/kernel/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/kernel/strconv.h"
#include "platform/kernel/sysinfo.h"
#include "sim/machine_folder.h"

namespace {

std::mutex g_currentLock;
std::wstring g_current;  // empty until first asked: then the host's current folder

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

bool IsDriveLetter(wchar_t ch) { return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z'); }

wchar_t UpperDrive(wchar_t ch) { return ch >= L'a' && ch <= L'z' ? ch - (L'a' - L'A') : ch; }

// A full path split into its root ("C:" or "\\server\share") and its names.
struct SplitPath {
    std::wstring root;
    std::vector<std::wstring> names;
    bool trailingSlash = false;
};

std::vector<std::wstring> SplitNames(const std::wstring& text) {
    std::vector<std::wstring> names;
    std::wstring name;
    for (wchar_t ch : text) {
        if (ch == L'\\') {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += ch;
        }
    }
    if (!name.empty()) names.push_back(name);
    return names;
}

// Resolves "." and ".." (never above the root) and appends the result to out.
void AppendResolved(const std::vector<std::wstring>& names, std::vector<std::wstring>& out) {
    for (const std::wstring& name : names) {
        if (name == L".") continue;
        if (name == L"..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(name);
    }
}

std::wstring Join(const SplitPath& path) {
    std::wstring text = path.root;
    if (path.names.empty()) return text + L"\\";
    for (const std::wstring& name : path.names) text += L"\\" + name;
    if (path.trailingSlash) text += L"\\";
    return text;
}

// Splits an absolute path whose separators are already backslashes. False when malformed.
bool SplitAbsolute(const std::wstring& path, SplitPath& out) {
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
        out.root = std::wstring(1, UpperDrive(path[0])) + L":";
        AppendResolved(SplitNames(path.substr(2)), out.names);
        return true;
    }
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
        std::vector<std::wstring> names = SplitNames(path.substr(2));
        if (names.size() < 2) return false;  // a server without a share
        out.root = L"\\\\" + names[0] + L"\\" + names[1];
        AppendResolved(std::vector<std::wstring>(names.begin() + 2, names.end()), out.names);
        return true;
    }
    return false;
}

std::wstring CurrentOrHost() {
    std::lock_guard<std::mutex> guard(g_currentLock);
    if (g_current.empty()) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        g_current = Path_FromHost(ec ? std::string("/") : cwd.string());
    }
    return g_current;
}

// Makes a path with backslashes absolute against the current folder.
std::wstring Absolute(const std::wstring& path) {
    bool driveForm = path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':';
    if (driveForm && path.size() >= 3 && path[2] == L'\\') return path;
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') return path;
    std::wstring current = CurrentOrHost();
    SplitPath cur;
    if (!SplitAbsolute(current, cur)) return L"";
    if (driveForm) {
        // "D:name": from the current folder when it lies on D:, else from the root of D:.
        if (cur.root.size() == 2 && UpperDrive(path[0]) == cur.root[0]) {
            return current + L"\\" + path.substr(2);
        }
        return path.substr(0, 2) + L"\\" + path.substr(2);
    }
    if (!path.empty() && path[0] == L'\\') return cur.root + path;  // root of the current drive
    return current + L"\\" + path;
}

std::wstring Normalized(const std::wstring& windowsPath) {
    std::wstring path = windowsPath;
    for (wchar_t& ch : path) {
        if (ch == L'/') ch = L'\\';
    }
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        path = L"\\\\" + path.substr(8);
    } else if (path.compare(0, 4, L"\\\\?\\") == 0) {
        path = path.substr(4);
    }
    return path;
}

bool Exists(const std::string& hostPath) {
    struct stat st;
    return lstat(hostPath.c_str(), &st) == 0;
}

bool IsFolder(const std::string& hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of folder whose name equals name without regard to case; the first one in listing
// order when several do. Empty when none does.
std::string FindNoCase(const std::string& folder, const std::wstring& name) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return "";
    std::string best;
    std::wstring bestWide;
    while (dirent* entry = readdir(dir)) {
        std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        std::wstring wide = Utf8ToWide(entryName);
        if (!Path_SameNameNoCase(wide, name)) continue;
        if (best.empty() || Path_NameLess(wide, bestWide)) {
            best = entryName;
            bestWide = wide;
        }
    }
    closedir(dir);
    return best;
}

// The host folder that stands for a root; false for a root that does not map. Z: is the host
// root ("" before "/name"). A UNC root \\server\share is the simulated machine's network share:
// the folder <machine>/shares/<server>/<share>, whose names are looked up like any other.
bool HostRoot(const std::wstring& root, std::vector<std::wstring>& names, std::string& host) {
    if (root == L"Z:") {
        host.clear();
        return true;
    }
    if (root == L"C:") {
        host = sim::DriveCFolder();
        Wow64_RedirectDriveCNames(names);  // a WOW64 process sees SysWOW64 as System32
        return true;
    }
    if (root.compare(0, 2, L"\\\\") != 0) return false;
    std::vector<std::wstring> parts = SplitNames(root.substr(2));
    if (parts.size() != 2 || parts[0] == L"." || parts[0] == L"?") return false;
    names.insert(names.begin(), parts.begin(), parts.end());
    host = sim::MachineFolder() + "/shares";
    return true;
}

}  // namespace

wchar_t Path_FoldCase(wchar_t ch) {
    if (ch < 0x80) return ch >= L'a' && ch <= L'z' ? ch - 0x20 : ch;
    if ((ch >= 0xE0 && ch <= 0xFE && ch != 0xF7)) return ch - 0x20;
    if (ch == 0xFF) return 0x178;
    if (ch >= 0x100 && ch <= 0x17E) {
        bool oddUpper = (ch >= 0x139 && ch <= 0x148) || (ch >= 0x179 && ch <= 0x17E);
        bool paired = ch <= 0x12F || (ch >= 0x132 && ch <= 0x137) || (ch >= 0x14A && ch <= 0x177);
        if (oddUpper && ch % 2 == 0) return ch - 1;
        if (paired && ch % 2 == 1) return ch - 1;
        return ch;
    }
    if ((ch >= 0x3B1 && ch <= 0x3C1) || (ch >= 0x3C3 && ch <= 0x3CB)) return ch - 0x20;
    if (ch >= 0x430 && ch <= 0x44F) return ch - 0x20;
    if (ch >= 0x450 && ch <= 0x45F) return ch - 0x50;
    return ch;
}

bool Path_SameNameNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Path_FoldCase(a[i]) != Path_FoldCase(b[i])) return false;
    }
    return true;
}

bool Path_NameLess(const std::wstring& a, const std::wstring& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        wchar_t fa = Path_FoldCase(a[i]), fb = Path_FoldCase(b[i]);
        if (fa != fb) return fa < fb;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

std::wstring Path_Full(const std::wstring& windowsPath) {
    if (windowsPath.empty() || windowsPath.find(L'\0') != std::wstring::npos) return L"";
    std::wstring path = Normalized(windowsPath);
    if (path.compare(0, 4, L"\\\\.\\") == 0) return path;  // device names stay as they are
    SplitPath split;
    if (!SplitAbsolute(Absolute(path), split)) return L"";
    split.trailingSlash = IsSeparator(path.back());
    return Join(split);
}

std::wstring Path_GetCurrent() { return CurrentOrHost(); }

void Path_SetCurrent(const std::wstring& fullWindowsPath) {
    std::wstring path = fullWindowsPath;
    // Kept without a final backslash, except for a drive's root ("C:\").
    if (path.size() > 3 && path.back() == L'\\') path.pop_back();
    std::lock_guard<std::mutex> guard(g_currentLock);
    g_current = path;
}

std::string Path_ToHost(const std::wstring& windowsPath) {
    std::wstring full = Path_Full(windowsPath);
    SplitPath split;
    if (full.empty() || !SplitAbsolute(full, split)) return "";
    split.trailingSlash = !split.names.empty() && full.back() == L'\\';
    std::string host;
    if (!HostRoot(split.root, split.names, host)) return "";
    bool found = true;  // every name so far exists: keep looking up without regard to case
    for (const std::wstring& name : split.names) {
        std::string exact = WideToUtf8(name);
        if (found && !Exists(host + "/" + exact)) {
            std::string folder = host.empty() ? "/" : host;
            std::string other = IsFolder(folder) ? FindNoCase(folder, name) : "";
            if (!other.empty()) {
                exact = other;
            } else {
                found = false;
            }
        }
        host += "/" + exact;
    }
    if (host.empty()) host = "/";
    if (split.trailingSlash && host.back() != '/') host += "/";
    return host;
}

std::wstring Path_FromHost(const std::string& hostPath) {
    std::filesystem::path path(hostPath);
    if (path.is_relative()) {
        std::error_code ec;
        path = std::filesystem::current_path(ec) / path;
    }
    std::string text = path.lexically_normal().string();
    std::wstring wide = Utf8ToWide(text);
    for (wchar_t& ch : wide) {
        if (ch == L'/') ch = L'\\';
    }
    return L"Z:" + wide;
}
