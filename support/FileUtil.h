// Paths beside the program, whole-file reads and writes, hexadecimal dumps, folder creation, the
// conversion between wide and ANSI text, and the program's own version text.
#pragma once
#include <string>

#include "platform/kernel/types.h"
#include "platform/mfc/cstring.h"

// The program's version as a.b.d (3.0.0.19 gives 3.0.19); a text without three dots is kept as it
// is; at most 15 characters.
extern char g_FileVersion[16];

void GetExeFolder(CString& folder);         // with the final backslash
void GetExeFolderNoSlash(CString& folder);  // without it

// Each call converts the whole text and returns its own result, on any thread.
CString AnsiToCString(const std::string& text);
std::string CStringToAnsi(CString text);

// Both create or truncate the file; FALSE for an empty path, a null buffer or a length of 0, which
// leave an existing file as it is. The text form is "XX " per byte with CR LF after every 16th byte
// when more follow.
BOOL WriteBufferToFile(const BYTE* buffer, DWORD length, CString path);
BOOL WriteBufferAsHexText(const BYTE* buffer, DWORD length, CString path);
// 0 when the file does not open or is 4 GiB or larger.
DWORD GetFileSizeByPath(CString path);
// The whole length of a file, past 4 GiB too; 0 when it cannot be opened.
ULONGLONG GetFileLengthByPath(CString path);
// The first count bytes; FALSE (and nothing read) when the file is shorter.
BOOL ReadFileToBuffer(BYTE* buffer, DWORD count, CString path);
// "/" becomes a backslash; TRUE and the full path when the first match is a file.
BOOL FindFirstFilePath(CString& path);
// A path without a colon and without "\\" is put below the program's folder; always TRUE.
BOOL MakePathFromExeFolder(CString& path);
// Creates every missing folder before the last backslash. A path without a drive or share is
// first made absolute from the current folder; "\\server\share\" is a root; empty parts are
// skipped. A failure shows "Create Directory (<folder>\) : Failed !" and gives FALSE.
BOOL CreateDirectoryPath(CString& path);
// Fills g_FileVersion; empty when the version cannot be read.
void ReadOwnFileVersion();
