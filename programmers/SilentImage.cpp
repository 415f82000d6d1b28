/*
 * Loads a silent-write image and checks it before download: LoadSilentImage points the record at
 * the file and loads it, and CheckSilentImage parses the configuration block and matches the chip
 * code. Each failed step posts its fail id, writes the marker line and its text as two raw trace
 * lines, and returns FALSE, so a caller stops at the first failed check.
 */
#include "programmers/SilentImage.h"

#include "flow/MpFlow2.h"
#include "worker/StatusReport.h"

void TraceFailurePair(CTraceScope& scope, const wchar_t* line) {
    TraceLogRaw(&scope, L"----------------: ");
    TraceLogRaw(&scope, line);
}

BOOL LoadSilentImage(CEepromConfigInfo& info, const CString& file, CTraceScope& scope) {
    info.SetImagePath(file);
    if (info.LoadFwFile()) return TRUE;
    NotifyUI(WM_UI_FAIL, CMpFlow_Eeprom::IDS_LOAD_FILE_FAIL, 0);
    TraceFailurePair(scope, L"Load File Data Fail!\n");
    return FALSE;
}

BOOL CheckSilentImage(CEepromConfigInfo& info, CTraceScope& scope) {
    // The qualified call runs CEepromConfigInfo's own parse, not an override of a derived class.
    if (!info.CEepromConfigInfo::ParseFWFile()) {
        NotifyUI(WM_UI_FAIL, CMpFlow_Eeprom::IDS_PARSE_FW_FILE_FAIL, 0);
        TraceFailurePair(scope, L"Parse FW File Fail!\n");
        return FALSE;
    }
    if (info.m_ImageChipCode != CurrentChipCode()) {
        NotifyUI(WM_UI_FAIL, CMpFlow_Eeprom::IDS_FW_NOT_FOR_DEVICE, 0);
        TraceFailurePair(scope, L"Firmware is not for this device\n");
        return FALSE;
    }
    return TRUE;
}
