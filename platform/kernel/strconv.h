// Text conversions between the ANSI code page (fixed to Windows-1252 here) and wide text, and the
// wide printf engine that follows the Windows rules (%s wide, %S narrow in a wide format).
#pragma once
#include <cstdarg>
#include <string>

#include "platform/kernel/types.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

// The Windows signatures and sizing rules: a length of -1 takes the text up to and including its
// null; an output size of 0 returns the size needed; an output too small fails with 122.
// Code pages 0 and 1252 are Windows-1252, 65001 UTF-8; others fail with 87.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);

// Whole-text helpers over the same tables.
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);  // unmappable characters become '?'
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// Wide printf with the Windows rules: flags - + 0 blank #, width and precision (also *),
// sizes h l ll I I32 I64 z, conversions d i u o x X c C s S p e E f g G a A n %.
// In a wide format %s/%ls/%ws take a wide string, %S/%hs a narrow one; %c a wide character,
// %C/%hc a narrow one. A null string prints "(null)".
std::wstring FormatWideV(const wchar_t* format, va_list args);
std::wstring FormatWide(const wchar_t* format, ...);
// The same into a caller's buffer of cap characters: always null-terminated when cap > 0, cut to
// fit. Returns the characters written without the null.
size_t FormatWideToBuffer(wchar_t* buffer, size_t cap, const wchar_t* format, va_list args);
