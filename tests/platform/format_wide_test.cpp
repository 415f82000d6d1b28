// The wide printf engine against the Windows wide-format rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <vector>

#include "platform/kernel/strconv.h"
#include "platform/kernel/types.h"

namespace {

// One row of a table: the format is kept only for the failure message, and actual already holds
// the engine's output, computed when ROW expanded, so the check later is a plain string compare.
struct Case {
    const wchar_t* format;
    std::wstring actual;
    const wchar_t* expected;
};

// Formats at table construction, so each row keeps its own argument types.
#define ROW(expected, format, ...) Case{format, FormatWide(format, __VA_ARGS__), expected}

// EXPECT rather than ASSERT, so every row is checked and each mismatch is reported with its
// format, not only the first.
void ExpectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << "format " << c.format;
}

// Packs the variadic arguments into a va_list, which is what FormatWideToBuffer takes; va_end must
// pair with va_start before returning. The result is whatever count the engine returns.
size_t ToBuffer(wchar_t* buffer, size_t cap, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = FormatWideToBuffer(buffer, cap, format, args);
    va_end(args);
    return n;
}

// In a wide format %s and %c take wide arguments and %S and %C take narrow ones; h forces narrow
// and l or w force wide whatever the letter's case, as the %hs, %lS and %hc rows show.
TEST(FormatWide, StringsAndCharactersFollowTheWideRules) {
    // Neither array has a terminator, so the precision of 3 is the only thing that stops the read
    // at three elements.
    const char narrowNoNull[3] = {'a', 'b', 'c'};
    const wchar_t wideNoNull[3] = {L'x', L'y', L'z'};
    ExpectAll({
        ROW(L"wide", L"%s", L"wide"),
        ROW(L"narrow", L"%S", "narrow"),
        ROW(L"\u20AC\u00E9\u0178", L"%S", "\x80\xE9\x9F"),  // narrow text is Windows-1252
        ROW(L"narrow", L"%hs", "narrow"),
        ROW(L"wide", L"%ls", L"wide"),
        ROW(L"wide", L"%ws", L"wide"),
        ROW(L"wide", L"%lS", L"wide"),
        ROW(L"[(null)][(null)]", L"[%s][%S]", static_cast<const wchar_t*>(nullptr),
            static_cast<const char*>(nullptr)),
        ROW(L"(nu", L"%.3s", static_cast<const wchar_t*>(nullptr)),
        ROW(L"ab", L"%.2s", L"abc"),
        ROW(L"ab", L"%.2S", "abc"),
        ROW(L"abc", L"%.3S", narrowNoNull),  // the precision bounds the read
        ROW(L"xyz", L"%.3s", wideNoNull),
        ROW(L"   ab|", L"%5.2s|", L"abc"),
        ROW(L"ab   |", L"%-5s|", L"ab"),
        ROW(L"000ab", L"%05s", L"ab"),  // the 0 flag pads strings with zeros on Windows
        ROW(L"abc", L"%*.*s", 2, 3, L"abcdef"),
        ROW(L"Z", L"%c", L'Z'),
        ROW(L"\u20AC", L"%c", 0x20AC),
        ROW(L"A", L"%C", 'A'),
        ROW(L"\u20AC", L"%hc", '\x80'),
        ROW(L"\u00E9", L"%C", '\xE9'),
        ROW(L"    x|", L"%5c|", L'x'),
        ROW(L"x    |", L"%-5c|", L'x'),
    });
}

// Worked cases: %-05d gives "42   " because - overrides 0; %08.3d pads with spaces since a
// precision turns the 0 flag off; %.0d of 0 prints nothing at all; a negative * width (-5) means
// left-justify; a negative * precision (-1) means no precision.
TEST(FormatWide, IntegersWithFlagsWidthsAndPrecision) {
    ExpectAll({
        ROW(L"   42", L"%5d", 42),
        ROW(L"42   |", L"%-5d|", 42),
        ROW(L"-0042", L"%05d", -42),
        ROW(L"00042", L"%05i", 42),
        ROW(L"42   |", L"%-05d|", 42),
        ROW(L"+5 -5", L"%+d %+d", 5, -5),
        ROW(L" 5", L"% d", 5),
        ROW(L"+5", L"%+ d", 5),
        ROW(L"7", L"%+u", 7u),
        ROW(L"-2147483648 2147483647", L"%d %d", INT_MIN, INT_MAX),
        ROW(L"4294967295", L"%u", 0xFFFFFFFFu),
        ROW(L"00AB", L"%04X", 0xABu),
        ROW(L"0409", L"%04x", 0x409),
        ROW(L"040904b0", L"%04x%04x", static_cast<WORD>(0x0409), static_cast<WORD>(0x04B0)),
        ROW(L"0xff 0XFF 0", L"%#x %#X %#x", 255, 255, 0),
        ROW(L"0x00ff", L"%#06x", 255),
        ROW(L"10 010 0", L"%o %#o %#o", 8, 8, 0),
        ROW(L"007", L"%.3d", 7),
        ROW(L"-007", L"%.3d", -7),
        ROW(L"     007", L"%8.3d", 7),
        ROW(L"     007", L"%08.3d", 7),  // 0 is ignored when a precision is given
        ROW(L"[]", L"[%.0d]", 0),
        ROW(L"[    ]", L"[%4.0x]", 0),
        ROW(L"   42", L"%*d", 5, 42),
        ROW(L"42   |", L"%*d|", -5, 42),
        ROW(L"5", L"%.*d", -1, 5),
        ROW(L"00042", L"%.*d", 5, 42),
    });
}

// Each prefix truncates to its own width: %hd of 65535 keeps 16 bits and reads as -1, %hu of 65537
// keeps 1; %hhd and %hhu do the same with 8 bits on 255 and 257.
TEST(FormatWide, SizePrefixesTakeWindowsWidths) {
    const LONG negative = -7;
    const DWORD all = 0xFFFFFFFFu;
    ExpectAll({
        ROW(L"-7", L"%ld", negative),  // l is 32 bits, as on Windows
        ROW(L"4294967295 ffffffff", L"%lu %lx", all, all),
        ROW(L"18446744073709551615", L"%I64u", ULLONG_MAX),
        ROW(L"-9223372036854775808", L"%I64d", LLONG_MIN),
        ROW(L"123456789ABCDEF0", L"%I64X", 0x123456789ABCDEF0ull),
        ROW(L"-1", L"%lld", -1ll),
        ROW(L"-1", L"%I32d", -1),
        ROW(L"1099511627776 1099511627776", L"%Iu %zu", size_t{1} << 40, size_t{1} << 40),
        ROW(L"-1 1", L"%hd %hu", 65535, 65537),
        ROW(L"-1 1", L"%hhd %hhu", 255, 257),
        ROW(L"12 x", L"%I64u %s", 12ull, L"x"),  // the arguments after a 64-bit one stay aligned
    });
}

// %p prints the pointer as 16 upper-case hex digits padded with zeros, null included; a width such
// as 20 adds spaces on the left. %% takes no argument, so the trailing 0 in the last row is never
// read.
TEST(FormatWide, PointersFloatsAndPercent) {
    ExpectAll({
        ROW(L"0000000000001234", L"%p", reinterpret_cast<void*>(0x1234)),
        ROW(L"0000000000000000", L"%p", static_cast<void*>(nullptr)),
        ROW(L"00007FFF0000ABCD", L"%p", reinterpret_cast<void*>(0x7FFF0000ABCDull)),
        ROW(L"    0000000000001234", L"%20p", reinterpret_cast<void*>(0x1234)),
        ROW(L"3.14", L"%0.2f", 3.14159),
        ROW(L"   2.500", L"%8.3f", 2.5),
        ROW(L"2.5     |", L"%-8.1f|", 2.5),
        ROW(L"-00003.500", L"%010.3f", -3.5),
        ROW(L"+1.0", L"%+.1f", 1.0),
        ROW(L"1.500000", L"%f", 1.5),
        ROW(L"1.500000", L"%Lf", 1.5L),
        ROW(L"1.234568e+04 1.234568E+04", L"%e %E", 12345.678, 12345.678),
        ROW(L"0.0001 1E-10", L"%g %G", 0.0001, 1e-10),
        ROW(L"     3.1", L"%*.*f", 8, 1, 3.14159),
        ROW(L"100% done", L"%d%% %s", 100, L"done"),
        ROW(L"%", L"%%", 0),
    });
}

TEST(FormatWide, OddFormats) {
    int count = -1;
    // %n writes nothing to the output and stores the count written so far, three characters, into
    // count.
    EXPECT_EQ(FormatWide(L"abc%n!", &count), L"abc!");
    EXPECT_EQ(count, 3);
    // A lone % at the end of the format is dropped.
    EXPECT_EQ(FormatWide(L"50%"), L"50");
    EXPECT_EQ(FormatWide(L"%y%d", 3), L"%y3");  // an unknown conversion is copied as written
    EXPECT_EQ(FormatWide(L"plain text"), L"plain text");
    EXPECT_EQ(FormatWide(L"a%cb", 0), std::wstring(L"a\0b", 3));  // a null character is kept
}

// Each case produces more text than a small fixed buffer would hold, so the result must grow
// rather than be cut.
TEST(FormatWide, LongOutputIsNotCut) {
    EXPECT_EQ(FormatWide(L"%1000d", 1).size(), 1000u);
    const std::wstring text(5000, L'q');
    EXPECT_EQ(FormatWide(L"<%s>", text.c_str()), L"<" + text + L">");
    // 1.0 with 3000 decimals is "1." followed by 3000 zeros: 2 + 3000 = 3002 characters.
    EXPECT_EQ(FormatWide(L"%.3000f", 1.0).size(), 3002u);
}

// cap counts the terminator: with cap 5 only "hell" fits, and cap 12 holds all eleven characters
// of "hello world" plus the null. The return value is the number of characters written without the
// null, so it matches wcslen of the expected text.
TEST(FormatWideToBuffer, CutsToFitAndTerminates) {
    struct BufferCase {
        size_t cap;
        const wchar_t* expected;
    };
    const BufferCase cases[] = {
        {1, L""},           {2, L"h"},           {5, L"hell"},
        {11, L"hello worl"}, {12, L"hello world"}, {40, L"hello world"},
    };
    for (const BufferCase& c : cases) {
        // One extra element past cap, filled with '#', shows whether the engine wrote beyond the
        // space it was given.
        std::vector<wchar_t> buffer(c.cap + 1, L'#');
        const size_t n = ToBuffer(buffer.data(), c.cap, L"%s %S", L"hello", "world");
        EXPECT_EQ(std::wstring(buffer.data()), c.expected) << "cap " << c.cap;
        EXPECT_EQ(n, std::wcslen(c.expected)) << "cap " << c.cap;
        EXPECT_EQ(buffer[c.cap], L'#') << "cap " << c.cap;  // nothing past the buffer
    }
    wchar_t untouched[2] = {L'#', L'#'};
    // With cap 0 nothing is written, not even a terminator, and the count is 0.
    EXPECT_EQ(ToBuffer(untouched, 0, L"%d", 5), 0u);
    EXPECT_EQ(untouched[0], L'#');
}

}  // namespace
