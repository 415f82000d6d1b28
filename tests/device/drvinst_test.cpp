// The proxy driver installer against the machine's service manager, registry, C: drive and the
// driver stand-in: the start-up scenarios as a table, the choice of image, the version rule, and
// two processes sharing one installed driver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/windows_machine.h"
#include "device/DrvInst.h"
#include "platform/advapi/driver_image.h"
#include "platform/drivers/zyvuapx.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/sysinfo.h"
#include "common/child_process.h"

namespace {

// Paths are below C: on the machine. kSys is the file the service loads, and kWowSys is the 32-bit
// view of the same folder, which no test expects to be written.
const char kSys[] = "Windows/System32/drivers/ZyvUapx.sys";
const char kWowSys[] = "Windows/SysWOW64/drivers/ZyvUapx.sys";
// Two files in the Windows temp folder that the install works through: kTemp must be gone after
// every install, while the staged copy stays.
const char kStaged[] = "Windows/Temp/ZyvUapx_n.sys";
const char kTemp[] = "Windows/Temp/ZyvUapx_s.sys";
// A driver file put at the root of C: before the install is used in place of the built-in image.
const char kReadyMade[] = "ZyvUapx.sys";
// The service's registry key; its RefCount value counts the processes that hold the driver, 1 for
// one process and 2 for two.
const char kServiceKey[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\ZyvUapx";
// The built-in images carry this version (resources/drivers/).
const char kBuiltIn[] = "2.1.0.5";

// Builds a driver image for this name, processor and version, in the form DriverImage_Parse reads
// back.
std::string Image(const std::string& processor, const std::string& version) {
    return DriverImage_Make("ZyvUapx", processor, version);
}

// A context as the driver client fills it at start-up.
ProxyDriverInstallContext NewContext() {
    ProxyDriverInstallContext context;
    context.name = L"ZyvUapx";
    // Fills images and imageSizes with the built-in x86, x64 and ARM64 images.
    DrvInst_LoadBuiltInImages(&context);
    return context;
}

// The machine of one scenario, with helpers to put the driver's earlier traces on it.
class DriverMachine : public testutil::WindowsMachine {
public:
    explicit DriverMachine(const testutil::WindowsProfile& wanted) : WindowsMachine(wanted) {
        ZyvUapx_Register();
    }

    // A ZyvUapx service; a running one has loaded the file SYS holds now.
    void PutService(sim::ServiceState state) {
        sim::ServiceRecord record;
        record.name = "ZyvUapx";
        record.binaryPath = "C:\\Windows\\system32\\drivers\\ZyvUapx.sys";
        record.state = state;
        // A running service records what it loaded from SYS at this moment; a file that does not
        // parse leaves the processor and version empty.
        if (state == sim::ServiceState::running) {
            const auto image = DriverImage_Parse(Read(kSys));
            record.loadedFile = record.binaryPath;
            record.loadedProcessor = image ? image->processor : "";
            record.loadedVersion = image ? image->version : "";
        }
        Machine().ServiceStore().Create(record);
    }
    void PutRefCount(DWORD count) {
        Machine().RegistryStore().SetDword(kServiceKey, "RefCount", count);
    }

    // The version of the driver file below C:, or "" when there is none.
    std::string VersionOf(const std::string& belowC) const {
        if (!Exists(belowC)) return "";
        const auto image = DriverImage_Parse(Read(belowC));
        // "?" marks a file that exists but has no readable image, unlike "" for no file at all.
        return image ? image->version : "?";
    }
    std::string ProcessorOf(const std::string& belowC) const {
        const auto image = DriverImage_Parse(Read(belowC));
        return image ? image->processor : "";
    }
    // The version the running service loaded, or "" when it does not run.
    std::string LoadedVersion() {
        const auto service = Machine().ServiceStore().Find("ZyvUapx");
        if (!service || service->state != sim::ServiceState::running) return "";
        return service->loadedVersion;
    }
    bool HasService() { return Machine().ServiceStore().Find("ZyvUapx").has_value(); }
    std::optional<uint32_t> RefCount() {
        return Machine().RegistryStore().Dword(kServiceKey, "RefCount");
    }
};

// admin false leaves the service manager closed to the process, as the scenarios that use it say.
testutil::WindowsProfile Windows(const char* processor, const char* version = "10.0.19045",
                              bool admin = true) {
    testutil::WindowsProfile wanted;
    wanted.processor = processor;
    wanted.version = version;
    wanted.admin = admin;
    return wanted;
}

// One start-up: the machine, what is put on it first, and what the install and the uninstall must
// leave.
struct Scenario {
    const char* what;
    testutil::WindowsProfile windows;
    std::function<void(DriverMachine&)> prepare;
    BOOL installed;
    const char* sysVersion;     // SYS after the install; "" none
    const char* sysProcessor;
    const char* loadedVersion;  // what the running service loaded; "" not running
    // nullopt means the registry has no RefCount value.
    std::optional<uint32_t> refCount;
    // After the uninstall; nothing where the machine cannot tell.
    std::optional<bool> serviceKept;
    std::optional<bool> sysKept;
};

TEST(DriverInstaller, StartUpAndExitScenarios) {
    using State = sim::ServiceState;
    // Each row reads: what, windows, prepare, installed, SYS version and processor, loaded
    // version, RefCount, then whether the service and SYS are kept after the uninstall. A machine
    // with no holder left loses both at the uninstall, which is why most rows end false, false.
    const Scenario scenarios[] = {
        {"no service yet", Windows("x64"), [](DriverMachine&) {}, TRUE, kBuiltIn, "x64",
         kBuiltIn, 1u, false, false},
        {"stopped service with an older file", Windows("x64"),
         [](DriverMachine& m) {
             m.Write(kSys, Image("x64", "1.9.9.9"));
             m.PutService(State::stopped);
         },
         TRUE, kBuiltIn, "x64", kBuiltIn, 1u, false, false},
        {"stopped service with a newer file: the older built-in image does not replace it",
         Windows("x64"),
         [](DriverMachine& m) {
             m.Write(kSys, Image("x64", "3.0.0.0"));
             m.PutService(State::stopped);
         },
         TRUE, "3.0.0.0", "x64", "3.0.0.0", 1u, false, false},
        {"running with RefCount 0: stopped, replaced, started", Windows("x64"),
         [](DriverMachine& m) {
             m.Write(kSys, Image("x64", "1.0.0.0"));
             m.PutService(State::running);
             m.PutRefCount(0);
         },
         TRUE, kBuiltIn, "x64", kBuiltIn, 1u, false, false},
        {"running with RefCount missing counts as 0", Windows("x64"),
         [](DriverMachine& m) {
             // A missing RefCount value is handled as 0.
             m.Write(kSys, Image("x64", "1.0.0.0"));
             m.PutService(State::running);
         },
         TRUE, kBuiltIn, "x64", kBuiltIn, 1u, false, false},
        {"running with RefCount 2: neither stopped nor overwritten", Windows("x64"),
         [](DriverMachine& m) {
             m.Write(kSys, Image("x64", "1.0.0.0"));
             m.PutService(State::running);
             m.PutRefCount(2);
         },
         TRUE, "1.0.0.0", "x64", "1.0.0.0", 3u, true, true},
        {"service manager closed, no service", Windows("x64", "10.0.19045", false),
         [](DriverMachine&) {}, FALSE, "", "", "", std::nullopt, false, false},
        {"service manager closed, the driver runs already", Windows("x64", "10.0.19045", false),
         [](DriverMachine& m) {
             // Without the service manager the install succeeds here only because the driver
             // already runs, unlike the row before it. The service stays afterwards; whether SYS
             // stays is not checked.
             m.Write(kSys, Image("x64", kBuiltIn));
             m.PutService(State::running);
             m.PutRefCount(0);
         },
         TRUE, kBuiltIn, "x64", kBuiltIn, 1u, true, std::nullopt},
        {"ready-made driver file", Windows("x64"),
         [](DriverMachine& m) { m.Write(kReadyMade, Image("x64", "0.7.0.0")); }, TRUE, "0.7.0.0",
         "x64", "0.7.0.0", 1u, false, false},
        {"ready-made image for another processor is refused", Windows("x64"),
         [](DriverMachine& m) { m.Write(kReadyMade, Image("x86", "2.1.0.5")); }, FALSE, kBuiltIn,
         "x86", "", std::nullopt, true, true},
        {"a newer staged copy is not replaced by the older built-in image", Windows("x64"),
         [](DriverMachine& m) { m.Write(kStaged, Image("x64", "3.0.0.0")); }, TRUE, "3.0.0.0",
         "x64", "3.0.0.0", 1u, false, false},
        // What runs that raced an earlier version of the installer left behind is repaired.
        {"stopped service with a 0-byte file", Windows("x64"),
         [](DriverMachine& m) {
             // An empty file has no version, and the install replaces it with the built-in image.
             m.Write(kSys, "");
             m.PutService(State::stopped);
         },
         TRUE, kBuiltIn, "x64", kBuiltIn, 1u, false, false},
        {"a 0-byte staged copy and temporary file", Windows("x64"),
         [](DriverMachine& m) {
             // Empty leftovers in the temp folder do not stop the install, and kTemp is gone
             // afterwards as in every row.
             m.Write(kStaged, "");
             m.Write(kTemp, "");
         },
         TRUE, kBuiltIn, "x64", kBuiltIn, 1u, false, false},
        {"ARM64 Windows", Windows("arm64", "10.0.22631"), [](DriverMachine&) {}, TRUE, kBuiltIn,
         "arm64", kBuiltIn, 1u, false, false},
        {"32-bit Windows", Windows("x86"), [](DriverMachine&) {}, TRUE, kBuiltIn, "x86", kBuiltIn,
         1u, false, false},
        {"Windows 7 x64 without IsWow64Process2", Windows("x64", "6.1.7601"),
         [](DriverMachine&) {}, TRUE, kBuiltIn, "x64", kBuiltIn, 1u, false, false},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        // Each scenario gets a fresh machine, so no row sees another row's files, service or
        // registry.
        DriverMachine machine(s.windows);
        s.prepare(machine);
        // Taken before the install, so the check refers to the machine as prepared.
        const bool readyMade = machine.Exists(kReadyMade);
        ProxyDriverInstallContext context = NewContext();

        ASSERT_EQ(DrvInst_Install(&context), s.installed);
        EXPECT_EQ(context.driverHandle != nullptr, s.installed == TRUE);
        // wow64 is TRUE on every processor but x86, ARM64 included.
        EXPECT_EQ(context.wow64, s.windows.processor != "x86" ? TRUE : FALSE);
        // Both empty means the row expects no file at SYS.
        if (s.sysVersion[0] == '\0' && s.sysProcessor[0] == '\0') {
            EXPECT_FALSE(machine.Exists(kSys));
        } else {
            EXPECT_EQ(machine.VersionOf(kSys), s.sysVersion);
            EXPECT_EQ(machine.ProcessorOf(kSys), s.sysProcessor);
        }
        EXPECT_FALSE(machine.Exists(kWowSys)) << "the file goes to the real system folder";
        EXPECT_FALSE(machine.Exists(kTemp)) << "the staging file is removed";
        if (readyMade) {
            EXPECT_FALSE(machine.Exists(kStaged)) << "the built-in image is not used";
        }
        EXPECT_EQ(machine.LoadedVersion(), s.loadedVersion);
        EXPECT_EQ(machine.RefCount(), s.refCount);
        // The install does not keep the mutex owned: another process can take it at once.
        EXPECT_EQ(WaitForSingleObject(context.refCountMutex ? context.refCountMutex
                                                            : INVALID_HANDLE_VALUE,
                                      0),
                  context.refCountMutex ? WAIT_OBJECT_0 : WAIT_FAILED);
        // The successful wait took ownership, so releasing it leaves the mutex as the install left
        // it for the uninstall.
        if (context.refCountMutex) ReleaseMutex(context.refCountMutex);

        // The uninstall clears both handles, even in rows where the install failed.
        EXPECT_EQ(DrvInst_Uninstall(&context), TRUE);
        EXPECT_EQ(context.driverHandle, nullptr);
        EXPECT_EQ(context.refCountMutex, nullptr);
        if (s.serviceKept) {
            EXPECT_EQ(machine.HasService(), *s.serviceKept);
        }
        if (s.sysKept) {
            EXPECT_EQ(machine.Exists(kSys), *s.sysKept);
        }
    }
}

TEST(DriverInstaller, InstallOnceOpenIsAtOnceDone) {
    DriverMachine machine(Windows("x64"));
    ProxyDriverInstallContext context = NewContext();
    ASSERT_TRUE(DrvInst_Install(&context));
    HANDLE first = context.driverHandle;
    // A second install on a context that already holds a handle returns TRUE without opening
    // again: same handle, and RefCount is still 1.
    EXPECT_TRUE(DrvInst_Install(&context));
    EXPECT_EQ(context.driverHandle, first);
    EXPECT_EQ(machine.RefCount(), 1u) << "no second open";
    DrvInst_Uninstall(&context);
}

TEST(DriverInstaller, AtExitAnUnreadableRefCountKeepsServiceAndFile) {
    DriverMachine machine(Windows("x64"));
    machine.Write(kSys, Image("x64", kBuiltIn));
    machine.PutService(sim::ServiceState::running);
    ProxyDriverInstallContext context = NewContext();
    // Some open handle that is not the driver's: nothing counts it.
    context.driverHandle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_TRUE(DrvInst_Uninstall(&context));
    EXPECT_EQ(context.driverHandle, nullptr);
    EXPECT_TRUE(machine.HasService());
    EXPECT_EQ(machine.LoadedVersion(), kBuiltIn);
    EXPECT_TRUE(machine.Exists(kSys));
}

TEST(DriverInstaller, ImageOfTheNativeProcessor) {
    struct Case {
        const char* processor;
        const char* version;
        bool isWow64Process2Fails;
        DWORD index;
        BOOL wow64;
    };
    // The Windows 6.1.7601 rows have no IsWow64Process2 and must still reach the same slot; x86 is
    // the only processor with wow64 FALSE.
    const Case cases[] = {
        {"x86", "10.0.19045", false, DRVINST_IMAGE_X86, FALSE},
        {"x64", "10.0.19045", false, DRVINST_IMAGE_X64, TRUE},
        {"arm64", "10.0.22631", false, DRVINST_IMAGE_ARM64, TRUE},
        {"x64", "6.1.7601", false, DRVINST_IMAGE_X64, TRUE},
        {"x86", "6.1.7601", false, DRVINST_IMAGE_X86, FALSE},
        // A failing IsWow64Process2 hands the choice to GetNativeSystemInfo.
        {"arm64", "10.0.22631", true, DRVINST_IMAGE_ARM64, TRUE},
        {"x64", "10.0.19045", true, DRVINST_IMAGE_X64, TRUE},
    };
    for (const Case& c : cases) {
        DriverMachine machine(Windows(c.processor, c.version));
        // Set only around the call and cleared right after, so later cases and tests see a working
        // IsWow64Process2.
        Sysinfo_SetIsWow64Process2Fails(c.isWow64Process2Fails);
        // 0xEEEE matches no slot, so an index the call leaves unwritten fails the check.
        DWORD index = 0xEEEE;
        const BOOL wow64 = DrvInst_SelectImageIndex(&index);
        Sysinfo_SetIsWow64Process2Fails(false);
        const std::string what = std::string(c.processor) + " " + c.version +
                                 (c.isWow64Process2Fails ? " failing" : "");
        EXPECT_EQ(index, c.index) << what;
        EXPECT_EQ(wow64, c.wow64) << what;
    }
    // Every slot the installer may choose has its built-in image.
    ProxyDriverInstallContext context = NewContext();
    for (DWORD slot : {DRVINST_IMAGE_X86, DRVINST_IMAGE_X64, DRVINST_IMAGE_ARM64}) {
        ASSERT_NE(context.images[slot], nullptr) << slot;
        const auto image = DriverImage_Parse(std::string(
            reinterpret_cast<const char*>(context.images[slot]), context.imageSizes[slot]));
        ASSERT_TRUE(image) << slot;
        EXPECT_EQ(image->processor, slot == 0 ? "x86" : slot == 1 ? "x64" : "arm64");
        EXPECT_EQ(image->version, kBuiltIn);
    }
    EXPECT_EQ(context.images[2], nullptr);
}

TEST(DriverInstaller, FileVersionsCompareAsAWhole) {
    DriverMachine machine(Windows("x64"));
    machine.Write("a.sys", "");
    machine.Write("text.sys", "no version record here");
    struct Case {
        const char* a;
        const char* b;  // versions, or null for a file without one
        BOOL aIsNewer;
    };
    const Case cases[] = {
        {"2.1.0.5", "2.1.0.5", FALSE},
        {"2.1.0.6", "2.1.0.5", TRUE},
        {"3.0.0.0", "2.1.0.5", TRUE},
        {"2.1.0.5", "3.0.0.0", FALSE},  // a later field being greater does not count
        {"1.9.9.9", "2.1.0.5", FALSE},
        {"2.1.0.5", "2.0.9.9", TRUE},
        {nullptr, "2.1.0.5", TRUE},  // an unreadable version counts as newer
        {"2.1.0.5", nullptr, TRUE},
    };
    for (const Case& c : cases) {
        // Both files are rewritten for each case; a null version writes a file with no version
        // record.
        machine.Write("a.sys", c.a ? Image("x64", c.a) : "no version record");
        machine.Write("b.sys", c.b ? Image("x64", c.b) : "no version record");
        EXPECT_EQ(DrvInst_CompareFileVersion(L"C:\\a.sys", L"C:\\b.sys"), c.aIsNewer)
            << (c.a ? c.a : "none") << " vs " << (c.b ? c.b : "none");
    }
    // A missing file also gives TRUE.
    EXPECT_TRUE(DrvInst_CompareFileVersion(L"C:\\missing.sys", L"C:\\a.sys"));

    machine.Write("a.sys", Image("x64", "258.772.1286.65535"));
    // Each field is a WORD, so 65535 is the largest value the last field can hold, and it reads
    // back whole.
    WORD version[4] = {};
    ASSERT_TRUE(DrvInst_GetFileVersion(L"C:\\a.sys", version));
    EXPECT_EQ(version[0], 258);
    EXPECT_EQ(version[1], 772);
    EXPECT_EQ(version[2], 1286);
    EXPECT_EQ(version[3], 65535);
    // A file without a version record gives FALSE.
    EXPECT_FALSE(DrvInst_GetFileVersion(L"C:\\text.sys", version));
}

TEST(DriverInstaller, SmallHelpers) {
    DriverMachine machine(Windows("x64"));
    machine.Write("file.sys", "x");
    EXPECT_TRUE(DrvInst_FileExists(L"C:\\file.sys"));
    // A folder does not count as a file.
    EXPECT_FALSE(DrvInst_FileExists(L"C:\\Windows")) << "a folder";
    EXPECT_FALSE(DrvInst_FileExists(L"C:\\nothing.sys"));

    auto& registry = machine.Machine().RegistryStore();
    registry.SetDword(kServiceKey, "RefCount", 5);
    registry.SetString(kServiceKey, "Text", "5");
    // SERVICES differs in case from the key written through kServiceKey, yet RefCount is read, so
    // the lookup ignores case.
    const wchar_t* key = L"System\\CurrentControlSet\\SERVICES\\ZyvUapx";
    struct Case {
        const wchar_t* subKey;
        const wchar_t* value;
        BOOL read;
    };
    const Case cases[] = {
        {key, L"RefCount", TRUE},
        {key, L"Missing", FALSE},
        {key, L"Text", FALSE},  // not a 4-byte value
        {L"System\\CurrentControlSet\\SERVICES\\Nothing", L"RefCount", FALSE},
    };
    for (const Case& c : cases) {
        DWORD value = 0;
        // TRUE only for a 4-byte value under a key that exists; value is checked only where it was
        // read.
        EXPECT_EQ(DrvInst_ReadRegDword(HKEY_LOCAL_MACHINE, c.subKey, c.value, &value), c.read)
            << c.value;
        if (c.read) {
            EXPECT_EQ(value, 5u);
        }
    }
}

TEST(DriverInstaller, DeletingTheFileLooksInTheRealSystemFolder) {
    struct Case {
        const char* processor;
        BOOL wow64;  // as the install found it
        bool realGone, wowGone;
    };
    // Every row expects the System32 file to be gone and, where wow64 is TRUE, the SysWOW64 file
    // to be kept.
    const Case cases[] = {
        {"x64", TRUE, true, false},
        {"arm64", TRUE, true, false},
        {"x86", FALSE, true, false},
    };
    for (const Case& c : cases) {
        DriverMachine machine(Windows(c.processor));
        machine.Write(kSys, "real");
        // Only the rows with wow64 TRUE also get a file in SysWOW64.
        if (c.wow64) machine.Write(kWowSys, "32-bit view");
        ProxyDriverInstallContext context = NewContext();
        // wow64 is set by hand, as an install would have left it.
        context.wow64 = c.wow64;
        EXPECT_TRUE(DrvInst_DeleteDriverFile(&context)) << c.processor;
        EXPECT_EQ(!machine.Exists(kSys), c.realGone) << c.processor;
        if (c.wow64) {
            EXPECT_EQ(!machine.Exists(kWowSys), c.wowGone) << c.processor;
        }
    }
}

// A staged copy that cannot be made ends the install before anything is installed, and leaves the
// mutex free for the next process.
TEST(DriverInstaller, AnImageThatCannotBeStagedFailsTheInstall) {
    struct Case {
        const char* what;
        std::function<void(DriverMachine&, ProxyDriverInstallContext&)> prepare;
    };
    // Three ways the staged copy fails: no x64 built-in image, a read-only older staged copy, and
    // a folder where kTemp is written.
    const Case cases[] = {
        {"no built-in image for the processor",
         [](DriverMachine&, ProxyDriverInstallContext& c) {
             c.images[DRVINST_IMAGE_X64] = nullptr;
             c.imageSizes[DRVINST_IMAGE_X64] = 0;
         }},
        {"an older staged copy that cannot be replaced",
         [](DriverMachine& m, ProxyDriverInstallContext&) {
             m.Write(kStaged, Image("x64", "1.0.0.0"));
             chmod(m.Host(kStaged).c_str(), 0444);
         }},
        {"a folder where the temporary file goes",
         [](DriverMachine& m, ProxyDriverInstallContext&) { mkdir(m.Host(kTemp).c_str(), 0777); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverMachine machine(Windows("x64"));
        ProxyDriverInstallContext context = NewContext();
        c.prepare(machine, context);
        EXPECT_FALSE(DrvInst_Install(&context));
        EXPECT_EQ(context.driverHandle, nullptr);
        EXPECT_FALSE(machine.HasService());
        EXPECT_FALSE(machine.Exists(kSys));
        // The check runs on another thread because a Win32 mutex is recursive for its owner, so a
        // wait on the installing thread would succeed even if the install still owned it.
        std::thread other([] {
            HANDLE mutex = CreateMutexW(nullptr, FALSE, L"RefCountMutex_2021_07_08");
            EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "the mutex is free";
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        });
        other.join();
        DrvInst_Uninstall(&context);
    }
}

// ---- Two processes share one installed driver ----

using testutil::Fork;
using testutil::Join;

using testutil::Signal;

TEST(DriverInstaller, TwoProcessesShareTheDriverAndTheLastOneOutRemovesIt) {
    // Both orders of leaving are run; whichever process leaves first must leave RefCount at 1,
    // with the service and SYS still there.
    for (bool childLeavesFirst : {true, false}) {
        SCOPED_TRACE(childLeavesFirst ? "the second process leaves first"
                                      : "the first process leaves first");
        DriverMachine machine(Windows("x64"));
        ProxyDriverInstallContext context = NewContext();
        ASSERT_TRUE(DrvInst_Install(&context));
        ASSERT_EQ(machine.RefCount(), 1u);

        // installed, leave and left pass control between parent and child: the child installs,
        // waits to be told to leave, then reports that it has left.
        Signal installed, leave, left;
        const pid_t child = Fork([&] {
            ProxyDriverInstallContext own = NewContext();
            if (!DrvInst_Install(&own)) return 1;
            installed.Give();
            leave.Take();
            DrvInst_Uninstall(&own);
            left.Give();
            return 0;
        });
        ASSERT_TRUE(installed.Take());
        EXPECT_EQ(machine.RefCount(), 2u);
        // The child's install found the driver running with one holder and kept it.
        EXPECT_EQ(machine.LoadedVersion(), kBuiltIn) << "the running driver was kept";

        if (childLeavesFirst) {
            leave.Give();
            ASSERT_TRUE(left.Take());
            EXPECT_EQ(machine.RefCount(), 1u);
            EXPECT_TRUE(machine.HasService());
            EXPECT_TRUE(machine.Exists(kSys));
            DrvInst_Uninstall(&context);
        } else {
            DrvInst_Uninstall(&context);
            EXPECT_EQ(machine.RefCount(), 1u);
            EXPECT_TRUE(machine.HasService());
            EXPECT_TRUE(machine.Exists(kSys));
            leave.Give();
            ASSERT_TRUE(left.Take());
        }
        // A child exit code of 0 means its own install succeeded.
        EXPECT_EQ(Join(child), 0);
        EXPECT_FALSE(machine.HasService()) << "the last one out removes the service";
        EXPECT_FALSE(machine.Exists(kSys)) << "and its file";
    }
}

// Stations start several runs at the same moment: on a fresh machine each run installs or shares
// the driver, and the file the service loaded is the whole built-in image, whichever run wrote it.
TEST(DriverInstaller, RunsStartedTogetherEachGetTheWholeDriver) {
    // The x64 built-in image as bytes, the exact content SYS must hold for every run.
    const ProxyDriverInstallContext images = NewContext();
    const std::string builtIn(reinterpret_cast<const char*>(images.images[DRVINST_IMAGE_X64]),
                              images.imageSizes[DRVINST_IMAGE_X64]);
    for (int round = 0; round < 14; ++round) {
        // 2 + round % 7 gives 2 to 8 runs, and each count comes up twice over the 14 rounds.
        const int runs = 2 + round % 7;
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << runs << " runs");
        DriverMachine machine(Windows("x64"));
        Signal go;
        std::vector<pid_t> children;
        for (int run = 0; run < runs; ++run) {
            children.push_back(Fork([&] {
                // Each child blocks on go, which the parent gives once per run so that all start
                // together; 9 means the wait failed.
                if (!go.Take()) return 9;
                ProxyDriverInstallContext own = NewContext();
                if (!DrvInst_Install(&own)) return 1;
                // Every run holds the driver here, so the service runs on the file as it is.
                const int whole = machine.Read(kSys) == builtIn ? 0 : 2;
                DrvInst_Uninstall(&own);
                return whole;
            }));
        }
        for (int run = 0; run < runs; ++run) go.Give();
        for (pid_t child : children) {
            EXPECT_EQ(Join(child), 0) << "1: no driver, 2: a damaged driver file";
        }
        EXPECT_FALSE(machine.HasService()) << "the last run out removed it";
        EXPECT_FALSE(machine.Exists(kSys));
        EXPECT_FALSE(machine.Exists(kTemp));
        // The staged copy is kept, and it too must hold the whole built-in image.
        EXPECT_EQ(machine.Read(kStaged), builtIn);
    }
}

}  // namespace

// A process that ended with the driver open counts no more: the next start may replace the driver
// and its exit removes it.
TEST(DriverInstaller, AProcessThatDiedWithTheDriverOpenDoesNotKeepIt) {
    DriverMachine machine(Windows("x64"));
    machine.Write(kSys, Image("x64", "1.0.0.0"));
    const pid_t child = Fork([] {
        ProxyDriverInstallContext own = NewContext();
        return DrvInst_Install(&own) ? 0 : 1;  // ends without the uninstall
    });
    ASSERT_EQ(Join(child), 0);
    ASSERT_EQ(machine.LoadedVersion(), kBuiltIn);
    machine.Write(kStaged, Image("x64", "3.0.0.0"));  // a newer driver is on its way

    ProxyDriverInstallContext context = NewContext();
    ASSERT_TRUE(DrvInst_Install(&context));
    EXPECT_EQ(machine.LoadedVersion(), "3.0.0.0") << "stopped and replaced: nobody holds it";
    // The dead child's count is not kept: after this install RefCount reads 1, not 2.
    EXPECT_EQ(machine.RefCount(), 1u);
    DrvInst_Uninstall(&context);
    EXPECT_FALSE(machine.HasService());
    EXPECT_FALSE(machine.Exists(kSys));
}
