// The settings: section "Tarnwell Config" of the built-in settings text, held in g_SettingsIni
// from start-up to shut-down and read at each use with the reader's default.
#pragma once
#include <string>

#include "support/IniFile.h"

// The one section that holds every setting.
inline constexpr char kSettingsSection[] = "Tarnwell Config";

// Created by CConfigIni::LoadConfig, deleted at shut-down; null outside that time.
extern CIniFile* g_SettingsIni;

// The integer value of key in section of g_SettingsIni, or defaultValue when the section or the
// key is missing (or no settings are loaded).
int GetConfigInt(unsigned char defaultValue, std::string section, std::string key);
