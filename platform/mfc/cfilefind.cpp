/*
 * Wraps a FindFirstFileW/FindNextFileW search that reads one entry ahead. FindFile fetches the
 * first entry into m_next, and each FindNextFile moves it into m_found before fetching the next
 * one. For two matches A and B: the first call takes A and returns TRUE, the second takes B and
 * returns FALSE, and later calls change nothing.
 */
#include "platform/mfc/cfilefind.h"

CFileFind::~CFileFind() { Close(); }

BOOL CFileFind::FindFile(LPCWSTR name, DWORD unused) {
    Close();
    if (!name) name = L"*.*";
    m_hContext = FindFirstFileW(name, &m_next);
    if (m_hContext == INVALID_HANDLE_VALUE) {
        m_hContext = nullptr;
        return FALSE;
    }
    // Marks the first entry as waiting, so the first FindNextFile returns it.
    m_hasNext = true;
    // The root is the folder of the full pattern, with its final backslash.
    wchar_t full[4096];
    DWORD n = GetFullPathNameW(name, 4096, full, nullptr);
    m_strRoot = n > 0 && n < 4096 ? CString(full) : CString(name);
    // Keeps everything up to and including the last backslash: "C:\dir\*.txt" gives "C:\dir\".
    m_strRoot = m_strRoot.Left(m_strRoot.ReverseFind(L'\\') + 1);
    return TRUE;
}

BOOL CFileFind::FindNextFile() {
    if (!m_hContext || !m_hasNext) return FALSE;
    m_found = m_next;
    m_hasFound = true;
    // Returns whether another entry is waiting, not whether this call took one.
    m_hasNext = FindNextFileW(m_hContext, &m_next) != FALSE;
    return m_hasNext ? TRUE : FALSE;
}

void CFileFind::Close() {
    if (m_hContext) FindClose(m_hContext);
    m_hContext = nullptr;
    m_hasFound = false;
    m_hasNext = false;
    m_strRoot.Empty();
}

CString CFileFind::GetFileName() const {
    return m_hasFound ? CString(m_found.cFileName) : CString();
}

CString CFileFind::GetFilePath() const {
    return m_hasFound ? m_strRoot + m_found.cFileName : CString();
}

CString CFileFind::GetFileTitle() const {
    CString name = GetFileName();
    int dot = name.ReverseFind(L'.');
    return dot < 0 ? name : name.Left(dot);
}

CString CFileFind::GetRoot() const { return m_strRoot; }

ULONGLONG CFileFind::GetLength() const {
    if (!m_hasFound) return 0;
    return (static_cast<ULONGLONG>(m_found.nFileSizeHigh) << 32) | m_found.nFileSizeLow;
}

BOOL CFileFind::IsDots() const {
    if (!IsDirectory()) return FALSE;
    CString name = GetFileName();
    // Only directories named "." or ".." count, so a file with either name does not.
    return name == L"." || name == L"..";
}

BOOL CFileFind::MatchesMask(DWORD mask) const {
    return m_hasFound && (m_found.dwFileAttributes & mask) != 0 ? TRUE : FALSE;
}
