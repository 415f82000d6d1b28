// The command line's operation: the letter run on the chip, its console lines and its result
// files.
#include "flow/DevFlow.h"
#include "platform/user/messagebox.h"
#include "support/Settings.h"
#include "support/TraceLog.h"
#include "worker/ParseArg.h"
#include "worker/ResultFile.h"

namespace {

// The device index every command-line operation uses; it is written into the flow before any
// letter runs, the same value the worker's update and read requests set.
constexpr DWORD kCommandLineDevIndex = 0x40;

// The console lines of one letter: begin is printed before the operation, and then pass or fail
// according to its result.
struct OperationLines {
    BYTE letter;
    const wchar_t* begin;
    const wchar_t* pass;
    const wchar_t* fail;
};

// Letters without lines (C, I, R, T) run silently; C prints its report instead.
constexpr OperationLines kOperationLines[] = {
    {'E', L"Begin to Erase!\r\n", L"Erase pass!\r\n", L"Erase fail!\r\n"},
    {'V', L"Begin to Verify fw!\r\n", L"Verify fw pass!\r\n", L"Verify fw fail!\r\n"},
    {'W', L"Begin to Write fw!\r\n", L"Write fw pass!\r\n", L"Write fw fail!\r\n"},
    {'Y', L"Begin to Dump OTP!\r\n", L"Dump OTP pass!\r\n", L"Dump OTP fail!\r\n"},
    {'Z', L"Begin to Dump SPI!\r\n", L"Dump SPI pass!\r\n", L"Dump SPI fail!\r\n"},
};

// A linear search of the table; letters without lines, such as 'C', give null, so every print
// below tests the pointer first.
const OperationLines* LinesOf(BYTE letter) {
    for (const OperationLines& lines : kOperationLines) {
        if (lines.letter == letter) return &lines;
    }
    return nullptr;
}

// The letters handed to DEV_SilenceOperation; 'D' and 'S' are handled before this test, and any
// other letter shows the usage. A new letter with console lines needs an entry both here and in
// kOperationLines.
bool RunsSilentOperation(BYTE letter) {
    switch (letter) {
        case 'C': case 'E': case 'I': case 'R': case 'T': case 'V': case 'W': case 'Y': case 'Z':
            return true;
        default:
            return false;
    }
}

// The status refresh leaves "N/A" when the device gave no version.
bool HasFwVersion(const CString& text) { return !text.IsEmpty() && text != CString(L"N/A"); }

}  // namespace

// Returns 1 for a pass and 0 for a failure. When burn_result.txt cannot be opened, only a message
// box appears and the run goes on; its line is then dropped, because ResultFile_Write skips a
// closed file.
int CParseArg::Excute_Arg() {
    CTraceScope scope{L"CParseArg::Excute_Arg", FALSE, TRACE_UI};
    CDevFlow::DEV_LoadResetMode();
    m_nLogType = GetConfigInt(0, kSettingsSection, "LogType");
    if (m_nLogType != 0 && !BurnResult_Open(m_BurnFile)) {
        AfxMessageBox(L"Can't Open burn_result.txt", MB_OK);
    }

    const int r = Excute_Arg_Normal();

    // Both files are written before g_LastStatus is adjusted below, so the burn line records the
    // status the run left, for example ErrCode 0 on a failure that reported nothing.
    CloseResultFile(r != 0);
    if (m_nLogType != 0) {
        Write_BurnResult(r != 0);
        m_BurnFile.Close();
    }
    // The exit code follows the verdict: a pass leaves no status behind, a failure always one.
    if (r != 0) {
        g_LastStatus = 0;
    } else if (g_LastStatus == 0) {
        g_LastStatus = IDS_CMDLINE_FAIL;
    }
    return r;
}

// Without a memory-info object the run fails at once and prints nothing.
int CParseArg::Excute_Arg_Normal() {
    CDevFlow* flow = CDevFlow::DEV_RequireMemInfo();
    if (!flow) return 0;
    flow->m_uDevIndex = kCommandLineDevIndex;

    const BYTE letter = m_SilentOpLetter;
    // 'D' passes only with a real version: an empty text or "N/A" gives 0, yet the version line is
    // printed either way.
    if (letter == 'D') {
        Print_Line(L"Begin to Get FW Ver!\r\n");
        CString line;
        line.Format(L"Current FW Version: %s!\r\n", flow->m_strFwVersion.GetString());
        Print_Line(line);
        Print_Prompt();
        return HasFwVersion(flow->m_strFwVersion) ? 1 : 0;
    }
    if (letter == 'S') {
        return flow->DEV_SilenceSNOperation(static_cast<char>(letter), m_strImagePath,
                                            m_strSecondArg);
    }
    if (!RunsSilentOperation(letter)) {
        Show_Usage();
        return 0;
    }

    const OperationLines* lines = LinesOf(letter);
    if (lines) Print_Line(lines->begin);
    const int r = flow->DEV_SilenceOperation(static_cast<char>(letter), m_strImagePath);
    if (r == 0) {
        if (lines) Print_Line(lines->fail);
        // A report that could not read the OTP says why instead of figures.
        if (letter == 'C' && g_LastStatus != 0) {
            CString reason;
            // g_LastStatus holds a string-table id, so the reason is that string.
            reason.LoadString(static_cast<UINT>(g_LastStatus));
            Print_Line(L"Begin to Check OTP Status!\r\n");
            Print_Line(reason + L"\r\n");
        }
    } else if (letter == 'C') {
        Print_Line(L"Begin to Check OTP Status!\r\n");
        // g_pDevFlow is read again after the operation and takes precedence; flow is used only
        // when it is null.
        CDevFlow* after = g_pDevFlow ? g_pDevFlow : flow;
        Print_Line(after->m_strDeviceStatus + L"\r\n");
    } else if (lines) {
        Print_Line(lines->pass);
    }
    Print_Prompt();
    return r;
}

// The serial text is empty without a g_pDevFlow; the status is whatever g_LastStatus holds at the
// moment of the call.
void CParseArg::Write_BurnResult(BOOL passed) {
    const CString serial = g_pDevFlow ? g_pDevFlow->GetManufacturerText() : CString();
    ResultFile_Write(m_BurnFile, BurnResult_Line(serial, passed, g_LastStatus));
}
