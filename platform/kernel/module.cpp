#include "platform/kernel/module.h"

#include <cwchar>
#include <mutex>

#include "platform/kernel/path.h"
#include "platform/kernel/thread.h"
#include "sim/machine_folder.h"

namespace {

// The program's module handle: any fixed non-null value that no other module shares.
HMODULE const kProgramModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));

std::mutex g_lock;
std::wstring g_commandLine;
bool g_commandLineSet = false;

std::wstring ProgramFileName() { return Path_FromHost(sim::ProgramPath()); }

// The name alone, after the last backslash.
std::wstring BaseName(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

HMODULE Module_ProgramHandle() { return kProgramModule; }

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (module && module != kProgramModule) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::wstring name = ProgramFileName();
    if (size == 0 || !fileName) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (name.size() >= size) {
        // Cut to size - 1 characters and a null; the result is the size itself.
        wmemcpy(fileName, name.c_str(), size - 1);
        fileName[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    wmemcpy(fileName, name.c_str(), name.size() + 1);
    return static_cast<DWORD>(name.size());
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (!moduleName) return kProgramModule;
    // The program also answers to its own name, with or without its folder.
    std::wstring self = ProgramFileName();
    std::wstring asked = moduleName;
    if (Path_SameNameNoCase(asked, self) || Path_SameNameNoCase(asked, BaseName(self))) {
        return kProgramModule;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

LPWSTR GetCommandLineW() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_commandLineSet) {
        // Until the entry sets it: the program's name in quotes, as Windows starts a program.
        g_commandLine = L"\"" + ProgramFileName() + L"\"";
        g_commandLineSet = true;
    }
    return &g_commandLine[0];
}

void Module_SetCommandLine(const std::wstring& commandLine) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_commandLine = commandLine;
    g_commandLineSet = true;
}

void Module_SetFileName(const std::wstring& windowsPath) {
    std::string host = Path_ToHost(windowsPath);
    if (!host.empty()) sim::SetProgramPath(host);
}
