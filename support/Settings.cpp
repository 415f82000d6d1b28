/*
 * Reads integer settings from g_SettingsIni, falling back to the caller's default otherwise.
 */
#include "support/Settings.h"

CIniFile* g_SettingsIni = nullptr;

int GetConfigInt(unsigned char defaultValue, std::string section, std::string key) {
    if (!g_SettingsIni) return defaultValue;
    return g_SettingsIni->GetValueInt(defaultValue, std::move(section), std::move(key));
}
