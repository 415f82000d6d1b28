// The VID/PID checks of the device listing: the built-in list (revision ignored), VidPidList.ini
// beside the program (revision compared) and the device's ids against the image's.
#include "flow/DevFlow.h"
#include "platform/kernel/file.h"
#include "platform/mfc/cfile.h"
#include "platform/user/messagebox.h"
#include "support/FileUtil.h"
#include "support/ICTypeIni.h"
#include "worker/StatusReport.h"

namespace {

constexpr WORD kVidPidListResource = 3034;

CString Upper(CString text) {
    text.MakeUpper();
    return text;
}

bool ContainsNoCase(const CString& text, const CString& part) {
    return Upper(text).Find(Upper(part).GetString()) >= 0;
}

// A built-in entry without its revision: cut before the character that precedes "REV".
CString WithoutRevision(const CString& entry) {
    int at = entry.Find(L"REV");
    if (at < 0) return entry;
    return at >= 1 ? entry.Left(at - 1) : CString();
}

}  // namespace

BOOL CDevFlow::DEV_CheckVidPidList(const CString& deviceText) {
    if (!g_pVidPidIni) {
        g_pVidPidIni = new CICTypeIni;
        g_pVidPidIni->LoadIniResource(kVidPidListResource);
    }
    const CString& list = g_pVidPidIni->m_RawText;
    int start = 0;
    while (start >= 0) {
        CString token = list.Tokenize(L"\r\n", start);
        if (start < 0) break;
        token.Trim();
        // A line of white space only ends the list.
        if (token.IsEmpty()) return 0;
        CString entry = WithoutRevision(token);
        // An entry that the cut leaves empty names no device (it would be in every text).
        if (!entry.IsEmpty() && ContainsNoCase(deviceText, entry)) return 1;
    }
    return 0;
}

BOOL CDevFlow::DEV_CheckVidPidListFile(const CString& deviceText) {
    CString path;
    GetExeFolder(path);
    path += L"VidPidList.ini";
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        CString text;
        text.Format(L"%s does not exist", path.GetString());
        AfxMessageBox(text);
        return 0;
    }
    CStdioFile file;
    if (!file.Open(path, CFile::modeRead | CFile::typeText)) {
        CString text;
        text.Format(L"Fail to open file %s", path.GetString());
        AfxMessageBox(text);
        return 0;
    }
    BOOL found = 0;
    CString line;
    while (!found && file.ReadString(line)) {
        line.Trim();
        found = !line.IsEmpty() && ContainsNoCase(deviceText, line) && ContainsNoCase(line, L"REV");
    }
    file.Close();
    return found;
}

BOOL CDevFlow::DEV_IsSameDeviceText() {
    return m_strDeviceShortId == m_strImageShortId ? 1 : 0;
}

CDevFlow* CDevFlow::DEV_RequireMemInfo() {
    if (!g_pDevFlow) g_LastStatus = 41500;
    return g_pDevFlow;
}
