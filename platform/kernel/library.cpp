/*
 * Simulates loading system libraries. Only kernel32 is known, as one fixed module value that
 * LoadLibraryW returns and FreeLibrary accepts without any count. GetProcAddress finds names in a
 * small export table of this platform's own functions; an entry with a present check stays hidden
 * while that check fails. The program's own module handle is accepted but exports nothing.
 */
#include "platform/kernel/library.h"

#include <cstring>
#include <string>

#include "platform/kernel/module.h"
#include "platform/kernel/path.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/sysinfo.h"
#include "platform/kernel/thread.h"

namespace {

HMODULE const kKernel32 = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7FF80000));

struct Export {
    const char* name;
    FARPROC function;
    bool (*present)();  // null: always there
};

bool HasIsWow64Process2() { return Platform_Windows().HasIsWow64Process2(); }

template <class F>
FARPROC AsProc(F* function) {
    return reinterpret_cast<FARPROC>(function);
}

const Export kKernel32Exports[] = {
    {"GetNativeSystemInfo", AsProc(&GetNativeSystemInfo), nullptr},
    {"IsWow64Process", AsProc(&IsWow64Process), nullptr},
    {"IsWow64Process2", AsProc(&IsWow64Process2), &HasIsWow64Process2},
    {"Wow64DisableWow64FsRedirection", AsProc(&Wow64DisableWow64FsRedirection), nullptr},
    {"Wow64RevertWow64FsRedirection", AsProc(&Wow64RevertWow64FsRedirection), nullptr},
};

// The name after the last separator, without ".dll".
std::wstring ModuleName(const std::wstring& fileName) {
    // Both separators count: "C:\Windows\KERNEL32.DLL" gives "KERNEL32".
    const size_t slash = fileName.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? fileName : fileName.substr(slash + 1);
    // Requiring more than 4 characters keeps a name that is only ".dll" unchanged.
    if (name.size() > 4 && Path_SameNameNoCase(name.substr(name.size() - 4), L".dll")) {
        name.resize(name.size() - 4);
    }
    return name;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Case is ignored, so "Kernel32.dll" and "KERNEL32" both match.
    if (Path_SameNameNoCase(ModuleName(fileName), L"kernel32")) return kKernel32;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    // No reference count is kept: freeing kernel32 succeeds every time and the value stays usable.
    if (module == kKernel32) return TRUE;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (module != kKernel32 && module != Module_ProgramHandle()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // An ordinal (a value below 0x10000 in place of the name) finds nothing here.
    const bool byName = reinterpret_cast<uintptr_t>(procName) >= 0x10000;
    // The program's module and any ordinal skip the search and end with ERROR_PROC_NOT_FOUND.
    if (module == kKernel32 && byName) {
        for (const Export& entry : kKernel32Exports) {
            if (std::strcmp(entry.name, procName) != 0) continue;
            // A name that is listed but absent on this machine stops the search and is reported as
            // if it were not exported.
            if (entry.present && !entry.present()) break;
            return entry.function;
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}
