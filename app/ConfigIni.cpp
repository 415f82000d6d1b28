/*
 * Builds the settings at start-up from text built into the program. LoadConfig makes sure
 * g_SettingsIni exists and clears the read-only mark of config.ini beside the program. It then has
 * LoadDefaultText convert the resource text to wide characters into m_settingsText, and parses
 * that text into g_SettingsIni.
 */
#include "app/ConfigIni.h"

#include <vector>

#include "platform/kernel/resource.h"
#include "platform/kernel/strconv.h"
#include "platform/mfc/cfile.h"
#include "support/FileUtil.h"
#include "support/Settings.h"

namespace {

constexpr UINT kSettingsResourceId = 3032;

// A config.ini left read-only beside the program is made writable; its content is never used.
// A missing file, or one whose status cannot be read or written, is left alone.
void ClearReadOnly(const CString& path) {
    CFileStatus status;
    if (!CFile::GetStatus(path, status)) return;
    if (!(status.m_attribute & CFile::readOnly)) return;
    status.m_attribute &= static_cast<BYTE>(~CFile::readOnly);
    CFile::SetStatus(path, status);
}

}  // namespace

void CConfigIni::LoadConfig() {
    if (!g_SettingsIni) g_SettingsIni = new CIniFile(CString());

    CString folder;
    GetExeFolder(folder);
    ClearReadOnly(folder + L"config.ini");

    // The result is not checked. When the resource is missing, ParseText gets whatever
    // m_settingsText already held, which is empty on a first call.
    LoadDefaultText();
    g_SettingsIni->ParseText(m_settingsText);
}

BOOL CConfigIni::LoadDefaultText() {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(kSettingsResourceId), L"ICINI");
    if (!resource) return FALSE;
    DWORD size = SizeofResource(nullptr, resource);
    HGLOBAL loaded = LoadResource(nullptr, resource);
    if (!loaded) return FALSE;
    const char* bytes = static_cast<const char*>(LockResource(loaded));
    if (!bytes) return FALSE;

    int length = 0;
    std::vector<wchar_t> wide;
    if (size > 0) {
        // The first call, with a null buffer, returns the number of wide characters needed. The
        // resource has no terminator, so its byte size is passed; for example, 10 bytes in a
        // single-byte code page give 10 characters.
        length = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), nullptr, 0);
        wide.resize(length > 0 ? length : 0);
        if (length > 0) {
            length = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), wide.data(),
                                         length);
        }
    }
    // A length of 0 (an empty resource or a failed conversion) gives an empty text, not a failure.
    m_settingsText = CString(wide.data(), length > 0 ? length : 0);
    return TRUE;
}
