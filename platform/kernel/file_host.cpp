/*
 * Translates host file status, errno values and timestamps into the Windows forms that the
 * kernel's file functions return. Attributes and FillFindData build a find record from the status
 * that Stat reads, and ToFileTime and FromFileTime convert between host seconds and nanoseconds
 * and 100-nanosecond ticks. MissingError and ErrorFromErrno choose the Windows error for a failed
 * host call.
 */
#include "platform/kernel/file_host.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <filesystem>

#include "platform/advapi/winsvc.h"
#include "platform/kernel/path.h"
#include "platform/kernel/thread.h"
#include "sim/machine_folder.h"

namespace file_host {
namespace {

// Seconds from 1601-01-01 (FILETIME's epoch) to 1970-01-01.
const int64_t kEpochDelta = 11644473600LL;

}  // namespace

// A dangling link makes stat fail, so lstat then reports the link itself and the name still counts
// as present.
bool Stat(const std::string& hostPath, struct stat& st) {
    if (stat(hostPath.c_str(), &st) == 0) return true;
    return lstat(hostPath.c_str(), &st) == 0;
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

DWORD Attributes(const struct stat& st) {
    // Directories get the directory attribute and regular files the archive one; other kinds are
    // switched to the device attribute, and read-only is added for every kind.
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // A FIFO, socket or device node is no file of data.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attributes = FILE_ATTRIBUTE_DEVICE;
    if (IsReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

DWORD MissingError(const std::string& hostPath) {
    // Trailing slashes are dropped so that parent_path gives the holding folder: "/a/b/" becomes
    // "/a/b" with parent "/a". A bare relative name has no parent, so "/" is checked instead.
    std::string path = hostPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string parent = std::filesystem::path(path).parent_path().string();
    if (parent.empty()) parent = "/";
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                  : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorFromErrno(int error, const std::string& hostPath) {
    switch (error) {
        case ENOENT: return MissingError(hostPath);
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case ENOSPC: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EBUSY: return ERROR_BUSY;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        default: return ERROR_GEN_FAILURE;
    }
}

// Example: tv_sec 0 gives 11644473600 * 10000000 = 116444736000000000 ticks, which are split into
// low and high halves; tv_nsec / 100 drops any remainder below one tick.
FILETIME ToFileTime(const struct timespec& ts) {
    uint64_t ticks = static_cast<uint64_t>(ts.tv_sec + kEpochDelta) * 10000000ULL +
                     static_cast<uint64_t>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

struct timespec FromFileTime(const FILETIME& ft) {
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct timespec ts;
    // This undoes ToFileTime: whole seconds less the epoch delta, then the leftover ticks times
    // 100 as nanoseconds.
    ts.tv_sec = static_cast<time_t>(ticks / 10000000ULL) - kEpochDelta;
    ts.tv_nsec = static_cast<long>(ticks % 10000000ULL) * 100;
    return ts;
}

void FillFindData(const std::wstring& name, const struct stat& st, WIN32_FIND_DATAW& data) {
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = Attributes(st);
    // The host keeps no creation time: the last write time stands for it.
    data.ftCreationTime = ToFileTime(st.st_mtim);
    data.ftLastAccessTime = ToFileTime(st.st_atim);
    data.ftLastWriteTime = ToFileTime(st.st_mtim);
    // Folders keep the zero size of the cleared record.
    if (!S_ISDIR(st.st_mode)) {
        uint64_t size = static_cast<uint64_t>(st.st_size);
        data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(size);
    }
    // Longer names are cut to MAX_PATH - 1 characters so that the null always fits.
    size_t n = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
    wmemcpy(data.cFileName, name.data(), n);
    data.cFileName[n] = L'\0';
}

bool InUseByKernel(const std::string& hostPath) {
    const std::string driveC = sim::MachineFolder() + "/drive_c/";
    // The prefix includes the trailing slash, and only paths under it reach Service_ImageInUse.
    return hostPath.compare(0, driveC.size(), driveC) == 0 && Service_ImageInUse(hostPath);
}

bool ToHost(LPCWSTR windowsPath, std::string& hostPath) {
    // A null path gives ERROR_INVALID_PARAMETER, and a path that maps to nothing gives
    // ERROR_PATH_NOT_FOUND; both leave hostPath empty.
    hostPath = windowsPath ? Path_ToHost(windowsPath) : std::string();
    if (hostPath.empty()) {
        SetLastError(windowsPath ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace file_host
