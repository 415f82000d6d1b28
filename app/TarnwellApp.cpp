#include "app/TarnwellApp.h"

#include "app/AppGlobals.h"
#include "app/DebugCapture.h"
#include "app/MainDlg.h"
#include "app/ShutdownJoin.h"
#include "device/DevLib.h"
#include "device/OsInfo.h"
#include "flow/DevFlow.h"
#include "platform/kernel/locale.h"
#include "platform/kernel/module.h"
#include "platform/kernel/sync.h"
#include "platform/ole/objbase.h"
#include "support/FileUtil.h"
#include "support/ICTypeIni.h"
#include "support/Settings.h"
#include "support/TraceLog.h"
#include "worker/ParseArg.h"
#include "worker/StatusReport.h"

CTarnwellApp theApp;

namespace {

// The capture thread of "Debug Log", kept so that shut-down can wait until it has ended.
CWinThread* g_debugCaptureThread = nullptr;

void StartDebugCapture() {
    g_StopDebugCapture = 0;
    CWinThread* thread = AfxBeginThread(DebugCaptureThreadProc, nullptr, THREAD_PRIORITY_NORMAL,
                                        0, CREATE_SUSPENDED);
    if (!thread) return;
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    g_debugCaptureThread = thread;
}

// The thread ends on the request; once it has, its done event (when it made one) is signalled and
// nothing else touches it.
void StopDebugCapture() {
    g_StopDebugCapture = 1;
    if (g_debugCaptureThread) {
        WaitForSingleObject(g_debugCaptureThread->m_hThread, INFINITE);
        delete g_debugCaptureThread;
        g_debugCaptureThread = nullptr;
    }
    if (g_DebugCaptureDone) {
        WaitForSingleObject(g_DebugCaptureDone, INFINITE);
        ResetEvent(g_DebugCaptureDone);
        CloseHandle(g_DebugCaptureDone);
        g_DebugCaptureDone = nullptr;
    }
}

}  // namespace

BEGIN_MESSAGE_MAP(CTarnwellApp, CWinApp)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CTarnwellApp::CTarnwellApp() {
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

BOOL CTarnwellApp::InitInstance() {
    // The Windows framework's set-up (common controls, visual manager, control containment, shell
    // manager, registry key, rich edit) only shapes the look of its windows: left out here.
    CWinApp::InitInstance();
    LoadConfig();

    const int debugLog = GetConfigInt(0, kSettingsSection, "Debug Log");
    if (debugLog != 0) StartDebugCapture();
    TraceLog_Init();
    ReadOwnFileVersion();
    // The chip-type ini set made by InitGlobals reads it.
    g_IniType = g_SettingsIni->GetValueInt(0, kSettingsSection, "Ini Type");
    InitGlobals();
    DevLib_Init(debugLog, GetConfigInt(0, kSettingsSection, "Lib Type"));

    const CString commandLine = GetCommandLineW();
    g_CustomizeUI = 6;
    const CString arguments = m_lpCmdLine;
    if (!arguments.IsEmpty() && arguments.CompareNoCase(L"/forcerestart") != 0) {
        RunCommandLineMode(commandLine);
    } else {
        RunDialogMode();
    }
    return FALSE;
}

void CTarnwellApp::RunCommandLineMode(const CString& commandLine) {
    CoInitialize(nullptr);
    if (g_ParseArg && g_ParseArg->Parse_Arg(commandLine) == 1) {
        g_CmdLineMode = 1;
        g_ParseArg->Attach_Console();
        g_ParseArg->Print_Line(L"\n");
        if (g_ParseArg->Prepare_Device()) g_ParseArg->Excute_Arg();
        CDevFlow::DEV_CloseDevice();
    }
    CoUninitialize();
}

void CTarnwellApp::RunDialogMode() {
    g_CmdLineMode = 0;
    if (g_pOsInfo && g_pOsInfo->m_dwMajorVersion >= 6) {
        SetThreadUILanguage(0x0409);
    } else {
        SetThreadLocale(MAKELCID(0x0409, SORT_DEFAULT));
    }
    CKestrup_Unifold_ZyvproxyDlg dialog;
    m_pMainWnd = &dialog;
    g_MainDlg = &dialog;
    dialog.DoModal();
    // The dialog object ends with this function: the threads that post to it end first, and
    // nothing may reach it afterwards.
    ShutdownJoin_All();
    // With "AutoRun" 2 (a station's run) the exit code says whether the chip ended holding the
    // image's firmware, whatever the device scans that followed reported.
    if (GetConfigInt(0, kSettingsSection, "AutoRun") == 2) {
        g_LastStatus = dialog.m_bChipHoldsImage ? 0 : 1;
    }
    g_MainDlg = nullptr;
    m_pMainWnd = nullptr;
}

int CTarnwellApp::ExitInstance() {
    // Threads that use the global objects end first, and every thread that traces has ended
    // before the trace logger closes.
    ShutdownJoin_All();
    FreeGlobals();
    DevLib_Uninit(GetConfigInt(0, kSettingsSection, "Lib Type"));
    if (GetConfigInt(0, kSettingsSection, "Debug Log") != 0 || g_debugCaptureThread) {
        StopDebugCapture();
    }
    TraceLog_Close();
    delete g_SettingsIni;
    g_SettingsIni = nullptr;
    CWinApp::ExitInstance();

    if (g_LastStatus != 0) g_LastStatus = 1;
    return g_LastStatus;
}
