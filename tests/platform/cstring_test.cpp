// CString methods whose bounds and counts could hide faults.
#include <gtest/gtest.h>

#include <cwchar>

#include "platform/mfc/cstring.h"

namespace {

// Each row pairs a call made on "abcdef" with its expected result; the call text labels the row
// when it fails.
TEST(CString, SubstringsClampTheirBounds) {
    const CString s(L"abcdef");
    struct Row {
        CString actual;
        const wchar_t* expected;
        const char* call;
    };
    // A negative start counts as 0, so Mid(-1, 3) is abc. A count that runs past the end stops at
    // the end, so Mid(4, 10) is ef. A start at or past the length, or a negative count, gives an
    // empty string. SpanIncluding takes the leading run of characters found in the set, whatever
    // order the set lists them in. SpanExcluding stops at the first character found in the set, or
    // takes the whole string if none appears.
    const Row rows[] = {
        {s.Mid(2), L"cdef", "Mid(2)"},
        {s.Mid(-1, 3), L"abc", "Mid(-1, 3)"},
        {s.Mid(4, 10), L"ef", "Mid(4, 10)"},
        {s.Mid(6), L"", "Mid(6)"},
        {s.Mid(10), L"", "Mid(10)"},
        {s.Mid(10, 2), L"", "Mid(10, 2)"},
        {s.Mid(2, -1), L"", "Mid(2, -1)"},
        {s.Left(2), L"ab", "Left(2)"},
        {s.Left(-1), L"", "Left(-1)"},
        {s.Left(10), L"abcdef", "Left(10)"},
        {s.Right(2), L"ef", "Right(2)"},
        {s.Right(-3), L"", "Right(-3)"},
        {s.Right(10), L"abcdef", "Right(10)"},
        {s.SpanIncluding(L"cba"), L"abc", "SpanIncluding"},
        {s.SpanExcluding(L"dx"), L"abc", "SpanExcluding"},
        {CString(L"abc").SpanExcluding(L"x"), L"abc", "SpanExcluding none"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.call;
}

TEST(CString, FindFromAStartIndex) {
    const CString s(L"a.b.c");
    struct Row {
        int actual;
        int expected;
        const char* call;
    };
    // Find counts its start from the front of the string. Unlike Mid, a negative start or a start
    // past the end gives -1 rather than being clamped. Find('.', 4) is -1 because the last dot of
    // "a.b.c" is at index 3.
    const Row rows[] = {
        {s.Find(L'.'), 1, "Find('.')"},
        {s.Find(L'.', 2), 3, "Find('.', 2)"},
        {s.Find(L'.', 4), -1, "Find('.', 4)"},
        {s.Find(L'.', 5), -1, "Find('.', 5)"},
        {s.Find(L'.', 99), -1, "Find('.', 99)"},
        {s.Find(L'.', -1), -1, "Find('.', -1)"},
        {s.Find(L"b.", 1), 2, "Find(\"b.\", 1)"},
        {s.Find(L"b.", 3), -1, "Find(\"b.\", 3)"},
        {s.Find(L".c", 0), 3, "Find(\".c\")"},
        {s.ReverseFind(L'.'), 3, "ReverseFind('.')"},
        {s.ReverseFind(L'x'), -1, "ReverseFind('x')"},
        {s.FindOneOf(L"cb"), 2, "FindOneOf"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.call;
}

TEST(CString, ReplaceCountsAndDoesNotRescanItsOutput) {
    struct Row {
        const wchar_t* text;
        const wchar_t* from;
        const wchar_t* to;
        int count;
        const wchar_t* expected;
    };
    // Replace scans left to right and matches do not overlap, so "aaaa" with aa→b gives 2
    // replacements. Inserted text is never scanned again, so a→aa on "aaa" gives 3 replacements
    // and "aaaaaa", not an endless loop. An empty search string replaces nothing and returns 0. In
    // the last row, each doubled backslash collapses to one.
    const Row rows[] = {
        {L"aaaa", L"aa", L"b", 2, L"bb"},
        {L"aaa", L"a", L"aa", 3, L"aaaaaa"},
        {L"a-b-c", L"-", L"", 2, L"abc"},
        {L"a-b-c", L"x", L"y", 0, L"a-b-c"},
        {L"abc", L"", L"y", 0, L"abc"},
        {L"\\\\srv\\\\x", L"\\\\", L"\\", 2, L"\\srv\\x"},
    };
    for (const Row& row : rows) {
        CString s(row.text);
        EXPECT_EQ(s.Replace(row.from, row.to), row.count) << row.text;
        EXPECT_EQ(s, row.expected) << row.text;
    }
    CString s(L"a/b/c");
    // The character overloads also return counts: Replace counts the characters replaced and
    // Remove the characters deleted.
    EXPECT_EQ(s.Replace(L'/', L'\\'), 2);
    EXPECT_EQ(s, L"a\\b\\c");
    EXPECT_EQ(s.Remove(L'\\'), 2);
    EXPECT_EQ(s, L"abc");
}

TEST(CString, TokenizeWalksTokensThenEnds) {
    const CString s(L",,a,b;;c,");
    int pos = 0;
    std::vector<std::wstring> tokens;
    // Tokenize skips leading and repeated delimiters and advances pos past each token. When no
    // token remains it returns an empty string and sets pos to -1, so the loop tests pos rather
    // than the token.
    for (CString token = s.Tokenize(L",;", pos); pos != -1; token = s.Tokenize(L",;", pos))
        tokens.push_back(token.Str());
    EXPECT_EQ(tokens, (std::vector<std::wstring>{L"a", L"b", L"c"}));

    pos = 0;
    EXPECT_EQ(CString(L"one").Tokenize(L" ", pos), L"one");
    // After the only token, pos is 4, one past the length 3 of "one". The next call then ends the
    // walk.
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(CString(L"one").Tokenize(L" ", pos), L"");
    EXPECT_EQ(pos, -1);
    pos = 0;
    // A string made only of delimiters gives no token, and pos becomes -1 on the first call.
    EXPECT_EQ(CString(L"   ").Tokenize(L" ", pos), L"");
    EXPECT_EQ(pos, -1);
}

TEST(CString, GetBufferAndReleaseBuffer) {
    CString s(L"abc");
    // GetBuffer(10) gives room for at least 10 characters. ReleaseBuffer with no length takes the
    // length up to the first null, 5 here.
    wchar_t* p = s.GetBuffer(10);
    std::wcscpy(p, L"hello");
    s.ReleaseBuffer();
    EXPECT_EQ(s, L"hello");
    EXPECT_EQ(s.GetLength(), 5);

    p = s.GetBuffer(0);
    p[1] = L'E';
    // ReleaseBuffer(2) cuts the string to two characters, dropping the "llo" that is still in the
    // buffer.
    s.ReleaseBuffer(2);
    EXPECT_EQ(s, L"hE");

    // A buffer filled to its end without a null keeps all of it.
    p = s.GetBuffer(4);
    std::wmemcpy(p, L"wxyz", 4);
    s.ReleaseBuffer();
    EXPECT_EQ(s, L"wxyz");

    CString t;
    // GetBufferSetLength fixes the length at 3 straight away, and ReleaseBuffer(3) keeps it.
    p = t.GetBufferSetLength(3);
    std::wmemcpy(p, L"xyz", 3);
    t.ReleaseBuffer(3);
    EXPECT_EQ(t, L"xyz");
}

TEST(CString, CompareNoCaseFoldsToLowerCase) {
    struct Row {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    };
    // CompareNoCase folds to lower case. '[' and '_' sit between the upper- and lower-case letters
    // in code order, so they compare below 'a' and below 'A' folded to 'a'; folding to upper case
    // would order them the other way. The "x" row checks that comparing against a null pointer
    // returns a positive result.
    const Row rows[] = {
        {L"abc", L"ABC", 0}, {L"abc", L"abd", -1}, {L"B", L"a", 1},   {L"ab", L"abc", -1},
        {L"abc", L"AB", 1},  {L"_", L"a", -1},     {L"[", L"A", -1},  {L"", L"", 0},
        {L"x", nullptr, 1},
    };
    for (const Row& row : rows) {
        const int r = CString(row.a).CompareNoCase(row.b);
        // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 before comparing.
        EXPECT_EQ((r > 0) - (r < 0), row.sign) << row.a;
    }
    // Compare is case-sensitive and orders by code, so 'B' comes before 'a'.
    EXPECT_LT(CString(L"B").Compare(L"a"), 0);  // case-sensitive order is by code
}

TEST(CString, TrimRemovesOnlyTheEnds) {
    struct Row {
        CString actual;
        const wchar_t* expected;
    };
    // Trim with no set removes spaces, tabs, CR and LF. With a set, it removes any of those
    // characters, from the two ends only, so the inner x of "xyaxby" stays.
    const Row rows[] = {
        {CString(L" \t a b \r\n").Trim(), L"a b"},
        {CString(L"  \r\n ").Trim(), L""},
        {CString(L"xyaxby").Trim(L"xy"), L"axb"},
        {CString(L"  a  ").TrimLeft(), L"a  "},
        {CString(L"  a  ").TrimRight(), L"  a"},
        {CString(L"\"quoted\"").Trim(L"\""), L"quoted"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected);
}

TEST(CString, InsertAndDeleteClampTheirIndex) {
    CString s(L"abc");
    // Insert puts an index past the end at the end and a negative index at the front, and returns
    // the new length (4, then 5).
    EXPECT_EQ(s.Insert(10, L'd'), 4);
    EXPECT_EQ(s.Insert(-3, L"<"), 5);
    EXPECT_EQ(s, L"<abcd");
    // Delete(3, 10) deletes only to the end and returns the new length 3. Delete(9) starts past
    // the end and removes nothing.
    EXPECT_EQ(s.Delete(3, 10), 3);
    EXPECT_EQ(s, L"<ab");
    EXPECT_EQ(s.Delete(9), 3);
}

TEST(CString, FormatAndNarrowConstruction) {
    CString s;
    // %S in a wide format takes a narrow string. Its conversion is not UTF-8: a lone 0x80 byte,
    // and the E9 byte below, each become one wide character.
    s.Format(L"%s=%d (%S)", L"AutoRun", 0, "\x80");
    EXPECT_EQ(s, L"AutoRun=0 (\u20AC)");
    // %04X pads to four upper-case hex digits.
    s.AppendFormat(L" %04X", 0x3032);
    EXPECT_EQ(s, L"AutoRun=0 (\u20AC) 3032");
    EXPECT_EQ(CString("caf\xE9"), L"caf\u00E9");
}

}  // namespace
