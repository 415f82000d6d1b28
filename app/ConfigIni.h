// Loads the settings at start-up: the settings text built into the program, parsed into
// g_SettingsIni. config.ini beside the program is never read; only its read-only mark is cleared.
#pragma once
#include "platform/kernel/types.h"
#include "platform/mfc/cstring.h"

class CConfigIni {
public:
    // Creates g_SettingsIni when it is null and parses the built-in settings text into it.
    void LoadConfig();
    // Fills m_settingsText from the built-in text; FALSE (text unchanged) when it is missing.
    BOOL LoadDefaultText();

    CString m_settingsText;
};
