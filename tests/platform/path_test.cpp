// Windows paths onto host paths: drives, shares, relative names, letter case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/temp_folder.h"
#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/path.h"
#include "platform/kernel/thread.h"
#include "sim/machine_folder.h"

namespace {

using testutil::ScopedCurrentFolder;
using testutil::ScopedMachine;
using testutil::TempFolder;

// Converts each wide character to a char one by one, so characters outside a single byte's range
// do not survive intact; it only labels a failing case in the test output.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(PathTest, DrivesSharesAndPrefixesMapOntoHostFolders) {
    ScopedMachine machine;
    const std::string m = machine.Path();
    struct Case {
        std::wstring windows;
        std::string host;  // empty: does not map
    };
    const Case cases[] = {
        {L"Z:\\home\\a\\fw.kfw", "/home/a/fw.kfw"},
        {L"z:/home/a/fw.kfw", "/home/a/fw.kfw"},
        {L"Z:\\", "/"},
        {L"Z:\\q1\\.\\q2\\..\\q3", "/q1/q3"},
        {L"Z:\\..\\..\\q3", "/q3"},
        {L"\\\\?\\Z:\\q1\\q2", "/q1/q2"},
        {L"C:\\Windows\\Temp\\x.sys", m + "/drive_c/Windows/Temp/x.sys"},
        {L"c:\\", m + "/drive_c"},
        {L"\\\\server\\share\\fw\\a.kfw", m + "/shares/server/share/fw/a.kfw"},
        {L"//server/share/a.kfw", m + "/shares/server/share/a.kfw"},
        {L"\\\\?\\UNC\\server\\share\\a.kfw", m + "/shares/server/share/a.kfw"},
        {L"Z:\\q1\\", "/q1/"},
        {L"D:\\img\\fw.kfw", ""},
        {L"\\\\.\\ZyvUapx", ""},
        {L"\\\\server", ""},
        {L"", ""},
    };
    // Narrow labels each failure with its Windows path, so a failing case shows which input broke.
    for (const Case& c : cases) {
        EXPECT_EQ(Path_ToHost(c.windows), c.host) << Narrow(c.windows);
    }
}

// Path_FromHost is the inverse for the host side: every host path is written on drive Z with
// backslashes. Going back through Path_ToHost returns the same host text.
TEST(PathTest, HostPathsTakeTheZDriveForm) {
    EXPECT_EQ(Path_FromHost("/home/a/fw.kfw"), L"Z:\\home\\a\\fw.kfw");
    EXPECT_EQ(Path_FromHost("/"), L"Z:\\");
    EXPECT_EQ(Path_ToHost(Path_FromHost("/q1/q2/x.bin")), "/q1/q2/x.bin");
}

// TempFolder is made before ScopedMachine, so the relative names below resolve against the temp
// folder and not against the machine folder. The current folder is set from a Windows path on Z.
TEST(PathTest, RelativeNamesStartAtTheCurrentFolder) {
    TempFolder temp;
    ScopedMachine machine;
    temp.Write("sub/f.txt", "x");
    ScopedCurrentFolder cwd(temp.WinPath(L"sub"));
    const std::string t = temp.Path();
    struct Case {
        std::wstring windows;
        std::string host;
    };
    const Case cases[] = {
        {L"f.txt", t + "/sub/f.txt"},
        {L".\\f.txt", t + "/sub/f.txt"},
        {L"..\\other\\g.txt", t + "/other/g.txt"},
        {L"Z:g.txt", t + "/sub/g.txt"},        // the current folder of its own drive
        {L"C:g.txt", machine.Path() + "/drive_c/g.txt"},  // another drive: its root
        {L"\\q9\\h.txt", "/q9/h.txt"},        // the root of the current drive
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Path_ToHost(c.windows), c.host) << Narrow(c.windows);
    }
    // Path_Full collapses names without touching the disk. From sub, ".." reaches the temp folder,
    // then "x\.." cancels out, which leaves y.txt directly in the temp folder; no file y.txt or
    // folder x needs to exist.
    EXPECT_EQ(Path_Full(L"..\\x\\..\\y.txt"), temp.WinPath(L"y.txt"));
}

// EXPECT_EXIT runs the statement in a child process. With the "threadsafe" style, gtest
// re-executes the test binary and runs only this test, so no earlier test in this run has set a
// current folder inside the child. The old style is put back afterwards, and the restore is always
// reached because EXPECT_ does not abort the test.
TEST(PathTest, CurrentFolderStartsAsTheHostOne) {
    // A fresh process of this program, which has set no current folder yet.
    const std::string oldStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Computed in the parent from the host's current directory; the child exits with 0 only when
    // its own starting current folder equals this Z: form.
    std::wstring expected = Path_FromHost(std::filesystem::current_path().string());
    EXPECT_EXIT(std::exit(Path_GetCurrent() == expected ? 0 : 1), testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, oldStyle);
}

// Both Fw.bin and FW.bin exist. A name with no exact match takes the first match in sorted byte
// order: 'W' (0x57) sorts before 'w' (0x77), so "fw.BIN" finds FW.bin. Once one part of a path is
// not found, that part and all parts after it keep the letter case they were given. The last case
// shows that case folding reaches beyond ASCII letters.
TEST(PathTest, NamesAreFoundWithoutRegardToCaseFirstInSortedOrder) {
    TempFolder temp;
    temp.Write("Fw.bin", "second");
    temp.Write("FW.bin", "first");  // sorts before Fw.bin
    temp.Write("Sub/Inner/File.TXT", "x");
    temp.Write("\xC3\x89t\xC3\xA9.txt", "x");  // "Été.txt"
    const std::string t = temp.Path();
    struct Case {
        std::wstring windows;
        std::string host;
    };
    const Case cases[] = {
        {L"fw.BIN", t + "/FW.bin"},
        {L"Fw.bin", t + "/Fw.bin"},  // an exact name wins
        {L"sub\\INNER\\file.txt", t + "/Sub/Inner/File.TXT"},
        {L"SUB\\missing\\file.txt", t + "/Sub/missing/file.txt"},  // the rest kept as given
        {L"\u00E9T\u00C9.TXT", t + "/\xC3\x89t\xC3\xA9.txt"},
    };
    for (const Case& c : cases) {
        // temp.WinPath puts each relative name below the temp folder's Windows path, so only the
        // case lookup differs between the cases.
        EXPECT_EQ(Path_ToHost(temp.WinPath(c.windows)), c.host);
    }
}

// The machine's drive starts below a host folder rather than at the host root: its names are
// looked up the same way, and files open through the folded name.
TEST(PathTest, MachineDriveNamesAreFoundWithoutRegardToCase) {
    ScopedMachine machine;
    // The host folders are made directly with mixed-case names. Path_ToHost must then fold case to
    // find them, because the names given on the Windows side differ in case.
    const std::string c = sim::DriveCFolder();
    std::filesystem::create_directories(c + "/Windows/Temp");
    { std::ofstream(c + "/Windows/Temp/Fw.Bin") << "abc"; }
    struct Case {
        std::wstring windows;
        std::string host;
    };
    // New.bin does not exist, so the folders are matched but the last name is kept as given.
    // Missing stops the matching: only Windows is folded, and both later parts are kept as
    // written.
    const Case cases[] = {
        {L"c:\\windows\\temp\\fw.bin", c + "/Windows/Temp/Fw.Bin"},
        {L"C:\\WINDOWS\\TEMP\\New.bin", c + "/Windows/Temp/New.bin"},
        {L"C:\\windows\\Missing\\FW.BIN", c + "/Windows/Missing/FW.BIN"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(Path_ToHost(k.windows), k.host) << Narrow(k.windows);
    }
    // The upper-case name must reach the host file Fw.Bin, which shows that opening a file goes
    // through the same folded lookup as Path_ToHost.
    HANDLE file = CreateFileW(L"C:\\WINDOWS\\TEMP\\FW.BIN", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The buffer is larger than the three bytes written, so read reports the file's true length
    // and the compare checks both the count and the content.
    char bytes[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, bytes, sizeof bytes, &read, nullptr));
    EXPECT_EQ(std::string(bytes, read), "abc");
    CloseHandle(file);
}

// When the buffer is too small, the result is the size needed including the null. On success it is
// the length without the null. For example, with expected = T\out\x.bin the value needed is its
// length plus 1, and a fitting call returns needed - 1.
TEST(PathTest, FullPathNameKeepsTheSizingRule) {
    TempFolder temp;
    ScopedCurrentFolder cwd(temp.WinPath());
    const std::wstring expected = temp.WinPath(L"out\\x.bin");
    const DWORD needed = static_cast<DWORD>(expected.size() + 1);

    wchar_t small[4] = {L'#', L'#', L'#', L'#'};
    // A value that none of these calls sets, so a matching error afterwards shows that the call
    // itself set it.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetFullPathNameW(L"out\\x.bin", 4, small, nullptr), needed);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    std::wstring buffer(needed, L'#');
    LPWSTR filePart = nullptr;
    // Forward slashes and "." are normalised, so this gives the same text as out\x.bin. filePart
    // must point inside the buffer at the last name.
    EXPECT_EQ(GetFullPathNameW(L"out/./x.bin", needed, &buffer[0], &filePart), needed - 1);
    EXPECT_EQ(std::wstring(buffer.c_str()), expected);
    EXPECT_STREQ(filePart, L"x.bin");

    // "out\" is the expected text without "x.bin", which is 5 characters shorter, so it returns
    // needed - 1 - 5 = needed - 6.
    EXPECT_EQ(GetFullPathNameW(L"out\\", needed, &buffer[0], &filePart), needed - 6);
    EXPECT_EQ(filePart, nullptr);  // a folder's name ends in a backslash

    SetLastError(0xdeadbeef);
    // An empty name fails with 0 rather than resolving to the current folder.
    EXPECT_EQ(GetFullPathNameW(L"", needed, &buffer[0], nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(PathTest, CurrentAndTempFoldersFollowTheSizingRule) {
    TempFolder temp;
    ScopedMachine machine;
    ScopedCurrentFolder cwd(temp.WinPath());
    const std::wstring current = temp.WinPath();

    SetLastError(0xdeadbeef);
    // A zero-sized call returns the length plus its null; a call that fits returns the length
    // alone.
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), current.size() + 1);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::wstring buffer(current.size() + 1, L'#');
    EXPECT_EQ(GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), &buffer[0]), current.size());
    EXPECT_EQ(std::wstring(buffer.c_str()), current);

    wchar_t tempPath[MAX_PATH];
    EXPECT_EQ(GetTempPathW(3, tempPath), 17u);  // "C:\Windows\Temp\" and the null
    EXPECT_EQ(GetTempPathW(MAX_PATH, tempPath), 16u);
    EXPECT_STREQ(tempPath, L"C:\\Windows\\Temp\\");
    // After these calls, the folder that GetTempPathW names exists on the host below the machine's
    // drive_c.
    EXPECT_TRUE(std::filesystem::is_directory(machine.Path() + "/drive_c/Windows/Temp"));
}

// A failed SetCurrentDirectoryW must leave the current folder as it was, which is checked after
// each case. The error tells the cases apart: a missing last name, a missing parent folder, a name
// that is a file, or a drive that does not map.
TEST(PathTest, CurrentFolderMustBeAnExistingFolder) {
    TempFolder temp;
    temp.Write("file.txt", "x");
    ScopedCurrentFolder cwd(temp.WinPath());
    struct Case {
        const wchar_t* path;
        DWORD error;
    };
    const Case cases[] = {
        {L"missing", ERROR_FILE_NOT_FOUND},
        {L"missing\\deeper", ERROR_PATH_NOT_FOUND},
        {L"file.txt", ERROR_DIRECTORY},
        {L"Q:\\", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0xdeadbeef);
        EXPECT_FALSE(SetCurrentDirectoryW(c.path)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
        EXPECT_EQ(Path_GetCurrent(), temp.WinPath());
    }
}

}  // namespace
