// Paths beside the program, whole-file reads and writes, hexadecimal dumps, folder creation, the
// text conversions and the program's version text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_folder.h"
#include "platform/kernel/file.h"
#include "platform/kernel/resource.h"
#include "platform/user/messagebox.h"
#include "sim/machine_folder.h"
#include "support/FileUtil.h"

namespace fs = std::filesystem;

namespace {

// Puts the program into a temporary folder for one test and gives the old place back.
class ScopedProgram {
public:
    // Remembers the program path and places the program's file inside folder until destruction.
    explicit ScopedProgram(const std::string& folder) : old_(sim::ProgramPath()) {
        sim::SetProgramPath(folder + "/unifold");
    }
    ~ScopedProgram() { sim::SetProgramPath(old_); }

private:
    std::string old_;
};

class FileUtilTest : public ::testing::Test {
protected:
    // Declared before program_ so its path exists when program_ is built; members are destroyed in
    // reverse, so the program path is restored before the folder goes.
    testutil::TempFolder temp_;
    testutil::ScopedMachine machine_;
    ScopedProgram program_{temp_.Path()};

    // Windows-form path of a name below the temporary folder, as the functions under test expect.
    CString Win(const std::wstring& name) const { return CString(temp_.WinPath(name)); }
    bool IsFolder(const std::string& name) const {
        return fs::is_directory(temp_.Path() + "/" + name);
    }
    bool Exists(const std::string& name) const { return fs::exists(temp_.Path() + "/" + name); }
};

std::vector<BYTE> Pattern(size_t count) {
    std::vector<BYTE> bytes(count);
    // Bytes wrap: i = 16 gives 0x110, stored as 0x10, which is why the second dump row starts with
    // 10.
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(i * 0x11);
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Hexadecimal dumps

TEST_F(FileUtilTest, HexTextIsByteExact) {
    // Every byte is two upper-case digits and a blank; rows of 16 are joined by CR LF, with no
    // line end after the last row.
    const std::string row1 = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF ";
    const std::string row2 = "10 21 32 43 54 65 76 87 98 A9 BA CB DC ED FE 0F ";
    struct Case {
        size_t count;
        std::string text;
    } cases[] = {
        {1, "00 "},
        {15, row1.substr(0, 45)},
        {16, row1},
        {17, row1 + "\r\n10 "},
        {32, row1 + "\r\n" + row2},
    };
    // 15 bytes give 45 characters; 17 bytes show that CR LF comes only when another byte follows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<BYTE> bytes = Pattern(c.count);
        ASSERT_TRUE(WriteBufferAsHexText(bytes.data(), static_cast<DWORD>(c.count), Win(L"d.txt")));
        EXPECT_EQ(temp_.Read("d.txt"), c.text);
    }
}

TEST_F(FileUtilTest, LargeHexDumpKeepsEveryLine) {
    const size_t count = 70000;  // more than one chunk of the writer
    std::vector<BYTE> bytes = Pattern(count);
    std::string expected;
    for (size_t i = 0; i < count; ++i) {
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
        expected += cell;
        // Mirrors the writer: a CR LF only between rows, never after the last byte.
        if (i % 16 == 15 && i + 1 < count) expected += "\r\n";
    }
    ASSERT_TRUE(WriteBufferAsHexText(bytes.data(), count, Win(L"big.txt")));
    // Compared inside EXPECT_TRUE so a failure does not print two texts of about 218 000
    // characters each.
    EXPECT_TRUE(temp_.Read("big.txt") == expected);
}

// ---------------------------------------------------------------------------------------------
// Whole-file writes and reads

TEST_F(FileUtilTest, RejectedWritesLeaveTheFileUntouched) {
    const BYTE data[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        const BYTE* buffer;
        DWORD length;
        bool emptyPath;
    } cases[] = {
        {"length 0", data, 0, false},
        {"null buffer", nullptr, 4, false},
        {"empty path", data, 4, true},
    };
    // Zero length, a null buffer and an empty path are each rejected by both writers, and the file
    // keeps its old content.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewritten each round so every case starts from the same content.
        temp_.Write("keep.bin", "old content");
        CString path = c.emptyPath ? CString() : Win(L"keep.bin");
        EXPECT_FALSE(WriteBufferToFile(c.buffer, c.length, path));
        EXPECT_FALSE(WriteBufferAsHexText(c.buffer, c.length, path));
        EXPECT_EQ(temp_.Read("keep.bin"), "old content");
    }
}

TEST_F(FileUtilTest, WriteReplacesAnExistingFileWhole) {
    temp_.Write("img.bin", std::string(100, 'x'));
    const BYTE data[3] = {0x00, 0xFF, 0x7E};
    ASSERT_TRUE(WriteBufferToFile(data, 3, Win(L"img.bin")));
    // The length-3 string keeps the leading zero byte; the file is exactly three bytes, not the
    // old 100 with a new start.
    EXPECT_EQ(temp_.Read("img.bin"), std::string("\x00\xFF\x7E", 3));
}

TEST_F(FileUtilTest, WriteIntoAMissingFolderFails) {
    const BYTE data[1] = {1};
    // The writers make no missing folders; that is left to CreateDirectoryPath.
    EXPECT_FALSE(WriteBufferToFile(data, 1, Win(L"nofolder\\a.bin")));
    EXPECT_FALSE(WriteBufferAsHexText(data, 1, Win(L"nofolder\\a.txt")));
}

TEST_F(FileUtilTest, ReadTakesTheFirstBytesOrNothing) {
    std::string content(65535, '\0');
    // Bytes wrap: i * 7 is taken modulo 256.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    temp_.Write("fw.bin", content);
    struct Case {
        DWORD count;
        BOOL result;
    } cases[] = {{1, TRUE}, {65535, TRUE}, {65536, FALSE}, {0, FALSE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // Larger than any count and filled with 0xA5, so any byte written past the count, or at
        // all on failure, shows up.
        std::vector<BYTE> buffer(65536 + 16, 0xA5);
        EXPECT_EQ(ReadFileToBuffer(buffer.data(), c.count, Win(L"fw.bin")), c.result);
        // A failed read, asking 65536 bytes of a 65535-byte file or asking zero, must write
        // nothing.
        size_t filled = c.result ? c.count : 0;
        EXPECT_EQ(std::memcmp(buffer.data(), content.data(), filled), 0);
        for (size_t i = filled; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xA5) << "byte " << i << " written";
        }
    }
    BYTE one = 0;
    EXPECT_FALSE(ReadFileToBuffer(&one, 1, Win(L"missing.bin")));
    // A null buffer or an empty path fail the same way as a missing file.
    EXPECT_FALSE(ReadFileToBuffer(nullptr, 1, Win(L"fw.bin")));
    EXPECT_FALSE(ReadFileToBuffer(&one, 1, CString()));
}

TEST_F(FileUtilTest, FileSizeIsZeroWhenItDoesNotFit) {
    temp_.Write("small.bin", std::string(1234, 'a'));
    temp_.Write("4g.bin", "");
    fs::resize_file(temp_.Path() + "/4g.bin", 0x100000000ull);  // sparse: no disk used
    temp_.Write("4g5.bin", "");
    fs::resize_file(temp_.Path() + "/4g5.bin", 0x100000005ull);  // low 32 bits would be 5
    temp_.Write("empty.bin", "");
    struct Case {
        const wchar_t* name;
        DWORD size;
    } cases[] = {
        {L"small.bin", 1234}, {L"empty.bin", 0}, {L"4g.bin", 0}, {L"4g5.bin", 0},
        {L"missing.bin", 0},
    };
    // Sizes of 4 GiB and more give 0 rather than a truncated value, so 0x100000005 does not become
    // 5; a missing file and an empty path also give 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(GetFileSizeByPath(Win(c.name)), c.size);
    }
    EXPECT_EQ(GetFileSizeByPath(CString()), 0u);
}

// ---------------------------------------------------------------------------------------------
// Paths

TEST_F(FileUtilTest, ExeFolderWithAndWithoutBackslash) {
    CString with, without;
    GetExeFolder(with);
    GetExeFolderNoSlash(without);
    // GetExeFolder ends with a backslash; GetExeFolderNoSlash gives the same folder without it.
    EXPECT_EQ(with.Str(), temp_.WinPath() + L"\\");
    EXPECT_EQ(without.Str(), temp_.WinPath());
}

TEST_F(FileUtilTest, MakePathFromExeFolder) {
    const std::wstring exe = temp_.WinPath() + L"\\";
    struct Case {
        const wchar_t* in;
        std::wstring out;
    } cases[] = {
        {L"D:\\img\\fw.kfw", L"D:\\img\\fw.kfw"},
        {L"\\\\server\\share\\fw.kfw", L"\\\\server\\share\\fw.kfw"},
        {L"fw/fw.kfw", exe + L"fw\\fw.kfw"},
        {L"fw.kfw", exe + L"fw.kfw"},
        {L"img\\v2:fw.kfw", L"img\\v2:fw.kfw"},
        {L"img//fw.kfw", L"img\\\\fw.kfw"},
    };
    // Drive and UNC paths stay as they are; plain relative names get the program folder in front
    // with / turned into \; a name holding a colon, and img//fw.kfw, only have their slashes
    // turned and get no prefix. Every case returns true.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.in)));
        CString path(c.in);
        EXPECT_TRUE(MakePathFromExeFolder(path));
        EXPECT_EQ(path.Str(), c.out);
    }
}

TEST_F(FileUtilTest, FindFirstFilePathLooksAtTheFirstMatchOnly) {
    fs::create_directories(temp_.Path() + "/fw_100");
    temp_.Write("fw_200.kfw", "x");
    temp_.Write("sub/one.kfw", "x");
    struct Case {
        std::wstring in;
        BOOL found;
        std::wstring out;
    } cases[] = {
        // "fw_200.kfw" also matches, but the folder comes first.
        {temp_.WinPath(L"fw_*"), FALSE, temp_.WinPath(L"fw_*")},
        {temp_.WinPath(L"fw_2*"), TRUE, temp_.WinPath(L"fw_200.kfw")},
        {temp_.WinPath(L"sub/*.kfw"), TRUE, temp_.WinPath(L"sub\\one.kfw")},
        {temp_.WinPath(L"sub\\*"), FALSE, temp_.WinPath(L"sub\\*")},  // "." comes first
        {temp_.WinPath(L"nothing.kfw"), FALSE, temp_.WinPath(L"nothing.kfw")},
    };
    // When found, the path becomes the pattern's folder plus the matched name, with / turned into
    // \; when not, it stays exactly as given.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        CString path(c.in);
        EXPECT_EQ(FindFirstFilePath(path), c.found);
        EXPECT_EQ(path.Str(), c.out);
    }
    // A relative name gives the full path of its match.
    testutil::ScopedCurrentFolder current(temp_.WinPath());
    CString relative(L"sub/one.kfw");
    // The relative name is resolved against the current folder.
    EXPECT_TRUE(FindFirstFilePath(relative));
    EXPECT_EQ(relative.Str(), temp_.WinPath(L"sub\\one.kfw"));
}

// ---------------------------------------------------------------------------------------------
// Folder creation

class CreateDirectoryPathTest : public FileUtilTest {
protected:
    // An empty script records each message box asked instead of showing it, so a test can check
    // that none was asked.
    void SetUp() override { MessageBox_Script({}); }
    void TearDown() override { MessageBox_StopScript(); }
    std::string DriveC() const { return sim::DriveCFolder(); }
};

// The path below the temporary folder of a folder whose Windows path is exactly length characters
// long, in parts of at most 100 characters (a host name part holds at most 255 bytes); "" for
// the temporary folder itself.
std::string DeepFolder(const testutil::TempFolder& temp, size_t length) {
    std::string relative;
    // Characters still to add after the temporary folder's Windows path.
    size_t left = length - temp.WinPath().size();  // the separators included
    while (left > 0) {
        --left;  // the separator before the part
        size_t part = std::min<size_t>(left, 100);
        // Example with 102 to add: after its separator the first part would take 100 of the 101
        // left, leaving 1, so it takes 99; the remaining 2 become a separator and a one-character
        // part, giving 1 + 99 + 1 + 1 = 102.
        if (left - part == 1) --part;  // a lone separator cannot end the path
        if (!relative.empty()) relative += '/';
        relative += std::string(part, 'd');
        left -= part;
    }
    return relative;
}

// The current folder is taken whole, however long it is.
TEST_F(CreateDirectoryPathTest, RelativePathIsMadeAbsoluteUnderTheCurrentFolder) {
    const size_t base = temp_.WinPath().size();
    for (size_t length : {size_t{0}, size_t{258}, size_t{259}, size_t{260}, size_t{261}, size_t{400},
                          size_t{1200}}) {
        // A length below base + 2 cannot hold a separator and one character beyond the temporary
        // folder.
        if (length != 0 && length < base + 2) continue;  // 0: the temporary folder itself
        SCOPED_TRACE(length);
        const std::string deep = length == 0 ? "" : DeepFolder(temp_, length);
        const std::string host = deep.empty() ? temp_.Path() : temp_.Path() + "/" + deep;
        fs::create_directories(host);
        std::wstring current = temp_.WinPath() + (deep.empty() ? L"" : L"\\");
        for (char ch : deep) current += ch == '/' ? L'\\' : static_cast<wchar_t>(ch);
        if (length != 0) {
            // Confirms that DeepFolder produced exactly the Windows length asked for.
            ASSERT_EQ(current.size(), length);
        }
        testutil::ScopedCurrentFolder scoped(current);

        CString path(L"out/sub\\x.bin");
        EXPECT_TRUE(CreateDirectoryPath(path));
        // The relative path comes back absolute under the current folder, with both kinds of
        // separator turned into backslashes.
        EXPECT_EQ(path.Str(), current + L"\\out\\sub\\x.bin");
        // Folders up to the last backslash are made, but the final name is not created as a file.
        EXPECT_TRUE(fs::is_directory(host + "/out/sub"));
        EXPECT_FALSE(fs::exists(host + "/out/sub/x.bin"));
        // Removed so the next length starts without an existing out folder.
        fs::remove_all(host + "/out");
    }
    // No failure box was shown for any length.
    EXPECT_TRUE(MessageBox_TakeAsked().empty());
}

TEST_F(CreateDirectoryPathTest, CreatesEveryFolderBeforeTheLastBackslash) {
    struct Case {
        std::wstring path;
        std::string root;                  // host folder the path starts in
        std::vector<std::string> folders;  // below root, all created
        std::string notFolder;             // below root, not created as a folder
    } cases[] = {
        {L"C:\\dumps\\2024\\read.bin", DriveC(), {"dumps", "dumps/2024"}, "dumps/2024/read.bin"},
        {L"C:\\dumps2\\", DriveC(), {"dumps2"}, ""},
        {L"c:\\Dumps3\\a\\\\b\\read.bin", DriveC(), {"Dumps3/a", "Dumps3/a/b"},
         "Dumps3/a/b/read.bin"},
        {temp_.WinPath(L"z\\y\\x\\f.bin"), temp_.Path(), {"z", "z/y", "z/y/x"}, "z/y/x/f.bin"},
    };
    // C: paths land in the simulated drive C folder; a trailing backslash makes the last folder
    // too, the drive letter's case does not matter and a doubled backslash counts as one. Absolute
    // paths come back unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        CString path(c.path);
        EXPECT_TRUE(CreateDirectoryPath(path));
        EXPECT_EQ(path.Str(), c.path);
        for (const std::string& folder : c.folders) {
            EXPECT_TRUE(fs::is_directory(c.root + "/" + folder)) << folder;
        }
        if (!c.notFolder.empty()) {
            EXPECT_FALSE(fs::exists(c.root + "/" + c.notFolder));
        }
    }
    EXPECT_TRUE(MessageBox_TakeAsked().empty());
}

TEST_F(CreateDirectoryPathTest, ShareIsTheRootOfAUncPath) {
    // The UNC share \\station\dumps maps to this host folder below the simulated machine and must
    // already exist.
    const std::string share = machine_.Path() + "/shares/station/dumps";
    fs::create_directories(share);
    testutil::ScopedCurrentFolder current(temp_.WinPath());
    // Folders are made below the share, the doubled backslash counting as one, and the path is
    // kept as given.
    CString path(L"\\\\station\\dumps\\line1\\\\unit7\\read.bin");
    EXPECT_TRUE(CreateDirectoryPath(path));
    EXPECT_EQ(path.Str(), L"\\\\station\\dumps\\line1\\\\unit7\\read.bin");
    EXPECT_TRUE(fs::is_directory(share + "/line1/unit7"));
    EXPECT_TRUE(fs::is_empty(temp_.Path()));  // nothing made below the current folder
    EXPECT_TRUE(MessageBox_TakeAsked().empty());
}

TEST_F(CreateDirectoryPathTest, FailureIsShownWithThePrefix) {
    // A file where a folder is needed makes creation fail.
    temp_.Write("blocker", "a file where a folder should be");
    CString path(temp_.WinPath(L"blocker\\sub\\x.bin"));
    EXPECT_FALSE(CreateDirectoryPath(path));
    std::vector<AskedMessageBox> asked = MessageBox_TakeAsked();
    ASSERT_EQ(asked.size(), 1u);
    // The text names the failed folder with its trailing backslash, and the box has only an OK
    // button.
    EXPECT_EQ(asked[0].text,
              L"Create Directory (" + temp_.WinPath(L"blocker") + L"\\) : Failed !");
    EXPECT_EQ(asked[0].type, static_cast<UINT>(MB_OK));
    // Nothing beyond the failed folder is made.
    EXPECT_FALSE(Exists("blocker/sub"));
}

// ---------------------------------------------------------------------------------------------
// Text conversions

// A text of n characters that uses the code page's high half (0x80 is the euro sign).
std::string AnsiText(size_t n, char salt) {
    static const char kChars[] = "Ab\x80\xE9\xFF z0";
    std::string text(n, ' ');
    // kChars holds eight characters; the salt shifts the start so two threads convert different
    // texts. With salt 0, characters 2 and 3 are 0x80 and 0xE9, checked below.
    for (size_t i = 0; i < n; ++i) text[i] = kChars[(i + salt) % (sizeof kChars - 1)];
    return text;
}

TEST(TextConversion, LongTextsRoundTripWhole) {
    // Lengths on both sides of 260 and well past it must round-trip without being cut.
    for (size_t n : {259u, 260u, 1000u}) {
        SCOPED_TRACE(n);
        std::string ansi = AnsiText(n, 0);
        CString wide = AnsiToCString(ansi);
        ASSERT_EQ(wide.GetLength(), static_cast<int>(n));
        EXPECT_EQ(wide[2], L'\u20AC');
        EXPECT_EQ(wide[3], L'\u00E9');
        EXPECT_EQ(CStringToAnsi(wide), ansi);
    }
    EXPECT_EQ(AnsiToCString(std::string()).GetLength(), 0);
    EXPECT_EQ(CStringToAnsi(CString()), std::string());
    // A character outside the code page becomes '?'.
    EXPECT_EQ(CStringToAnsi(CString(L"a\u4E2Db")), "a?b");
}

TEST(TextConversion, ThreadsGetTheirOwnResults) {
    std::atomic<int> wrong{0};
    auto convert = [&wrong](char salt) {
        std::string ansi = AnsiText(300, salt);
        // Any round trip that does not give back the thread's own input counts as wrong.
        for (int i = 0; i < 2000; ++i) {
            if (CStringToAnsi(AnsiToCString(ansi)) != ansi) ++wrong;
        }
    };
    // Salts 0 and 3 give the two threads different texts.
    std::thread a(convert, 0), b(convert, 3);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// The program's version

class OwnVersionTest : public ::testing::Test {
protected:
    // Restores the version resource after tests that override or remove it.
    void TearDown() override { Resource_ResetOverrides(); }
};

TEST_F(OwnVersionTest, ShortFormOfTheFileVersion) {
    // Filling with 'x' first shows whether the reader writes its own terminator.
    std::memset(g_FileVersion, 'x', sizeof g_FileVersion);
    ReadOwnFileVersion();
    // The built-in version resource yields 3.0.19.
    EXPECT_STREQ(g_FileVersion, "3.0.19");
}

TEST_F(OwnVersionTest, OtherVersionTexts) {
    struct Case {
        const char* version;
        const char* stored;
    } cases[] = {
        {"10.2.0.1234", "10.2.1234"},
        {"1.2.3", "1.2.3"},
        {"1.2.3.4.5", "1.2.4.5"},
        {"100.200.300.400000000000", "100.200.4000000"},  // cut to 15 characters
        {"2024.11.05-build7", "2024.11.05-buil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::string record = std::string("FileVersion=") + c.version + "\n";
        // The version resource is replaced by a single FileVersion record line.
        Resource_Override(RT_VERSION, 1, std::vector<unsigned char>(record.begin(), record.end()));
        std::memset(g_FileVersion, 'x', sizeof g_FileVersion);
        ReadOwnFileVersion();
        EXPECT_STREQ(g_FileVersion, c.stored);
        // The terminator sits at index 15 even when the text was cut.
        EXPECT_EQ(g_FileVersion[15], '\0');
    }
}

TEST_F(OwnVersionTest, NoVersionLeavesItEmpty) {
    // Without a version resource the stored text is empty, not the 'x' fill.
    Resource_Remove(RT_VERSION, 1);
    std::memset(g_FileVersion, 'x', sizeof g_FileVersion);
    ReadOwnFileVersion();
    EXPECT_STREQ(g_FileVersion, "");
}

}  // namespace
