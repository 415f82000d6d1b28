// The two files that tell a production station how a run ended: Result.txt beside the program
// (the verdict, in the command line after everything the run printed) and burn_result.txt in the
// current folder (one fixed-width line per run). Both are text-mode streams: each LF written is
// stored as CR LF, so a text ending in "\r\n" ends in the bytes 0D 0D 0A.
#pragma once
#include "platform/kernel/systime.h"
#include "platform/kernel/types.h"
#include "platform/mfc/cfile.h"
#include "platform/mfc/cstring.h"

// The two header lines of burn_result.txt, 81 characters each with their "\r\n".
extern const wchar_t kBurnResultHeader[];

// Result.txt in the program's folder: created or emptied, read/write, shared for reading and
// writing. FALSE, and the file stays closed, when it cannot be created.
BOOL ResultFile_Open(CStdioFile& file);
// Writes the text when the file is open (nothing otherwise); write errors are not reported.
void ResultFile_Write(CStdioFile& file, const CString& text);
// Mode 1: "pass" / "fail"; mode 2: "TestResult = pass" / "TestResult = fail"; else empty.
CString ResultFile_Verdict(int saveResultMode, BOOL passed);

// burn_result.txt in the current folder, positioned at its end; a new file gets the header
// first. FALSE (closed) when it cannot be opened.
BOOL BurnResult_Open(CStdioFile& file);
// One line of the table: date and time, the serial text and ",", padded to 27, the verdict
// padded to 9, the status and ":", then "\r\n". Longer serial texts are kept whole.
CString BurnResult_FormatLine(const SYSTEMTIME& time, const CString& serialText, BOOL passed,
                              int status);
// The same line stamped with the local time now.
CString BurnResult_Line(const CString& serialText, BOOL passed, int status);
