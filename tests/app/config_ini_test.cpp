/*
 * Tests CConfigIni's settings loading. LoadConfig fills the global g_SettingsIni from the ICINI
 * 3032 resource text, converted from the ANSI code page. Each setting is checked through
 * GetValueInt with its reader default against one column of kSettings. A config.ini beside the
 * program is not read and not created, and it loses its read-only attribute. TearDown deletes
 * g_SettingsIni and clears resource overrides, so each test loads from scratch.
 */
#include "app/ConfigIni.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/file.h"
#include "platform/kernel/resource.h"
#include "support/FileUtil.h"
#include "support/Settings.h"
#include "common/temp_folder.h"
#include "platform/kernel/module.h"
#include "sim/machine_folder.h"

namespace {

// The text LoadConfig should take from the untouched resource. Among the listed settings, only
// CheckVIDPID_INI differs from its reader default (1 against 0). AutoRun=0 matches its default,
// and CompanyName keeps its quotes.
const wchar_t kBuiltInText[] =
    L"[Tarnwell Config]\r\nCheckVIDPID_INI=1\r\nAutoRun=0\r\nCompanyName=\"Veth\"\r\n";

// A key missing from the text reads as readerDefault, so builtIn and withoutIt differ only where
// the built-in text sets a non-default value.
struct SettingCase {
    const char* key;
    int readerDefault;
    int builtIn;    // with the built-in text
    int withoutIt;  // without a settings text
};

const SettingCase kSettings[] = {
    {"Debug Log", 0, 0, 0},
    {"Ini Type", 0, 0, 0},
    {"Lib Type", 0, 0, 0},
    {"LockPort", 0, 0, 0},
    {"PortNo", 0, 0, 0},
    {"AutoRun", 0, 0, 0},
    {"AutoRunDelay", 0, 0, 0},
    {"CheckVIDPID_INI", 0, 1, 0},
    {"CheckVIDPID_BIN", 0, 0, 0},
    {"ResetToCache", 1, 1, 1},
    {"Normal Reset", 1, 1, 1},
    {"SN Function", 0, 0, 0},
    {"SaveSN", 0, 0, 0},
    {"SN Address", 0, 0, 0},
    {"EraseTimeOut", 10000, 10000, 10000},
    {"EraseCommandTime", 0, 0, 0},
    {"Disable Reboot Check", 0, 0, 0},
    {"Loop Test", 0, 0, 0},
    {"Loop Test Reboot", 0, 0, 0},
    {"SaveResultToFile", 0, 0, 0},
    {"LogType", 0, 0, 0},
    {"Wait Time", 5000, 5000, 5000},
    {"RTD3", 0, 0, 0},
    {"BCDType", 0, 0, 0},
};

// The program lives in a fresh folder, so config.ini beside it belongs to the test.
class ConfigIniTest : public testing::Test {
protected:
    // Pointing the module file name into a fresh folder makes GetExeFolder, and so config.ini,
    // resolve there. The real program path is saved for TearDown.
    void SetUp() override {
        savedProgram_ = sim::ProgramPath();
        Module_SetFileName(folder_.WinPath(L"unifold"));
    }
    // LoadConfig keeps an existing g_SettingsIni (see LoadConfigKeepsExistingSettingsObject), so
    // it must be deleted for the next test to build a new one.
    void TearDown() override {
        delete g_SettingsIni;
        g_SettingsIni = nullptr;
        Resource_ResetOverrides();
        sim::SetProgramPath(savedProgram_);
    }

    // Every setting as its reader would see it; expected picks the column to compare with.
    void ExpectSettings(int SettingCase::*expected) {
        // The pointer-to-member picks the column. "OTP Password" is absent in both setups and must
        // come back empty.
        for (const SettingCase& s : kSettings) {
            EXPECT_EQ(g_SettingsIni->GetValueInt(s.readerDefault, kSettingsSection, s.key),
                      s.*expected)
                << s.key;
        }
        EXPECT_EQ(g_SettingsIni->GetValue(kSettingsSection, "OTP Password", ""), "");
    }

    CString ConfigIniPath() {
        CString folder;
        GetExeFolder(folder);
        return folder + L"config.ini";
    }

    testutil::TempFolder folder_;
    std::string savedProgram_;
    CConfigIni config_;
};

TEST_F(ConfigIniTest, BuiltInTextGivesEverySettingItsValue) {
    config_.LoadConfig();
    ASSERT_NE(g_SettingsIni, nullptr);
    EXPECT_EQ(config_.m_settingsText, kBuiltInText);
    ExpectSettings(&SettingCase::builtIn);
    EXPECT_EQ(g_SettingsIni->GetValue(kSettingsSection, "CompanyName", ""), "\"Veth\"");
}

TEST_F(ConfigIniTest, KeyNamesMatchWithoutRegardToCase) {
    config_.LoadConfig();
    EXPECT_EQ(GetConfigInt(0, "tarnwell config", "checkvidpid_ini"), 1);
    EXPECT_EQ(GetConfigInt(0, "TARNWELL CONFIG", "CHECKVIDPID_INI"), 1);
    // Present with 0: the stored value, not the default.
    EXPECT_EQ(GetConfigInt(1, kSettingsSection, "autorun"), 0);
    // "autorun delay", with a space, is not the AutoRunDelay key and is absent anyway, so the
    // default 1 is returned.
    EXPECT_EQ(GetConfigInt(1, kSettingsSection, "autorun delay"), 1);
}

TEST_F(ConfigIniTest, ReadOnlyConfigIniBecomesWritableAndIsNotRead) {
    CString path = ConfigIniPath();
    // If this file were read, AutoRun, CheckVIDPID_INI and Wait Time would all differ from the
    // builtIn column.
    std::string content = "[Tarnwell Config]\r\nAutoRun=1\r\nCheckVIDPID_INI=0\r\nWait Time=7\r\n";
    ASSERT_TRUE(WriteBufferToFile(reinterpret_cast<const BYTE*>(content.data()),
                                  static_cast<DWORD>(content.size()), path));
    ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
    ASSERT_NE(GetFileAttributesW(path) & FILE_ATTRIBUTE_READONLY, 0u);

    config_.LoadConfig();

    DWORD attributes = GetFileAttributesW(path);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    // The attribute is cleared, but the content is untouched: its size is unchanged and its values
    // are ignored.
    EXPECT_EQ(GetFileSizeByPath(path), content.size());
    ExpectSettings(&SettingCase::builtIn);
}

TEST_F(ConfigIniTest, MissingConfigIniIsNotCreated) {
    config_.LoadConfig();
    EXPECT_EQ(GetFileAttributesW(ConfigIniPath()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ConfigIniTest, WithoutBuiltInTextEverySettingTakesItsDefault) {
    struct {
        const char* name;
        void (*prepare)();
    } cases[] = {
        {"removed", [] { Resource_Remove(L"ICINI", 3032); }},
        {"empty", [] { Resource_Override(L"ICINI", 3032, {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // A missing text leaves the old one; an empty one may be taken as found.
        CConfigIni config;
        config.m_settingsText = L"kept";
        // A removed resource returns FALSE and leaves the old text. An empty one may return TRUE
        // with empty text.
        BOOL loaded = config.LoadDefaultText();
        EXPECT_EQ(config.m_settingsText, loaded ? L"" : L"kept");
        if (std::string(c.name) == "removed") {
            EXPECT_FALSE(loaded);
        }

        // Clears the "kept" marker so LoadConfig has no leftover text to parse.
        config.m_settingsText.Empty();
        config.LoadConfig();
        ASSERT_NE(g_SettingsIni, nullptr);
        // With no sections, every lookup falls back to the default given by its reader.
        EXPECT_EQ(g_SettingsIni->SectionCount(), 0);
        ExpectSettings(&SettingCase::withoutIt);
        EXPECT_EQ(GetConfigInt(0, kSettingsSection, "CheckVIDPID_INI"), 0);

        // Same cleanup as TearDown, so the second case starts without g_SettingsIni or overrides.
        delete g_SettingsIni;
        g_SettingsIni = nullptr;
        Resource_ResetOverrides();
    }
}

TEST_F(ConfigIniTest, SettingsTextIsConvertedFromTheAnsiCodePage) {
    std::string text = "[Tarnwell Config]\r\nOTP Password=\x80\xE9\r\nAutoRun=2";
    Resource_Override(L"ICINI", 3032, std::vector<unsigned char>(text.begin(), text.end()));
    config_.LoadConfig();
    // 0x80 and 0xE9 map to U+20AC and U+00E9 in the ANSI code page. The last line is read even
    // though it has no line break.
    EXPECT_EQ(config_.m_settingsText,
              L"[Tarnwell Config]\r\nOTP Password=\u20AC\u00E9\r\nAutoRun=2");
    // Values read back narrow, so the password returns as its original two bytes.
    EXPECT_EQ(g_SettingsIni->GetValue(kSettingsSection, "OTP Password", ""), "\x80\xE9");
    EXPECT_EQ(GetConfigInt(0, kSettingsSection, "AutoRun"), 2);
}

TEST_F(ConfigIniTest, LoadConfigKeepsExistingSettingsObject) {
    CIniFile* existing = new CIniFile(CString());
    ASSERT_TRUE(existing->SetValue(kSettingsSection, "PortNo", "3", true));
    g_SettingsIni = existing;
    config_.LoadConfig();
    // The existing object is kept and the built-in text is added to it. PortNo stays 3 and
    // CheckVIDPID_INI gains 1.
    EXPECT_EQ(g_SettingsIni, existing);
    EXPECT_EQ(GetConfigInt(0, kSettingsSection, "PortNo"), 3);
    EXPECT_EQ(GetConfigInt(0, kSettingsSection, "CheckVIDPID_INI"), 1);
}

}  // namespace
