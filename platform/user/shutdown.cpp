/*
 * ExitWindowsEx checks the shutdown privilege for any request other than a log-off, then appends a
 * formatted line to restarts.txt in the machine folder. Shutdown_RecordedRequests reads those
 * lines back in file order.
 */
#include "platform/user/shutdown.h"

#include <cstdio>
#include <fstream>

#include "platform/advapi/token.h"
#include "platform/kernel/sim_machine.h"
#include "platform/kernel/thread.h"

namespace {

std::string RecordFile() { return Platform_Machine().Folder() + "/restarts.txt"; }

}  // namespace

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
    // A log-off is any request with none of these three bits, so EWX_FORCE alone counts as a
    // log-off and needs no privilege.
    const bool logOff = (flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) == 0;
    if (!logOff && !Token_IsPrivilegeEnabled(SE_SHUTDOWN_NAME)) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    char line[80];
    // The formatted line is 48 characters, so the 80-character buffer always holds it.
    std::snprintf(line, sizeof line, "ExitWindowsEx flags 0x%08X reason 0x%08X", flags,
                  static_cast<unsigned>(reason));
    std::ofstream out(RecordFile(), std::ios::app);
    out << line << '\n';
    // Testing the stream after the write catches both a file that could not be opened and a failed
    // write.
    if (!out) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    SetLastError(0);
    return TRUE;
}

std::vector<std::string> Shutdown_RecordedRequests() {
    std::vector<std::string> lines;
    // A missing file gives an empty list.
    std::ifstream in(RecordFile());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
