// The machine's registry through RegOpenKeyExW and its kin: the sizing rules, the errors, access
// rights, and the values as every process of the machine sees them (registry.json).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/windows_machine.h"
#include "platform/advapi/winreg.h"

namespace {

// Both constants name the same key. kKey is relative to HKEY_LOCAL_MACHINE for the Win32 calls,
// and kStoreKey is the store's full text with the root's name in front.
const wchar_t kKey[] = L"System\\CurrentControlSet\\Services\\Probe";
const char kStoreKey[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Probe";

// A key handle closed at the end of the scope.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        // A null h means the open never succeeded, so nothing is closed.
        if (h) RegCloseKey(h);
    }
};

class MachineRegistry : public ::testing::Test {
protected:
    // Values are seeded straight into the machine's store rather than through RegSetValueExW, so
    // the queries show what the API reads from the shared store. DisplayName is given to the store
    // as UTF-8 text and must come back as UTF-16.
    void SetUp() override {
        auto& store = machine_.Machine().RegistryStore();
        store.SetDword(kStoreKey, "RefCount", 0x01020304);
        store.SetString(kStoreKey, "DisplayName", "Pr\xC3\xB6""be");  // "Pröbe"
    }
    // Constructed before SetUp runs, so RegistryStore already belongs to this test's machine.
    testutil::WindowsMachine machine_;
};

TEST_F(MachineRegistry, QueryFollowsTheSizingRules) {
    Key key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key.h), ERROR_SUCCESS);
    // Five letters and a null are 6 WCHARs, which is 12 bytes.
    const DWORD textSize = 6 * sizeof(WCHAR);  // "Pröbe" and its null

    struct Case {
        const char* what;
        const wchar_t* name;
        bool withData;
        DWORD room;
        LSTATUS status;
        DWORD type, size;
    };
    // A null data pointer asks for the size only and succeeds. A short buffer gives
    // ERROR_MORE_DATA but still reports the type and the full size. "displayname" shows that value
    // names ignore case. A missing value leaves both type and size at the values the caller put
    // in.
    const Case cases[] = {
        {"dword size only", L"RefCount", false, 0, ERROR_SUCCESS, REG_DWORD, 4},
        {"dword exact", L"RefCount", true, 4, ERROR_SUCCESS, REG_DWORD, 4},
        {"dword short", L"RefCount", true, 3, ERROR_MORE_DATA, REG_DWORD, 4},
        {"text size only", L"DisplayName", false, 0, ERROR_SUCCESS, REG_SZ, textSize},
        {"text without room for the null", L"DisplayName", true, textSize - sizeof(WCHAR),
         ERROR_MORE_DATA, REG_SZ, textSize},
        {"text larger buffer", L"displayname", true, 64, ERROR_SUCCESS, REG_SZ, textSize},
        {"missing value", L"Start", true, 64, ERROR_FILE_NOT_FOUND, 0xEEEE, 64},
    };
    for (const Case& c : cases) {
        BYTE data[64];
        // Both the data and the type start at 0xEE filler, so a later check can tell whether the
        // call wrote anything.
        std::memset(data, 0xEE, sizeof data);
        DWORD type = 0xEEEE;
        DWORD size = c.room;
        EXPECT_EQ(RegQueryValueExW(key.h, c.name, nullptr, &type, c.withData ? data : nullptr,
                                   &size),
                  c.status)
            << c.what;
        EXPECT_EQ(type, c.type) << c.what;
        EXPECT_EQ(size, c.size) << c.what;
        if (c.status == ERROR_SUCCESS && c.withData && c.type == REG_DWORD) {
            DWORD value = 0;
            // The value is copied out of the byte buffer rather than read in place, so the
            // buffer's alignment does not matter.
            std::memcpy(&value, data, 4);
            EXPECT_EQ(value, 0x01020304u) << c.what;
        }
        if (c.status == ERROR_SUCCESS && c.withData && c.type == REG_SZ) {
            EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(data)), L"Pr\u00F6be");
        }
        // On ERROR_MORE_DATA no partial data is copied: the first byte is still the filler.
        if (c.status == ERROR_MORE_DATA) {
            EXPECT_EQ(data[0], 0xEE) << c.what << ": nothing copied";
        }
    }
    // A data buffer with no size pointer is rejected rather than written.
    DWORD value = 0;
    EXPECT_EQ(RegQueryValueExW(key.h, L"RefCount", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&value), nullptr),
              ERROR_INVALID_PARAMETER)
        << "data without a size";
}

TEST_F(MachineRegistry, ErrorsOfKeysAndHandles) {
    Key readOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &readOnly.h), ERROR_SUCCESS);
    // Opened and then closed, so this variable holds a handle value that is no longer valid, for
    // the invalid-handle cases.
    HKEY closed = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    const DWORD one = 1;
    const BYTE* data = reinterpret_cast<const BYTE*>(&one);

    struct Case {
        const char* what;
        std::function<LSTATUS()> call;
        LSTATUS status;
    };
    // The cases run in the listed order, and "close twice" relies on "query a closed handle" not
    // having changed the closed value. The last case opens with KEY_ALL_ACCESS, so the missing
    // value gives ERROR_FILE_NOT_FOUND instead of ERROR_ACCESS_DENIED.
    const Case cases[] = {
        {"open a missing key",
         [] {
             HKEY k = nullptr;
             return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\Nowhere", 0, KEY_READ, &k);
         },
         ERROR_FILE_NOT_FOUND},
        {"set through a read-only handle",
         [&] { return RegSetValueExW(readOnly.h, L"Start", 0, REG_DWORD, data, 4); },
         ERROR_ACCESS_DENIED},
        {"delete through a read-only handle",
         [&] { return RegDeleteValueW(readOnly.h, L"RefCount"); }, ERROR_ACCESS_DENIED},
        {"query a closed handle",
         [&] {
             DWORD size = 4;
             return RegQueryValueExW(closed, L"RefCount", nullptr, nullptr, nullptr, &size);
         },
         ERROR_INVALID_HANDLE},
        {"close twice", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
        {"dword of 2 bytes",
         [&] { return RegSetValueExW(HKEY_LOCAL_MACHINE, L"X", 0, REG_DWORD, data, 2); },
         ERROR_INVALID_PARAMETER},
        {"delete a key with subkeys",
         [] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet"); },
         ERROR_ACCESS_DENIED},
        {"delete a missing value",
         [] {
             Key k;
             RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &k.h);
             return RegDeleteValueW(k.h, L"Start");
         },
         ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.status) << c.what;
}

// The disposition tells a new key from an existing one. The second create differs only in letter
// case and must open the first key.
TEST_F(MachineRegistry, WritesReachTheMachineStoreAndKeysKnowWhetherTheyWereNew) {
    Key created;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Kestrup\\Unifold", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &created.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    Key again;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\kestrup\\UNIFOLD", 0, nullptr, 0,
                              KEY_READ, nullptr, &again.h, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY)) << "names ignore case";

    const DWORD count = 7;
    const std::wstring text = L"C:\\Windows\\system32";
    ASSERT_EQ(RegSetValueExW(created.h, L"Count", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&count), 4),
              ERROR_SUCCESS);
    // The size in bytes includes the terminating null: 19 characters plus 1, times 2, is 40.
    ASSERT_EQ(RegSetValueExW(created.h, L"Path", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    // Values written through a handle are read back from the machine's store, where UTF-16 text
    // comes back as plain narrow text.
    auto& store = machine_.Machine().RegistryStore();
    const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Kestrup\\Unifold";
    EXPECT_EQ(store.Dword(key, "Count"), 7u);
    EXPECT_EQ(store.String(key, "Path"), "C:\\Windows\\system32");

    // The key is deleted while created.h is still open. The handle stays closable but answers
    // queries with ERROR_KEY_DELETED.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Kestrup\\Unifold"), ERROR_SUCCESS);
    EXPECT_FALSE(store.KeyExists(key));
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExW(created.h, L"Count", nullptr, nullptr, nullptr, &size),
              ERROR_KEY_DELETED)
        << "a handle outlives its key";
}

// With a non-administrator profile, every request under HKEY_LOCAL_MACHINE that needs write access
// is denied: opening with KEY_ALL_ACCESS, setting a value on the root and creating a key. Reading
// still works and sees the value seeded through the store. HKEY_CURRENT_USER stays writable.
TEST(MachineRegistryRights, WithoutAnAdministratorTheMachineKeysOnlyRead) {
    testutil::WindowsProfile wanted;
    wanted.admin = false;
    testutil::WindowsMachine machine(wanted);
    machine.Machine().RegistryStore().SetDword(kStoreKey, "RefCount", 2);
    const DWORD one = 1;

    Key key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key.h),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, L"X", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    HKEY made = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\New", 0, nullptr, 0, KEY_READ,
                              nullptr, &made, nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key.h), ERROR_SUCCESS);
    DWORD value = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key.h, L"RefCount", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    Key user;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Kestrup", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &user.h, nullptr),
              ERROR_SUCCESS)
        << "the user's own keys stay writable";
}

}  // namespace
