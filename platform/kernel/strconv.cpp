/*
 * Converts between wide text and two byte encodings, Windows-1252 and UTF-8, for the Windows
 * conversion calls and four whole-string helpers. Each conversion call first validates with
 * CheckArguments. It then converts the whole input into a temporary string, through the 1252 table
 * or the UTF-8 decoder or encoder. Deliver hands that string over, applying the size-query and
 * buffer-too-small rules. The whole-string helpers use the same tables and coders but ignore
 * errors and append no terminator.
 */
#include "platform/kernel/strconv.h"

#include <cstring>

#include "platform/kernel/thread.h"

namespace {

const UINT kCp1252 = 1252;
const DWORD kWcErrInvalidChars = 0x00000080;
const wchar_t kReplacement = 0xFFFD;

// Bytes 0x80..0x9F of Windows-1252; the five bytes the code page leaves undefined map to the
// control characters of the same value, as Windows does.
const wchar_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Only 0x80..0x9F go through the table; every other byte is the character of the same number, so
// 0x80 gives U+20AC and 0xE9 gives U+00E9.
wchar_t From1252(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? k1252High[byte - 0x80] : static_cast<wchar_t>(byte);
}

// The 1252 byte of a character; false when the code page has none.
bool To1252(wchar_t ch, unsigned char& byte) {
    // ASCII and 0xA0..0xFF map to the same byte; anything else is searched in the table, so U+20AC
    // gives 0x80 and U+0100, absent from it, gives false.
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        byte = static_cast<unsigned char>(ch);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (k1252High[i] == ch) {
            byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

// Besides UTF-8 these are the only pages accepted; CP_OEMCP or any other page fails the argument
// check with 87.
bool IsAnsiCodePage(UINT codePage) { return codePage == CP_ACP || codePage == kCp1252; }

// The number of continuation bytes a UTF-8 lead byte announces; -1 for a byte that cannot lead.
int Utf8TrailBytes(unsigned lead) {
    // 0xC0 and 0xC1 could only start overlong two-byte forms and 0xF5 and up would pass U+10FFFF,
    // so they return -1, as do continuation bytes 0x80..0xBF.
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return -1;
}

// Decodes UTF-8; each byte of a malformed sequence becomes U+FFFD. False when one was found.
bool DecodeUtf8(const unsigned char* s, size_t n, std::wstring& out) {
    bool clean = true;
    for (size_t i = 0; i < n;) {
        unsigned c = s[i];
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        const int extra = Utf8TrailBytes(c);
        // Keeps the payload bits of the lead: 5, 4 or 3. For a lead of -1 the value is never used,
        // since ok starts false.
        unsigned cp = extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        bool ok = extra > 0;
        for (int k = 1; ok && k <= extra; ++k) {
            // Each continuation adds six bits. E2 82 AC builds 0x2, then 0x82, then 0x20AC; the
            // end of input or a byte not of the form 10xxxxxx fails the sequence.
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed too.
        if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
                   (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        // Only the lead byte is consumed, so later bytes are judged on their own: E2 82 41 yields
        // U+FFFD, U+FFFD, 'A', because 0x82 cannot lead.
        if (!ok) {
            out += kReplacement;
            clean = false;
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += extra + 1;
    }
    return clean;
}

void AppendUtf8(unsigned cp, std::string& out) {
    // Writes the shortest form: U+20AC takes the three-byte branch as E2 82 AC. Values above
    // U+10FFFF never arrive, since EncodeUtf8 replaces them first.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Encodes wide text as UTF-8. A surrogate pair left in the text is joined; a lone surrogate or a
// value past U+10FFFF becomes U+FFFD. False when such a character was found.
bool EncodeUtf8(const wchar_t* s, size_t n, std::string& out) {
    bool clean = true;
    for (size_t i = 0; i < n; ++i) {
        unsigned cp = static_cast<unsigned>(s[i]);
        // A high surrogate followed by a low one forms one code point, and both units are
        // consumed. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
        // as four bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
            unsigned low = static_cast<unsigned>(s[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00), out);
                ++i;
                continue;
            }
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            cp = kReplacement;
            clean = false;
        }
        AppendUtf8(cp, out);
    }
    return clean;
}

// Checks the arguments common to both directions; sets 87 and returns false when they are bad.
bool CheckArguments(bool knownCodePage, const void* src, int srcLen, const void* dst, int dstLen) {
    // A length of 0 is refused rather than treated as empty. A null output is allowed only with
    // size 0, and an output pointer equal to the input is refused.
    if (!knownCodePage || src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
        (dst == nullptr && dstLen > 0) || (dst != nullptr && dst == src)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Hands a converted text over by the sizing rules: 0 asks for the size, too small fails with 122
// and leaves the output untouched.
template <class Char>
int Deliver(const std::basic_string<Char>& text, Char* dst, int dstLen) {
    if (text.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int size = static_cast<int>(text.size());
    // Counts are in units of the output type and include the converted null when the input length
    // was -1.
    if (dstLen == 0) return size;
    if (size > dstLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, text.data(), text.size() * sizeof(Char));
    return size;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst,
                        int dstLen) {
    const bool utf8 = codePage == CP_UTF8;
    if (!CheckArguments(utf8 || IsAnsiCodePage(codePage), src, srcLen, dst, dstLen)) return 0;
    // Only UTF-8 checks flags, and it accepts nothing but MB_ERR_INVALID_CHARS; for 1252 any flags
    // are ignored.
    if (utf8 && (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the null is converted too, so "ab" gives 3 characters.
    const size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(src);
    std::wstring text;
    text.reserve(n);
    if (utf8) {
        // Without MB_ERR_INVALID_CHARS, malformed bytes come out as U+FFFD and the call still
        // succeeds.
        if (!DecodeUtf8(bytes, n, text) && (flags & MB_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        for (size_t i = 0; i < n; ++i) text += From1252(bytes[i]);
    }
    return Deliver(text, dst, dstLen);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    const bool utf8 = codePage == CP_UTF8;
    if (!CheckArguments(utf8 || IsAnsiCodePage(codePage), src, srcLen, dst, dstLen)) return 0;
    if (utf8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (utf8 && (flags & ~kWcErrInvalidChars) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const size_t n = srcLen == -1 ? std::wcslen(src) + 1 : static_cast<size_t>(srcLen);
    std::string text;
    text.reserve(n);
    if (utf8) {
        if (!EncodeUtf8(src, n, text) && (flags & kWcErrInvalidChars)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        return Deliver(text, dst, dstLen);
    }
    // Each character with no 1252 byte becomes the caller's default character, or '?' when none is
    // given.
    const char replacement = defaultChar ? *defaultChar : '?';
    bool used = false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char byte = 0;
        if (To1252(src[i], byte)) {
            text += static_cast<char>(byte);
        } else {
            text += replacement;
            used = true;
        }
    }
    // Only the 1252 path reports replacement, and it does so before Deliver, so the flag is
    // written even when delivery then fails.
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
    return Deliver(text, dst, dstLen);
}

std::wstring AnsiToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) out += From1252(static_cast<unsigned char>(c));
    return out;
}

std::string WideToAnsi(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t ch : text) {
        unsigned char byte = 0;
        out += To1252(ch, byte) ? static_cast<char>(byte) : '?';
    }
    return out;
}

// Malformed input still converts, with U+FFFD for each bad byte; the result of DecodeUtf8 is
// dropped, as in WideToUtf8.
std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    EncodeUtf8(text.data(), text.size(), out);
    return out;
}
