/*
 * Emulates page-file sections with ordinary files. CreateFileMappingW and OpenFileMappingW open or
 * create a file: named sections under the machine folder's "sections" directory, unnamed ones as
 * an unlinked temporary file. They wrap the descriptor in a SectionObject and insert it as a
 * handle. MapViewOfFile maps that descriptor shared and records each view's length and section in
 * a process-wide table keyed by start address, guarded by g_viewLock; UnmapViewOfFile needs that
 * entry to know how many bytes to unmap. The two security-descriptor calls only validate and fill
 * in the struct.
 */
#include "platform/debugout/section.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/handle.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "sim/machine_folder.h"

namespace {

// View offsets must be multiples of this; e.g. offsetLow 0x10000 passes, while 0x1000 fails with
// ERROR_MAPPED_ALIGNMENT.
const uint64_t kGranularity = 65536;

// What a section handle resolves to: it owns the backing descriptor and keeps the file size read
// by fstat when the handle was made.
struct SectionObject : KernelObject {
    int fd = -1;
    uint64_t size = 0;
    ~SectionObject() override {
        if (fd >= 0) close(fd);
    }
};

// The length is what munmap needs; holding the section keeps its descriptor open until the view is
// unmapped, even after the handle is closed.
struct View {
    size_t length;
    std::shared_ptr<SectionObject> section;  // a view keeps its section
};

// g_views maps each view's start address to its entry, guarded by g_viewLock; only exact start
// addresses are found.
std::mutex g_viewLock;
std::map<const void*, View> g_views;

// Sets the last error and yields null, so handle- and pointer-returning calls can return it
// directly.
HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// "Local\" names are the plain names, as for the other named objects.
std::string SectionFile(const std::wstring& name) {
    std::wstring plain = name;
    // "Local\X" and "X" thus reach the same file.
    if (plain.compare(0, 6, L"Local\\") == 0) plain = plain.substr(6);
    std::string file = "s-";
    static const char hex[] = "0123456789ABCDEF";
    // Every byte of the UTF-8 name other than alphanumerics, '_', '-' and '.' becomes %XX in
    // upper-case hex, so no path separator survives; e.g. "a\b" becomes "s-a%5Cb".
    for (unsigned char c : WideToUtf8(plain)) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
            file += static_cast<char>(c);
        } else {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 0xF];
        }
    }
    const std::string folder = sim::MachineFolder() + "/sections";
    std::error_code ec;
    // Errors are ignored here; a folder that could not be made shows up as a failed open in the
    // caller.
    std::filesystem::create_directories(folder, ec);
    return folder + "/" + file;
}

// The descriptor passes to Insert: on fstat failure Insert closes it itself, otherwise the
// SectionObject owns it.
HANDLE Insert(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return Fail(ERROR_INVALID_HANDLE);
    }
    auto section = std::make_shared<SectionObject>();
    section->fd = fd;
    section->size = static_cast<uint64_t>(st.st_size);
    return Handle_Insert(section);
}

}  // namespace

// Only the revision is checked; the struct is zeroed before Revision is set, so Control and all
// four pointers start empty.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    if (!descriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    *descriptor = SECURITY_DESCRIPTOR{};
    descriptor->Revision = static_cast<BYTE>(revision);
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PVOID dacl,
                               BOOL daclDefaulted) {
    if (!descriptor || descriptor->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Both DACL bits are cleared before being set anew, so a later call with daclPresent FALSE
    // leaves neither, and SE_DACL_DEFAULTED is only ever set together with SE_DACL_PRESENT.
    WORD control = descriptor->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    if (daclPresent) control |= SE_DACL_PRESENT;
    if (daclPresent && daclDefaulted) control |= SE_DACL_DEFAULTED;
    descriptor->Control = control;
    descriptor->Dacl = daclPresent ? dacl : nullptr;
    return TRUE;
}

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name) {
    // A real file handle or a nonzero high size word is refused, so sizes stay below 4 GiB.
    if (file != INVALID_HANDLE_VALUE || maximumSizeHigh != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (protect != PAGE_READWRITE && protect != PAGE_READONLY) return Fail(ERROR_INVALID_PARAMETER);
    if (maximumSizeLow == 0) return Fail(ERROR_INVALID_PARAMETER);
    int fd;
    bool existed = false;
    if (name && *name) {
        const std::string path = SectionFile(name);
        // O_EXCL makes creation atomic: the first creator makes and sizes the file, while a racing
        // or later creator gets EEXIST and reopens the existing one.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            existed = true;
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        }
    } else {
        char pattern[] = "/tmp/unifold-section-XXXXXX";
        // The file is unlinked at once, so it lasts only as long as its descriptor and cannot be
        // found by name.
        fd = mkostemp(pattern, O_CLOEXEC);
        if (fd >= 0) unlink(pattern);
    }
    // Every open failure reports ERROR_ACCESS_DENIED, including a named file removed between the
    // two opens.
    if (fd < 0) return Fail(ERROR_ACCESS_DENIED);
    // Only a new file is sized; e.g. a section created at 4096 bytes and later requested at 8192
    // stays 4096.
    if (!existed && ftruncate(fd, maximumSizeLow) != 0) {
        close(fd);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    HANDLE handle = Insert(fd);
    // The last error is set only after Insert succeeds, so ERROR_ALREADY_EXISTS can be tested
    // right after a non-null return.
    if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Access and inheritance are ignored; the file is always opened read-write.
HANDLE OpenFileMappingW(DWORD, BOOL, LPCWSTR name) {
    if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER);
    const int fd = open(SectionFile(name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Fail(ERROR_FILE_NOT_FOUND);
    HANDLE handle = Insert(fd);
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes) {
    auto section = Handle_Get<SectionObject>(handle);
    if (!section) return Fail(ERROR_INVALID_HANDLE);
    // offsetHigh gives the top 32 bits; e.g. high 1, low 0 gives 0x100000000.
    const uint64_t offset = static_cast<uint64_t>(offsetHigh) << 32 | offsetLow;
    if (offset % kGranularity != 0) return Fail(ERROR_MAPPED_ALIGNMENT);
    // Written so that nothing overflows: the offset must lie inside the section and the bytes must
    // fit in the rest; e.g. for size 0x20000 and offset 0x10000, bytes may be at most 0x10000.
    if (offset >= section->size || bytes > section->size - offset) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    // With bytes 0, the view in the example above is 0x10000 bytes long.
    const size_t length = bytes ? bytes : static_cast<size_t>(section->size - offset);
    // FILE_MAP_ALL_ACCESS includes the FILE_MAP_WRITE bit and gets a writable view; FILE_MAP_READ
    // alone does not.
    const int prot = access & FILE_MAP_WRITE ? PROT_READ | PROT_WRITE : PROT_READ;
    void* address = mmap(nullptr, length, prot, MAP_SHARED, section->fd,
                         static_cast<off_t>(offset));
    if (address == MAP_FAILED) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::lock_guard<std::mutex> guard(g_viewLock);
    // The mapping is made before the lock is taken; only the table update is serialized.
    g_views[address] = View{length, section};
    SetLastError(ERROR_SUCCESS);
    return address;
}

BOOL UnmapViewOfFile(LPCVOID address) {
    View view;
    {
        std::lock_guard<std::mutex> guard(g_viewLock);
        const auto found = g_views.find(address);
        if (found == g_views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        // The entry is copied out and erased under the lock, and munmap runs after the lock is
        // released; the copy keeps the section alive until the function returns.
        view = found->second;
        g_views.erase(found);
    }
    munmap(const_cast<void*>(address), view.length);
    return TRUE;
}
