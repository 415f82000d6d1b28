/*
 * Writes the station's two result files. Result.txt is emptied on every open and receives the
 * verdict text; burn_result.txt gets its header only when it is new, and each run appends one line
 * stamped with the local time. Every write goes through ResultFile_Write, which skips a file that
 * failed to open.
 */
#include "worker/ResultFile.h"

#include "support/FileUtil.h"

const wchar_t kBurnResultHeader[] =
    L"Update date       Update Time       Serial number              Result   ErrCode\r\n"
    L"================  ================  =========================  =======  =======\r\n";

namespace {

// Each column is padded with spaces after its comma; serial "AB12" becomes "AB12," plus 22 spaces,
// 27 characters in all.
constexpr int kSerialColumnWidth = 27;
constexpr int kVerdictColumnWidth = 9;
constexpr wchar_t kBurnResultName[] = L"burn_result.txt";

// Only appends, so a text already at or beyond the width stays as it is.
void PadTo(CString& text, int width) {
    while (text.GetLength() < width) text += L' ';
}

}  // namespace

BOOL ResultFile_Open(CStdioFile& file) {
    CString path;
    GetExeFolder(path);
    path += L"Result.txt";
    // modeCreate without modeNoTruncate empties any earlier Result.txt.
    return file.Open(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone |
                               CFile::typeText);
}

void ResultFile_Write(CStdioFile& file, const CString& text) {
    if (file.m_hFile == CFile::hFileNull) return;
    file.WriteString(text);
}

CString ResultFile_Verdict(int saveResultMode, BOOL passed) {
    if (saveResultMode == 1) return passed ? L"pass" : L"fail";
    if (saveResultMode == 2) return passed ? L"TestResult = pass" : L"TestResult = fail";
    return CString();
}

BOOL BurnResult_Open(CStdioFile& file) {
    CString existing = kBurnResultName;
    // An existing file is opened without truncation and keeps its rows; only a new file gets the
    // header.
    if (!FindFirstFilePath(existing)) {
        if (!file.Open(kBurnResultName, CFile::modeCreate | CFile::modeReadWrite | CFile::typeText))
            return FALSE;
        file.WriteString(kBurnResultHeader);
        return TRUE;
    }
    if (!file.Open(kBurnResultName, CFile::modeNoTruncate | CFile::modeReadWrite | CFile::typeText))
        return FALSE;
    // Positions the file at its end so each new line follows the earlier ones.
    file.SeekToEnd();
    return TRUE;
}

CString BurnResult_FormatLine(const SYSTEMTIME& time, const CString& serialText, BOOL passed,
                              int status) {
    CString stamp;
    // Every field is zero-padded, so the stamp has the same width on every line.
    stamp.Format(L"%04d-%02d-%02d,       %02d:%02d:%02d,         ", int{time.wYear},
                 int{time.wMonth}, int{time.wDay}, int{time.wHour}, int{time.wMinute},
                 int{time.wSecond});
    CString serial = serialText + L",";
    PadTo(serial, kSerialColumnWidth);
    // For example "Pass," padded to 9 becomes "Pass," followed by 4 spaces.
    CString verdict = passed ? L"Pass," : L"Fail,";
    PadTo(verdict, kVerdictColumnWidth);
    CString code;
    // The last column has no padding; status 41511 gives "41511:".
    code.Format(L"%d:", status);
    CString line;
    line.Format(L"%s%s%s%s\r\n", stamp.GetString(), serial.GetString(), verdict.GetString(),
                code.GetString());
    return line;
}

CString BurnResult_Line(const CString& serialText, BOOL passed, int status) {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return BurnResult_FormatLine(now, serialText, passed, status);
}
