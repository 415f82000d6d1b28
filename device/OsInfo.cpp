/*
 * Records the OS major and minor version and whether the process runs under WOW64, in a COsInfo
 * that the global g_pOsInfo points to.
 */
#include "device/OsInfo.h"

#include "platform/kernel/sysinfo.h"

COsInfo* g_pOsInfo = nullptr;

void COsInfo::Query() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // When the extended structure size is rejected, it retries with the plain structure. If both
    // fail, the version fields keep their earlier values.
    if (!GetVersionExW(&info)) {
        OSVERSIONINFOW plain{};
        plain.dwOSVersionInfoSize = sizeof plain;
        if (GetVersionExW(&plain)) {
            m_dwMajorVersion = plain.dwMajorVersion;
            m_dwMinorVersion = plain.dwMinorVersion;
        }
    } else {
        m_dwMajorVersion = info.dwMajorVersion;
        m_dwMinorVersion = info.dwMinorVersion;
    }
    BOOL wow64 = FALSE;
    m_bWow64 = IsWow64Process(GetCurrentProcess(), &wow64) ? wow64 : FALSE;
}

// Nothing was loaded that needs unloading: the functions are linked in.
void COsInfo::Release() {}
