// The command-line mode: the arguments, the console of the calling process, Result.txt and
// burn_result.txt, and the one operation the run performs on the chip.
#pragma once
#include <vector>

#include "platform/kernel/types.h"
#include "platform/mfc/cfile.h"
#include "platform/mfc/cstring.h"
#include "worker/StatusReport.h"

struct CTraceScope;

// Operation letters of the command line (the letter dispatch of the device flow knows them).
constexpr BYTE SILENT_OP_NONE = 0xFF;

// The status a run ends with when it failed without one of its own, such as a command line that
// was refused: the exit code is 1 exactly when the run did not pass.
constexpr int IDS_CMDLINE_FAIL = 41500;  // "Not Support!"

// The CRT's split of a command line into arguments (argument 0 is the program path).
std::vector<CString> SplitCommandLine(const CString& commandLine);

// Through its CPortLocation base it keeps the opened device's location when no dialog exists.
class CParseArg : public CPortLocation {
public:
    CParseArg() = default;
    CParseArg(const CParseArg&) = delete;
    CParseArg& operator=(const CParseArg&) = delete;

    // 1 when the command line names an operation to run, else 0.
    int Parse_Arg(CString commandLine);
    int Parse_Arg_Normal(CString commandLine);
    void Attach_Console();
    // Prints the text on the attached console and writes it to Result.txt while that is open.
    void Print_Line(CString text);
    // The program's folder followed by ">", without a line end.
    void Print_Prompt();
    void Show_Usage();
    // Opens Result.txt, the device and the image; 1 when the operation can run.
    int Prepare_Device();
    int LoadICTypeIni();
    void Open_ResultFile();
    // Runs the operation with its result files; non-zero when it passed.
    int Excute_Arg();
    int Excute_Arg_Normal();
    void Write_BurnResult(BOOL passed);
    // Ends Result.txt with "fail" for a run that cannot go on, whatever it held before.
    void Abandon_Run();

    BYTE m_SilentOpLetter = SILENT_OP_NONE;
    CString m_strImagePath;
    CString m_strSecondArg;  // for the serial-number operation; no argument fills it
    CString m_strOperation;  // argument 2, as given
    int m_nDeviceIndex = 0;
    BOOL m_bDeviceNamed = FALSE;  // "-d" gave the index: no other device may be taken
    BOOL m_bImageNamed = FALSE;   // the line has an image argument, even an empty one
    CStdioFile m_ResultFile;
    CString m_strExeFolder;  // without its final backslash
    int m_bConsole = 0;
    DWORD m_uUnused[3] = {};
    int m_nSaveResultMode = 0;
    int m_nLogType = 0;
    CStdioFile m_BurnFile;

private:
    // Writes the verdict to Result.txt and closes it.
    void CloseResultFile(BOOL passed);
    // Result.txt holding only "fail", for a command line that is refused.
    void RefuseCommandLine();
    BOOL OpenDevice();
    BOOL LoadImage(CTraceScope* scope);
    // Reports the image as not loaded (41530, "Load File Data Fail!"); FALSE.
    BOOL RefuseImage(CTraceScope* scope);
    BOOL ChooseChipType(BOOL fileLoaded, CTraceScope* scope);
};

extern CParseArg* g_ParseArg;
