/*
 * Implements CFile over the kernel file calls, and CStdioFile as a buffered text or binary stream
 * built on it. CFile maps MFC's open and share flags onto CreateFileW and closes its handle only
 * when it owns it. Its status calls convert FILETIME to seconds since 1970. CStdioFile reads
 * through the m_readAhead string with the m_readPos cursor. Any write, seek, flush or length
 * change first seeks the file back over the unread bytes, so the kernel position matches the
 * position the caller sees. Text mode adds CR before each LF on writing and drops it again on
 * reading.
 */
#include "platform/mfc/cfile.h"

#include <algorithm>
#include <cwchar>

#include "platform/kernel/handle.h"
#include "platform/kernel/strconv.h"

namespace {

const int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 (FILETIME) to 1970

// FILETIME counts 100-nanosecond ticks, so dividing by 10,000,000 gives whole seconds, and
// subtracting the epoch gap moves the origin to 1970. For example, 116444736000000000 ticks become
// 11644473600 seconds, which is 0. Sub-second parts are truncated.
LONGLONG ToSeconds(const FILETIME& ft) {
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<LONGLONG>(ticks / 10000000ULL) - kEpochDelta;
}

// Reverses ToSeconds: it moves the origin back to 1601 and scales to ticks, then splits the 64
// bits into the low and high halves.
FILETIME FromSeconds(LONGLONG seconds) {
    uint64_t ticks = static_cast<uint64_t>(seconds + kEpochDelta) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Bits 0x70 hold the share mode. shareExclusive and shareCompat both fall to the default, so they
// share nothing.
DWORD ShareMode(UINT flags) {
    switch (flags & 0x70) {
        case CFile::shareDenyNone: return FILE_SHARE_READ | FILE_SHARE_WRITE;
        case CFile::shareDenyRead: return FILE_SHARE_WRITE;
        case CFile::shareDenyWrite: return FILE_SHARE_READ;
        default: return 0;
    }
}

// Only the low two bits are checked. modeRead (0) and the unused value 3 both give read access.
DWORD Access(UINT flags) {
    switch (flags & 3) {
        case CFile::modeWrite: return GENERIC_WRITE;
        case CFile::modeReadWrite: return GENERIC_READ | GENERIC_WRITE;
        default: return GENERIC_READ;
    }
}

// Falls back to the name as given when the call fails (0) or when the full path needs 4096
// characters or more.
CString FullPath(LPCWSTR fileName) {
    wchar_t buffer[4096];
    DWORD n = GetFullPathNameW(fileName, 4096, buffer, nullptr);
    return n > 0 && n < 4096 ? CString(buffer) : CString(fileName);
}

// Each LF becomes CR LF.
std::string WithCrLf(const char* bytes, size_t count) {
    std::string out;
    // The extra eighth is room for some inserted CRs; the string still grows if there are more.
    // For example, "a\nb" becomes "a\r\nb".
    out.reserve(count + count / 8);
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') out += '\r';
        out += bytes[i];
    }
    return out;
}

// Characters above 0xFFFF are split into a surrogate pair. For 0x1F600: c = 0xF600, the high unit
// is 0xD83D and the low unit is 0xDE00. Each unit is stored low byte first.
void AppendUtf16Le(std::string& out, wchar_t ch) {
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    uint32_t c = static_cast<uint32_t>(ch);
    if (c >= 0x10000 && c <= 0x10FFFF) {
        c -= 0x10000;
        unit(0xD800 + (c >> 10));
        unit(0xDC00 + (c & 0x3FF));
    } else {
        unit(c);
    }
}

}  // namespace

// ---- CFile ----

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

// A default object holds no handle and owns nothing, so the destructor does not close anything.
CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(false) {}

CFile::CFile(HANDLE file) : m_hFile(file), m_bCloseOnDelete(true) {}

// A handle is closed only when this object owns it.
CFile::~CFile() {
    if (m_hFile != hFileNull && m_bCloseOnDelete) CloseHandle(m_hFile);
}

BOOL CFile::Open(LPCWSTR fileName, UINT openFlags, CFileException* error) {
    // Releases any file this object had before, so one object can be reopened.
    Close();
    if (!fileName) return FALSE;
    DWORD creation = OPEN_EXISTING;
    if (openFlags & modeCreate) {
        // Without modeCreate, OPEN_EXISTING makes Open fail for a missing file. With modeCreate,
        // modeNoTruncate keeps the existing contents (OPEN_ALWAYS); otherwise the file is emptied
        // or created (CREATE_ALWAYS).
        creation = (openFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    }
    HANDLE file = CreateFileW(fileName, Access(openFlags), ShareMode(openFlags), nullptr, creation,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    m_hFile = file;
    m_bCloseOnDelete = true;
    // The stored name is the full path, so GetFileName and GetStatus work the same whatever
    // relative name was used.
    m_strFileName = FullPath(fileName);
    return TRUE;
}

void CFile::Close() {
    if (m_hFile != hFileNull && m_bCloseOnDelete) CloseHandle(m_hFile);
    m_hFile = hFileNull;
    m_bCloseOnDelete = false;
    m_strFileName.Empty();
}

UINT CFile::Read(void* buffer, UINT count) {
    DWORD read = 0;
    // A zero count skips the kernel call. A failure returns 0, the same as the end of the file.
    if (count == 0 || !ReadFile(m_hFile, buffer, count, &read, nullptr)) return 0;
    return read;
}

void CFile::Write(const void* buffer, UINT count) {
    DWORD written = 0;
    if (count > 0) WriteFile(m_hFile, buffer, count, &written, nullptr);
}

void CFile::Flush() { FlushFileBuffers(m_hFile); }

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    // On failure the position is reported unchanged rather than as an error.
    if (!SetFilePointerEx(m_hFile, distance, &position, from)) return GetPosition();
    return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetPosition() const {
    LARGE_INTEGER zero, position;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(m_hFile, zero, &position, FILE_CURRENT)) return 0;
    return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetLength() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_hFile, &size)) return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}

// Moves the pointer to the new length and cuts or extends the file there. The old position comes
// back only when it lies inside the new length; otherwise the pointer stays at the new end.
void CFile::SetLength(ULONGLONG length) {
    ULONGLONG position = GetPosition();
    Seek(static_cast<LONGLONG>(length), begin);
    SetEndOfFile(m_hFile);
    if (position < length) Seek(static_cast<LONGLONG>(position), begin);
}

CString CFile::GetFileName() const {
    // ReverseFind returns -1 when there is no backslash, so Mid(0) returns the whole name. For
    // example, "C:\dir\b.txt" gives "b.txt".
    int slash = m_strFileName.ReverseFind(L'\\');
    return m_strFileName.Mid(slash + 1);
}

CString CFile::GetFileTitle() const {
    CString name = GetFileName();
    int dot = name.ReverseFind(L'.');
    // Only the last dot counts: "archive.tar.gz" gives "archive.tar".
    return dot < 0 ? name : name.Left(dot);
}

BOOL CFile::GetStatus(CFileStatus& status) const {
    return !m_strFileName.IsEmpty() && GetStatus(m_strFileName, status);
}

BOOL CFile::GetStatus(LPCWSTR fileName, CFileStatus& status) {
    // Wildcards are refused because FindFirstFileW would report the first match of a pattern
    // instead of the named file.
    if (!fileName || wcspbrk(fileName, L"*?")) return FALSE;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(fileName, &data);
    if (find == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(find);
    std::wstring full = FullPath(fileName).Str();
    // The full path is cut to MAX_PATH - 1 characters so that the terminating null still fits.
    size_t n = std::min(full.size(), static_cast<size_t>(MAX_PATH - 1));
    wmemcpy(status.m_szFullName, full.c_str(), n);
    status.m_szFullName[n] = L'\0';
    // The NORMAL bit is masked out and only the low eight bits are kept, to match the Attribute
    // values.
    status.m_attribute = static_cast<BYTE>(data.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL);
    status.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.m_ctime = ToSeconds(data.ftCreationTime);
    status.m_atime = ToSeconds(data.ftLastAccessTime);
    status.m_mtime = ToSeconds(data.ftLastWriteTime);
    return TRUE;
}

BOOL CFile::SetStatus(LPCWSTR fileName, const CFileStatus& status) {
    if (!fileName || GetFileAttributesW(fileName) == INVALID_FILE_ATTRIBUTES) return FALSE;
    if (status.m_mtime != 0) {
        // The file is opened with no access rights, only to set its times. Null for the creation
        // time leaves that time as it is.
        HANDLE file = CreateFileW(fileName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return FALSE;
        FILETIME write = FromSeconds(status.m_mtime);
        // An access time of 0 takes the write time instead.
        FILETIME access = status.m_atime != 0 ? FromSeconds(status.m_atime) : write;
        BOOL ok = SetFileTime(file, nullptr, &access, &write);
        CloseHandle(file);
        if (!ok) return FALSE;
    }
    return SetFileAttributesW(fileName, status.m_attribute);
}

// ---- CStdioFile ----

BOOL CStdioFile::Open(LPCWSTR fileName, UINT openFlags, CFileException* error) {
    m_readAhead.clear();
    m_readPos = 0;
    // The mode is text unless typeBinary is set. Both type bits are removed before CFile sees the
    // flags.
    m_text = (openFlags & typeBinary) == 0;
    return CFile::Open(fileName, openFlags & ~(typeText | typeBinary), error);
}

void CStdioFile::Close() {
    m_readAhead.clear();
    m_readPos = 0;
    CFile::Close();
}

bool CStdioFile::Ensure(size_t count) {
    // Consumed bytes are dropped before each refill, so the buffer holds only unread data. It
    // returns false when the file ends before count bytes are available; any partial bytes stay
    // buffered.
    while (m_readAhead.size() - m_readPos < count) {
        m_readAhead.erase(0, m_readPos);
        m_readPos = 0;
        char buffer[4096];
        UINT n = CFile::Read(buffer, sizeof buffer);
        if (n == 0) return false;
        m_readAhead.append(buffer, n);
    }
    return true;
}

bool CStdioFile::NextByte(BYTE& byte) {
    if (!Ensure(1)) return false;
    byte = static_cast<BYTE>(m_readAhead[m_readPos++]);
    return true;
}

bool CStdioFile::NextTextByte(BYTE& byte) {
    if (!NextByte(byte)) return false;
    // Only a CR that is directly followed by LF is merged. A lone CR, or a CR at the end of the
    // file, is returned as it is.
    if (byte == '\r' && Ensure(1) && m_readAhead[m_readPos] == '\n') {
        ++m_readPos;
        byte = '\n';
    }
    return true;
}

bool CStdioFile::NextUnit(wchar_t& ch) {
    auto unitAt = [this](size_t i) {
        return static_cast<uint32_t>(static_cast<BYTE>(m_readAhead[i])) |
               static_cast<uint32_t>(static_cast<BYTE>(m_readAhead[i + 1])) << 8;
    };
    // A single trailing odd byte is not a full unit, so it ends the stream.
    if (!Ensure(2)) return false;
    uint32_t unit = unitAt(m_readPos);
    m_readPos += 2;
    // A high surrogate joins the low one that follows it.
    if (unit >= 0xD800 && unit <= 0xDBFF && Ensure(2)) {
        uint32_t low = unitAt(m_readPos);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            m_readPos += 2;
            // For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. A high surrogate without a low one is returned by itself.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    ch = static_cast<wchar_t>(unit);
    return true;
}

void CStdioFile::DropReadAhead() {
    size_t unread = m_readAhead.size() - m_readPos;
    m_readAhead.clear();
    m_readPos = 0;
    // The kernel position is ahead by the bytes read but not yet consumed. Seeking back by that
    // amount puts the next write or seek at the caller's position.
    if (unread > 0) CFile::Seek(-static_cast<LONGLONG>(unread), current);
}

UINT CStdioFile::Read(void* buffer, UINT count) {
    BYTE* out = static_cast<BYTE*>(buffer);
    UINT done = 0;
    BYTE byte;
    while (done < count && (m_text ? NextTextByte(byte) : NextByte(byte))) out[done++] = byte;
    return done;
}

void CStdioFile::Write(const void* buffer, UINT count) {
    // Must come first, or the write would land after the buffered bytes instead of at the position
    // the caller sees.
    DropReadAhead();
    if (!m_text) {
        CFile::Write(buffer, count);
        return;
    }
    std::string bytes = WithCrLf(static_cast<const char*>(buffer), count);
    CFile::Write(bytes.data(), static_cast<UINT>(bytes.size()));
}

void CStdioFile::Flush() {
    DropReadAhead();
    CFile::Flush();
}

ULONGLONG CStdioFile::Seek(LONGLONG offset, UINT from) {
    DropReadAhead();
    return CFile::Seek(offset, from);
}

ULONGLONG CStdioFile::GetPosition() const {
    // The buffered bytes not yet consumed are subtracted from the kernel position.
    return CFile::GetPosition() - (m_readAhead.size() - m_readPos);
}

void CStdioFile::SetLength(ULONGLONG length) {
    DropReadAhead();
    CFile::SetLength(length);
}

void CStdioFile::WriteString(LPCWSTR text) {
    if (!text) return;
    if (m_text) {
        // The conversion runs first, then Write adds CR before each LF. Binary mode writes
        // UTF-16LE with no byte-order mark.
        std::string ansi = WideToAnsi(text);
        Write(ansi.data(), static_cast<UINT>(ansi.size()));
        return;
    }
    std::string bytes;
    for (const wchar_t* p = text; *p; ++p) AppendUtf16Le(bytes, *p);
    Write(bytes.data(), static_cast<UINT>(bytes.size()));
}

BOOL CStdioFile::ReadString(CString& line) {
    line.Empty();
    // Any consumed byte, even a lone LF, makes the result TRUE. So an empty line is told apart
    // from the end of the file.
    bool any = false;
    if (m_text) {
        std::string bytes;
        BYTE byte;
        while (NextTextByte(byte)) {
            any = true;
            if (byte == '\n') break;
            bytes += static_cast<char>(byte);
        }
        line = AnsiToWide(bytes);
    } else {
        std::wstring text;
        wchar_t ch;
        while (NextUnit(ch)) {
            any = true;
            if (ch == L'\n') break;
            text += ch;
        }
        line = text;
    }
    return any ? TRUE : FALSE;
}

LPWSTR CStdioFile::ReadString(LPWSTR buffer, UINT max) {
    if (!buffer || max == 0) return nullptr;
    UINT count = 0;
    if (m_text) {
        // Bytes of the ANSI code page are one character each.
        std::string bytes;
        BYTE byte;
        // Reading stops at max - 1 bytes or after an LF, which is kept in the buffer. The whole
        // run is converted at once.
        while (bytes.size() + 1 < max && NextTextByte(byte)) {
            bytes += static_cast<char>(byte);
            if (byte == '\n') break;
        }
        std::wstring text = AnsiToWide(bytes);
        count = static_cast<UINT>(std::min<size_t>(text.size(), max - 1));
        wmemcpy(buffer, text.data(), count);
    } else {
        wchar_t ch;
        while (count + 1 < max && NextUnit(ch)) {
            buffer[count++] = ch;
            if (ch == L'\n') break;
        }
    }
    buffer[count] = L'\0';
    // With max of 1 nothing is read, so the result is null even before the end of the file.
    return count > 0 ? buffer : nullptr;
}
