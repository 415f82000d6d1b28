// Result.txt and burn_result.txt: their places, their text-mode bytes (CR CR LF after "\r\n"),
// the verdict texts, and the fixed-width table line stamped with the machine's local time.
#include <gtest/gtest.h>

#include <string>

#include "common/temp_folder.h"
#include "platform/kernel/module.h"
#include "platform/kernel/strconv.h"
#include "sim/machine.h"
#include "sim/machine_folder.h"
#include "worker/ResultFile.h"

namespace {

// The header as it lands on disk. Each "\r\n" of the header text is written in text mode, where
// the LF becomes CR LF after the existing CR, giving "\r\r\n". Each title line is 79 characters,
// so the file starts with 2 × 82 bytes.
const char kHeaderBytes[] =
    "Update date       Update Time       Serial number              Result   ErrCode\r\r\n"
    "================  ================  =========================  =======  =======\r\r\n";

// Fills only the date and time fields and leaves day of week and milliseconds zero.
SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME t = {};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

// Worked columns: "2026-03-01," (11) plus 7 spaces reaches 18, and "09:05:07," (9) plus 9 spaces
// reaches 36. "Kestrup Audio," (14) plus 13 spaces reaches 63, then "Pass," (5) plus 4 spaces
// reaches 72, and the status ends with ":\r\n". An empty serial still writes its comma, padded to
// the same 27.
TEST(BurnResultLineTest, FieldsArePaddedToTheirColumns) {
    const SYSTEMTIME t = Time(2026, 3, 1, 9, 5, 7);
    struct {
        const wchar_t* serial;
        BOOL passed;
        int status;
        const wchar_t* line;
    } cases[] = {
        {L"Kestrup Audio", TRUE, 0,
         L"2026-03-01,       09:05:07,         Kestrup Audio,             Pass,    0:\r\n"},
        {L"Kestrup Audio", FALSE, 41709,
         L"2026-03-01,       09:05:07,         Kestrup Audio,             Fail,    41709:\r\n"},
        {L"", TRUE, 41752,
         L"2026-03-01,       09:05:07,         ,                          Pass,    41752:\r\n"},
        // 30 characters: the serial column grows to 31 and the later columns shift right.
        {L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", FALSE, -1,
         L"2026-03-01,       09:05:07,         ABCDEFGHIJKLMNOPQRSTUVWXYZ0123,Fail,    -1:\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.serial));
        EXPECT_EQ(BurnResult_FormatLine(t, c.serial, c.passed, c.status), CString(c.line));
    }
}

// A 26-character serial plus its comma fills the 27-wide column exactly, so each field starts
// under its title at 18, 36, 63 and 72.
TEST(BurnResultLineTest, ColumnsLineUpWithTheHeaderUpTo26Characters) {
    const std::wstring header = kBurnResultHeader;
    const std::wstring titles = header.substr(0, header.find(L"\r\n"));
    // 79 title characters plus CR LF make 81 per line, and two lines make 162.
    ASSERT_EQ(titles.size() + 2, 81u);
    ASSERT_EQ(header.size(), 162u);
    const std::wstring line =
        BurnResult_FormatLine(Time(1999, 12, 31, 23, 59, 58), CString(L's', 26), TRUE, 7).Str();
    EXPECT_EQ(titles.find(L"Update Time"), 18u);
    EXPECT_EQ(line.find(L"23:59:58"), 18u);
    EXPECT_EQ(titles.find(L"Serial number"), 36u);
    EXPECT_EQ(line.find(L's'), 36u);
    EXPECT_EQ(titles.find(L"Result"), 63u);
    EXPECT_EQ(line.find(L"Pass,"), 63u);
    EXPECT_EQ(titles.find(L"ErrCode"), 72u);
    EXPECT_EQ(line.find(L"7:"), 72u);
}

// Mode 1 gives the bare word and mode 2 the "TestResult = " form. Modes 0 and 3 give an empty
// text.
TEST(ResultFileTest, VerdictTextsByMode) {
    struct {
        int mode;
        BOOL passed;
        const wchar_t* text;
    } cases[] = {
        {1, TRUE, L"pass"}, {1, FALSE, L"fail"}, {2, TRUE, L"TestResult = pass"},
        {2, FALSE, L"TestResult = fail"}, {0, TRUE, L""}, {3, FALSE, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResultFile_Verdict(c.mode, c.passed), CString(c.text)) << c.mode;
    }
}

// The program lives in a fresh folder, which is also the current folder.
class ResultFilesTest : public testing::Test {
protected:
    void SetUp() override {
        savedProgram_ = sim::ProgramPath();
        // The program path points into the temp folder, so the files under test are created there,
        // and TearDown restores the previous path.
        Module_SetFileName(folder_.WinPath(L"unifold"));
    }
    void TearDown() override { sim::SetProgramPath(savedProgram_); }

    testutil::TempFolder folder_;
    // Declared after folder_, so the folder exists before it becomes current, and the current
    // folder is restored before the temp folder is destroyed.
    testutil::ScopedCurrentFolder current_{folder_.WinPath()};
    std::string savedProgram_;
};

TEST_F(ResultFilesTest, ResultTxtIsEmptiedAndWrittenInTextMode) {
    // The old content is longer than the new text, so the exact comparison below proves the open
    // emptied the file rather than overwrote its start.
    folder_.Write("Result.txt", "an old verdict that is longer");
    CStdioFile file;
    ASSERT_TRUE(ResultFile_Open(file));
    ResultFile_Write(file, L"Begin to Write fw!\r\n");
    // A lone "\n" becomes "\r\n" on disk, while the "\r\n" above became "\r\r\n".
    ResultFile_Write(file, L"Load File Data Fail!\n");
    ResultFile_Write(file, L"Z:\\tools>");
    ResultFile_Write(file, ResultFile_Verdict(1, TRUE));
    file.Close();
    EXPECT_EQ(folder_.Read("Result.txt"),
              "Begin to Write fw!\r\r\nLoad File Data Fail!\r\nZ:\\tools>pass");

    ResultFile_Write(file, L"after the close");  // a closed file takes nothing
    EXPECT_EQ(folder_.Read("Result.txt"),
              "Begin to Write fw!\r\r\nLoad File Data Fail!\r\nZ:\\tools>pass");
}

TEST_F(ResultFilesTest, ResultTxtThatCannotBeCreatedTakesNothing) {
    // Moves the program into a folder "gone" that does not exist, so Result.txt cannot be created.
    // The handle stays hFileNull and the write after it leaves nothing.
    Module_SetFileName(folder_.WinPath(L"gone\\unifold"));
    CStdioFile file;
    EXPECT_FALSE(ResultFile_Open(file));
    ResultFile_Write(file, L"fail");
    EXPECT_EQ(file.m_hFile, CFile::hFileNull);
}

TEST_F(ResultFilesTest, BurnTableGetsItsHeaderOnceAndOneLinePerRun) {
    const CString first = BurnResult_FormatLine(Time(2026, 1, 2, 3, 4, 5), L"A", TRUE, 0);
    const CString second = BurnResult_FormatLine(Time(2026, 1, 2, 3, 4, 6), L"B", FALSE, 41511);
    // Each line gets its own open, write and close. The second open finds the table already there
    // and appends without a second header.
    for (const CString& line : {first, second}) {
        CStdioFile file;
        ASSERT_TRUE(BurnResult_Open(file));
        ResultFile_Write(file, line);
        file.Close();
    }
    EXPECT_EQ(folder_.Read("burn_result.txt"),
              std::string(kHeaderBytes) +
                  "2026-01-02,       03:04:05,         A,                         Pass,    0:\r\r\n"
                  "2026-01-02,       03:04:06,         B,                         Fail,    "
                  "41511:\r\r\n");
}

TEST_F(ResultFilesTest, BurnTableThatCannotOpenIsReported) {
    // Writing a file under burn_result.txt makes that name a folder, so the table cannot be opened
    // as a file.
    folder_.Write("burn_result.txt/inside", "");  // a folder in its place
    CStdioFile file;
    EXPECT_FALSE(BurnResult_Open(file));
    EXPECT_EQ(file.m_hFile, CFile::hFileNull);
}

TEST(LocalTimeTest, MachineCanFixTheLocalTime) {
    testutil::ScopedMachine scoped;
    sim::MachineConfig config = sim::DefaultMachineConfig();
    // The machine config fixes the local time. GetLocalTime then reports it with the derived
    // weekday and zero milliseconds.
    config.extra["local_time"] = "2027-02-28 17:45:09";
    sim::Machine::Create(scoped.Path(), config);
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2027);
    EXPECT_EQ(now.wMonth, 2);
    EXPECT_EQ(now.wDay, 28);
    EXPECT_EQ(now.wDayOfWeek, 0);  // a Sunday
    EXPECT_EQ(now.wHour, 17);
    EXPECT_EQ(now.wMinute, 45);
    EXPECT_EQ(now.wSecond, 9);
    EXPECT_EQ(now.wMilliseconds, 0);
    // BurnResult_Line stamps the current local time, so the fixed time shows up in the same
    // columns as in the FormatLine cases.
    EXPECT_EQ(BurnResult_Line(L"X", TRUE, 0),
              CString(L"2027-02-28,       17:45:09,         X,                         Pass,    "
                      L"0:\r\n"));
}

// The host clock varies, so only loose bounds on its fields are checked.
TEST(LocalTimeTest, WithoutAFixedTimeTheHostClockIsUsed) {
    testutil::ScopedMachine scoped;
    sim::Machine::Create(scoped.Path(), sim::DefaultMachineConfig());
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
}

}  // namespace
