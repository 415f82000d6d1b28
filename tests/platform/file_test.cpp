// Files, folders and searches: results, last errors, the read-only attribute and listing order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "common/temp_folder.h"
#include "platform/kernel/file.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/thread.h"

namespace {

using testutil::TempFolder;

// Set as the last error before each call, so a check shows whether the call replaced it.
const DWORD kSentinel = 0xdeadbeef;

// Each test gets its own TempFolder and ScopedMachine as fixture members. W turns a name into a
// Windows path inside the temporary folder.
class FileTest : public testing::Test {
protected:
    std::wstring W(const std::wstring& name) const { return temp_.WinPath(name); }

    // Opens with share mode 0, no security attributes, no flags and no template. On failure it
    // returns INVALID_HANDLE_VALUE, which callers compare against.
    HANDLE Open(const std::wstring& name, DWORD access, DWORD creation) const {
        return CreateFileW(W(name).c_str(), access, 0, nullptr, creation, 0, nullptr);
    }

    // Reads the owner-write bit of the host file through stat. A missing file also gives false.
    bool HostWritable(const std::string& name) const {
        struct stat st;
        return stat((temp_.Path() + "/" + name).c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
    }

    // Collects every name of a search in the order returned. The loop must end with FindNextFileW
    // failing with ERROR_NO_MORE_FILES; any other error fails the test. A pattern with no matches
    // returns an empty list, and its error is not checked.
    std::vector<std::wstring> List(const std::wstring& pattern) const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(pattern.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            names.push_back(data.cFileName);
        } while (FindNextFileW(find, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(find));
        return names;
    }

    TempFolder temp_;
    testutil::ScopedMachine machine_;
};

TEST_F(FileTest, FailuresGiveTheWindowsErrors) {
    temp_.Write("file.txt", "data");
    temp_.Write("ro.txt", "keep");
    temp_.Write("full/inside.txt", "x");
    temp_.Write("dest.txt", "y");
    // ro.txt is made read-only before the table runs, so the rows that write, truncate, delete or
    // copy onto it fail.
    ASSERT_TRUE(SetFileAttributesW(W(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // writeOnly and readOnly are two handles on file.txt, one per access mode. The handle rows
    // read through the write-only handle and write through the read-only one.
    HANDLE writeOnly = Open(L"file.txt", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    HANDLE readOnly = Open(L"file.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);

    // opens and deletes return functions instead of results. Each call then runs inside the loop,
    // after the sentinel is set. The captured names are string literals, which live for the whole
    // program.
    auto opens = [this](const wchar_t* name, DWORD access, DWORD creation) {
        return [=] { return Open(name, access, creation) != INVALID_HANDLE_VALUE; };
    };
    auto path = [this](const wchar_t* name) { return W(name); };
    auto deletes = [this](const wchar_t* name) {
        return [=] { return DeleteFileW(W(name).c_str()) != FALSE; };
    };
    struct Case {
        const char* what;
        std::function<bool()> call;  // true when the call succeeded
        DWORD error;
    };
    // buffer, count and data are captured by reference and stay alive while the rows run in this
    // scope.
    BYTE buffer[4];
    DWORD count = 0;
    WIN32_FIND_DATAW data;
    // Each row holds a call that must fail and the raw Win32 error number it must leave. With
    // OPEN_ALWAYS on a missing folder, the expected error differs from a plain missing file,
    // because the folder is what is absent. The closed-handle row passes a made-up handle value
    // that nothing in this test returned.
    const Case cases[] = {
        {"open a missing file", opens(L"missing.txt", GENERIC_READ, OPEN_EXISTING), 2},
        {"open in a missing folder", opens(L"nodir\\a.txt", GENERIC_READ, OPEN_ALWAYS), 3},
        {"create new over a file", opens(L"file.txt", GENERIC_WRITE, CREATE_NEW), 80},
        {"open a folder as a file", opens(L"full", GENERIC_READ, OPEN_EXISTING), 5},
        {"write a read-only file", opens(L"ro.txt", GENERIC_WRITE, OPEN_EXISTING), 5},
        {"truncate a read-only file", opens(L"ro.txt", GENERIC_READ, CREATE_ALWAYS), 5},
        {"open on an unmapped drive",
         [] { return CreateFileW(L"Q:\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr) != INVALID_HANDLE_VALUE; }, 3},
        {"open a device nobody answers",
         [] { return CreateFileW(L"\\\\.\\NoSuchDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 0, nullptr) != INVALID_HANDLE_VALUE; }, 2},
        {"read a write-only handle",
         [&] { return ReadFile(writeOnly, buffer, 4, &count, nullptr) != FALSE; }, 5},
        {"write a read-only handle",
         [&] { return WriteFile(readOnly, buffer, 4, &count, nullptr) != FALSE; }, 5},
        {"seek before the start",
         [&] { return SetFilePointer(readOnly, -1, nullptr, FILE_BEGIN) != 0xFFFFFFFF; },
         131},
        {"read a closed handle",
         [&] { return ReadFile(reinterpret_cast<HANDLE>(0x7770), buffer, 4, &count, nullptr); }, 6},
        {"delete a read-only file", deletes(L"ro.txt"), 5},
        {"delete a missing file", deletes(L"nope"), 2},
        {"delete in a missing folder", deletes(L"nodir\\nope"), 3},
        {"delete a folder as a file", deletes(L"full"), 5},
        {"make an existing folder",
         [&] { return CreateDirectoryW(path(L"full").c_str(), nullptr) != FALSE; }, 183},
        {"make a folder in a missing one",
         [&] { return CreateDirectoryW(path(L"nodir\\sub").c_str(), nullptr) != FALSE; }, 3},
        {"remove a folder that is not empty",
         [&] { return RemoveDirectoryW(path(L"full").c_str()) != FALSE; }, 145},
        {"remove a file as a folder",
         [&] { return RemoveDirectoryW(path(L"file.txt").c_str()) != FALSE; }, 267},
        {"attributes of a missing file",
         [&] { return GetFileAttributesW(path(L"nope").c_str()) != INVALID_FILE_ATTRIBUTES; }, 2},
        {"attributes in a missing folder",
         [&] { return GetFileAttributesW(path(L"no\\pe").c_str()) != INVALID_FILE_ATTRIBUTES; }, 3},
        {"copy onto a file when told not to",
         [&] { return CopyFileW(path(L"file.txt").c_str(), path(L"dest.txt").c_str(), TRUE); }, 80},
        {"copy onto a read-only file",
         [&] { return CopyFileW(path(L"file.txt").c_str(), path(L"ro.txt").c_str(), FALSE); }, 5},
        {"copy a missing file",
         [&] { return CopyFileW(path(L"nope").c_str(), path(L"x").c_str(), FALSE) != FALSE; }, 2},
        {"move onto a file",
         [&] { return MoveFileW(path(L"file.txt").c_str(), path(L"dest.txt").c_str()) != FALSE; },
         183},
        {"find nothing",
         [&] { return FindFirstFileW(path(L"*.none").c_str(), &data) != INVALID_HANDLE_VALUE; }, 2},
        {"find in a missing folder",
         [&] { return FindFirstFileW(path(L"nodir\\*").c_str(), &data) != INVALID_HANDLE_VALUE; },
         3},
    };
    // For each row: set the sentinel, require the call to fail, then require that it replaced the
    // sentinel with the row's error.
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // None of the failed writes, truncations, copies or moves changed any file's content.
    EXPECT_EQ(temp_.Read("ro.txt"), "keep");
    EXPECT_EQ(temp_.Read("dest.txt"), "y");
    EXPECT_EQ(temp_.Read("file.txt"), "data");
    CloseHandle(writeOnly);
    CloseHandle(readOnly);
}

TEST_F(FileTest, DispositionsCreateTruncateAndReportExistingFiles) {
    struct Case {
        DWORD creation;
        bool exists;
        DWORD error;         // the last error after success
        const char* content;  // what the file holds after writing "new"
    };
    // Success also sets the last error. CREATE_ALWAYS and OPEN_ALWAYS over an existing file report
    // 183, and every other success reports 0, clearing the sentinel. Opening without truncating
    // and writing "new" over "oldcontent" gives "newcontent".
    const Case cases[] = {
        {CREATE_NEW, false, 0, "new"},
        {CREATE_ALWAYS, false, 0, "new"},
        {CREATE_ALWAYS, true, 183, "new"},
        {OPEN_ALWAYS, false, 0, "new"},
        {OPEN_ALWAYS, true, 183, "newcontent"},
        {OPEN_EXISTING, true, 0, "newcontent"},
        {TRUNCATE_EXISTING, true, 0, "new"},
    };
    for (const Case& c : cases) {
        // f.bin exists only for rows that ask for it. Every row deletes it at the end, so the next
        // row starts without it.
        if (c.exists) temp_.Write("f.bin", "oldcontent");
        SetLastError(kSentinel);
        HANDLE file = Open(L"f.bin", GENERIC_READ | GENERIC_WRITE, c.creation);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.creation;
        EXPECT_EQ(GetLastError(), c.error) << c.creation;
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
        EXPECT_EQ(written, 3u);
        EXPECT_TRUE(CloseHandle(file));
        EXPECT_EQ(temp_.Read("f.bin"), c.content) << c.creation;
        // An ASSERT here, because a leftover f.bin would make the next row start from the wrong
        // state.
        ASSERT_TRUE(DeleteFileW(W(L"f.bin").c_str()));
    }
}

TEST_F(FileTest, ReadsWritesAndMovesThePosition) {
    HANDLE file = Open(L"data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &n, nullptr));
    // SetFilePointer returns the new position, 4 here. The read of 3 bytes that follows gives
    // "456".
    EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    char buffer[16] = {};
    EXPECT_TRUE(ReadFile(file, buffer, 3, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "456");
    // Two bytes back from the end of the 10-byte file is position 8.
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_END), 8u);
    EXPECT_TRUE(ReadFile(file, buffer, 16, &n, nullptr));  // the end: fewer bytes, still TRUE
    EXPECT_EQ(std::string(buffer, n), "89");
    // Reading at the end succeeds with 0 bytes, the end-of-file signal.
    EXPECT_TRUE(ReadFile(file, buffer, 16, &n, nullptr));
    EXPECT_EQ(n, 0u);

    LONG high = 0;
    EXPECT_EQ(SetFilePointer(file, 5, &high, FILE_BEGIN), 5u);
    // SetEndOfFile cuts the file at the current position 5, dropping "56789".
    EXPECT_TRUE(SetEndOfFile(file));
    // sizeHigh starts at 7, so the check below proves that GetFileSize wrote the high part.
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 5u);
    EXPECT_EQ(sizeHigh, 0u);
    LARGE_INTEGER distance, position;
    distance.QuadPart = 3;
    // Moving 3 from the current position 5 lands at 8, three bytes past the new end.
    EXPECT_TRUE(SetFilePointerEx(file, distance, &position, FILE_CURRENT));
    EXPECT_EQ(position.QuadPart, 8);
    ASSERT_TRUE(WriteFile(file, "X", 1, &n, nullptr));  // past the end: the gap is zeros
    CloseHandle(file);
    // The 9 bytes are "01234", zeros at positions 5 to 7, then X at 8.
    EXPECT_EQ(temp_.Read("data.bin"), std::string("01234\0\0\0X", 9));
}

TEST_F(FileTest, ReadOnlyAttributeIsTheOwnerWriteBitAndBindsEvenRoot) {
    temp_.Write("fw.kfw", "image");
    const std::wstring name = W(L"fw.kfw");
    // A newly written file reports only the archive attribute.
    EXPECT_EQ(GetFileAttributesW(name.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(HostWritable("fw.kfw"));
    EXPECT_EQ(GetFileAttributesW(name.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

    HANDLE reader = Open(L"fw.kfw", GENERIC_READ, OPEN_EXISTING);  // reading stays allowed
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    SetLastError(kSentinel);
    // Even OPEN_ALWAYS, which never needs to create the file here, is refused once write access is
    // asked for.
    EXPECT_EQ(Open(L"fw.kfw", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // A copy keeps the attribute; moving the file is allowed.
    ASSERT_TRUE(CopyFileW(name.c_str(), W(L"copy.kfw").c_str(), TRUE));
    EXPECT_EQ(GetFileAttributesW(W(L"copy.kfw").c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(MoveFileW(W(L"copy.kfw").c_str(), W(L"moved.kfw").c_str()));
    EXPECT_EQ(temp_.Read("moved.kfw"), "image");

    // FILE_ATTRIBUTE_NORMAL clears read-only and gives back the host's owner-write bit, after
    // which deleting succeeds.
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(HostWritable("fw.kfw"));
    EXPECT_TRUE(DeleteFileW(name.c_str()));
    EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);

    // A file made read-only on the host is read-only here too.
    temp_.Write("host.txt", "x");
    // Mode 0444 removes the write bits on the host. The attributes then report read-only, and
    // DeleteFileW refuses the file.
    chmod((temp_.Path() + "/host.txt").c_str(), 0444);
    EXPECT_EQ(GetFileAttributesW(W(L"host.txt").c_str()),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(DeleteFileW(W(L"host.txt").c_str()));
}

// The read-only attribute given at creation does not block writes through the handle that created
// the file. On the host the file still ends up without the owner-write bit.
TEST_F(FileTest, NewFileCanBeCreatedReadOnlyAndStillWrittenThroughItsHandle) {
    HANDLE file = CreateFileW(W(L"ro.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(file, "abc", 3, &n, nullptr));
    CloseHandle(file);
    EXPECT_EQ(temp_.Read("ro.bin"), "abc");
    EXPECT_FALSE(HostWritable("ro.bin"));
}

TEST_F(FileTest, FoldersAreMadeListedAndRemoved) {
    ASSERT_TRUE(CreateDirectoryW(W(L"dumps").c_str(), nullptr));
    // Path names ignore letter case, so DUMPS finds dumps. A folder reports only the directory
    // attribute.
    EXPECT_EQ(GetFileAttributesW(W(L"DUMPS").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(CreateDirectoryW(W(L"dumps\\2024").c_str(), nullptr));
    EXPECT_TRUE(RemoveDirectoryW(W(L"Dumps\\2024").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(W(L"dumps").c_str()));
    EXPECT_EQ(GetFileAttributesW(W(L"dumps").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A FIFO or a device node is no file of data: its attributes say so, and opening a FIFO with no
// writer returns at once instead of waiting for one.
TEST_F(FileTest, FifosAndDeviceNodesAreNoFilesOfData) {
    ASSERT_EQ(mkfifo((temp_.Path() + "/pipe").c_str(), 0600), 0);
    EXPECT_EQ(GetFileAttributesW(W(L"pipe").c_str()), FILE_ATTRIBUTE_DEVICE);
    // A host device node reports the same attribute as the FIFO.
    EXPECT_EQ(GetFileAttributesW(L"Z:\\dev\\null"), FILE_ATTRIBUTE_DEVICE);
    HANDLE pipe = Open(L"pipe", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    CloseHandle(pipe);
}

TEST_F(FileTest, MoveRenamesAlsoToAnotherLetterCase) {
    temp_.Write("result.txt", "pass");
    // A rename that changes only the letter case must succeed and store the new spelling.
    ASSERT_TRUE(MoveFileW(W(L"result.txt").c_str(), W(L"Result.TXT").c_str()));
    // The listing shows the new spelling only; no second entry is left under the old one.
    EXPECT_EQ(List(W(L"*")), (std::vector<std::wstring>{L".", L"..", L"Result.TXT"}));
    EXPECT_EQ(temp_.Read("Result.TXT"), "pass");
}

TEST_F(FileTest, SearchesListMatchesInSortedOrder) {
    for (const char* name : {"b.txt", "A.txt", "a2.txt", "c.BIN", "noext", "Sub/x.txt"}) {
        temp_.Write(name, "x");
    }
    struct Case {
        std::wstring pattern;
        std::vector<std::wstring> names;
    };
    // The listing is sorted ignoring case: A.txt comes before a2.txt because '.' sorts below '2',
    // and Sub follows noext. Sorting by code would place A.txt and Sub before every lower-case
    // name. "*." matches names with no extension, including folders and the dot entries. "?.txt"
    // needs exactly one character, so a2.txt is left out. "sub" matches the folder itself, not its
    // contents.
    const Case cases[] = {
        {L"*", {L".", L"..", L"A.txt", L"a2.txt", L"b.txt", L"c.BIN", L"noext", L"Sub"}},
        {L"*.*", {L".", L"..", L"A.txt", L"a2.txt", L"b.txt", L"c.BIN", L"noext", L"Sub"}},
        {L"*.TXT", {L"A.txt", L"a2.txt", L"b.txt"}},
        {L"?.txt", {L"A.txt", L"b.txt"}},
        {L"a*", {L"A.txt", L"a2.txt"}},
        {L"*.", {L".", L"..", L"noext", L"Sub"}},
        {L"C.bin", {L"c.BIN"}},  // no wildcard: the one entry, under its own name
        {L"sub", {L"Sub"}},
        {L"SUB\\*.txt", {L"x.txt"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(List(W(c.pattern)), c.names) << std::string(c.pattern.begin(), c.pattern.end());
    }
}

TEST_F(FileTest, SearchReportsKindSizeAndAttributes) {
    temp_.Write("fw.kfw", std::string(1000, 'x'));
    temp_.Write("sub/a", "");
    WIN32_FIND_DATAW data;
    // A name without a wildcard finds only that entry, so the following FindNextFileW fails with
    // ERROR_NO_MORE_FILES.
    HANDLE find = FindFirstFileW(W(L"fw.kfw").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 1000u);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    SetLastError(kSentinel);
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    SetLastError(kSentinel);
    // A second FindClose on the same handle fails with ERROR_INVALID_HANDLE, so a closed search
    // handle cannot be used again.
    EXPECT_FALSE(FindClose(find));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A folder name without a wildcard returns the folder's own entry, with the directory
    // attribute.
    find = FindFirstFileW(W(L"sub").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    FindClose(find);
}

TEST_F(FileTest, DriveRootsListNoDotEntries) {
    std::vector<std::wstring> names = List(L"Z:\\*");
    ASSERT_FALSE(names.empty());
    EXPECT_NE(names[0], L".");
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Windows", nullptr));  // on the fresh machine's own drive
    // The C: listing must hold exactly Windows, so no other entry may exist there before.
    EXPECT_EQ(List(L"C:\\*"), std::vector<std::wstring>{L"Windows"});
}

TEST_F(FileTest, DevicePathsGoToTheRegisteredOpener) {
    struct Device : DeviceFileObject {
        BOOL Read(LPVOID buffer, DWORD size, LPDWORD read) override {
            static_cast<char*>(buffer)[0] = 'D';
            *read = 1;
            return TRUE;
        }
    };
    std::vector<std::wstring> asked;
    const int known = File_AddDeviceOpener([&asked](const std::wstring& path, DWORD&) {
        asked.push_back(path);
        return path == L"\\\\.\\TestDevice" ? std::make_shared<Device>() : nullptr;
    });
    // This opener returns null every time but sets the error for Busy. For Other, where no opener
    // sets an error, the open fails with ERROR_FILE_NOT_FOUND.
    const int refusing = File_AddDeviceOpener([](const std::wstring& path, DWORD& error) {
        if (path == L"\\\\.\\Busy") error = ERROR_ACCESS_DENIED;
        return std::shared_ptr<DeviceFileObject>();
    });
    HANDLE device = CreateFileW(L"\\\\.\\TestDevice", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    char byte = 0;
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(device, &byte, 1, &n, nullptr));
    EXPECT_EQ(byte, 'D');
    EXPECT_TRUE(CloseHandle(device));

    SetLastError(kSentinel);
    EXPECT_EQ(CreateFileW(L"\\\\.\\Other", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetLastError(kSentinel);
    EXPECT_EQ(CreateFileW(L"\\\\.\\Busy", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"\\\\.\\TestDevice", L"\\\\.\\Other",
                                                L"\\\\.\\Busy"}));
    // The ids returned at registration remove the openers. After that the same device path fails
    // as not found.
    File_RemoveDeviceOpener(known);
    File_RemoveDeviceOpener(refusing);
    SetLastError(kSentinel);
    EXPECT_EQ(CreateFileW(L"\\\\.\\TestDevice", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
