// CFile and CStdioFile: files over the kernel file handles, with MFC's flags. Failures are reported
// by results (Open returns FALSE) rather than exceptions.
#pragma once
#include <string>

#include "platform/kernel/file.h"
#include "platform/kernel/types.h"
#include "platform/mfc/cstring.h"

class CFileException;

struct CFileStatus {
    LONGLONG m_ctime = 0;  // seconds since 1970, UTC
    LONGLONG m_mtime = 0;  // 0 in SetStatus: leave the time as it is
    LONGLONG m_atime = 0;
    ULONGLONG m_size = 0;
    BYTE m_attribute = 0;  // CFile::Attribute bits
    WCHAR m_szFullName[MAX_PATH] = {};
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum Attribute : BYTE {
        normal = 0x00,
        readOnly = 0x01,
        hidden = 0x02,
        system = 0x04,
        volume = 0x08,
        directory = 0x10,
        archive = 0x20,
    };
    enum SeekPosition : UINT { begin = 0x0, current = 0x1, end = 0x2 };

    static const HANDLE hFileNull;

    CFile();
    explicit CFile(HANDLE file);  // takes over an open handle, closed with the object
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // The path is kept in its full form; modeCreate without modeNoTruncate empties the file.
    virtual BOOL Open(LPCWSTR fileName, UINT openFlags, CFileException* error = nullptr);
    virtual void Close();
    void Abort() { Close(); }

    virtual UINT Read(void* buffer, UINT count);
    virtual void Write(const void* buffer, UINT count);
    virtual void Flush();

    virtual ULONGLONG Seek(LONGLONG offset, UINT from);
    void SeekToBegin() { Seek(0, begin); }
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    virtual ULONGLONG GetPosition() const;
    virtual ULONGLONG GetLength() const;
    virtual void SetLength(ULONGLONG length);

    virtual CString GetFilePath() const { return m_strFileName; }
    CString GetFileName() const;   // the name after the last backslash
    CString GetFileTitle() const;  // that name without its extension

    BOOL GetStatus(CFileStatus& status) const;
    static BOOL GetStatus(LPCWSTR fileName, CFileStatus& status);
    // Sets the write and access times (when m_mtime is not 0) and the read-only attribute.
    static BOOL SetStatus(LPCWSTR fileName, const CFileStatus& status);

    HANDLE m_hFile;

protected:
    CString m_strFileName;
    bool m_bCloseOnDelete;
};

// A text or binary stream. In text mode (unless typeBinary) wide text is written in the ANSI code
// page, and every LF is stored as CR LF; reading turns CR LF back into LF. In binary mode the
// strings are UTF-16LE code units without any translation.
class CStdioFile : public CFile {
public:
    CStdioFile() = default;

    BOOL Open(LPCWSTR fileName, UINT openFlags, CFileException* error = nullptr) override;
    void Close() override;

    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    void Flush() override;
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    ULONGLONG GetPosition() const override;
    void SetLength(ULONGLONG length) override;

    void WriteString(LPCWSTR text);
    // One line without its LF; FALSE at the end of the file when nothing was read.
    BOOL ReadString(CString& line);
    // At most max - 1 characters, up to and including an LF, null-terminated; null at the end.
    LPWSTR ReadString(LPWSTR buffer, UINT max);

private:
    bool Ensure(size_t count);      // at least count unread bytes in the read-ahead
    bool NextByte(BYTE& byte);
    bool NextTextByte(BYTE& byte);  // CR LF read as LF
    bool NextUnit(wchar_t& ch);     // one UTF-16LE character of a binary stream
    void DropReadAhead();           // gives unread bytes back to the file position

    bool m_text = true;
    std::string m_readAhead;
    size_t m_readPos = 0;
};
