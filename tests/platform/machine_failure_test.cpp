// A machine that fails inside a thread of ours, or anywhere an exception escapes, ends the process
// with exit code 1 after one line and the program's own last words.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "common/child_process.h"
#include "common/temp_folder.h"
#include "platform/kernel/machine_failure.h"
#include "platform/kernel/strconv.h"
#include "platform/kernel/sync.h"
#include "sim/machine_error.h"

namespace {

std::string g_lastWords;

// Keeps the line the hook got in a file, which the parent reads after the child has ended.
void WriteLastWords(const std::wstring& line) {
    if (FILE* out = std::fopen(g_lastWords.c_str(), "w")) {
        std::fputs(WideToUtf8(line).c_str(), out);
        std::fclose(out);
    }
}

DWORD FailingThread(LPVOID) { throw sim::MachineError("/m/registry.json: expected an object"); }

TEST(MachineFailureTest, AFailureInAnyThreadEndsTheProcessWithOneLine) {
    testutil::TempFolder folder;
    g_lastWords = folder.Path() + "/last.txt";
    const struct {
        const char* what;
        void (*fail)();
    } cases[] = {
        {"a thread of ours",
         [] {
             HANDLE thread = CreateThread(nullptr, 0, FailingThread, nullptr, 0, nullptr);
             WaitForSingleObject(thread, INFINITE);
         }},
        {"a thread the platform did not start",
         [] { std::thread([] { FailingThread(nullptr); }).join(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(g_lastWords.c_str());
        const pid_t child = testutil::Fork([&] {
            std::freopen("/dev/null", "w", stderr);
            Platform_SetMachineFailureHook(WriteLastWords);
            c.fail();
            return 0;
        });
        EXPECT_EQ(testutil::Join(child), 1) << "an abort is no exit code";
        EXPECT_EQ(folder.Read("last.txt"), "Machine error: /m/registry.json: expected an object");
    }
}

}  // namespace
