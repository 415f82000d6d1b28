// The command line's arguments: the CRT split, and the grammar with every accepted and refused
// form, including what a refused one leaves in Result.txt and in the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "flow/MpConfig.h"
#include "platform/kernel/module.h"
#include "platform/kernel/strconv.h"
#include "sim/machine_folder.h"
#include "worker/ParseArg.h"
#include "worker/StatusReport.h"

namespace {

TEST(SplitCommandLineTest, ArgumentsAreSplitAsTheCRuntimeDoes) {
    struct {
        std::wstring line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"\"Z:\\my dir\\unifold\" -f fw.kfw", {L"Z:\\my dir\\unifold", L"-f", L"fw.kfw"}},
        {L"unifold  -f\t-write   fw.kfw ", {L"unifold", L"-f", L"-write", L"fw.kfw"}},
        {L"u -f \"C:\\my fw.kfw\"", {L"u", L"-f", L"C:\\my fw.kfw"}},
        {L"u \"\" x", {L"u", L"", L"x"}},
        {L"u a\\\\\\\"b", {L"u", L"a\\\"b"}},           // 2n+1 backslashes: n and a quote
        {L"u \"C:\\dir\\\\\" x", {L"u", L"C:\\dir\\", L"x"}},  // 2n before a quote: n
        {L"u C:\\dir\\x", {L"u", L"C:\\dir\\x"}},        // backslashes elsewhere stay
        {L"u a\\ b", {L"u", L"a\\", L"b"}},
        {L"u \"say \"\"hi\"\"\"", {L"u", L"say \"hi\""}},  // "" inside quotes
        {L"u ab\"c d\"e", {L"u", L"abc de"}},
        {L"\"Z:\\u\"-f", {L"Z:\\u", L"-f"}},              // the program ends at its quote
        {L"u", {L"u"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.line));
        std::vector<std::wstring> got;
        for (const CString& arg : SplitCommandLine(c.line)) got.push_back(arg.Str());
        EXPECT_EQ(got, c.args);
    }
}

// The parser runs with the program in a folder of its own, where refusals leave Result.txt.
class ParseArgTest : public testing::Test {
protected:
    void SetUp() override {
        savedProgram_ = sim::ProgramPath();
        Module_SetFileName(folder_.WinPath(L"unifold"));
        g_LastStatus = 0;
        savedImageSize_ = g_uImageSize;
    }
    void TearDown() override {
        sim::SetProgramPath(savedProgram_);
        g_LastStatus = 0;
        g_uImageSize = savedImageSize_;
    }

    testutil::TempFolder folder_;
    std::string savedProgram_;
    DWORD savedImageSize_ = 0;
};

struct ParseCase {
    const wchar_t* arguments;
    int result;
    char letter;
    const wchar_t* image;
    int index;  // -1: no "-d", any device may be taken
};

// Refused lines (result 0) leave "fail" in Result.txt and a failure status; accepted ones leave
// both alone.
const ParseCase kParseCases[] = {
    {L"-f -write fw.kfw", 1, 'W', L"fw.kfw", -1},
    {L"-f fw.kfw", 1, 'W', L"fw.kfw", -1},
    {L"-f -erase fw.kfw -d 2", 1, 'E', L"fw.kfw", 2},
    {L"-f fw.kfw -d 2", 1, 'W', L"fw.kfw", 2},         // "-d" right after the image
    {L"-f fw.kfw x -d 3", 1, 'W', L"fw.kfw", 3},       // the fourth argument is ignored
    {L"-f fw.kfw x", 1, 'W', L"fw.kfw", -1},
    {L"-f fw.kfw -dump", 1, 'W', L"fw.kfw", -1},       // no operation word either
    // An operation word after the image runs that operation with it, as the usage text shows.
    {L"-f fw.kfw -write", 1, 'W', L"fw.kfw", -1},
    {L"-f fw.kfw -verify", 1, 'V', L"fw.kfw", -1},
    {L"-f fw.kfw -erase", 1, 'E', L"fw.kfw", -1},
    {L"-f fw.kfw -version", 1, 'D', L"fw.kfw", -1},
    {L"-f fw.kfw -Verify -d 1", 1, 'V', L"fw.kfw", 1},
    {L"-f fw.kfw -ERASE -d 0", 1, 'E', L"fw.kfw", 0},
    {L"-f fw.kfw -verify -d x", 0, 0, nullptr, 0},
    // A word that reads the chip or measures an image has no clear meaning there: refused.
    {L"-f fw.kfw -detect", 0, 0, nullptr, 0},
    {L"-f fw.kfw -dumpspi", 0, 0, nullptr, 0},
    {L"-f fw.kfw -dumpotp", 0, 0, nullptr, 0},
    {L"-f out.bin -DumpSpi -d 0", 0, 0, nullptr, 0},
    {L"-f fw.kfw -detect -d 1", 0, 0, nullptr, 0},
    {L"-F -Write fw.kfw", 1, 'W', L"-Write", -1},       // not the exact word: an image name
    {L"-f image.bin", 1, 'W', L"image.bin", -1},        // no ".kfw": reported, and it goes on
    {L"-f -verify fw.kfw", 1, 'V', L"fw.kfw", -1},
    {L"-f -version fw.kfw", 1, 'D', L"fw.kfw", -1},
    {L"-f -detect fw.kfw", 1, 'C', L"fw.kfw", -1},
    {L"-f -dumpotp out.bin", 1, 'Y', L"out.bin", -1},
    {L"-f -dumpspi out.bin", 1, 'Z', L"out.bin", -1},
    {L"-f -erase", 1, 'E', L"", -1},
    {L"-f -write \"C:\\my fw.kfw\" -D 7", 1, 'W', L"C:\\my fw.kfw", 7},
    {L"-f -erase -d 1", 1, 'E', L"", 1},                // "-d" in place of the image
    {L"-f -write fw.kfw -d 0", 1, 'W', L"fw.kfw", 0},
    {L"-f -write fw.kfw -d 007", 1, 'W', L"fw.kfw", 7},
    {L"-f -write fw.kfw -d \" +12x\"", 0, 0, nullptr, 0},  // only plain digits name a device
    {L"-f -write fw.kfw -d abc", 0, 0, nullptr, 0},
    {L"-f -write fw.kfw -d 1.0", 0, 0, nullptr, 0},
    {L"-f -write fw.kfw -d +1", 0, 0, nullptr, 0},
    {L"-f -write fw.kfw -d \"\"", 0, 0, nullptr, 0},
    {L"-f -write fw.kfw -d", 0, 0, nullptr, 0},
    {L"-f -erase -d", 0, 0, nullptr, 0},
    {L"-f -erase -d 1 x", 0, 0, nullptr, 0},
    {L"-f -write fw.kfw -d 255", 1, 'W', L"fw.kfw", 255},
    {L"-f -write fw.kfw -d 256", 0, 0, nullptr, 0},
    {L"-f -write fw.kfw -d -1", 0, 0, nullptr, 0},
    {L"-f -write fw.kfw -d 99999999999", 0, 0, nullptr, 0},
    {L"-f -write fw.kfw -d 2 extra", 0, 0, nullptr, 0},  // seven arguments
    {L"-f", 0, 0, nullptr, 0},
    {L"-write fw.kfw", 0, 0, nullptr, 0},  // no "-f" anywhere
    {L"-verify my-fw.kfw", 0, 0, nullptr, 0},     // "-f" only inside a name
    {L"-dumpspi my-fw.kfw -d 0", 0, 0, nullptr, 0},
    {L"-verify fw.kfw -f", 0, 0, nullptr, 0},     // "-f" not first
    {L"fw.kfw -f -write", 0, 0, nullptr, 0},
    {L"-s -l fw.kfw", 0, 0, nullptr, 0},
    // The usage text's other forms have no "-f".
    {L"-s -l file.kfw -sn Generic", 0, 0, nullptr, 0},
    {L"-s", 0, 0, nullptr, 0},
    {L"_f file.kfw -version", 0, 0, nullptr, 0},
};

// Only the arguments are searched for "-f": the program's folder does not count.
TEST_F(ParseArgTest, AProgramFolderNamedLikeTheSwitchAcceptsNothing) {
    folder_.Write("Result.txt", "stale pass");
    CParseArg parse;
    EXPECT_EQ(parse.Parse_Arg(CString(L"\"Z:\\fw-flash\\unifold\" -write fw.kfw")), 0);
    EXPECT_EQ(folder_.Read("Result.txt"), "fail");
    EXPECT_EQ(parse.Parse_Arg(CString(L"Z:\\fw-flash\\unifold -write fw.kfw")), 0);
}

TEST_F(ParseArgTest, EveryFormOfTheCommandLine) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(WideToUtf8(c.arguments));
        folder_.Write("Result.txt", "stale pass");
        g_LastStatus = 0;
        g_uImageSize = 0x1234;
        CParseArg parse;
        const int result =
            parse.Parse_Arg(CString(L"\"" + folder_.WinPath(L"unifold") + L"\" " + c.arguments));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(parse.m_nSaveResultMode, 1);
        EXPECT_EQ(parse.m_strExeFolder, CString(folder_.WinPath()));
        if (c.result == 0) {
            EXPECT_EQ(folder_.Read("Result.txt"), "fail");
            EXPECT_NE(g_LastStatus, 0) << "a refused command line exits 1";
            EXPECT_EQ(g_uImageSize, 0x1234u);
            continue;
        }
        EXPECT_EQ(folder_.Read("Result.txt"), "stale pass") << "the parser leaves it alone";
        EXPECT_EQ(g_LastStatus, 0);
        EXPECT_EQ(parse.m_SilentOpLetter, static_cast<BYTE>(c.letter));
        EXPECT_EQ(parse.m_strImagePath, CString(c.image));
        EXPECT_EQ(parse.m_nDeviceIndex, c.index < 0 ? 0 : c.index);
        EXPECT_EQ(parse.m_bDeviceNamed, c.index >= 0 ? TRUE : FALSE);
        EXPECT_TRUE(parse.m_strSecondArg.IsEmpty());
        EXPECT_EQ(g_uImageSize, c.letter == 'Z' ? 0x10000u : 0x1234u);
    }
}

TEST_F(ParseArgTest, OperationWordIsKeptAsGiven) {
    CParseArg parse;
    ASSERT_EQ(parse.Parse_Arg(L"u -f -ERASE fw.kfw"), 1);
    EXPECT_EQ(parse.m_strOperation, CString(L"-ERASE"));
    EXPECT_EQ(parse.m_SilentOpLetter, 'W');  // the letter takes the exact word only
    EXPECT_EQ(parse.m_strImagePath, CString(L"-ERASE"));
}

// Only a line without an image argument may fall back on a built-in image; an empty argument
// (a script's unset variable) still names one.
TEST_F(ParseArgTest, AnEmptyImageArgumentStillNamesAnImage) {
    const struct {
        const wchar_t* arguments;
        BOOL named;
    } cases[] = {
        {L"-f -write", FALSE},         {L"-f -write -d 1", FALSE}, {L"-f -write \"\"", TRUE},
        {L"-f \"\"", TRUE},            {L"-f -verify \"\" -d 0", TRUE},
        {L"-f -write fw.kfw", TRUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.arguments));
        CParseArg parse;
        ASSERT_EQ(parse.Parse_Arg(CString(L"u ") + c.arguments), 1);
        EXPECT_EQ(parse.m_bImageNamed, c.named);
    }
}

TEST_F(ParseArgTest, PrintedTextsReachConsoleAndResultTxtWhole) {
    CParseArg parse;
    ASSERT_EQ(parse.Parse_Arg(L"u -f -erase"), 1);
    const std::wstring longText = std::wstring(600, L'x') + L"\r\n";

    testing::internal::CaptureStdout();
    parse.Print_Line(L"before the console\n");  // Result.txt is not open either
    parse.m_bConsole = 1;
    parse.Open_ResultFile();
    parse.Print_Line(longText);
    parse.Print_Prompt();
    parse.m_ResultFile.Close();
    parse.Print_Line(L"after the close");
    const std::string console = testing::internal::GetCapturedStdout();

    const std::string prompt = WideToUtf8(folder_.WinPath()) + ">";
    const std::string line(600, 'x');
    EXPECT_EQ(console, line + "\r\n" + prompt + "after the close");
    EXPECT_EQ(folder_.Read("Result.txt"), line + "\r\r\n" + prompt);
}

}  // namespace
