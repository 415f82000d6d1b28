/*
 * Checks the INI reader and editor in CIniFile through ParseText, the lookup and edit calls,
 * ReadFile and the settings helpers. Table tests give text to ParseText, then compare the section
 * names in creation order and try a list of lookups. Reject tests show that a line whose first
 * byte is not printable ASCII stops the parse and prints a message to stdout. Integer tests store
 * values with SetValue and read them back. Tests that touch g_SettingsIni save and restore it, and
 * file tests write bytes into a per-test temporary folder and pass the converted path to the
 * constructor or to SetPath.
 */
#include "support/IniFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/path.h"
#include "support/Settings.h"

namespace {

namespace fs = std::filesystem;

// Marks a Lookup that must miss; the test swaps it for the "dflt" it passes as the default, so a
// hit and a miss can both be written as plain strings.
const std::string kDefault = "<default>";

// One GetValue call: section and key as passed, whose case may differ from the text.
struct Lookup {
    std::string section;
    std::string key;
    std::string expected;  // kDefault: the lookup must give the caller's default
};

// One text for ParseText: its expected return, every section name in creation order (repeats
// included) and the lookups to try afterwards.
struct ParseCase {
    const char* name;
    std::wstring text;
    bool result;
    std::vector<std::string> sectionNames;
    std::vector<Lookup> lookups;
};

class IniParseTable : public testing::TestWithParam<ParseCase> {};

// Any stdout output here would be a rejection message, so every table case must also print
// nothing.
TEST_P(IniParseTable, LookupsSeeWhatTheTextSays) {
    const ParseCase& c = GetParam();
    CIniFile ini;
    testing::internal::CaptureStdout();
    bool result = ini.ParseText(CString(c.text));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, c.result);

    std::vector<std::string> names;
    // Names are read by index, so the order and count of sections are checked, duplicates
    // included, not just whether a name is present.
    for (int i = 0; i < ini.SectionCount(); ++i) names.push_back(ini.SectionName(i));
    EXPECT_EQ(names, c.sectionNames);

    for (const Lookup& l : c.lookups) {
        std::string want = l.expected == kDefault ? "dflt" : l.expected;
        EXPECT_EQ(ini.GetValue(l.section, l.key, "dflt"), want)
            << "[" << l.section << "] " << l.key;
    }
}

// The table pins these rules: keys and values keep the blanks around '=', and names match ignoring
// ASCII case only. A header is the text from '[' to the last ']' after it, and a ';' or '#' before
// any '=' makes the line a comment. One CR before LF is dropped, and keys before any header go to
// section "". ParseText is true only when the object ends up with a section.
const ParseCase kParseCases[] = {
    {"BlanksAroundEqualsBelongToKeyAndValue", L"[s]\nkey = value", true, {"s"},
     {{"s", "key ", " value"}, {"s", "key", kDefault}}},
    {"LaterLineReplacesValue", L"[s]\nk=1\nk=2", true, {"s"}, {{"s", "k", "2"}}},
    {"LaterLineInOtherCaseReplacesValue", L"[s]\nKEY=1\nkey=2", true, {"s"},
     {{"s", "Key", "2"}}},
    {"NamesMatchWithoutRegardToCase", L"[Tarnwell Config]\nAutoRun=1", true, {"Tarnwell Config"},
     {{"TARNWELL CONFIG", "autorun", "1"}, {"tarnwell config", "AUTORUN", "1"}}},
    {"OnlyAsciiLettersAreFolded", L"[s]\nk\u00C4=1", true, {"s"},
     {{"s", "K\xC4", "1"}, {"s", "k\xE4", kDefault}}},
    {"BracketInsideHeaderIsKept", L"[a]b]\nk=v", true, {"a]b"}, {{"a]b", "k", "v"}}},
    {"HeaderWithoutClosingBracketIsIgnored", L"[s]\n[t\nk=v", true, {"s"},
     {{"s", "k", "v"}, {"t", "k", kDefault}}},
    {"ClosingBracketBeforeOpeningIsIgnored", L"[s]\nx]y[z\nk=v", true, {"s"},
     {{"s", "k", "v"}, {"s", "x]y[z", kDefault}}},
    {"TextAroundHeaderIsIgnored", L"x[s]y\nk=v", true, {"s"}, {{"s", "k", "v"}}},
    {"EmptyBracketsNameSectionEmpty", L"[]\nk=v", true, {""}, {{"", "k", "v"}}},
    {"SemicolonBeforeEqualsMakesComment", L"[s]\na;b=c\nd#e=f", true, {"s"},
     {{"s", "a", kDefault}, {"s", "a;b", kDefault}, {"s", "d#e", kDefault}}},
    {"CommentMarksAfterEqualsBelongToValue", L"[s]\na=b;c#d=e[f]", true, {"s"},
     {{"s", "a", "b;c#d=e[f]"}}},
    {"LineWithoutMarksIsKeyWithEmptyValue", L"[s]\nflag", true, {"s"}, {{"s", "flag", ""}}},
    {"CarriageReturnBeforeLineFeedIsDropped", L"[s]\r\nk=v\r\n\r\nm=w\r", true, {"s"},
     {{"s", "k", "v"}, {"s", "m", "w"}}},
    {"OnlyOneCarriageReturnIsDropped", L"[s]\nk=v\r\r\n", true, {"s"}, {{"s", "k", "v\r"}}},
    {"RunsOfLineFeedsGiveNoLines", L"\n\n[s]\n\n\nk=v\n\n", true, {"s"}, {{"s", "k", "v"}}},
    {"OnlyFirstByteMustBePrintable", L"[s]\nk=\tv\u00E9", true, {"s"}, {{"s", "k", "\tv\xE9"}}},
    {"KeysBeforeHeaderLandInEmptySection", L";note\nk=v", true, {""}, {{"", "k", "v"}}},
    {"OnlyCommentsGiveNoSection", L";a\n#b", false, {}, {}},
    {"EmptyTextGivesNoSection", L"", false, {}, {}},
    {"RepeatedHeaderFeedsFirstSection", L"[s]\na=1\n[S]\nb=2\na=3", true, {"s", "S"},
     {{"S", "a", "3"}, {"s", "b", "2"}}},
    {"FirstMatchingSectionWins", L"[a]\nk=1\n[b]\nk=2", true, {"a", "b"},
     {{"a", "k", "1"}, {"b", "k", "2"}, {"c", "k", kDefault}}},
};

// The name field becomes the test name, so each one must be a unique identifier.
INSTANTIATE_TEST_SUITE_P(Grammar, IniParseTable, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             return std::string(info.param.name);
                         });

// A reassignment through another case changes the value in place and keeps the key as first
// spelled, so Section(0) holds one pair.
TEST(IniParse, ReassignedKeyKeepsFirstWrittenName) {
    CIniFile ini;
    ASSERT_TRUE(ini.ParseText(CString(L"[s]\nKEY=1\nkey=2")));
    ASSERT_EQ(ini.SectionCount(), 1);
    EXPECT_EQ(ini.Section(0).keys, std::vector<std::string>{"KEY"});
    EXPECT_EQ(ini.Section(0).values, std::vector<std::string>{"2"});
}

// The second "[s]" still adds an empty entry to the list, but the keys and comments after it go to
// the first section with that folded name, which FindSection also returns.
TEST(IniParse, RepeatedHeaderLeavesSecondSectionEmpty) {
    CIniFile ini;
    ASSERT_TRUE(ini.ParseText(CString(L"[s]\na=1\n;one\n[s]\nb=2\n;two")));
    ASSERT_EQ(ini.SectionCount(), 2);
    EXPECT_EQ(ini.Section(0).keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ini.Section(0).comments, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(ini.Section(1).keys.empty());
    EXPECT_TRUE(ini.Section(1).comments.empty());
    EXPECT_EQ(ini.FindSection("S"), 0);
}

// A comment is only the text after its mark ("x" and leading blanks are dropped). Comments before
// any section go to HeaderComments, and a ';' after '=' stays part of the value.
TEST(IniParse, CommentsGoToHeaderUntilTheFirstSection) {
    CIniFile ini;
    ASSERT_TRUE(ini.ParseText(CString(L"x;head\n#h2\n[s]\nk=v;no\n  ;in s\n[t]\n#in t")));
    EXPECT_EQ(ini.HeaderComments(), (std::vector<std::string>{"head", "h2"}));
    EXPECT_EQ(ini.Section(0).comments, std::vector<std::string>{"in s"});
    EXPECT_EQ(ini.Section(1).comments, std::vector<std::string>{"in t"});
}

TEST(IniParse, KeyBeforeHeaderMakesLaterCommentsSectionComments) {
    // The key creates section "", so the comment is no longer a header comment.
    CIniFile ini;
    ASSERT_TRUE(ini.ParseText(CString(L"k=v\n;c")));
    EXPECT_TRUE(ini.HeaderComments().empty());
    EXPECT_EQ(ini.Section(0).comments, std::vector<std::string>{"c"});
}

// The whole 1000-character value must come back, so a cut at any fixed width shorter than the line
// fails the comparison.
TEST(IniParse, LinesLongerThanAPathAreParsedWhole) {
    std::string value(1000, 'v');
    CIniFile ini;
    ASSERT_TRUE(ini.ParseText(CString(L"[s]\nk=" + std::wstring(value.begin(), value.end()))));
    EXPECT_EQ(ini.GetValue("s", "k", ""), value);
}

// A bad line and the exact stdout text it must produce.
struct FailCase {
    const char* name;
    std::wstring text;
    const char* message;
};

class IniRejectedByte : public testing::TestWithParam<FailCase> {};

// The first byte of a line must be printable ASCII; the parse stops at the first one that is not,
// and what came before stays.
TEST_P(IniRejectedByte, StopsWithMessageAndKeepsEarlierContent) {
    const FailCase& c = GetParam();
    CIniFile ini;
    testing::internal::CaptureStdout();
    // The bad line sits between a=1 and b=2, so a kept "a" and a missing "b" show where the parse
    // stopped.
    bool result = ini.ParseText(CString(L"[s]\na=1\n" + c.text + L"\nb=2"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_FALSE(result);
    EXPECT_EQ(ini.GetValue("s", "a", "none"), "1");
    EXPECT_EQ(ini.GetValue("s", "b", "none"), "none");
}

// The number printed is the byte as a signed char. 0xE9 gives 233 - 256 = -23, and the euro sign
// in the ANSI code page is the byte -128. Tab (9) and DEL (127) fail as not printable.
const FailCase kFailCases[] = {
    {"Tab", L"\tk=v", "Failing on char 9\n"},
    {"ControlCharacter", L"\x01k=v", "Failing on char 1\n"},
    {"Delete", L"\x7Fk=v", "Failing on char 127\n"},
    {"HighByteIsSigned", L"\u00E9=v", "Failing on char -23\n"},
    {"EuroSignInAnsiCodePage", L"\u20AC=v", "Failing on char -128\n"},
};

INSTANTIATE_TEST_SUITE_P(FirstByte, IniRejectedByte, testing::ValuesIn(kFailCases),
                         [](const testing::TestParamInfo<FailCase>& info) {
                             return std::string(info.param.name);
                         });

// Space and '~' are the ends of the printable range and pass; the blank stays part of the key "
// k".
TEST(IniParse, LeadingBlankIsAccepted) {
    CIniFile ini;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ini.ParseText(CString(L"[s]\n k=v\n~x=y")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ini.GetValue("s", " k", ""), "v");
    EXPECT_EQ(ini.GetValue("s", "~x", ""), "y");
}

// ParseText adds to what the object holds. Each call starts again in section "", and the result
// covers the whole object, not only the new text.
TEST(IniParse, SecondTextAddsToNonEmptyObject) {
    CIniFile ini;
    ASSERT_TRUE(ini.ParseText(CString(L"[s]\nk=1")));
    // Nothing new, still true: the object holds a section.
    EXPECT_TRUE(ini.ParseText(CString(L";only a comment")));
    // A new parse starts in section "" again.
    EXPECT_TRUE(ini.ParseText(CString(L"k=2\n[t]\nm=3")));
    EXPECT_EQ(ini.GetValue("s", "k", ""), "1");
    EXPECT_EQ(ini.GetValue("", "k", ""), "2");
    EXPECT_EQ(ini.GetValue("t", "m", ""), "3");
}

// --- Integer reads -------------------------------------------------------------------------

struct IntCase {
    const char* value;
    int expected;
};

class IniIntegerRead : public testing::TestWithParam<IntCase> {};

// Each value is stored through SetValue with create set, then read both by section name and by
// section index 0.
TEST_P(IniIntegerRead, ConvertsWithAutomaticBaseAndSaturates) {
    CIniFile ini;
    ASSERT_TRUE(ini.SetValue("s", "k", GetParam().value, true));
    EXPECT_EQ(ini.GetValueInt(77, "s", "k"), GetParam().expected) << GetParam().value;
    EXPECT_EQ(ini.GetValueIntAt(0, 77, "k"), GetParam().expected) << GetParam().value;
}

// The expectations match strtol with base 0, clamped to int. "010" is octal 8, "08" stops at the 8
// and gives 0, and leading blanks and a sign are taken while trailing text is ignored. 0xFFFFFFFF
// (4294967295) clamps to INT_MAX.
INSTANTIATE_TEST_SUITE_P(Values, IniIntegerRead,
                         testing::Values(IntCase{"010", 8}, IntCase{"08", 0}, IntCase{"0x1A", 26},
                                         IntCase{"0X1a", 26}, IntCase{" 12abc", 12},
                                         IntCase{"\t+7", 7}, IntCase{"-5", -5},
                                         IntCase{"0xFFFFFFFF", INT_MAX},
                                         IntCase{"-0x80000001", INT_MIN},
                                         IntCase{"2147483647", INT_MAX},
                                         IntCase{"-2147483648", INT_MIN},
                                         IntCase{"99999999999999999999999", INT_MAX},
                                         IntCase{"-99999999999999999999999", INT_MIN},
                                         IntCase{"0x", 0}, IntCase{"", 0}, IntCase{"abc", 0}));

// A key that is present with an empty value reads as 0, not the default. The index form gives its
// default for an index out of range or a section without the key (index 1 is "t", which holds only
// "flag").
TEST(IniIntegerDefaults, MissingSectionOrKeyGivesDefault) {
    CIniFile ini;
    EXPECT_EQ(ini.GetValueInt(-3, "s", "k"), -3);  // empty object
    ASSERT_TRUE(ini.ParseText(CString(L"[s]\nk=4\n[t]\nflag")));
    EXPECT_EQ(ini.GetValueInt(10000, "s", "missing"), 10000);
    EXPECT_EQ(ini.GetValueInt(INT_MIN, "none", "k"), INT_MIN);
    EXPECT_EQ(ini.GetValueInt(5000, "t", "flag"), 0);  // present with an empty value
    EXPECT_EQ(ini.GetValueIntAt(-1, 9, "k"), 9);
    EXPECT_EQ(ini.GetValueIntAt(2, 9, "k"), 9);
    EXPECT_EQ(ini.GetValueIntAt(INT_MIN, 9, "k"), 9);
    EXPECT_EQ(ini.GetValueIntAt(1, 9, "k"), 9);
    EXPECT_EQ(ini.GetValueAt(-1, "k", "d"), "d");
    EXPECT_EQ(ini.GetValueAt(0, "k", "d"), "4");
}

// --- Editing operations --------------------------------------------------------------------

TEST(IniEdit, SetValueWithoutCreateChangesOnlyExistingKeys) {
    CIniFile ini;
    // Without create, SetValue fails and adds nothing when the section or key is absent. A match
    // by folded name replaces the value but keeps the stored spelling "k".
    EXPECT_FALSE(ini.SetValue("s", "k", "1", false));
    EXPECT_EQ(ini.SectionCount(), 0);
    EXPECT_TRUE(ini.SetValue("s", "k", "1", true));
    EXPECT_FALSE(ini.SetValue("s", "other", "2", false));
    EXPECT_TRUE(ini.SetValue("S", "K", "3", false));
    EXPECT_EQ(ini.Section(0).keys, std::vector<std::string>{"k"});
    EXPECT_EQ(ini.Section(0).values, std::vector<std::string>{"3"});
}

TEST(IniEdit, DuplicateKeysAppendSecondPairWhenAllowed) {
    // With m_allowDuplicateKeys on, a key repeated in another case adds a second pair, and
    // GetValue still finds the first.
    struct DuplicatingIni : CIniFile {
        DuplicatingIni() { m_allowDuplicateKeys = true; }
    } ini;
    ASSERT_TRUE(ini.ParseText(CString(L"[s]\nk=1\nK=2")));
    EXPECT_EQ(ini.Section(0).keys, (std::vector<std::string>{"k", "K"}));
    EXPECT_EQ(ini.GetValue("s", "k", ""), "1");
}

// FindKey takes a section index. An index outside 0..SectionCount()-1, or the empty second "s",
// gives -1, while the key match ignores case.
TEST(IniEdit, FindKeyOutsideTheSectionsIsMinusOne) {
    CIniFile ini;
    EXPECT_EQ(ini.FindKey(0, "k"), -1);
    ini.AddSection("s");
    ini.AddSection("s");
    ASSERT_TRUE(ini.SetValue("s", "k", "v", true));
    EXPECT_EQ(ini.FindKey(0, "K"), 0);
    EXPECT_EQ(ini.FindKey(1, "k"), -1);
    EXPECT_EQ(ini.FindKey(2, "k"), -1);
    EXPECT_EQ(ini.FindKey(-1, "k"), -1);
}

// AddSectionComment finds the section by folded name and never creates one.
TEST(IniEdit, AddSectionCommentNeedsTheSection) {
    CIniFile ini;
    EXPECT_FALSE(ini.AddSectionComment("s", "c"));
    ini.AddSection("S");
    EXPECT_TRUE(ini.AddSectionComment("s", "c"));
    EXPECT_EQ(ini.Section(0).comments, std::vector<std::string>{"c"});
}

TEST(IniEdit, FoldCaseLowersOnlyAsciiLetters) {
    CIniFile ini;
    // Only A-Z change; punctuation next to them in ASCII and the high bytes pass unchanged.
    EXPECT_EQ(ini.FoldCase("AbZ[@]_1\xC4\xE4"), "abz[@]_1\xC4\xE4");
}

// SetValueInt writes into the settings object, whatever object it is called through.
TEST(IniEdit, SetValueIntWritesIntoSettings) {
    CIniFile* saved = g_SettingsIni;
    g_SettingsIni = nullptr;
    // With g_SettingsIni null there is nowhere to write, so the call fails.
    EXPECT_FALSE(CIniFile::SetValueInt("Tarnwell Config", "PortNo", 3));

    CIniFile settings;
    CIniFile other;
    g_SettingsIni = &settings;
    // The value lands in settings as decimal text, and the object used for the call stays empty.
    EXPECT_TRUE(other.SetValueInt("Tarnwell Config", "PortNo", -12));
    EXPECT_EQ(settings.GetValue("Tarnwell Config", "PortNo", ""), "-12");
    EXPECT_EQ(other.SectionCount(), 0);
    // A folded match rewrites the existing key and keeps the spelling "PortNo"; GetConfigInt reads
    // it back from the same object.
    EXPECT_TRUE(CIniFile::SetValueInt("tarnwell config", "portno", 4));
    EXPECT_EQ(settings.Section(0).keys, std::vector<std::string>{"PortNo"});
    EXPECT_EQ(GetConfigInt(0, "Tarnwell Config", "PortNo"), 4);
    g_SettingsIni = saved;
}

// GetConfigInt reads g_SettingsIni with automatic base, so "0x10" gives 16. It returns its first
// argument when the pointer is null or the section or key is absent.
TEST(Settings, GetConfigIntGivesDefaultWithoutSettingsOrKey) {
    CIniFile* saved = g_SettingsIni;
    g_SettingsIni = nullptr;
    EXPECT_EQ(GetConfigInt(1, kSettingsSection, "AutoRun"), 1);

    CIniFile settings;
    ASSERT_TRUE(settings.ParseText(CString(L"[Tarnwell Config]\nAutoRun=0\nLoop Test=0x10")));
    g_SettingsIni = &settings;
    EXPECT_EQ(GetConfigInt(1, kSettingsSection, "AutoRun"), 0);
    EXPECT_EQ(GetConfigInt(1, kSettingsSection, "Loop Test"), 16);
    EXPECT_EQ(GetConfigInt(1, kSettingsSection, "RTD3"), 1);
    EXPECT_EQ(GetConfigInt(255, "Other", "AutoRun"), 255);
    g_SettingsIni = saved;
}

// Clear empties the sections and header comments, while later parses still fold case and still
// return false when only comments arrive.
TEST(IniEdit, ClearEmptiesEverythingButKeepsFolding) {
    CIniFile ini;
    ASSERT_TRUE(ini.ParseText(CString(L";h\n[s]\nk=v")));
    ini.Clear();
    EXPECT_EQ(ini.SectionCount(), 0);
    EXPECT_TRUE(ini.HeaderComments().empty());
    EXPECT_EQ(ini.GetValue("s", "k", "d"), "d");
    ASSERT_FALSE(ini.ParseText(CString(L";h")));
    EXPECT_EQ(ini.HeaderComments(), std::vector<std::string>{"h"});
    ASSERT_TRUE(ini.ParseText(CString(L"[S]\nK=v")));
    EXPECT_EQ(ini.GetValue("s", "k", "d"), "v");
}

// --- Reading files -------------------------------------------------------------------------

class IniReadFile : public testing::Test {
protected:
    // The folder name joins the process id and the test name, so concurrent runs and different
    // tests never share files. TearDown removes the folder and ignores errors.
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("ini_file_test_" + std::to_string(::getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // Writes bytes to a file in the test folder and returns its Windows path.
    CString Write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
        return Windows(name);
    }
    // Also used alone for a file that is never written.
    CString Windows(const std::string& name) {
        return CString(Path_FromHost((folder_ / name).string()));
    }

    fs::path folder_;
};

// ReadFile drops a CR before each LF, skips blank lines and takes a last line that has no LF.
TEST_F(IniReadFile, ReadsLinesEndedByLineFeeds) {
    CIniFile ini(Write("a.ini", "[s]\r\nk=v\r\n\r\nm=w\n;c\r\nlast=x"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ini.ReadFile());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ini.GetValue("s", "k", ""), "v");
    EXPECT_EQ(ini.GetValue("s", "m", ""), "w");
    EXPECT_EQ(ini.GetValue("s", "last", ""), "x");
    EXPECT_EQ(ini.Section(0).comments, std::vector<std::string>{"c"});
}

// High bytes stay as written, and a 5002-byte value comes back whole.
TEST_F(IniReadFile, KeepsAnsiBytesAndLongLines) {
    std::string value(5000, 'x');
    value += "\xE9\x80";
    CIniFile ini(Write("a.ini", "[s]\nk=" + value + "\n"));
    EXPECT_TRUE(ini.ReadFile());
    EXPECT_EQ(ini.GetValue("s", "k", ""), value);
}

// The first byte of a UTF-8 byte order mark, 0xEF, is -17 as a signed char; it fails the first
// line, so nothing is kept.
TEST_F(IniReadFile, ByteOrderMarkFailsTheRead) {
    CIniFile ini(Write("bom.ini", "\xEF\xBB\xBF[s]\r\nk=v\r\n"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ini.ReadFile());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failing on char -17\n");
    EXPECT_EQ(ini.SectionCount(), 0);
}

TEST_F(IniReadFile, RejectedLineStopsTheReadAndKeepsEarlierContent) {
    CIniFile ini(Write("a.ini", "[s]\na=1\n\tb=2\nc=3\n"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ini.ReadFile());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failing on char 9\n");
    EXPECT_EQ(ini.GetValue("s", "a", ""), "1");
    EXPECT_EQ(ini.GetValue("s", "c", "none"), "none");
}

// A missing file prints nothing. ReadFile's result, like ParseText's, says whether the object
// holds any section after the call.
TEST_F(IniReadFile, MissingFileReadsAsEmpty) {
    CIniFile ini(Windows("missing.ini"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ini.ReadFile());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ini.SectionCount(), 0);

    // Content that is already there stays, and makes the result true.
    ASSERT_TRUE(ini.ParseText(CString(L"[s]\nk=v")));
    EXPECT_TRUE(ini.ReadFile());
    EXPECT_EQ(ini.GetValue("s", "k", ""), "v");
}

// ReadFile adds to the content from the path last given, and a file's keys before its first header
// go to section "". After Clear, reading the second path again gives only that file's content.
TEST_F(IniReadFile, ReadAddsToContentAndFollowsThePath) {
    CString first = Write("one.ini", "[a]\nk=1\n");
    CString second = Write("two.ini", "k=2\n[b]\nk=3\n");
    CIniFile ini(first);
    ASSERT_TRUE(ini.ReadFile());
    ini.SetPath(second);
    ASSERT_TRUE(ini.ReadFile());
    EXPECT_EQ(ini.GetValue("a", "k", ""), "1");
    EXPECT_EQ(ini.GetValue("", "k", ""), "2");
    EXPECT_EQ(ini.GetValue("b", "k", ""), "3");

    ini.Clear();
    ASSERT_TRUE(ini.ReadFile());
    EXPECT_EQ(ini.GetValue("a", "k", "gone"), "gone");
    EXPECT_EQ(ini.GetValue("b", "k", ""), "3");
}

// The comments are kept as header comments even though the result is false.
TEST_F(IniReadFile, FileOfOnlyCommentsGivesFalse) {
    CIniFile ini(Write("c.ini", ";one\n#two\n\n"));
    EXPECT_FALSE(ini.ReadFile());
    EXPECT_EQ(ini.HeaderComments(), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
