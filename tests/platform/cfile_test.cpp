// CFile and CStdioFile: open modes, the bytes of text mode, lines read back, file status.
#include <gtest/gtest.h>

#include "common/temp_folder.h"
#include "platform/kernel/thread.h"
#include "platform/mfc/cfile.h"

namespace {

using testutil::TempFolder;

class CFileTest : public testing::Test {
protected:
    // Each test's files live in its own temp folder; W gives the Windows path of a name inside it.
    std::wstring W(const std::wstring& name) const { return temp_.WinPath(name); }

    // The bytes a text-mode stream stores for one WriteString.
    std::string TextBytes(const wchar_t* text, UINT mode = 0) {
        CStdioFile file;
        // modeCreate truncates out.txt, so each call sees only its own bytes. A mode of 0 already
        // gives text mode, as the typeText call at the end of TextModeWritesAnsiWithCrLf also
        // shows.
        UINT flags = CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone | mode;
        EXPECT_TRUE(file.Open(W(L"out.txt").c_str(), flags));
        file.WriteString(text);
        file.Close();
        return temp_.Read("out.txt");
    }

    std::vector<std::wstring> Lines(const std::string& bytes) {
        // The bytes are written raw, then read back in text mode until ReadString returns false.
        temp_.Write("in.txt", bytes);
        CStdioFile file;
        EXPECT_TRUE(file.Open(W(L"in.txt").c_str(), CFile::modeRead | CFile::typeText));
        std::vector<std::wstring> lines;
        CString line;
        while (file.ReadString(line)) lines.push_back(line.Str());
        EXPECT_FALSE(file.ReadString(line));  // stays at the end
        return lines;
    }

    TempFolder temp_;
};

TEST_F(CFileTest, TextModeWritesAnsiWithCrLf) {
    struct Case {
        const wchar_t* text;
        std::string bytes;
    };
    const Case cases[] = {
        {L"pass", "pass"},
        {L"line\n", "line\r\n"},
        {L"a\nb\n\nc", "a\r\nb\r\n\r\nc"},
        {L"Result\r\n", "Result\r\r\n"},  // an existing CR stays: 0D 0D 0A
        {L"\u20AC \u00E9", "\x80 \xE9"},    // Windows-1252
        {L"\u4E2D\u0416x", "??x"},          // not in the code page
        {L"", ""},
    };
    // Text mode turns each LF into CR LF and each character into one byte of the ANSI code page,
    // with "?" for each one it cannot map; a CR already present is not merged.
    for (const Case& c : cases) {
        EXPECT_EQ(TextBytes(c.text), c.bytes) << c.bytes;
    }
    EXPECT_EQ(TextBytes(L"A\n", CFile::typeText), "A\r\n");
}

TEST_F(CFileTest, BinaryModeWritesUtf16WithoutTranslation) {
    // Binary mode writes UTF-16 code units low byte first with no translation: "A\n€" becomes 41
    // 00 0A 00 AC 20, and U+1F600 becomes the surrogate pair D83D DE00.
    EXPECT_EQ(TextBytes(L"A\n\u20AC", CFile::typeBinary), std::string("A\0\n\0\xAC\x20", 6));
    EXPECT_EQ(TextBytes(L"\U0001F600", CFile::typeBinary), std::string("\x3D\xD8\x00\xDE", 4));

    CStdioFile file;
    // Reading that file back in binary mode joins the pair into the same single character.
    ASSERT_TRUE(file.Open(W(L"out.txt").c_str(), CFile::modeRead | CFile::typeBinary));
    CString line;
    EXPECT_TRUE(file.ReadString(line));
    EXPECT_EQ(line.Str(), L"\U0001F600");
}

TEST_F(CFileTest, ReadStringReturnsLinesWithoutTheirEnds) {
    struct Case {
        std::string bytes;
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {"one\r\ntwo\nthree", {L"one", L"two", L"three"}},
        {"last\r\n", {L"last"}},
        {"a\r\n\r\nb", {L"a", L"", L"b"}},
        {"x\r\r\n", {L"x\r"}},       // CR CR LF: one CR is left
        {"lone\rcr", {L"lone\rcr"}},  // a CR alone is text
        {"\x80\xE9", {L"\u20AC\u00E9"}},
        {"", {}},
        {"\n", {L""}},
    };
    // Only CR LF and LF end a line, and the last line need not end; empty input gives no lines,
    // while a lone "\n" gives one empty line.
    for (const Case& c : cases) {
        EXPECT_EQ(Lines(c.bytes), c.lines) << c.bytes;
    }
}

TEST_F(CFileTest, ReadStringIntoABufferKeepsTheLineFeedAndCuts) {
    temp_.Write("in.txt", "abcdef\r\ngh");
    CStdioFile file;
    ASSERT_TRUE(file.Open(W(L"in.txt").c_str(), CFile::modeRead));
    wchar_t buffer[5];
    // The buffer form reads at most 4 characters plus a terminator, keeps a line end as a single
    // "\n", and returns the buffer until the input runs out, then nullptr.
    EXPECT_EQ(file.ReadString(buffer, 5), buffer);
    EXPECT_STREQ(buffer, L"abcd");
    EXPECT_EQ(file.ReadString(buffer, 5), buffer);
    EXPECT_STREQ(buffer, L"ef\n");
    EXPECT_EQ(file.ReadString(buffer, 5), buffer);
    EXPECT_STREQ(buffer, L"gh");
    EXPECT_EQ(file.ReadString(buffer, 5), nullptr);
}

TEST_F(CFileTest, KeptFileIsAppendedAfterSeekToEnd) {
    temp_.Write("burn_result.txt", "header\r\n");
    CStdioFile file;
    // modeNoTruncate with modeCreate opens the existing file without emptying it.
    UINT keep = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite;
    ASSERT_TRUE(file.Open(W(L"burn_result.txt").c_str(), keep));
    CString first;
    EXPECT_TRUE(file.ReadString(first));  // reading ahead must not move where writes go
    EXPECT_EQ(first.Str(), L"header");
    file.SeekToEnd();
    file.WriteString(L"line 1\n");
    file.Close();
    EXPECT_EQ(temp_.Read("burn_result.txt"), "header\r\nline 1\r\n");

    ASSERT_TRUE(file.Open(W(L"burn_result.txt").c_str(), keep));
    EXPECT_TRUE(file.ReadString(first));
    file.WriteString(L"x");  // right after the first line
    file.Close();
    EXPECT_EQ(temp_.Read("burn_result.txt"), "header\r\nxine 1\r\n");

    // modeCreate without modeNoTruncate empties the file.
    ASSERT_TRUE(file.Open(W(L"burn_result.txt").c_str(), CFile::modeCreate | CFile::modeWrite));
    file.Close();
    EXPECT_EQ(temp_.Read("burn_result.txt"), "");
}

TEST_F(CFileTest, BinaryFileReadsWritesAndSeeks) {
    CFile file;
    // The preset error value shows that Open itself sets ERROR_FILE_NOT_FOUND; the handle stays
    // hFileNull.
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(file.Open(W(L"missing.bin").c_str(), CFile::modeRead));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(file.m_hFile, CFile::hFileNull);

    ASSERT_TRUE(file.Open(W(L"fw.bin").c_str(), CFile::modeCreate | CFile::modeReadWrite));
    file.Write("0123456789", 10);
    EXPECT_EQ(file.GetLength(), 10u);
    EXPECT_EQ(file.GetPosition(), 10u);
    // Seeking -4 from the end of 10 bytes lands at 6 and returns that position, so the 8-byte Read
    // gets only the 4 bytes that remain.
    EXPECT_EQ(file.Seek(-4, CFile::end), 6u);
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 8), 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    file.SeekToBegin();
    EXPECT_EQ(file.Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "01");
    // SetLength cuts the file to "012", as the bytes read after Close show.
    file.SetLength(3);
    EXPECT_EQ(file.GetLength(), 3u);
    EXPECT_EQ(file.GetFilePath(), CString(W(L"fw.bin")));
    EXPECT_EQ(file.GetFileName(), CString(L"fw.bin"));
    EXPECT_EQ(file.GetFileTitle(), CString(L"fw"));
    file.Close();
    EXPECT_EQ(temp_.Read("fw.bin"), "012");
}

TEST_F(CFileTest, RelativeNameIsKeptAsTheFullPath) {
    // With the current folder moved to the temp folder, a relative name is kept as its full path.
    testutil::ScopedCurrentFolder cwd(temp_.WinPath());
    CStdioFile file;
    ASSERT_TRUE(file.Open(L"Result.txt", CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(file.GetFilePath(), CString(W(L"Result.txt")));
}

TEST_F(CFileTest, StatusReportsAndSetsSizeTimeAndReadOnly) {
    temp_.Write("VidPidList.ini", std::string(123, 'v'));
    CFileStatus status;
    EXPECT_FALSE(CFile::GetStatus(W(L"missing.ini").c_str(), status));
    // The lookup ignores case, but m_szFullName keeps the case of the name as given.
    ASSERT_TRUE(CFile::GetStatus(W(L"vidpidlist.INI").c_str(), status));
    EXPECT_EQ(status.m_size, 123u);
    EXPECT_EQ(status.m_attribute, CFile::archive);
    EXPECT_STREQ(status.m_szFullName, W(L"vidpidlist.INI").c_str());

    // SetStatus applies the read-only attribute and the modification time; the archive attribute
    // the file already had stays set.
    status.m_attribute = CFile::readOnly;
    status.m_mtime = 1700000000;
    status.m_atime = 0;
    ASSERT_TRUE(CFile::SetStatus(W(L"VidPidList.ini").c_str(), status));
    CFileStatus after;
    ASSERT_TRUE(CFile::GetStatus(W(L"VidPidList.ini").c_str(), after));
    EXPECT_EQ(after.m_attribute, CFile::readOnly | CFile::archive);
    EXPECT_EQ(after.m_mtime, 1700000000);

    CFile file;
    // A read-only file refuses to open for writing, and the folder itself reports only the
    // directory attribute.
    EXPECT_FALSE(file.Open(W(L"VidPidList.ini").c_str(), CFile::modeWrite));
    ASSERT_TRUE(CFile::GetStatus(temp_.WinPath().c_str(), status));
    EXPECT_EQ(status.m_attribute, CFile::directory);
}

}  // namespace
