// The Windows version and WOW64 state of the running system, recorded once at start-up.
#pragma once
#include "platform/kernel/types.h"

class COsInfo {
public:
    void Query();
    void Release();

    DWORD m_dwMajorVersion = 0;
    DWORD m_dwMinorVersion = 0;
    BOOL m_bWow64 = FALSE;
};

extern COsInfo* g_pOsInfo;
