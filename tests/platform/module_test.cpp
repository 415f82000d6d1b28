// The program's module: its Windows file name with the truncation rule, and its handle.
#include <gtest/gtest.h>

#include "common/temp_folder.h"
#include "platform/kernel/module.h"
#include "platform/kernel/thread.h"
#include "sim/machine_folder.h"

namespace {

// Puts the program at <temp>\prog\unifold for one test.
class ModuleTest : public testing::Test {
protected:
    // The old program path is saved first so TearDown can restore it. Setting the Windows name
    // also moves sim::ProgramPath to the host form under the temp folder.
    void SetUp() override {
        saved_ = sim::ProgramPath();
        Module_SetFileName(temp_.WinPath(L"prog\\unifold"));
    }
    void TearDown() override { sim::SetProgramPath(saved_); }

    testutil::TempFolder temp_;
    std::string saved_;
};

// The returned count is the name's length without the null, the same for a null handle and for the
// program's own handle.
TEST_F(ModuleTest, FileNameIsTheZFormOfTheProgram) {
    EXPECT_EQ(sim::ProgramPath(), temp_.Path() + "/prog/unifold");
    EXPECT_EQ(sim::ProgramFolder(), temp_.Path() + "/prog");
    wchar_t name[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, name, MAX_PATH);
    EXPECT_EQ(std::wstring(name), temp_.WinPath(L"prog\\unifold"));
    EXPECT_EQ(n, temp_.WinPath(L"prog\\unifold").size());
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), name, MAX_PATH), n);
}

TEST_F(ModuleTest, FileNameIsCutToTheBufferWithTheWindowsRule) {
    const std::wstring full = temp_.WinPath(L"prog\\unifold");
    const DWORD len = static_cast<DWORD>(full.size());
    struct Case {
        DWORD size;
        DWORD result;
        std::wstring text;
        DWORD error;  // kept: the sentinel
    };
    const DWORD kept = 0xdeadbeef;
    // When the size exceeds the length, the full name is returned with its length and the error is
    // left alone. Otherwise size - 1 characters plus a null are written, the size itself is
    // returned and ERROR_INSUFFICIENT_BUFFER is set: a size of 4 gives 3 characters and the result
    // 4.
    const Case cases[] = {
        {len + 1, len, full, kept},
        {len + 5, len, full, kept},
        {len, len, full.substr(0, len - 1), ERROR_INSUFFICIENT_BUFFER},
        {4, 4, full.substr(0, 3), ERROR_INSUFFICIENT_BUFFER},
        {1, 1, L"", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        // The buffer is one character longer than the size given and filled with '#', so any write
        // past the size shows up.
        std::wstring buffer(c.size + 1, L'#');
        SetLastError(0xdeadbeef);
        EXPECT_EQ(GetModuleFileNameW(nullptr, &buffer[0], c.size), c.result) << c.size;
        EXPECT_EQ(std::wstring(buffer.c_str()), c.text) << c.size;
        EXPECT_EQ(buffer[c.size], L'#') << c.size;  // nothing written past the buffer
        EXPECT_EQ(GetLastError(), c.error) << c.size;
    }
    SetLastError(0xdeadbeef);
    // A null buffer of size 0 yields 0 and still sets the insufficient-buffer error.
    EXPECT_EQ(GetModuleFileNameW(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// The program's handle is found by its base name in another case ("UNIFOLD") and by its full
// Windows path; any other module name yields null with ERROR_MOD_NOT_FOUND.
TEST_F(ModuleTest, ProgramHandleAnswersToItsOwnNameOnly) {
    HMODULE self = GetModuleHandleW(nullptr);
    EXPECT_NE(self, nullptr);
    EXPECT_EQ(self, Module_ProgramHandle());
    EXPECT_EQ(GetModuleHandleW(L"UNIFOLD"), self);
    EXPECT_EQ(GetModuleHandleW(temp_.WinPath(L"prog\\unifold").c_str()), self);
    SetLastError(0xdeadbeef);
    EXPECT_EQ(GetModuleHandleW(L"setupapi.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
