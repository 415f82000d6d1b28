// The machine's Service Control Manager: the life of a kernel driver service, what it loads, the
// Windows errors, and access without an administrator.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/windows_machine.h"
#include "platform/advapi/driver_image.h"
#include "platform/advapi/winreg.h"
#include "platform/advapi/winsvc.h"
#include "platform/kernel/file.h"
#include "platform/kernel/thread.h"

namespace {

// kBinary is the path as written in ImagePath. kBinaryBelowC is the host path below drive C, with
// a differently cased System32, so finding the file depends on the case-folded lookup.
const wchar_t kName[] = L"ProbeDrv";
const wchar_t kBinary[] = L"C:\\Windows\\system32\\drivers\\ProbeDrv.sys";
const char kBinaryBelowC[] = "Windows/System32/drivers/ProbeDrv.sys";
const char kServiceKey[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\ProbeDrv";

// A service handle closed at the end of the scope.
struct Sc {
    SC_HANDLE h = nullptr;
    Sc() = default;
    explicit Sc(SC_HANDLE handle) : h(handle) {}
    Sc(const Sc&) = delete;
    Sc& operator=(const Sc&) = delete;
    // A null h means no service was opened or created, so nothing is closed.
    ~Sc() {
        if (h) CloseServiceHandle(h);
    }
    // Lets an Sc be passed straight to the service calls.
    operator SC_HANDLE() const { return h; }
};

// Creates a demand-start kernel driver with errors ignored. The registry stores these as Type 1
// and Start 3, as the life-cycle test checks.
SC_HANDLE CreateProbe(SC_HANDLE manager, DWORD access = SERVICE_ALL_ACCESS) {
    return CreateServiceW(manager, kName, kName, access, SERVICE_KERNEL_DRIVER,
                          SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, kBinary, nullptr, nullptr,
                          nullptr, nullptr, nullptr);
}

DWORD State(SC_HANDLE service) {
    SERVICE_STATUS status{};
    // A failed query gives 0, which no SERVICE_* state uses, so a failure never reads as stopped.
    return QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Replaces each '\n' with "\r\n", so "a\nb" becomes "a\r\nb". A '\r' already in the text is kept,
// so "\r\n" would become "\r\r\n".
std::string Crlf(const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
}

class ServiceManager : public ::testing::Test {
protected:
    // Writes a generated driver image where kBinary points on the host. Writing it again changes
    // only the file, not a driver that is already loaded.
    void PutImage(const std::string& processor, const std::string& version = "1.2.3.4") {
        machine_.Write(kBinaryBelowC, DriverImage_Make("ProbeDrv", processor, version));
    }
    testutil::WindowsMachine machine_;
    // Members are initialised in declaration order, so machine_ exists before the manager is
    // opened on it.
    Sc manager_{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
};

TEST_F(ServiceManager, KernelDriverLifeFromCreateToDelete) {
    ASSERT_NE(manager_.h, nullptr);
    Sc service(CreateProbe(manager_));
    ASSERT_NE(service.h, nullptr);
    auto& registry = machine_.Machine().RegistryStore();
    EXPECT_EQ(registry.Dword(kServiceKey, "Type"), 1u);
    EXPECT_EQ(registry.Dword(kServiceKey, "Start"), 3u);
    EXPECT_EQ(registry.String(kServiceKey, "ImagePath"),
              "C:\\Windows\\system32\\drivers\\ProbeDrv.sys");
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(Service_RunningDriver(kName));

    // Cleared first, so a stale error left by an earlier call cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(StartServiceW(service, 0, nullptr)) << "its file is not there yet";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    PutImage("x64");
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_KERNEL_DRIVER));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
    // The driver is found under a lower-case name, so driver names ignore case. The record keeps
    // the file, processor and version read when the service started.
    const auto loaded = Service_RunningDriver(L"probedrv");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->file, kBinary);
    EXPECT_EQ(loaded->processor, "x64");
    EXPECT_EQ(loaded->version, "1.2.3.4");

    // A running driver keeps what it loaded, whatever happens to its file.
    PutImage("x64", "9.9.9.9");
    EXPECT_EQ(Service_RunningDriver(kName)->version, "1.2.3.4");

    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(Service_RunningDriver(kName));
    ASSERT_TRUE(DeleteService(service));
    // After DeleteService on a stopped service, the name cannot be opened, and its registry key is
    // gone as well.
    Sc gone(OpenServiceW(manager_, kName, SERVICE_ALL_ACCESS));
    EXPECT_EQ(gone.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_FALSE(registry.KeyExists(kServiceKey)) << "the service key goes with the service";
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_STOPPED))
        << "an old handle reads stopped";
}

TEST_F(ServiceManager, WhatAStartLoads) {
    struct Case {
        const char* what;
        std::string bytes;
        bool starts;
        DWORD error;
        const char* processor;
    };
    const std::string whole = DriverImage_Make("ProbeDrv", "x64", "1.0.0.1");
    // The offset of the version record's marker in a whole image, used to cut the image just
    // before the record and 30 bytes into it.
    const size_t record = whole.find("UNIFOLD-VERSIONINFO");
    const Case cases[] = {
        {"our image for this processor", whole, true, 0, "x64"},
        {"our image with CR LF line ends", Crlf(whole), true, 0, "x64"},
        // A file copied while another process wrote it: empty or cut short anywhere.
        {"an empty file", "", false, ERROR_BAD_EXE_FORMAT, ""},
        {"our image cut inside its first line", whole.substr(0, 7), false,
         ERROR_BAD_EXE_FORMAT, ""},
        {"our image cut before its version record", whole.substr(0, record), false,
         ERROR_BAD_EXE_FORMAT, ""},
        {"our image cut inside its version record", whole.substr(0, record + 30), false,
         ERROR_BAD_EXE_FORMAT, ""},
        {"our image without its last line end", whole.substr(0, whole.size() - 1), false,
         ERROR_BAD_EXE_FORMAT, ""},
        {"our image for x86", DriverImage_Make("ProbeDrv", "x86", "1.0.0.1"), false,
         ERROR_BAD_EXE_FORMAT, ""},
        {"our image for arm64", DriverImage_Make("ProbeDrv", "arm64", "1.0.0.1"), false,
         ERROR_BAD_EXE_FORMAT, ""},
        {"a file of another maker", "MZ\x90\x00 some driver", true, 0, ""},
    };
    // Each case writes the file, creates a fresh service, starts it, and deletes it at the end. A
    // started service is stopped first, so the delete removes it at once and the next case can
    // create it again.
    for (const Case& c : cases) {
        machine_.Write(kBinaryBelowC, c.bytes);
        Sc service(CreateProbe(manager_));
        ASSERT_NE(service.h, nullptr) << c.what;
        SetLastError(0);
        EXPECT_EQ(StartServiceW(service, 0, nullptr), c.starts ? TRUE : FALSE) << c.what;
        if (c.starts) {
            ASSERT_TRUE(Service_RunningDriver(kName)) << c.what;
            // A recognised image records its processor. The foreign file starts with an empty
            // processor.
            EXPECT_EQ(Service_RunningDriver(kName)->processor, c.processor) << c.what;
            SERVICE_STATUS status;
            ControlService(service, SERVICE_CONTROL_STOP, &status);
        } else {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
            EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_STOPPED)) << c.what;
        }
        EXPECT_TRUE(DeleteService(service)) << c.what;
    }
}

// With the image only in the SysWOW64 drivers folder, the start fails as if no file existed. Once
// the image is in the system32 path that ImagePath names, the start succeeds.
TEST_F(ServiceManager, TheKernelLoadsFromTheRealSystemFolderForAWow64Caller) {
    Sc service(CreateProbe(manager_));
    // Only the 32-bit view holds the file: the kernel does not look there.
    machine_.Write("Windows/SysWOW64/drivers/ProbeDrv.sys",
                   DriverImage_Make("ProbeDrv", "x64", "1.0.0.0"));
    SetLastError(0);
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    PutImage("x64");
    EXPECT_TRUE(StartServiceW(service, 0, nullptr));
}

// The kernel holds a loaded driver's file: it reads, but is neither written nor deleted until
// the service stops. Other files of the drivers folder are not held.
TEST_F(ServiceManager, TheFileOfARunningDriverIsInUse) {
    Sc service(CreateProbe(manager_));
    PutImage("x64", "1.0.0.1");
    // The file's bytes at start time, compared after every blocked write to show none of them
    // reached it.
    const std::string loaded = machine_.Read(kBinaryBelowC);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    // The copy source for the "copy over it" case, kept outside the drivers folder.
    machine_.Write("Windows/Temp/new.sys", DriverImage_Make("ProbeDrv", "x64", "2.0.0.0"));
    const wchar_t newer[] = L"C:\\Windows\\Temp\\new.sys";
    // A 32-bit process reaches the real system folder through Sysnative.
    const wchar_t loadedFile[] = L"C:\\Windows\\Sysnative\\drivers\\ProbeDrv.sys";
    const wchar_t other[] = L"C:\\Windows\\Sysnative\\drivers\\Other.sys";

    // Opens with FILE_SHARE_READ and closes again right away. It returns 0 on success, else the
    // error, so each case yields a single number.
    const auto open = [](LPCWSTR path, DWORD access, DWORD creation) {
        HANDLE file = CreateFileW(path, access, FILE_SHARE_READ, nullptr, creation,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return error;
    };
    struct Case {
        const char* what;
        std::function<DWORD()> call;  // 0 for success, else the last error
        DWORD whileRunning;
    };
    const auto result = [](BOOL ok) { return ok ? 0u : GetLastError(); };
    // While the driver runs: reading and copying the file elsewhere work. Any open for writing,
    // creating it anew or copying over it gives a sharing violation. Deleting it is denied. Files
    // beside it are untouched by the hold.
    const Case cases[] = {
        {"read it", [&] { return open(loadedFile, GENERIC_READ, OPEN_EXISTING); }, 0},
        {"open it for writing",
         [&] { return open(loadedFile, GENERIC_WRITE, OPEN_EXISTING); }, ERROR_SHARING_VIOLATION},
        {"create it anew", [&] { return open(loadedFile, GENERIC_WRITE, CREATE_ALWAYS); },
         ERROR_SHARING_VIOLATION},
        {"copy over it", [&] { return result(CopyFileW(newer, loadedFile, FALSE)); },
         ERROR_SHARING_VIOLATION},
        {"delete it", [&] { return result(DeleteFileW(loadedFile)); }, ERROR_ACCESS_DENIED},
        {"copy it elsewhere", [&] { return result(CopyFileW(loadedFile, other, FALSE)); }, 0},
        {"write beside it", [&] { return open(other, GENERIC_WRITE, CREATE_ALWAYS); }, 0},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.call(), c.whileRunning) << c.what;
    }
    EXPECT_EQ(machine_.Read(kBinaryBelowC), loaded) << "the loaded file is untouched";

    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    // After the stop, every case must succeed. "delete it" removes the file, so it is put back
    // before later cases that read or open it. "copy over it" has already replaced its bytes with
    // the newer image.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.call(), 0u) << c.what << " after the stop";
        if (!machine_.Exists(kBinaryBelowC)) PutImage("x64", "1.0.0.1");
    }
    EXPECT_TRUE(DeleteService(service));
}

// The cases run in order and build on one another. The running service is deleted and only marked,
// so a second delete and a new create both fail as marked. The stop removes it completely, after
// which a second stop finds it inactive and opening it finds no service.
TEST_F(ServiceManager, WindowsErrors) {
    Sc running(CreateProbe(manager_));
    PutImage("x64");
    ASSERT_TRUE(StartServiceW(running, 0, nullptr));
    Sc queryOnly(OpenServiceW(manager_, kName, SERVICE_QUERY_STATUS));
    // Opened and closed at once, so this variable holds a handle value that is no longer valid.
    SC_HANDLE closed = OpenServiceW(manager_, kName, SERVICE_ALL_ACCESS);
    CloseServiceHandle(closed);

    struct Case {
        const char* what;
        std::function<bool()> call;  // true when the call reported success
        DWORD error;
    };
    SERVICE_STATUS status{};
    const Case cases[] = {
        {"open a service that does not exist",
         [&] { return OpenServiceW(manager_, L"NoSuchDrv", SERVICE_ALL_ACCESS) != nullptr; },
         ERROR_SERVICE_DOES_NOT_EXIST},
        {"create one that exists", [&] { return CreateProbe(manager_) != nullptr; },
         ERROR_SERVICE_EXISTS},
        {"start one that runs", [&] { return StartServiceW(running, 0, nullptr) != FALSE; },
         ERROR_SERVICE_ALREADY_RUNNING},
        {"start without the right", [&] { return StartServiceW(queryOnly, 0, nullptr) != FALSE; },
         ERROR_ACCESS_DENIED},
        {"a control kernel drivers do not take",
         [&] { return ControlService(running, 2 /* pause */, &status) != FALSE; },
         ERROR_INVALID_SERVICE_CONTROL},
        {"query a closed handle", [&] { return QueryServiceStatus(closed, &status) != FALSE; },
         ERROR_INVALID_HANDLE},
        {"a service handle as the manager",
         [&] { return OpenServiceW(running, kName, SERVICE_ALL_ACCESS) != nullptr; },
         ERROR_INVALID_HANDLE},
        {"close a closed handle", [&] { return CloseServiceHandle(closed) != FALSE; },
         ERROR_INVALID_HANDLE},
        {"another computer's manager",
         [] { return OpenSCManagerW(L"\\\\BUILD7", nullptr, SC_MANAGER_CONNECT) != nullptr; },
         ERROR_INVALID_NAME},
        // The running service is deleted: it stays, marked, until it stops.
        {"delete the running one", [&] { return DeleteService(running) != FALSE; }, 0},
        {"delete it again", [&] { return DeleteService(running) != FALSE; },
         ERROR_SERVICE_MARKED_FOR_DELETE},
        {"create it anew", [&] { return CreateProbe(manager_) != nullptr; },
         ERROR_SERVICE_MARKED_FOR_DELETE},
        {"stop it",
         [&] { return ControlService(running, SERVICE_CONTROL_STOP, &status) != FALSE; }, 0},
        {"stop it again",
         [&] { return ControlService(running, SERVICE_CONTROL_STOP, &status) != FALSE; },
         ERROR_SERVICE_NOT_ACTIVE},
        {"open it after the stop",
         [&] { return OpenServiceW(manager_, kName, SERVICE_ALL_ACCESS) != nullptr; },
         ERROR_SERVICE_DOES_NOT_EXIST},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        // A case with error 0 must succeed. Any other case must fail and leave exactly its error.
        EXPECT_EQ(c.call(), c.error == 0) << c.what;
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
    }
}

// A service record is placed straight in the store as running, with no driver file, so its state
// comes only from the record. Without an administrator, full access to the manager or the service
// is denied. Connecting to the manager and querying status still work, and creating a service is
// denied.
TEST(ServiceManagerRights, WithoutAnAdministratorOnlyReading) {
    testutil::WindowsProfile wanted;
    wanted.admin = false;
    testutil::WindowsMachine machine(wanted);
    sim::ServiceRecord record;
    record.name = "ProbeDrv";
    record.binaryPath = "C:\\Windows\\system32\\drivers\\ProbeDrv.sys";
    record.state = sim::ServiceState::running;
    machine.Machine().ServiceStore().Create(record);

    SetLastError(0);
    // SC_MANAGER_ALL_ACCESS is refused outright. The narrower SC_MANAGER_CONNECT below succeeds,
    // so the manager itself can still be reached.
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Sc manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ASSERT_NE(manager.h, nullptr);
    EXPECT_EQ(OpenServiceW(manager, kName, SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    Sc service(OpenServiceW(manager, kName, SERVICE_QUERY_STATUS));
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(CreateProbe(manager), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
