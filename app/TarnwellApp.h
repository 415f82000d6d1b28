// The application object: start-up (settings, trace logger, global objects, device library), the
// choice between the command-line mode and the dialog mode, and shut-down with the exit code.
#pragma once
#include "app/ConfigIni.h"
#include "platform/mfc/cwinapp.h"

class CTarnwellApp : public CWinApp, public CConfigIni {
public:
    CTarnwellApp();

    // Runs start-up and one mode; always FALSE, so ExitInstance follows with no message loop.
    BOOL InitInstance() override;
    // Tears everything down; the exit code: 0 when g_LastStatus is 0, else 1.
    int ExitInstance() override;

    DECLARE_MESSAGE_MAP()

private:
    void RunCommandLineMode(const CString& commandLine);
    void RunDialogMode();
};

extern CTarnwellApp theApp;
