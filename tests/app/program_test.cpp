// The program's entry: the Windows command line made from the host's arguments, and the built
// program run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ProgramEntry.h"
#include "common/temp_folder.h"
#include "platform/kernel/module.h"
#include "platform/kernel/path.h"
#include "platform/kernel/strconv.h"

namespace fs = std::filesystem;

namespace {

TEST(ProgramEntryTest, ArgumentsAreQuotedTheWindowsWay) {
    struct {
        std::wstring argument;
        std::wstring quoted;
    } cases[] = {
        {L"-write", L"-write"},
        {L"C:\\fw\\a.kfw", L"C:\\fw\\a.kfw"},
        {L"my fw.kfw", L"\"my fw.kfw\""},
        {L"tab\there", L"\"tab\there\""},
        {L"", L"\"\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},                  // backslashes before a quote double
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},         // ... and before the closing quote
        {L"C:\\my dir\\x", L"\"C:\\my dir\\x\""},         // elsewhere they stay single
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteCommandLineArgument(c.argument), c.quoted);
    }
}

TEST(ProgramEntryTest, HostPathsBecomeTheirDriveZForm) {
    testutil::TempFolder folder;
    const std::string file = folder.Write("fw.kfw", "x");
    const std::string blank = folder.Write("my fw.kfw", "x");
    struct {
        std::string argument;
        std::wstring expected;
    } cases[] = {
        {file, folder.WinPath(L"fw.kfw")},
        {folder.Path(), folder.WinPath()},
        {folder.Path() + "/new.kfw", folder.WinPath(L"new.kfw")},  // its folder exists
        {blank, L"\"" + folder.WinPath(L"my fw.kfw") + L"\""},
        // A path below folders still to be made converts all the same.
        {folder.Path() + "/gone/new.kfw", folder.WinPath(L"gone\\new.kfw")},
        {folder.Path() + "/new folder/dump.bin",
         L"\"" + folder.WinPath(L"new folder\\dump.bin") + L"\""},
        {"/forcerestart", L"/forcerestart"},
        {"/FORCERESTART", L"/FORCERESTART"},
        {"fw.kfw", L"fw.kfw"},
        {"-f", L"-f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        ProgramCommandLine line = BuildProgramCommandLine({c.argument});
        EXPECT_EQ(line.arguments, c.expected);
    }
}

TEST(ProgramEntryTest, CommandLineIsTheQuotedProgramAndTheArguments) {
    wchar_t program[1024];
    ASSERT_GT(GetModuleFileNameW(nullptr, program, 1024), 0u);
    const std::wstring quotedProgram = L"\"" + std::wstring(program) + L"\"";

    ProgramCommandLine none = BuildProgramCommandLine({});
    EXPECT_EQ(none.arguments, L"");
    EXPECT_EQ(none.commandLine, quotedProgram);

    ProgramCommandLine some = BuildProgramCommandLine({"-f", "-write", "a b.kfw", "-d", "2"});
    EXPECT_EQ(some.arguments, L"-f -write \"a b.kfw\" -d 2");
    EXPECT_EQ(some.commandLine, quotedProgram + L" -f -write \"a b.kfw\" -d 2");
}

// The built program in a folder of its own, on a machine of its own.
class BuiltProgramTest : public testing::Test {
protected:
    void SetUp() override {
        program_ = folder_.Path() + "/unifold";
        fs::copy_file(UNIFOLD_PATH, program_);
    }

    // Runs the program without a display; its exit code, and what it wrote on standard error.
    int Run(const std::string& arguments, std::string* errors) {
        const std::string command = "cd '" + folder_.Path() + "' && env -u DISPLAY '" +
                                    program_ + "' " + arguments + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        *errors = folder_.Read("err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testutil::TempFolder folder_;
    testutil::ScopedMachine machine_;
    std::string program_;
};

TEST_F(BuiltProgramTest, WithoutAnImageOrADisplayEachModeFails) {
    struct {
        const char* arguments;
        const char* line;
    } cases[] = {
        {"-f -write fw.kfw", ""},  // fw.kfw is not there: the run fails, and says so on the console
        {"", "Cannot show dialog 146: no display (DISPLAY is not set)\n"},
        {"/FORCERESTART", "Cannot show dialog 146: no display (DISPLAY is not set)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string errors;
        EXPECT_EQ(Run(c.arguments, &errors), 1);
        EXPECT_EQ(errors, c.line);
    }
}

}  // namespace
