#include "worker/ParseArg.h"

#include "flow/MpConfig.h"
#include "support/FileUtil.h"
#include "support/Settings.h"
#include "support/TraceLog.h"
#include "worker/ResultFile.h"

CParseArg* g_ParseArg = nullptr;

namespace {

constexpr int kMinArguments = 3;  // the program, "-f" and the operation or image
constexpr int kMaxArguments = 6;  // ... and an image, "-d" and the index
constexpr int kMaxDeviceIndex = 255;
constexpr DWORD kDumpSpiSize = 0x10000;

struct OperationWord {
    const wchar_t* word;
    BYTE letter;
};

// In the order they are tried.
constexpr OperationWord kOperationWords[] = {
    {L"-erase", 'E'},   {L"-write", 'W'},   {L"-verify", 'V'},  {L"-version", 'D'},
    {L"-detect", 'C'},  {L"-dumpotp", 'Y'}, {L"-dumpspi", 'Z'},
};

// The letter of an operation word in any letter case; SILENT_OP_NONE for any other argument.
BYTE LetterOfWordNoCase(const CString& argument) {
    for (const OperationWord& op : kOperationWords) {
        if (argument.CompareNoCase(op.word) == 0) return op.letter;
    }
    return SILENT_OP_NONE;
}

bool IsOperationWordNoCase(const CString& argument) {
    return LetterOfWordNoCase(argument) != SILENT_OP_NONE;
}

// After an image ("-f IMAGE X") a word that reads or reports on the chip has no clear meaning:
// the image would be a dump's target or an image to measure.
bool IsUnclearAfterImage(BYTE letter) { return letter == 'C' || letter == 'Y' || letter == 'Z'; }

void TraceInvalidParameter(CTraceScope* scope) {
    TraceLogRaw(scope, L"----------------: ");
    TraceLogRaw(scope, L"Fail --- Invalid parameter!\r\n");
}

// A device index as "-d" takes it: plain decimal digits, 0 to 255; -1 for anything else.
int DeviceIndexOf(const CString& text) {
    const wchar_t* p = text.GetString();
    if (!*p) return -1;
    int value = 0;
    for (; *p; ++p) {
        if (*p < L'0' || *p > L'9') return -1;
        value = value * 10 + (*p - L'0');
        if (value > kMaxDeviceIndex) return -1;
    }
    return value;
}

// The program path at the start of a command line: up to the first blank, or within quotes
// without any escapes. p is left behind it.
std::wstring TakeProgramToken(const wchar_t*& p) {
    std::wstring program;
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) program += *p;
        if (*p == L'"') ++p;
    } else {
        for (; *p && *p != L' ' && *p != L'\t'; ++p) program += *p;
    }
    return program;
}

}  // namespace

std::vector<CString> SplitCommandLine(const CString& commandLine) {
    std::vector<CString> arguments;
    const wchar_t* p = commandLine.GetString();
    arguments.emplace_back(TakeProgramToken(p));

    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        std::wstring argument;
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            if (*p != L'"') {
                if (backslashes == 0) argument += *p++;
                argument.append(backslashes, L'\\');  // literal unless a quote follows
                continue;
            }
            argument.append(backslashes / 2, L'\\');
            if (backslashes % 2 == 1) {
                argument += L'"';
            } else if (quoted && p[1] == L'"') {
                argument += L'"';  // "" inside quotes is one quote
                ++p;
            } else {
                quoted = !quoted;
            }
            ++p;
        }
        arguments.emplace_back(argument);
    }
    return arguments;
}

int CParseArg::Parse_Arg(CString commandLine) {
    CTraceScope scope{L"CParseArg::Parse_Arg", FALSE, TRACE_UI};
    m_nSaveResultMode =
        g_SettingsIni ? g_SettingsIni->GetValueInt(0, kSettingsSection, "SaveResultToFile") : 0;
    // The command line always leaves its verdict in Result.txt.
    m_nSaveResultMode = 1;
    GetExeFolderNoSlash(m_strExeFolder);
    return Parse_Arg_Normal(commandLine);
}

void CParseArg::RefuseCommandLine() {
    Open_ResultFile();
    ResultFile_Write(m_ResultFile, L"fail");
    m_ResultFile.Close();
    g_LastStatus = IDS_CMDLINE_FAIL;
}

int CParseArg::Parse_Arg_Normal(CString commandLine) {
    CTraceScope scope{L"CParseArg::Parse_Arg_Normal", FALSE, TRACE_UI};
    m_nDeviceIndex = 0;

    std::vector<CString> args = SplitCommandLine(commandLine);
    const int count = static_cast<int>(args.size());
    if (count < kMinArguments || count > kMaxArguments) {
        TraceInvalidParameter(&scope);
        RefuseCommandLine();
        return 0;
    }
    args.resize(kMaxArguments);

    // Every accepted form starts with "-f": a line with "-f" elsewhere, in a name ("-verify
    // my-fw.kfw") or at its end, would otherwise be taken for a write of its second argument.
    if (args[1].CompareNoCase(L"-f") != 0) {
        TraceInvalidParameter(&scope);
        RefuseCommandLine();
        return 0;
    }
    const bool wellFormed = IsOperationWordNoCase(args[2]) || args[2].Find(L".kfw") >= 0;
    if (!wellFormed) TraceInvalidParameter(&scope);  // reported, and the run goes on

    m_strOperation = args[2];
    m_strImagePath = args[3];
    m_SilentOpLetter = SILENT_OP_NONE;
    for (const OperationWord& op : kOperationWords) {
        if (args[2] == op.word) {
            m_SilentOpLetter = op.letter;
            break;
        }
    }
    const bool imageFirst = m_SilentOpLetter == SILENT_OP_NONE;  // "-f IMAGE ..."
    // "-f IMAGE X": an operation word X runs that operation with the image, as the usage text
    // shows ("-f file.kfw -verify"); any other X is ignored.
    const BYTE afterImage = imageFirst ? LetterOfWordNoCase(args[3]) : SILENT_OP_NONE;
    if (IsUnclearAfterImage(afterImage)) {
        TraceInvalidParameter(&scope);
        RefuseCommandLine();
        return 0;
    }

    // "-d N" closes the line, after the image argument or in its place; the index is then the
    // only device the run may work on.
    int dAt = -1;
    if (count > 4 && args[4].CompareNoCase(L"-d") == 0) {
        dAt = 4;
    } else if (args[3].CompareNoCase(L"-d") == 0) {
        dAt = 3;
    }
    m_nDeviceIndex = 0;
    m_bDeviceNamed = FALSE;
    if (dAt >= 0) {
        const int index = count == dAt + 2 ? DeviceIndexOf(args[dAt + 1]) : -1;
        if (index < 0) {
            TraceInvalidParameter(&scope);
            RefuseCommandLine();
            return 0;
        }
        m_nDeviceIndex = index;
        m_bDeviceNamed = TRUE;
    }

    if (m_SilentOpLetter == 'Z') g_uImageSize = kDumpSpiSize;
    if (imageFirst) {
        m_strImagePath = args[2];
        m_SilentOpLetter = afterImage != SILENT_OP_NONE ? afterImage : 'W';
    } else if (dAt == 3) {
        m_strImagePath.Empty();
    }
    // Only a line without an image argument may fall back on a built-in image.
    m_bImageNamed = imageFirst || (count > 3 && dAt != 3);
    return 1;
}
