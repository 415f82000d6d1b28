// Version information of the program itself (its VERSION resource) and of other files (their
// embedded version record).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/module.h"
#include "platform/kernel/path.h"
#include "platform/kernel/resource.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/version.h"

namespace {

// Set as the last error before a call, so the test can tell whether the call wrote its own code.
const DWORD kSentinel = 0xDEADBEEF;

// One entry of the \VarFileInfo\Translation value: a language word followed by a code page word,
// four bytes in all.
struct Translation {
    WORD language;
    WORD codePage;
};

// With nullptr, GetModuleFileNameW names the running program, and its returned count, which
// excludes the null, sizes the string.
std::wstring OwnPath() {
    std::vector<wchar_t> name(4096);
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
    return std::wstring(name.data(), n);
}

// Reads in two steps, the size first and then the block. handle is primed with 7 to check that the
// size call writes 0 into it, and a zero size gives an empty vector.
std::vector<BYTE> VersionBlock(const std::wstring& file) {
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0) return {};
    std::vector<BYTE> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    return block;
}

// A string value the way the program reads its own version: the first translation names the
// string block.
std::wstring StringValue(const std::vector<BYTE>& block, const wchar_t* key) {
    // The key path joins the language and the code page, each as four lowercase hex digits; 0x0409
    // and 0x04B0 format as 040904b0. The two angle-bracket strings are markers that the tests
    // compare against.
    Translation* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<LPVOID*>(&translation), &length) ||
        length != sizeof(Translation)) {
        return L"<no translation>";
    }
    const std::wstring path = FormatWide(L"\\StringFileInfo\\%04x%04x\\%s", translation->language,
                                         translation->codePage, key);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<LPVOID*>(&value), &length))
        return L"<missing>";
    EXPECT_EQ(length, std::wcslen(value) + 1) << "length counts the null";
    return value;
}

VS_FIXEDFILEINFO FixedInfo(const std::vector<BYTE>& block) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    EXPECT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    // A failed query yields a zeroed struct, so the caller's field checks fail instead of reading
    // through null.
    return fixed ? *fixed : VS_FIXEDFILEINFO{};
}

// Returns the error left by a size call that is expected to fail, and the sentinel shows whether
// the call set one.
DWORD SizeError(const std::wstring& file) {
    SetLastError(kSentinel);
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(file.c_str(), &handle), 0u);
    return GetLastError();
}

// Resets resource overrides after each test, so an overridden or removed VERSION resource does not
// reach later tests.
class OwnVersionTest : public testing::Test {
protected:
    void TearDown() override { Resource_ResetOverrides(); }
};

TEST_F(OwnVersionTest, ProgramVersionThroughTheTranslationBlock) {
    const std::vector<BYTE> block = VersionBlock(OwnPath());
    ASSERT_FALSE(block.empty());
    Translation* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<LPVOID*>(&translation), &length));
    EXPECT_EQ(translation->language, 0x0409);
    EXPECT_EQ(translation->codePage, 0x04B0);
    EXPECT_EQ(StringValue(block, L"FileVersion"), L"3.0.0.19");
    EXPECT_EQ(StringValue(block, L"ProductName"), L"Unifold");
    const VS_FIXEDFILEINFO fixed = FixedInfo(block);
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00030000u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00000013u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00000013u);
    EXPECT_EQ(fixed.dwFileType, VFT_APP);
}

// Both an upper-cased file path and a query path with mixed-case keys and uppercase hex must
// resolve to the same block and value.
TEST_F(OwnVersionTest, NamesMatchWithoutRegardToCase) {
    std::wstring upper = OwnPath();
    for (auto& ch : upper) ch = std::towupper(ch);
    const std::vector<BYTE> block = VersionBlock(upper);
    ASSERT_FALSE(block.empty());
    wchar_t* value = nullptr;
    UINT length = 0;
    EXPECT_TRUE(VerQueryValueW(block.data(), L"\\STRINGFILEINFO\\040904B0\\fileversion",
                               reinterpret_cast<LPVOID*>(&value), &length));
    EXPECT_EQ(std::wstring(value), L"3.0.0.19");
}

TEST_F(OwnVersionTest, ComesFromTheVersionResource) {
    const std::string text = "FileVersion=1.2.3.4\nCompanyName=Veth\n";
    Resource_Override(L"VERSION", 1, std::vector<unsigned char>(text.begin(), text.end()));
    const std::vector<BYTE> block = VersionBlock(OwnPath());
    EXPECT_EQ(StringValue(block, L"FileVersion"), L"1.2.3.4");
    EXPECT_EQ(StringValue(block, L"CompanyName"), L"Veth");
    EXPECT_EQ(FixedInfo(block).dwProductVersionMS, 0x00010002u);  // taken from FileVersion
    EXPECT_EQ(FixedInfo(block).dwProductVersionLS, 0x00030004u);

    // With the resource removed, the program has no version block, and the size call fails with
    // ERROR_RESOURCE_TYPE_NOT_FOUND.
    Resource_Remove(L"VERSION", 1);
    EXPECT_EQ(SizeError(OwnPath()), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// A temporary host folder with files that carry (or lack) a version record.
class FileVersionTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/unifold-version-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the folder
        // it created.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes the bytes raw and returns the platform path for that host file, which the version
    // calls take.
    std::wstring Write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
        return Path_FromHost(folder_ + "/" + name);
    }

    std::string folder_;
};

TEST_F(FileVersionTest, EmbeddedRecordInABinaryFile) {
    // The seven bytes include a null, so the length is passed explicitly; a bare literal would
    // stop at the null.
    const std::string junk("\x00\x01\xFF\x7F" "MZ\n", 7);
    // A bare marker, as it sits in a program's string table, is no record.
    const std::string bare = std::string(kVersionRecordMarker) + std::string(1, '\0');
    const std::string record = Version_MakeRecord(
        {{"FileVersion", "10.0.19041.1"}, {"ProductVersion", "2.1"}, {"CompanyName", "Veth"}});
    // The real record comes after a bare marker and junk, so the lookup has to pass over the
    // marker that carries no record and find the later one.
    const std::wstring file = Write("drv.sys", junk + bare + junk + record + junk);

    const std::vector<BYTE> block = VersionBlock(file);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(StringValue(block, L"FileVersion"), L"10.0.19041.1");
    EXPECT_EQ(StringValue(block, L"CompanyName"), L"Veth");
    EXPECT_EQ(StringValue(block, L"ProductName"), L"<missing>");
    const VS_FIXEDFILEINFO fixed = FixedInfo(block);
    // 10.0.19041.1 packs to MS 10<<16|0 = 0x000A0000 and LS 19041<<16|1. ProductVersion 2.1 has
    // only two parts, so its LS is 0.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x000A0000u);
    EXPECT_EQ(fixed.dwFileVersionLS, (19041u << 16) | 1u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00020001u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0u);
}

// Record lines may end in CRLF, and the record stops at the first null, so the Other line after it
// is never read.
TEST_F(FileVersionTest, RecordWithCrLfEndsAtANull) {
    const std::string bytes = std::string(kVersionRecordMarker) + "\r\nFileVersion=5.6.7.8\r\n" +
                              std::string(1, '\0') + "Other=1\n";
    const std::vector<BYTE> block = VersionBlock(Write("a.bin", bytes));
    EXPECT_EQ(StringValue(block, L"FileVersion"), L"5.6.7.8");
    EXPECT_EQ(StringValue(block, L"Other"), L"<missing>");
}

// Each of these fails with ERROR_RESOURCE_TYPE_NOT_FOUND: an absent translation, a StringFileInfo
// path without a translation part, an unknown VarFileInfo value and an unknown root key.
TEST_F(FileVersionTest, QueriesOutsideTheBlockFail) {
    const std::vector<BYTE> block =
        VersionBlock(Write("v.bin", Version_MakeRecord({{"FileVersion", "1.0.0.1"}})));
    ASSERT_FALSE(block.empty());
    const wchar_t* paths[] = {L"\\StringFileInfo\\040704b0\\FileVersion",
                              L"\\StringFileInfo\\FileVersion", L"\\VarFileInfo\\Other",
                              L"\\Nothing"};
    for (const wchar_t* path : paths) {
        LPVOID value = nullptr;
        UINT length = 0;
        SetLastError(kSentinel);
        EXPECT_FALSE(VerQueryValueW(block.data(), path, &value, &length));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    }
}

// A file without a record, a missing file and a missing folder each give a distinct error from the
// size call.
TEST_F(FileVersionTest, FailuresAndTheirErrors) {
    EXPECT_EQ(SizeError(Write("plain.txt", "no version here\n")),
              DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(SizeError(Path_FromHost(folder_ + "/absent.sys")), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(SizeError(Path_FromHost(folder_ + "/none/absent.sys")), DWORD(ERROR_PATH_NOT_FOUND));

    const std::wstring file = Write("v.bin", Version_MakeRecord({{"FileVersion", "1.0.0.1"}}));
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    // A buffer one byte smaller than the reported size must fail with ERROR_INSUFFICIENT_BUFFER.
    std::vector<BYTE> small(size - 1);
    SetLastError(kSentinel);
    EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, size - 1, small.data()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
