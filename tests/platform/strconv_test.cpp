// Text conversions: the Windows-1252 table, UTF-8, and the sizing protocol with its last errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"

namespace {

// Checks MultiByteToWideChar, WideCharToMultiByte and the AnsiToWide, WideToAnsi, Utf8ToWide and
// WideToUtf8 helpers. Code page 0 behaves as Windows-1252, and malformed UTF-8 becomes U+FFFD or,
// with MB_ERR_INVALID_CHARS, fails. The tests hold the conversions to the Windows sizing protocol:
// a size query, a too-small buffer left untouched, and ERROR_INSUFFICIENT_BUFFER or
// ERROR_INVALID_PARAMETER in the last error. kSentinel is preloaded into the last error so a test
// can see whether a call set it or left it alone.
const DWORD kSentinel = 0xDEADBEEF;

TEST(CodePage1252, TableEdgesBothWays) {
    struct Row {
        unsigned char byte;
        wchar_t ch;
    };
    // Includes the five bytes 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D), which map to
    // the same code points, next to neighbours such as 0x80 and 0x9F that map elsewhere.
    const Row rows[] = {
        {0x41, L'A'},     {0x7F, 0x007F},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160},
        {0x8D, 0x008D},   {0x8F, 0x008F},   {0x90, 0x0090}, {0x9D, 0x009D}, {0x9F, 0x0178},
        {0xA0, 0x00A0},   {0xE9, 0x00E9},   {0xFF, 0x00FF},
    };
    // Code page 0 is CP_ACP, so the ANSI page must match 1252 row for row.
    for (UINT codePage : {0u, 1252u}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "code page " << codePage << " byte "
                                            << int(row.byte));
            const char in = static_cast<char>(row.byte);
            wchar_t wide[2] = {L'#', L'#'};
            EXPECT_EQ(MultiByteToWideChar(codePage, 0, &in, 1, wide, 2), 1);
            EXPECT_EQ(wide[0], row.ch);
            // The length is given as 1, so one character is written and no terminator; the second
            // slot keeps its #.
            EXPECT_EQ(wide[1], L'#');
            char narrow[2] = {'#', '#'};
            // Starts TRUE so the check below proves the call cleared it for a mappable character.
            BOOL used = TRUE;
            EXPECT_EQ(WideCharToMultiByte(codePage, 0, &row.ch, 1, narrow, 2, nullptr, &used), 1);
            EXPECT_EQ(static_cast<unsigned char>(narrow[0]), row.byte);
            EXPECT_FALSE(used);
        }
    }
}

TEST(CodePage1252, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    // Bytes 1 to 255, including the undefined five, must come back unchanged.
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
}

TEST(CodePage1252, UnmappableCharactersBecomeTheDefault) {
    struct Row {
        std::wstring text;
        const char* defaultChar;
        std::string expected;
        BOOL used;
    };
    const Row rows[] = {
        {L"\u4E2D\u6587", nullptr, "??", TRUE},  // CJK
        {L"a\u0080b", nullptr, "a?b", TRUE},     // C1 controls other than the five undefined
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), nullptr, "?", TRUE},
        {L"x\u0394", "*", "x*", TRUE},
        {L"caf\u00E9 \u20AC", nullptr, "caf\xE9 \x80", FALSE},
    };
    for (const Row& row : rows) {
        char out[16] = {};
        // A value that is neither TRUE nor FALSE, so the check proves the call wrote the flag.
        BOOL used = 2;
        const int n = WideCharToMultiByte(CP_ACP, 0, row.text.data(), int(row.text.size()), out,
                                          sizeof out, row.defaultChar, &used);
        // On failure n is 0, and the clamp keeps the string empty.
        EXPECT_EQ(std::string(out, n > 0 ? n : 0), row.expected);
        EXPECT_EQ(used, row.used) << row.expected;
    }
    EXPECT_EQ(WideToAnsi(L"\u4E2D-\u00FC"), "?-\xFC");
}

TEST(Utf8, DecodesAndEncodesWholeCodePoints) {
    const std::string utf8 = "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::wstring wide = {L'h', 0xE9, 0x20AC, static_cast<wchar_t>(0x1F600)};
    EXPECT_EQ(Utf8ToWide(utf8), wide);
    EXPECT_EQ(WideToUtf8(wide), utf8);
    wchar_t out[8] = {};
    // The count 5 is four code points plus the null, one wchar_t each.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out, 8), 5);
    EXPECT_EQ(std::wstring(out), wide);
    // A surrogate pair left in wide text is joined; a lone one is replaced.
    EXPECT_EQ(WideToUtf8(std::wstring{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(WideToUtf8(std::wstring{0xD800, L'a'}), "\xEF\xBF\xBD" "a");
}

TEST(Utf8, MalformedInputIsReplacedOrRefused) {
    struct Row {
        std::string bytes;
        std::wstring expected;
    };
    const Row rows[] = {
        {"\xC3", L"\uFFFD"},                      // cut short
        {"\xC3(", L"\uFFFD("},                    // bad continuation
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xFF" "a", L"\uFFFD" "a"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Utf8ToWide(row.bytes), row.expected);
        wchar_t out[8];
        // With MB_ERR_INVALID_CHARS every row fails with 0 instead of being replaced.
        SetLastError(kSentinel);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, row.bytes.data(),
                                      int(row.bytes.size()), out, 8), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    }
}

TEST(SizingProtocol, SizeQueriesAndTooSmallBuffers) {
    wchar_t wide[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);  // with the null
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(std::wstring(wide), L"abc");
    // An explicit length carries the embedded null through as a character.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\0b", 3, wide, 4), 3);
    EXPECT_EQ(std::wstring(wide, 3), std::wstring(L"a\0b", 3));

    wchar_t small[3] = {L'#', L'#', L'#'};
    SetLastError(kSentinel);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(small, 3), L"###");  // nothing written

    char narrow[3] = {'#', '#', '#'};
    // The euro sign is one byte in 1252 but three in UTF-8: 1 + 1 + 1 = 3 and 3 + 1 + 1 = 5 bytes
    // with the null.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u20ACb", -1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20ACb", -1, nullptr, 0, nullptr, nullptr), 5);
    SetLastError(kSentinel);
    // Three bytes cannot hold the five needed, so the call fails and the buffer stays ###.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20ACb", -1, narrow, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(narrow, 3), "###");
}

// 87 is ERROR_INVALID_PARAMETER; each row is a call that must be refused for its arguments alone.
TEST(SizingProtocol, BadArgumentsFailWith87) {
    wchar_t wide[8];
    char narrow[8];
    BOOL used = FALSE;
    const std::vector<std::pair<const char*, std::function<int()>>> rows = {
        {"code page 437", [&] { return MultiByteToWideChar(437, 0, "a", 1, wide, 8); }},
        {"OEM code page", [&] { return MultiByteToWideChar(CP_OEMCP, 0, "a", 1, wide, 8); }},
        {"empty source", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 8); }},
        {"null source", [&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, 1, wide, 8); }},
        {"length -2", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", -2, wide, 8); }},
        {"negative size", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 1, wide, -1); }},
        {"null output", [&] { return MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 8); }},
        {"wide code page 850",
         [&] { return WideCharToMultiByte(850, 0, L"a", 1, narrow, 8, nullptr, nullptr); }},
        {"wide empty source",
         [&] { return WideCharToMultiByte(CP_ACP, 0, L"a", 0, narrow, 8, nullptr, nullptr); }},
        {"UTF-8 with a default character",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, narrow, 8, "?", nullptr); }},
        {"UTF-8 with used flag",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, L"a", 1, narrow, 8, nullptr, &used); }},
    };
    for (const auto& row : rows) {
        SetLastError(kSentinel);
        EXPECT_EQ(row.second(), 0) << row.first;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << row.first;
    }
}

// The callers convert through buffers of 260 characters: 259 and a null fit, 260 do not.
TEST(SizingProtocol, TextsAroundThePathLimit) {
    for (size_t length : {259u, 260u, 1000u}) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        std::string narrow(length, 'x');
        // A first character outside ASCII makes both directions go through the table: 0x80 maps to
        // U+20AC.
        narrow[0] = '\x80';
        std::wstring wide(length, L'x');
        wide[0] = 0x20AC;
        std::vector<wchar_t> wideOut(260, L'#');
        std::vector<char> narrowOut(260, '#');
        const bool fits = length < 260;
        // Lengths count the null: 259 needs 260 and fits the 260-character buffer, while 260 needs
        // 261 and does not.
        const int needed = static_cast<int>(length) + 1;

        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0), needed);
        SetLastError(kSentinel);
        const int w = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, wideOut.data(), 260);
        EXPECT_EQ(w, fits ? needed : 0);
        // On success the last error is left alone, so the sentinel survives.
        EXPECT_EQ(GetLastError(), fits ? kSentinel : DWORD(ERROR_INSUFFICIENT_BUFFER));
        // A failed call writes nothing, not even the first character.
        EXPECT_EQ(wideOut[0], fits ? wchar_t(0x20AC) : L'#');
        if (fits) {
            EXPECT_EQ(std::wstring(wideOut.data()), wide);
        }

        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr),
                  needed);
        SetLastError(kSentinel);
        const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrowOut.data(), 260,
                                          nullptr, nullptr);
        EXPECT_EQ(n, fits ? needed : 0);
        EXPECT_EQ(GetLastError(), fits ? kSentinel : DWORD(ERROR_INSUFFICIENT_BUFFER));
        if (fits) {
            EXPECT_EQ(std::string(narrowOut.data()), narrow);
        }

        EXPECT_EQ(AnsiToWide(narrow), wide);
        EXPECT_EQ(WideToAnsi(wide), narrow);
        EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
    }
}

}  // namespace
