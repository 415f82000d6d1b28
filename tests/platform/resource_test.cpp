// The compiled-in resources: lookup by type and id, the errors of missing ones, the test hooks and
// the string table.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/kernel/module.h"
#include "platform/kernel/resource.h"
#include "platform/kernel/thread.h"

// Declared here so the test can walk the compiled-in string table directly and pick an id that
// LoadStringW must find.
extern const StringEntry g_StringTable[];
extern const size_t g_StringCount;

namespace {

// Set as the last error before a call, so a matching error afterwards must have come from that
// call.
const DWORD kSentinel = 0xDEADBEEF;
const UINT kSettingsId = 3032;
// The expected bytes of resource 3032 of type ICINI. The resource holds no terminating null, so
// its size is sizeof minus 1.
const char kSettingsText[] =
    "[Tarnwell Config]\r\nCheckVIDPID_INI=1\r\nAutoRun=0\r\nCompanyName=\"Veth\"\r\n";

class ResourceTest : public testing::Test {
protected:
    // Overrides and removals persist between calls. Resetting them after each test keeps one
    // test's changes from reaching the next.
    void TearDown() override { Resource_ResetOverrides(); }

    // The bytes of a resource through the whole Find/Load/Lock/Sizeof sequence.
    static std::string Bytes(HMODULE module, UINT id, LPCWSTR type) {
        // Two failures are reported apart: a missing resource gives "<missing>", and one found but
        // not loaded gives "<not loaded>".
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) return "<missing>";
        HGLOBAL loaded = LoadResource(module, found);
        const char* data = static_cast<const char*>(LockResource(loaded));
        if (data == nullptr) return "<not loaded>";
        // The length comes from SizeofResource rather than a null, so bytes such as \1\2\3 or
        // embedded zeros are kept. The copy is made before FreeResource.
        std::string bytes(data, SizeofResource(module, found));
        FreeResource(loaded);
        return bytes;
    }

    // The find must fail; the result is the error it left, checked against the sentinel.
    static DWORD FindError(LPCWSTR name, LPCWSTR type) {
        SetLastError(kSentinel);
        EXPECT_EQ(FindResourceW(nullptr, name, type), nullptr);
        return GetLastError();
    }
};

TEST_F(ResourceTest, SettingsTextIsTheFourLines) {
    EXPECT_EQ(Bytes(nullptr, kSettingsId, L"ICINI"), kSettingsText);
    // A null module and GetModuleHandleW(nullptr) both name this program, and the type name is
    // matched without regard to case.
    EXPECT_EQ(Bytes(GetModuleHandleW(nullptr), kSettingsId, L"icini"), kSettingsText);
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kSettingsId), L"ICINI");
    EXPECT_EQ(SizeofResource(nullptr, found), sizeof kSettingsText - 1);
}

TEST_F(ResourceTest, NumericTypeFindsTheVersionResource) {
    const std::string version = Bytes(nullptr, 1, RT_VERSION);
    EXPECT_NE(version.find("FileVersion=3.0.0.19"), std::string::npos) << version;
}

// An unknown type and a known type with no entry under FindResourceW (RT_STRING) both give the
// type error. A known type with an unknown numeric id, or a string name where none exists, gives
// the name error.
TEST_F(ResourceTest, MissingTypesAndNamesSetTheirErrors) {
    EXPECT_EQ(FindError(MAKEINTRESOURCEW(kSettingsId), L"NOSUCHTYPE"),
              DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(FindError(MAKEINTRESOURCEW(kSettingsId), RT_STRING),
              DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(FindError(MAKEINTRESOURCEW(9999), L"ICINI"), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindError(L"SETTINGS", L"ICINI"), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(ResourceTest, RemovedResourceIsMissingUntilReset) {
    Resource_Remove(L"ICINI", kSettingsId);
    EXPECT_EQ(Bytes(nullptr, kSettingsId, L"ICINI"), "<missing>");
    Resource_ResetOverrides();
    EXPECT_EQ(Bytes(nullptr, kSettingsId, L"ICINI"), kSettingsText);

    // The name is missing while others of its type remain; then the whole type is.
    Resource_Override(L"H2TEST", 1, {1});
    Resource_Override(L"H2TEST", 2, {2});
    // The lower-case type name still matches the override made in upper case.
    Resource_Remove(L"h2test", 1);
    EXPECT_EQ(FindError(MAKEINTRESOURCEW(1), L"H2TEST"), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    // Removing the last name of a type also drops the type, so the error changes from
    // name-not-found to type-not-found.
    Resource_Remove(L"H2TEST", 2);
    EXPECT_EQ(FindError(MAKEINTRESOURCEW(2), L"H2TEST"), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// An empty override still counts as found. Its size is 0, but LockResource returns a non-null
// pointer, so callers must rely on the size and not on the pointer.
TEST_F(ResourceTest, EmptyOverrideIsFoundAndLoadsNothing) {
    Resource_Override(L"icini", kSettingsId, {});
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kSettingsId), L"ICINI");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, found), 0u);
    EXPECT_NE(LockResource(LoadResource(nullptr, found)), nullptr);
}

// An override can replace a built-in resource or add a new type. A reset restores the built-in
// bytes and removes the added type completely.
TEST_F(ResourceTest, OverrideReplacesOrAddsBytes) {
    Resource_Override(L"ICINI", kSettingsId, {'[', 'X', ']'});
    EXPECT_EQ(Bytes(nullptr, kSettingsId, L"ICINI"), "[X]");
    Resource_Override(L"H2TEST", 77, {1, 2, 3});
    EXPECT_EQ(Bytes(nullptr, 77, L"h2test"), std::string("\1\2\3"));
    Resource_ResetOverrides();
    EXPECT_EQ(Bytes(nullptr, kSettingsId, L"ICINI"), kSettingsText);
    EXPECT_EQ(FindError(MAKEINTRESOURCEW(77), L"H2TEST"), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// The bytes behind a pointer taken from an override stay readable after Resource_ResetOverrides.
TEST_F(ResourceTest, PointerFromAnOverrideOutlivesTheReset) {
    Resource_Override(L"ICINI", kSettingsId, {'a', 'b'});
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kSettingsId), L"ICINI");
    const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    Resource_ResetOverrides();
    EXPECT_EQ(std::string(data, 2), "ab");
}

// Id 1 has no string. The call returns 0, writes a null into the first character and sets the
// name-not-found error.
TEST(LoadString, MissingIdClearsTheBuffer) {
    wchar_t buffer[4] = {L'#', L'#', L'#', L'#'};
    SetLastError(kSentinel);
    EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 4), 0);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

// The longest string is used so that cutting it to a 3-character buffer really truncates it; the
// ASSERT requires at least 3 characters.
TEST(LoadString, PointerCopyAndCutForms) {
    if (g_StringCount == 0) GTEST_SKIP() << "the string table is empty";
    const StringEntry* longest = &g_StringTable[0];
    for (size_t i = 1; i < g_StringCount; ++i) {
        if (std::wcslen(g_StringTable[i].text) > std::wcslen(longest->text))
            longest = &g_StringTable[i];
    }
    const std::wstring text = longest->text;
    ASSERT_GE(text.size(), 3u);
    const int length = static_cast<int>(text.size());

    const wchar_t* pointer = nullptr;
    // With a size of 0, the buffer argument is treated as the place to store a pointer to the
    // table's text, and the result is its length. The text is compared by length, not by a null.
    EXPECT_EQ(LoadStringW(nullptr, longest->id, reinterpret_cast<LPWSTR>(&pointer), 0), length);
    EXPECT_EQ(std::wstring(pointer, length), text);

    std::vector<wchar_t> whole(text.size() + 2, L'#');
    EXPECT_EQ(LoadStringW(nullptr, longest->id, whole.data(), int(whole.size())), length);
    EXPECT_EQ(std::wstring(whole.data()), text);

    wchar_t cut[4] = {L'#', L'#', L'#', L'#'};
    // A 3-character buffer holds 2 characters and a null, so the result is 2. cut[3] keeps its
    // filler, which shows nothing is written beyond the stated size.
    EXPECT_EQ(LoadStringW(nullptr, longest->id, cut, 3), 2);
    EXPECT_EQ(std::wstring(cut), text.substr(0, 2));
    EXPECT_EQ(cut[3], L'#');
}

}  // namespace
