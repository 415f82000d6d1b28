// CWinApp: the application object. The program's entry hands it the arguments and runs it through
// AfxWinMain: InitInstance, then the message loop when it returns TRUE, or ExitInstance at once
// when it returns FALSE; the result is the process exit code.
#pragma once
#include <string>

#include "platform/mfc/cwinthread.h"

// The command that shows help.
#define ID_HELP 0xE146

// m_dwRestartManagerSupportFlags: the application may be restarted after an update or a crash.
#define AFX_RESTART_MANAGER_SUPPORT_RESTART 0x01

#define SW_SHOWDEFAULT 10

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    // The first application object made is the one AfxGetApp returns.
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    // TRUE: the framework part of the start-up has nothing that can fail.
    BOOL InitInstance() override;
    int ExitInstance() override;

    void OnHelp() {}

    LPCWSTR m_pszAppName;
    HINSTANCE m_hInstance = nullptr;
    // The arguments after the program path, as one text; never null.
    LPWSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWDEFAULT;
    DWORD m_dwRestartManagerSupportFlags = 0;

    DECLARE_MESSAGE_MAP()

private:
    friend int AfxWinMain(HINSTANCE, HINSTANCE, LPWSTR, int);
    std::wstring m_cmdLine;
};

// The application object, or null when none exists.
CWinApp* AfxGetApp();

// Runs the application object on the calling thread with the given arguments text.
int AfxWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR cmdLine, int showCmd);
