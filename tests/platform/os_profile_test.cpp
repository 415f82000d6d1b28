// The machine's Windows as the 32-bit program sees it: version, processor, WOW64, the functions
// kernel32 offers, and the file-system redirection of the system folder.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/windows_machine.h"
#include "platform/kernel/file.h"
#include "platform/kernel/library.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/thread.h"

namespace {

// Signature used to call IsWow64Process2 through the pointer that GetProcAddress returns.
typedef BOOL (*IsWow64Process2Fn)(HANDLE, USHORT*, USHORT*);

// One emulated machine plus the answers the 32-bit program should get on it. The two machine codes
// are checked only when hasIsWow64Process2 is true.
struct Profile {
    testutil::WindowsProfile wanted;
    DWORD major, minor, build;
    BOOL wow64;
    WORD architecture;
    bool hasIsWow64Process2;
    USHORT nativeMachine;  // from IsWow64Process2 where it exists
    USHORT processMachine;
};

// x86 rows run natively: not WOW64, process machine UNKNOWN. x64 and arm64 rows run the program
// under WOW64 with process machine I386. The older builds and the last arm64 row lack
// IsWow64Process2.
const Profile kProfiles[] = {
    {{"x86", "10.0.19045", {}, true}, 10, 0, 19045, FALSE, PROCESSOR_ARCHITECTURE_INTEL, true,
     IMAGE_FILE_MACHINE_I386, IMAGE_FILE_MACHINE_UNKNOWN},
    {{"x64", "10.0.19045", {}, true}, 10, 0, 19045, TRUE, PROCESSOR_ARCHITECTURE_AMD64, true,
     IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_MACHINE_I386},
    {{"arm64", "10.0.22631", {}, true}, 10, 0, 22631, TRUE, PROCESSOR_ARCHITECTURE_ARM64, true,
     IMAGE_FILE_MACHINE_ARM64, IMAGE_FILE_MACHINE_I386},
    {{"x64", "6.1.7601", {}, true}, 6, 1, 7601, TRUE, PROCESSOR_ARCHITECTURE_AMD64, false, 0, 0},
    {{"x86", "6.0.6002", {}, true}, 6, 0, 6002, FALSE, PROCESSOR_ARCHITECTURE_INTEL, false, 0, 0},
    {{"x64", "10.0.10240", {}, true}, 10, 0, 10240, TRUE, PROCESSOR_ARCHITECTURE_AMD64, false, 0,
     0},
    {{"arm64", "10.0.19045", false, true}, 10, 0, 19045, TRUE, PROCESSOR_ARCHITECTURE_ARM64,
     false, 0, 0},
};

// Label for failure messages, naming the processor, the version and whether the profile's
// hasIsWow64Process2 flag is set.
std::string Describe(const Profile& p) {
    return p.wanted.processor + " " + p.wanted.version +
           (p.wanted.hasIsWow64Process2 ? " has_iswow64process2 given" : "");
}

// Each profile builds its own machine and checks the version fields, WOW64 status, native
// architecture and which kernel32 exports exist.
TEST(OsProfile, EachMachineAnswersWithItsOwnWindows) {
    for (const Profile& p : kProfiles) {
        testutil::WindowsMachine machine(p.wanted);
        const std::string what = Describe(p);

        OSVERSIONINFOEXW version{};
        version.dwOSVersionInfoSize = sizeof version;
        ASSERT_TRUE(GetVersionExW(&version)) << what;
        EXPECT_EQ(version.dwMajorVersion, p.major) << what;
        EXPECT_EQ(version.dwMinorVersion, p.minor) << what;
        EXPECT_EQ(version.dwBuildNumber, p.build) << what;
        EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT)) << what;

        // Starts at 2, neither TRUE nor FALSE, so a call that leaves the output unwritten fails
        // the check.
        BOOL wow64 = 2;
        ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64)) << what;
        EXPECT_EQ(wow64, p.wow64) << what;
        SYSTEM_INFO info{};
        GetNativeSystemInfo(&info);
        EXPECT_EQ(info.wProcessorArchitecture, p.architecture) << what;

        HMODULE kernel32 = LoadLibraryW(L"KERNEL32.DLL");
        ASSERT_NE(kernel32, nullptr) << what;
        auto isWow64Process2 =
            reinterpret_cast<IsWow64Process2Fn>(GetProcAddress(kernel32, "IsWow64Process2"));
        EXPECT_EQ(isWow64Process2 != nullptr, p.hasIsWow64Process2) << what;
        if (isWow64Process2) {
            // 0xFFFF matches no expected machine code, so an output left unwritten is caught.
            USHORT process = 0xFFFF, native = 0xFFFF;
            ASSERT_TRUE(isWow64Process2(GetCurrentProcess(), &process, &native)) << what;
            EXPECT_EQ(native, p.nativeMachine) << what;
            EXPECT_EQ(process, p.processMachine) << what;
        } else {
            // A failed GetProcAddress must set ERROR_PROC_NOT_FOUND.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << what;
        }
        // This export exists on every profile, even x86, where calling it fails, as the
        // redirection test shows.
        EXPECT_NE(GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"), nullptr) << what;
        // Balances the LoadLibraryW above.
        EXPECT_TRUE(FreeLibrary(kernel32));
    }
}

// Major, minor and service-pack major are compared as one ordered number, so on 10.0, asking for
// at least 6.3 holds because the major decides. Every failure must set ERROR_OLD_WIN_VERSION.
TEST(OsProfile, VersionChecksCompareMajorMinorAndServicePackAsOneNumber) {
    struct Case {
        const char* machine;
        DWORD typeMask;
        BYTE condition;
        DWORD major, minor, build;
        BOOL holds;
    };
    const DWORD mm = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR;
    const Case cases[] = {
        {"10.0.19045", mm, VER_GREATER_EQUAL, 6, 0, 0, TRUE},
        {"10.0.19045", mm, VER_GREATER_EQUAL, 10, 0, 0, TRUE},
        {"10.0.19045", mm, VER_GREATER_EQUAL, 6, 3, 0, TRUE},  // minor 0 < 3, but major decides
        {"10.0.19045", mm, VER_GREATER_EQUAL, 10, 1, 0, FALSE},
        {"10.0.19045", mm, VER_LESS, 11, 0, 0, TRUE},
        {"10.0.19045", mm, VER_EQUAL, 10, 0, 0, TRUE},
        {"10.0.19045", mm, VER_GREATER, 10, 0, 0, FALSE},
        {"10.0.19045", VER_BUILDNUMBER, VER_GREATER_EQUAL, 0, 0, 19045, TRUE},
        {"10.0.19045", VER_BUILDNUMBER, VER_GREATER_EQUAL, 0, 0, 19046, FALSE},
        {"6.1.7601", mm, VER_GREATER_EQUAL, 6, 0, 0, TRUE},
        {"6.1.7601", mm, VER_GREATER_EQUAL, 6, 2, 0, FALSE},
        {"5.1.2600", mm, VER_GREATER_EQUAL, 6, 0, 0, FALSE},
    };
    for (const Case& c : cases) {
        testutil::WindowsProfile wanted;
        wanted.version = c.machine;
        wanted.processor = "x86";  // runs every version of the table
        testutil::WindowsMachine machine(wanted);
        OSVERSIONINFOEXW asked{};
        asked.dwOSVersionInfoSize = sizeof asked;
        asked.dwMajorVersion = c.major;
        asked.dwMinorVersion = c.minor;
        asked.dwBuildNumber = c.build;
        // One call puts the same condition on every field bit in the type mask.
        const ULONGLONG mask = VerSetConditionMask(0, c.typeMask, c.condition);
        SetLastError(0);
        EXPECT_EQ(VerifyVersionInfoW(&asked, c.typeMask, mask), c.holds)
            << c.machine << " asked " << c.major << "." << c.minor << "." << c.build;
        if (!c.holds) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
        }
    }
    OSVERSIONINFOEXW asked{};
    asked.dwOSVersionInfoSize = sizeof asked;
    SetLastError(0);
    // A field named in the type mask with no condition in a zero mask makes the check fail with
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(VerifyVersionInfoW(&asked, VER_MAJORVERSION, 0)) << "a field without condition";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Each field gets three bits at three times its bit index. VER_MAJORVERSION (index 1) goes at
    // shift 3, VER_BUILDNUMBER (index 2) at shift 6, and VER_LESS is 4.
    EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION | VER_BUILDNUMBER, VER_LESS),
              (4ull << 3) | (4ull << 6));
}

// Writes a small file through the platform and tells which system folder of the host got it.
std::string WhereAWriteLands(testutil::WindowsMachine& machine, const wchar_t* path,
                             const std::string& real, const std::string& wow) {
    // CREATE_ALWAYS makes an empty file whether or not one exists, and the handle is closed at
    // once. Only the host's view decides where it landed.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "failed";
    CloseHandle(file);
    const bool inReal = machine.Exists(real);
    const bool inWow = machine.Exists(wow);
    // Both copies are removed so a file left by one call cannot be counted by the next.
    std::remove(machine.Host(real).c_str());
    std::remove(machine.Host(wow).c_str());
    return inReal && !inWow ? "System32" : inWow && !inReal ? "SysWOW64" : "both or none";
}

// The system folder's name stays "C:\Windows\system32" (19 characters). With a buffer of 19, the
// call returns 20, the size including the null. Only WOW64 machines let a thread turn redirection
// off.
TEST(OsProfile, SystemFolderRedirection) {
    struct Case {
        const char* processor;
        const char* plain;  // where a write lands with redirection on
        BOOL canTurnOff;
    };
    const Case cases[] = {
        {"x86", "System32", FALSE},
        {"x64", "SysWOW64", TRUE},
        {"arm64", "SysWOW64", TRUE},
    };
    const wchar_t* path = L"C:\\Windows\\system32\\drivers\\probe.sys";
    const std::string real = "Windows/System32/drivers/probe.sys";
    const std::string wow = "Windows/SysWOW64/drivers/probe.sys";
    for (const Case& c : cases) {
        testutil::WindowsProfile wanted;
        wanted.processor = c.processor;
        testutil::WindowsMachine machine(wanted);

        wchar_t folder[MAX_PATH];
        EXPECT_EQ(GetSystemDirectoryW(folder, MAX_PATH), 19u);
        EXPECT_EQ(std::wstring(folder), L"C:\\Windows\\system32") << "also to a WOW64 process";
        EXPECT_EQ(GetSystemDirectoryW(folder, 19), 20u) << "too small: the size with the null";

        EXPECT_EQ(WhereAWriteLands(machine, path, real, wow), c.plain) << c.processor;
        PVOID old = nullptr;
        SetLastError(0);
        // On x86 the call fails with ERROR_INVALID_FUNCTION, and the remaining checks are skipped.
        ASSERT_EQ(Wow64DisableWow64FsRedirection(&old), c.canTurnOff) << c.processor;
        if (!c.canTurnOff) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
            continue;
        }
        EXPECT_EQ(WhereAWriteLands(machine, path, real, wow), "System32") << c.processor;
        std::string otherThread;
        // A second thread still writes to SysWOW64, because turning redirection off applies only
        // to the thread that called it.
        std::thread([&] { otherThread = WhereAWriteLands(machine, path, real, wow); }).join();
        EXPECT_EQ(otherThread, "SysWOW64") << "redirection is turned off per thread";
        // Restoring the saved state sends this thread's writes back to SysWOW64.
        EXPECT_TRUE(Wow64RevertWow64FsRedirection(old));
        EXPECT_EQ(WhereAWriteLands(machine, path, real, wow), "SysWOW64") << c.processor;
        // Windows keeps a few folders shared between both views.
        CreateDirectoryW(L"C:\\Windows\\System32\\drivers\\etc", nullptr);
        // drivers\etc is shared between both views, so the write lands in System32 with
        // redirection on.
        EXPECT_EQ(WhereAWriteLands(machine, L"C:\\Windows\\System32\\drivers\\etc\\hosts",
                                   "Windows/System32/drivers/etc/hosts",
                                   "Windows/SysWOW64/drivers/etc/hosts"),
                  "System32");
        EXPECT_EQ(WhereAWriteLands(machine, L"C:\\Windows\\Sysnative\\drivers\\probe.sys", real,
                                   wow),
                  "System32")
            << "Sysnative names the real folder";
    }
}

}  // namespace
