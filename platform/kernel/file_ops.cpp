// Operations on files and folders by name: delete, copy, move, attributes, folders, the current
// folder and full path names. The read-only attribute is the owner-write bit of the host file,
// checked here, since a process that runs as root would not be refused by the host.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <filesystem>

#include "platform/kernel/file.h"
#include "platform/kernel/file_host.h"
#include "platform/kernel/path.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL FailErrno(const std::string& hostPath) {
    return Fail(file_host::ErrorFromErrno(errno, hostPath));
}

// Copies the bytes, permissions and write time of a file; false with errno set.
bool CopyHostFile(const std::string& from, const struct stat& st, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int error = errno;
        close(in);
        errno = error;
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
        if (!ok) break;
    }
    int error = errno;
    if (ok) {
        fchmod(out, st.st_mode & 07777);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
    }
    close(in);
    close(out);
    errno = error;
    return ok;
}

// Copies text and its null into buffer when they fit. The result follows the Windows sizing rule:
// the length without the null, or (with 122) the size needed with it.
DWORD CopyOut(const std::wstring& text, DWORD size, LPWSTR buffer) {
    if (!buffer || size < text.size() + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<DWORD>(text.size() + 1);
    }
    wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// The host path a moved entry gets: newHost, except when it names the source itself in other
// letter case, where the entry is renamed to the case given in newName.
std::string MoveTarget(const std::string& newHost, const struct stat& from, LPCWSTR newName) {
    struct stat to;
    if (!file_host::Stat(newHost, to) || to.st_dev != from.st_dev || to.st_ino != from.st_ino) {
        return newHost;
    }
    std::wstring full = Path_Full(newName);
    std::wstring last = full.substr(full.find_last_of(L'\\') + 1);
    std::filesystem::path folder = std::filesystem::path(newHost).parent_path();
    return (folder / WideToUtf8(last)).string();
}

}  // namespace

BOOL DeleteFileW(LPCWSTR fileName) {
    std::string host;
    if (!file_host::ToHost(fileName, host)) return FALSE;
    struct stat st;
    if (!file_host::Stat(host, st)) return Fail(file_host::MissingError(host));
    if (S_ISDIR(st.st_mode) || file_host::IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
    if (file_host::InUseByKernel(host)) return Fail(ERROR_ACCESS_DENIED);
    if (unlink(host.c_str()) != 0) return FailErrno(host);
    return TRUE;
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists) {
    std::string from, to;
    if (!file_host::ToHost(existing, from) || !file_host::ToHost(newName, to)) return FALSE;
    struct stat src, dst;
    if (!file_host::Stat(from, src)) return Fail(file_host::MissingError(from));
    if (S_ISDIR(src.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (file_host::Stat(to, dst)) {
        if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
            return Fail(ERROR_SHARING_VIOLATION);  // a file cannot be copied onto itself
        }
        if (failIfExists) return Fail(ERROR_FILE_EXISTS);
        if (S_ISDIR(dst.st_mode) || file_host::IsReadOnly(dst)) return Fail(ERROR_ACCESS_DENIED);
        if (file_host::InUseByKernel(to)) return Fail(ERROR_SHARING_VIOLATION);
    }
    if (!CopyHostFile(from, src, to)) return FailErrno(to);
    return TRUE;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName) {
    std::string from, to;
    if (!file_host::ToHost(existing, from) || !file_host::ToHost(newName, to)) return FALSE;
    struct stat src;
    if (!file_host::Stat(from, src)) return Fail(file_host::MissingError(from));
    to = MoveTarget(to, src, newName);
    struct stat dst;
    if (to != from && file_host::Stat(to, dst)) return Fail(ERROR_ALREADY_EXISTS);
    if (to == from) return TRUE;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return TRUE;
    }
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno == EINVAL || errno == ENOSYS) {  // a host file system without the no-replace flag
        if (rename(from.c_str(), to.c_str()) == 0) return TRUE;
    }
    if (errno != EXDEV) return FailErrno(to);
    // Another host file system: files are copied and removed, folders do not move.
    if (S_ISDIR(src.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyHostFile(from, src, to)) return FailErrno(to);
    unlink(from.c_str());
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    std::string host;
    if (!file_host::ToHost(fileName, host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (!file_host::Stat(host, st)) {
        SetLastError(file_host::MissingError(host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return file_host::Attributes(st);
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
    std::string host;
    if (!file_host::ToHost(fileName, host)) return FALSE;
    struct stat st;
    if (!file_host::Stat(host, st)) return Fail(file_host::MissingError(host));
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                                                  : mode | S_IWUSR;
    if (chmod(host.c_str(), mode) != 0) return FailErrno(host);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security) {
    std::string host;
    if (!file_host::ToHost(pathName, host)) return FALSE;
    struct stat st;
    if (file_host::Stat(host, st)) return Fail(ERROR_ALREADY_EXISTS);
    if (mkdir(host.c_str(), 0777) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
        return FailErrno(host);
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
    std::string host;
    if (!file_host::ToHost(pathName, host)) return FALSE;
    struct stat st;
    if (!file_host::Stat(host, st)) return Fail(file_host::MissingError(host));
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (file_host::IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
    if (rmdir(host.c_str()) != 0) {
        if (errno == ENOTEMPTY || errno == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
        return FailErrno(host);
    }
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    return CopyOut(Path_GetCurrent(), size, buffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
    if (!pathName) return Fail(ERROR_INVALID_PARAMETER);
    std::wstring full = Path_Full(pathName);
    std::string host;
    if (full.empty() || !file_host::ToHost(full.c_str(), host)) return Fail(ERROR_PATH_NOT_FOUND);
    struct stat st;
    if (!file_host::Stat(host, st)) return Fail(file_host::MissingError(host));
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    Path_SetCurrent(full);
    return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
    std::wstring full = fileName ? Path_Full(fileName) : L"";
    if (full.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    DWORD result = CopyOut(full, size, buffer);
    if (result == full.size() && filePart) {
        size_t slash = full.find_last_of(L'\\');
        *filePart = slash + 1 < full.size() ? buffer + slash + 1 : nullptr;
    }
    return result;
}

// The temporary folder is the machine's C:\Windows\Temp\, made when first asked for.
DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
    std::string host = Path_ToHost(L"C:\\Windows\\Temp");
    std::error_code ec;
    std::filesystem::create_directories(host, ec);
    return CopyOut(L"C:\\Windows\\Temp\\", size, buffer);
}
