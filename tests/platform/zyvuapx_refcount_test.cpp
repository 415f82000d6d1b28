// The driver's "RefCount" counts the opens of live processes only: a process that ends with the
// driver open (it exits without closing, or is killed) leaves no count behind, as on Windows where
// the end of a process closes its handles. The other process is a fork of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "platform/advapi/winreg.h"
#include "platform/kernel/process_life.h"
#include "sim/json_file.h"
#include "zyvuapx_machine.h"
#include "common/child_process.h"

namespace {

using zyvtest::ProxyMachine;

using testutil::Signal;

// "RefCount" as a program reads it, through the registry; nothing when it cannot be read.
std::optional<DWORD> ReadRefCount() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\ZyvUapx", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status = RegQueryValueExW(key, L"RefCount", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value;
}

TEST(ZyvUapxRefCount, AProcessThatEndsWithTheDriverOpenLeavesNoCount) {
    const struct {
        const char* name;
        int opens;     // the child's own opens, none of them closed
        bool killed;   // else it exits
    } cases[] = {
        {"exits without closing", 1, false},
        {"killed holding two handles", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyMachine machine;
        HANDLE mine = machine.OpenDriver();
        ASSERT_NE(mine, INVALID_HANDLE_VALUE);

        Signal opened, leave;
        const pid_t child = fork();
        if (child == 0) {
            // The copy of the parent's handle is the parent's open: closing it here counts
            // nothing off.
            CloseHandle(mine);
            for (int i = 0; i < c.opens; ++i) {
                if (machine.OpenDriver() == INVALID_HANDLE_VALUE) _exit(1);
            }
            opened.Give();
            leave.Take();
            _exit(0);
        }
        ASSERT_TRUE(opened.Take());
        EXPECT_EQ(ReadRefCount(), 1u + c.opens) << "a live process keeps its opens";

        if (c.killed) {
            kill(child, SIGKILL);
        } else {
            leave.Give();
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(c.killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0,
                  true);

        // The next change of the count drops the ended process first.
        HANDLE another = machine.OpenDriver();
        EXPECT_EQ(machine.RefCount(), 2u);
        CloseHandle(another);
        EXPECT_EQ(ReadRefCount(), 1u);
        CloseHandle(mine);
        EXPECT_EQ(ReadRefCount(), 0u);
    }
}

TEST(ZyvUapxRefCount, TheNextReadDropsTheEndedProcess) {
    ProxyMachine machine;
    const pid_t child = fork();
    if (child == 0) _exit(machine.OpenDriver() == INVALID_HANDLE_VALUE ? 1 : 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(machine.RefCount(), 1u) << "nothing has looked at the count yet";
    EXPECT_EQ(ReadRefCount(), 0u);
    EXPECT_EQ(machine.RefCount(), 0u);
}

// A process is its id and its start time: a record whose id now names another process is gone.
TEST(ZyvUapxRefCount, AReusedProcessIdIsNotTheHolder) {
    const ProcessIdentity self = Process_Self();
    const struct {
        const char* name;
        nlohmann::json record;
        DWORD left;
    } cases[] = {
        {"this process", {self.pid, self.start, 2}, 5},
        {"this id, another start", {self.pid, self.start + 1, 2}, 3},
        {"an id no process has", {0x7FFFFFFF, 1, 2}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyMachine machine;
        // Three opens of tools the stand-in does not know of, and the record's two.
        machine.Machine().RegistryStore().SetDword(kZyvUapxServiceKey, "RefCount", 5);
        sim::WriteJsonFile(machine.Machine().Folder() + "/zyvuapx_opens.json",
                           nlohmann::json::array({c.record}));
        EXPECT_EQ(ReadRefCount(), c.left);
    }
}

}  // namespace
