// CFileFind: a search over FindFirstFileW/FindNextFileW with MFC's protocol. FindFile starts the
// search; each FindNextFile takes the next match and returns non-zero while more matches follow,
// so the last match is taken by the call that returns zero.
#pragma once
#include "platform/kernel/file.h"
#include "platform/kernel/types.h"
#include "platform/mfc/cstring.h"

class CFileFind {
public:
    CFileFind() = default;
    virtual ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // A null name searches for "*.*" in the current folder. FALSE when nothing matches.
    BOOL FindFile(LPCWSTR name = nullptr, DWORD unused = 0);
    BOOL FindNextFile();
    void Close();

    // The match taken by the last FindNextFile.
    CString GetFileName() const;
    CString GetFilePath() const;   // the folder searched and the name
    CString GetFileTitle() const;  // the name without its extension
    CString GetRoot() const;       // the folder searched, with its final backslash
    ULONGLONG GetLength() const;
    BOOL IsDirectory() const { return MatchesMask(FILE_ATTRIBUTE_DIRECTORY); }
    BOOL IsReadOnly() const { return MatchesMask(FILE_ATTRIBUTE_READONLY); }
    BOOL IsArchived() const { return MatchesMask(FILE_ATTRIBUTE_ARCHIVE); }
    BOOL IsDots() const;
    BOOL MatchesMask(DWORD mask) const;

private:
    HANDLE m_hContext = nullptr;
    WIN32_FIND_DATAW m_found{};
    WIN32_FIND_DATAW m_next{};
    bool m_hasFound = false;
    bool m_hasNext = false;
    CString m_strRoot;
};
