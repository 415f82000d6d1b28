// Open files: CreateFileW and the functions on file handles. A file handle is a host file
// descriptor; its position is the descriptor's. Device paths ("\\.\NAME") go to the registered
// device opener instead.
//
// Sharing modes are not enforced: every process and handle may open a file whatever the others
// asked for. The system only shares files it writes itself, and the host keeps their bytes
// consistent. A file that a running driver loaded is the kernel's: it opens for reading only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/kernel/file.h"

#include "platform/drivers/zyvuapx.h"
#include "platform/setupapi/device_tree.h"
#include "platform/kernel/file_host.h"
#include "platform/kernel/thread.h"

namespace {

const DWORD kReadAccess = GENERIC_READ | 0x10000000u /* GENERIC_ALL */ | 0x0001 /* read data */;
const DWORD kWriteAccess = GENERIC_WRITE | 0x10000000u | 0x0002 /* write data */ | 0x0004;

struct FileObject : KernelObject {
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
    ~FileObject() override {
        if (fd >= 0) close(fd);
    }
};

std::mutex g_openerLock;
std::vector<std::pair<int, DeviceOpener>> g_openers;
int g_nextOpenerId = 0;

bool IsSep(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

// "\\.\NAME" names a device; "\\?\" followed by a name with '#' names a device interface.
bool IsDevicePath(const std::wstring& path) {
    if (path.size() <= 4 || !IsSep(path[0]) || !IsSep(path[1]) || !IsSep(path[3])) return false;
    if (path[2] == L'.') return true;
    return path[2] == L'?' && path.find(L'#') != std::wstring::npos;
}

// The machine's own devices answer without anyone registering them first.
void RegisterMachineDevices() {
    static std::once_flag once;
    std::call_once(once, [] {
        DeviceTree_RegisterOpener();
        ZyvUapx_Register();
    });
}

HANDLE OpenDevice(const std::wstring& path) {
    RegisterMachineDevices();
    std::vector<std::pair<int, DeviceOpener>> openers;
    {
        std::lock_guard<std::mutex> guard(g_openerLock);
        openers = g_openers;
    }
    for (const auto& entry : openers) {
        DWORD error = ERROR_SUCCESS;
        std::shared_ptr<DeviceFileObject> device = entry.second(path, error);
        if (device) {
            SetLastError(ERROR_SUCCESS);
            return Handle_Insert(device);
        }
        if (error != ERROR_SUCCESS) {  // the opener knew the name and refused it
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// The host open flags for a disposition on a file that exists or not.
int OpenFlags(bool canRead, bool canWrite, DWORD creation) {
    bool truncates = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
    // Truncating needs a writable descriptor even when the caller only reads; writes through the
    // handle are still refused by its access.
    int flags = O_CLOEXEC;
    if (canWrite || truncates) {
        flags |= canRead || truncates ? O_RDWR : O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    switch (creation) {
        case CREATE_NEW: return flags | O_CREAT | O_EXCL;
        case CREATE_ALWAYS: return flags | O_CREAT | O_TRUNC;
        case OPEN_ALWAYS: return flags | O_CREAT;
        case TRUNCATE_EXISTING: return flags | O_TRUNC;
        default: return flags;
    }
}

// The error of opening an existing entry, or 0 when the open may go on.
DWORD CheckExisting(const struct stat& st, bool canWrite, DWORD creation) {
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (creation == CREATE_NEW) return ERROR_FILE_EXISTS;
    bool truncates = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
    if (file_host::IsReadOnly(st) && (canWrite || truncates)) return ERROR_ACCESS_DENIED;
    return 0;
}

std::shared_ptr<FileObject> GetFile(HANDLE handle) {
    std::shared_ptr<KernelObject> object = Handle_Lookup(handle);
    std::shared_ptr<FileObject> file = std::dynamic_pointer_cast<FileObject>(object);
    if (!file) SetLastError(object ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    return file;
}

// Moves the position; false with 131 for a position before the start.
bool Seek(FileObject& file, int64_t distance, DWORD method, int64_t& position) {
    int64_t base = 0;
    if (method == FILE_CURRENT) {
        base = lseek(file.fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        base = lseek(file.fd, 0, SEEK_END);
    } else if (method != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    position = base + distance;
    if (base < 0 || position < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    if (lseek(file.fd, position, SEEK_SET) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace

int File_AddDeviceOpener(DeviceOpener opener) {
    std::lock_guard<std::mutex> guard(g_openerLock);
    g_openers.emplace_back(++g_nextOpenerId, std::move(opener));
    return g_nextOpenerId;
}

void File_RemoveDeviceOpener(int id) {
    std::lock_guard<std::mutex> guard(g_openerLock);
    for (auto it = g_openers.begin(); it != g_openers.end(); ++it) {
        if (it->first == id) {
            g_openers.erase(it);
            return;
        }
    }
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped) {
    auto object = Handle_Get<DeviceFileObject>(device);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD done = 0;
    BOOL ok = object->IoControl(code, in, inSize, out, outSize, &done);
    if (returned) *returned = done;
    return ok;
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags, HANDLE templateFile) {
    if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
    if (IsDevicePath(fileName)) return OpenDevice(fileName);
    if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
    std::string host;
    if (!file_host::ToHost(fileName, host)) return INVALID_HANDLE_VALUE;
    bool canRead = (access & kReadAccess) != 0;
    bool canWrite = (access & kWriteAccess) != 0;
    if (creation == TRUNCATE_EXISTING && !canWrite) return Fail(ERROR_INVALID_PARAMETER);

    struct stat st;
    bool exists = file_host::Stat(host, st);
    if (exists) {
        if (DWORD error = CheckExisting(st, canWrite, creation)) return Fail(error);
        const bool changes = canWrite || creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
        if (changes && file_host::InUseByKernel(host)) return Fail(ERROR_SHARING_VIOLATION);
    } else if (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) {
        return Fail(file_host::MissingError(host));
    } else if (host.back() == '/') {
        return Fail(ERROR_PATH_NOT_FOUND);  // a folder's name cannot be made into a file
    }

    auto file = std::make_shared<FileObject>();
    // A FIFO opens without waiting for its other end.
    const int fifo = exists && S_ISFIFO(st.st_mode) ? O_NONBLOCK : 0;
    file->fd = open(host.c_str(), OpenFlags(canRead, canWrite, creation) | fifo, 0666);
    if (file->fd < 0) {
        int error = errno;
        return Fail(error == EEXIST ? ERROR_FILE_EXISTS : file_host::ErrorFromErrno(error, host));
    }
    file->canRead = canRead;
    file->canWrite = canWrite;
    bool applyAttributes = !exists || creation == CREATE_ALWAYS;
    if (applyAttributes && (flags & FILE_ATTRIBUTE_READONLY) && fstat(file->fd, &st) == 0) {
        fchmod(file->fd, st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
    }
    bool opensExisting = exists && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS);
    SetLastError(opensExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return Handle_Insert(file);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
    if (read) *read = 0;
    std::shared_ptr<KernelObject> object = Handle_Lookup(handle);
    if (auto device = std::dynamic_pointer_cast<DeviceFileObject>(object)) {
        return device->Read(buffer, toRead, read);
    }
    std::shared_ptr<FileObject> file = GetFile(handle);
    if (!file) return FALSE;
    if (!file->canRead) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!buffer && toRead) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    DWORD done = 0;
    while (done < toRead) {
        ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + done, toRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        if (n == 0) break;  // the end of the file: success with fewer bytes
        done += static_cast<DWORD>(n);
    }
    if (read) *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped) {
    if (written) *written = 0;
    std::shared_ptr<KernelObject> object = Handle_Lookup(handle);
    if (auto device = std::dynamic_pointer_cast<DeviceFileObject>(object)) {
        return device->Write(buffer, toWrite, written);
    }
    std::shared_ptr<FileObject> file = GetFile(handle);
    if (!file) return FALSE;
    if (!file->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!buffer && toWrite) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    DWORD done = 0;
    while (done < toWrite) {
        ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, toWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (written) *written = done;
            SetLastError(n < 0 && errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written) *written = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
    std::shared_ptr<FileObject> file = GetFile(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit value.
    int64_t move = distance;
    if (distanceHigh) {
        move = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh))
                                     << 32) | static_cast<uint32_t>(distance));
    }
    int64_t position = 0;
    if (!Seek(*file, move, method, position)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = static_cast<LONG>(position >> 32);
    return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD method) {
    std::shared_ptr<FileObject> file = GetFile(handle);
    if (!file) return FALSE;
    int64_t position = 0;
    if (!Seek(*file, distance.QuadPart, method, position)) return FALSE;
    if (newPosition) newPosition->QuadPart = position;
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    SetLastError(ERROR_SUCCESS);  // tells a size of 0xFFFFFFFF from a failure
    return static_cast<DWORD>(size.QuadPart);
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
    std::shared_ptr<FileObject> file = GetFile(handle);
    if (!file) return FALSE;
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (size) size->QuadPart = st.st_size;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
    std::shared_ptr<FileObject> file = GetFile(handle);
    if (!file) return FALSE;
    off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (!file->canWrite || position < 0 || ftruncate(file->fd, position) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

// Writes go straight to the host file, where every process sees them at once; flushing asks for
// no more than that (the simulated machine never loses power).
BOOL FlushFileBuffers(HANDLE handle) {
    std::shared_ptr<FileObject> file = GetFile(handle);
    if (!file) return FALSE;
    if (!file->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* access, FILETIME* write) {
    std::shared_ptr<FileObject> file = GetFile(handle);
    if (!file) return FALSE;
    struct stat st;
    if (fstat(file->fd, &st) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (creation) *creation = file_host::ToFileTime(st.st_mtim);
    if (access) *access = file_host::ToFileTime(st.st_atim);
    if (write) *write = file_host::ToFileTime(st.st_mtim);
    return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write) {
    std::shared_ptr<FileObject> file = GetFile(handle);
    if (!file) return FALSE;
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (access) times[0] = file_host::FromFileTime(*access);
    if (write) times[1] = file_host::FromFileTime(*write);
    if (futimens(file->fd, times) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
