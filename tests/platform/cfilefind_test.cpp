// CFileFind: the FindFile / FindNextFile protocol and what it says about each match.
#include <gtest/gtest.h>

#include "common/temp_folder.h"
#include "platform/mfc/cfilefind.h"

namespace {

using testutil::TempFolder;

// One iteration of the FindNextFile loop: the name that was current after the call, together with
// what that call returned, so a test can check both at once.
struct Step {
    std::wstring name;
    BOOL more;  // what the FindNextFile that took it returned
};

// Follows the CFileFind protocol: call FindNextFile before reading each match, and stop once it
// returns FALSE. The match taken by that last FALSE call is still recorded, so two matches give
// two steps and the second has more == FALSE. FindFile must have succeeded first.
std::vector<Step> Walk(CFileFind& finder) {
    std::vector<Step> steps;
    BOOL more = TRUE;
    while (more) {
        more = finder.FindNextFile();
        steps.push_back({finder.GetFileName().Str(), more});
    }
    return steps;
}

bool operator==(const Step& a, const Step& b) { return a.name == b.name && a.more == b.more; }

// gtest uses this to print a Step in failure messages. Each wide character is narrowed to a char,
// which keeps the ASCII names used here readable.
void PrintTo(const Step& s, std::ostream* os) {
    *os << std::string(s.name.begin(), s.name.end()) << "/" << s.more;
}

TEST(CFileFindTest, NextFileReturnsZeroWhenItTakesTheLastMatch) {
    TempFolder temp;
    temp.Write("b.kfw", "bb");
    temp.Write("A.kfw", "a");
    temp.Write("c.bin", "c");
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile(temp.WinPath(L"*.kfw").c_str()));
    // The pattern "*.kfw" leaves out c.bin, and A.kfw is listed before b.kfw.
    EXPECT_EQ(Walk(finder), (std::vector<Step>{{L"A.kfw", TRUE}, {L"b.kfw", FALSE}}));
    // After the walk the finder still holds b.kfw, whose content "bb" is 2 bytes long.
    EXPECT_EQ(finder.GetLength(), 2u);  // the last match stays readable
    EXPECT_FALSE(finder.FindNextFile());

    // A name without a wildcard matches whatever its letter case and is reported under its
    // spelling on disk, c.bin.
    ASSERT_TRUE(finder.FindFile(temp.WinPath(L"C.BIN").c_str()));
    EXPECT_EQ(Walk(finder), (std::vector<Step>{{L"c.bin", FALSE}}));

    // A search that finds nothing also clears the previous search: FindNextFile then fails and the
    // current name is empty.
    EXPECT_FALSE(finder.FindFile(temp.WinPath(L"*.none").c_str()));
    EXPECT_FALSE(finder.FindNextFile());
    EXPECT_EQ(finder.GetFileName(), CString());
}

TEST(CFileFindTest, MatchKnowsItsPathKindAndAttributes) {
    TempFolder temp;
    temp.Write("fw/image.v2.kfw", std::string(300, 'x'));
    temp.Write("fw/old/keep", "");
    CFileFind finder;
    // The folder was created as "fw" but is searched as "FW", so the folder part of the pattern
    // also ignores letter case.
    ASSERT_TRUE(finder.FindFile(temp.WinPath(L"FW\\*").c_str()));
    std::vector<std::wstring> seen;
    BOOL more = TRUE;
    while (more) {
        more = finder.FindNextFile();
        seen.push_back(finder.GetFileName().Str());
        // The "." and ".." entries report themselves as directories.
        if (finder.IsDots()) {
            EXPECT_TRUE(finder.IsDirectory());
        } else if (finder.GetFileName() == L"image.v2.kfw") {
            EXPECT_FALSE(finder.IsDirectory());
            EXPECT_EQ(finder.GetLength(), 300u);
            // GetFileTitle drops only the last extension, so image.v2.kfw gives image.v2.
            EXPECT_EQ(finder.GetFileTitle(), CString(L"image.v2"));
            EXPECT_EQ(finder.GetFilePath(), CString(temp.WinPath(L"FW\\image.v2.kfw")));
        } else {
            EXPECT_TRUE(finder.IsDirectory());
            EXPECT_FALSE(finder.IsDots());
        }
    }
    // The dot entries come first, then the sorted names. The file keep inside old is not listed,
    // because the search does not go into subfolders.
    EXPECT_EQ(seen, (std::vector<std::wstring>{L".", L"..", L"image.v2.kfw", L"old"}));
    // GetRoot is the pattern's folder with a trailing backslash, spelled as the pattern gave it
    // (FW).
    EXPECT_EQ(finder.GetRoot(), CString(temp.WinPath(L"FW\\")));
}

TEST(CFileFindTest, DefaultPatternSearchesTheCurrentFolder) {
    TempFolder temp;
    temp.Write("Result.txt", "pass");
    testutil::ScopedCurrentFolder cwd(temp.WinPath());
    CFileFind finder;
    // With no pattern, FindFile searches the current folder set by cwd. GetFilePath then joins
    // that folder to each name, including the dot entries.
    ASSERT_TRUE(finder.FindFile());
    std::vector<std::wstring> seen;
    BOOL more = TRUE;
    while (more) {
        more = finder.FindNextFile();
        seen.push_back(finder.GetFilePath().Str());
        EXPECT_FALSE(finder.IsReadOnly());
    }
    EXPECT_EQ(seen, (std::vector<std::wstring>{temp.WinPath(L"."), temp.WinPath(L".."),
                                               temp.WinPath(L"Result.txt")}));
}

}  // namespace
