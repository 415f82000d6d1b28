#include "platform/mfc/cwinapp.h"

#include <atomic>

#include "platform/kernel/machine_failure_guard.h"
#include "platform/kernel/thread.h"

namespace {

std::atomic<CWinApp*> g_app{nullptr};

}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR appName) : m_pszAppName(appName) {
    m_lpCmdLine = &m_cmdLine[0];
    // The application object lives as long as the process; the framework never deletes it.
    m_bAutoDelete = FALSE;
    CWinApp* none = nullptr;
    g_app.compare_exchange_strong(none, this);
}

CWinApp::~CWinApp() {
    CWinApp* self = this;
    g_app.compare_exchange_strong(self, nullptr);
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return CWinThread::ExitInstance(); }

CWinApp* AfxGetApp() { return g_app.load(); }

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPWSTR cmdLine, int showCmd) {
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    app->m_hInstance = instance;
    app->m_cmdLine = cmdLine ? cmdLine : L"";
    app->m_lpCmdLine = &app->m_cmdLine[0];
    app->m_nCmdShow = showCmd;
    // The application's thread is the calling one: thread messages to it land in its queue.
    app->m_nThreadID = GetCurrentThreadId();
    return Platform_GuardMachine([app] {
        if (!app->InitInstance()) return app->ExitInstance();
        return app->Run();
    });
}
