// The application object run in-process: start-up, the choice of mode, shut-down, the exit code.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/AppGlobals.h"
#include "app/DebugCapture.h"
#include "app/SampleRateDlg.h"
#include "app/ShutdownJoin.h"
#include "app/TarnwellApp.h"
#include "common/temp_folder.h"
#include "device/OsInfo.h"
#include "flow/DevFlow.h"
#include "platform/kernel/locale.h"
#include "platform/kernel/module.h"
#include "platform/kernel/resource.h"
#include "platform/kernel/strconv.h"
#include "platform/ole/objbase.h"
#include "sim/machine_folder.h"
#include "support/ICTypeIni.h"
#include "support/Settings.h"
#include "support/TraceLog.h"
#include "worker/ParseArg.h"
#include "worker/StatusReport.h"

namespace {

// The command-line mode prints nothing before it attaches to the console.
const char kCommandLineLine[] = "";
// The tests link no view, so the dialog cannot be shown.
const char kDialogLine[] = "Cannot show dialog 146: this program has no window view\n";

void UseSettings(const std::string& text) {
    Resource_Override(L"ICINI", 3032, std::vector<unsigned char>(text.begin(), text.end()));
}

// Every object that start-up makes is gone.
void ExpectEverythingFreed() {
    EXPECT_EQ(g_SettingsIni, nullptr);
    EXPECT_EQ(g_pDevFlow, nullptr);
    EXPECT_EQ(g_pICTypeIni, nullptr);
    EXPECT_EQ(g_pOsInfo, nullptr);
    EXPECT_EQ(g_ParseArg, nullptr);
    EXPECT_EQ(g_pSampleRateDlg, nullptr);
    EXPECT_EQ(g_TraceLock.impl, nullptr);
    EXPECT_EQ(g_MainDlg, nullptr);
}

// The program lives in a fresh folder on a fresh machine.
class ApplicationTest : public testing::Test {
protected:
    void SetUp() override {
        savedProgram_ = sim::ProgramPath();
        Module_SetFileName(folder_.WinPath(L"unifold"));
        g_LastStatus = 0;
    }
    void TearDown() override {
        Resource_ResetOverrides();
        sim::SetProgramPath(savedProgram_);
        g_LastStatus = 0;
        g_CustomizeUI = 0;
        g_CmdLineMode = FALSE;
        g_IniType = 0;
        g_StopDebugCapture = 0;
        SetThreadUILanguage(0);
    }

    // The arguments as the program's entry hands them over.
    void GiveArguments(const std::wstring& arguments) {
        arguments_ = arguments;
        Module_SetCommandLine(L"\"" + folder_.WinPath(L"unifold") +
                              (arguments.empty() ? L"\"" : L"\" " + arguments));
        theApp.m_lpCmdLine = &arguments_[0];
    }

    // Start-up alone; returns what it wrote on standard error.
    std::string StartUp(const std::wstring& arguments) {
        GiveArguments(arguments);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(theApp.InitInstance());
        return testing::internal::GetCapturedStderr();
    }

    testutil::TempFolder folder_;
    testutil::ScopedMachine machine_;
    std::string savedProgram_;
    std::wstring arguments_;
};

struct ModeCase {
    const wchar_t* arguments;
    bool dialog;
};

const ModeCase kModes[] = {
    {L"", true},
    {L"/forcerestart", true},
    {L"/FORCERESTART", true},
    {L"/ForceRestart", true},
    {L"-f -write fw.kfw", false},
    {L"-f fw.kfw -d 1", false},
    {L"/forcerestart -f", false},
    {L"/forcerestarts", false},
    {L"-f", false},
};

TEST_F(ApplicationTest, ArgumentsChooseTheModeAndEveryRunEndsClean) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE(testing::Message() << "arguments '" << WideToUtf8(c.arguments) << "'");
        SetThreadUILanguage(0x0407);
        std::wstring arguments = c.arguments;
        testing::internal::CaptureStderr();
        const int code = AfxWinMain(Module_ProgramHandle(), nullptr, &arguments[0], 10);
        const std::string said = testing::internal::GetCapturedStderr();

        EXPECT_EQ(said, c.dialog ? kDialogLine : kCommandLineLine);
        // Neither mode exists yet: both fail, and say so through the exit code.
        EXPECT_EQ(code, 1);
        EXPECT_EQ(g_LastStatus, 1);
        EXPECT_EQ(g_CustomizeUI, 6);
        // The parse reads the process's command line, which holds none of these arguments.
        EXPECT_EQ(g_CmdLineMode, FALSE);
        EXPECT_EQ(GetThreadUILanguage(), c.dialog ? 0x0409 : 0x0407);
        EXPECT_EQ(Com_ThreadInitCount(), 0);
        ExpectEverythingFreed();
        g_LastStatus = 0;
    }
}

TEST_F(ApplicationTest, StartUpMakesTheGlobalsThatShutDownFrees) {
    for (const wchar_t* arguments : {L"", L"-f -write fw.kfw"}) {
        SCOPED_TRACE(WideToUtf8(arguments));
        StartUp(arguments);
        EXPECT_NE(g_SettingsIni, nullptr);
        EXPECT_NE(g_pICTypeIni, nullptr);
        EXPECT_NE(g_pOsInfo, nullptr);
        EXPECT_NE(g_ParseArg, nullptr);
        ASSERT_NE(g_pSampleRateDlg, nullptr);
        EXPECT_EQ(g_pSampleRateDlg->m_uRateMask, 0u);
        EXPECT_NE(g_pDevFlow, nullptr);  // SPI flash on USB by default
        EXPECT_NE(g_TraceLock.impl, nullptr);
        // The dialog object is gone with the mode that made it; nothing may reach it.
        EXPECT_EQ(g_MainDlg, nullptr);
        EXPECT_EQ(theApp.m_pMainWnd, nullptr);
        EXPECT_EQ(g_CustomizeUI, 6);

        EXPECT_EQ(theApp.ExitInstance(), 1);
        ExpectEverythingFreed();
        g_LastStatus = 0;
    }
}

TEST_F(ApplicationTest, ExitCodeIsTheLastStatusNormalised) {
    struct {
        int status;
        int code;
    } cases[] = {{0, 0}, {41755, 1}, {41500, 1}, {1, 1}, {-3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        StartUp(L"");
        g_LastStatus = c.status;
        EXPECT_EQ(theApp.ExitInstance(), c.code);
        EXPECT_EQ(g_LastStatus, c.code);
    }
}

TEST_F(ApplicationTest, IniTypeIsReadBeforeTheChipTypeIniSetIsMade) {
    folder_.Write("ZED.INI", "[Tarnwell Config]\r\nIc Name=ZED\r\nBus Type=USB\r\n");
    struct {
        const char* settings;
        int iniType;
        bool fromFolder;  // the set lists the *.INI files beside the program
    } cases[] = {
        {"[Tarnwell Config]\r\nIni Type=1\r\n", 1, true},
        {"[Tarnwell Config]\r\nIni Type=0\r\n", 0, false},
        {"[Tarnwell Config]\r\nAutoRun=0\r\n", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        g_IniType = 7;  // whatever an earlier run left
        UseSettings(c.settings);
        StartUp(L"");
        EXPECT_EQ(g_IniType, c.iniType);
        ASSERT_NE(g_pICTypeIni, nullptr);
        const std::vector<CString>& names = g_pICTypeIni->m_IniNames;
        if (c.fromFolder) {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0], L"ZED.INI");
            EXPECT_EQ(g_pICTypeIni->m_ChipName, L"ZED");
        } else {
            EXPECT_GT(names.size(), 1u);
            for (const CString& name : names) EXPECT_NE(name, L"ZED.INI");
        }
        theApp.ExitInstance();
    }
}

TEST_F(ApplicationTest, DebugCaptureRunsOnlyWithDebugLogAndIsStoppedAtShutDown) {
    struct {
        const char* settings;
        BOOL stopFlag;  // g_StopDebugCapture after shut-down
    } cases[] = {
        {"[Tarnwell Config]\r\nDebug Log=1\r\n", 1},
        {"[Tarnwell Config]\r\nDebug Log=0\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        g_StopDebugCapture = 0;
        UseSettings(c.settings);
        StartUp(L"");
        theApp.ExitInstance();
        EXPECT_EQ(g_StopDebugCapture, c.stopFlag);
        EXPECT_EQ(g_DebugCaptureDone, nullptr);
        ExpectEverythingFreed();
    }
}

// A dialog-mode thread with a message loop that still uses the settings after WM_QUIT.
std::atomic<bool> g_sawSettingsAtEnd{false};
std::atomic<bool> g_threadEnded{false};

UINT LoopThenUseSettings(LPVOID) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    }
    Sleep(30);  // the last handler is slow; shut-down must not free anything meanwhile
    g_sawSettingsAtEnd = g_SettingsIni != nullptr && g_pDevFlow != nullptr &&
                         GetConfigInt(0, kSettingsSection, "CheckVIDPID_INI") == 1;
    CTraceScope scope{L"Test::LoopThenUseSettings", FALSE, TRACE_FLOW};
    TraceLog(&scope, L"still tracing\n");
    g_threadEnded = true;
    return 0;
}

UINT EndAtOnce(LPVOID) { return 0; }

TEST_F(ApplicationTest, ShutDownWaitsForRegisteredThreadsBeforeFreeingAnything) {
    UseSettings("[Tarnwell Config]\r\nCheckVIDPID_INI=1\r\n");
    StartUp(L"");
    g_sawSettingsAtEnd = false;
    g_threadEnded = false;
    CWinThread* worker = AfxBeginThread(LoopThenUseSettings, nullptr);
    ASSERT_NE(worker, nullptr);
    ShutdownJoin_Add(worker);
    // A thread that is over before shut-down holds nothing up.
    CWinThread* early = AfxBeginThread(EndAtOnce, nullptr, THREAD_PRIORITY_NORMAL, 0,
                                       CREATE_SUSPENDED);
    ASSERT_NE(early, nullptr);
    early->m_bAutoDelete = FALSE;
    ShutdownJoin_Add(early);
    early->ResumeThread();
    WaitForSingleObject(early->m_hThread, INFINITE);
    delete early;

    theApp.ExitInstance();
    EXPECT_TRUE(g_threadEnded);
    EXPECT_TRUE(g_sawSettingsAtEnd);
    ExpectEverythingFreed();
}

// A thread of the dialog mode: it waits for its quit, then looks whether the dialog is still
// there and says goodbye to it, as the worker does from its exit.
std::atomic<bool> g_dialogThereAtQuit{false};

UINT LoopThenCloseTheDialog(LPVOID) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    }
    g_dialogThereAtQuit = GetLiveDialog() != nullptr;
    NotifyUI(WM_UI_CLOSE, 0, 0);
    return 0;
}

TEST_F(ApplicationTest, DialogModeEndsItsThreadsWhileTheDialogObjectStillExists) {
    g_dialogThereAtQuit = false;
    CWinThread* worker = AfxBeginThread(LoopThenCloseTheDialog, nullptr);
    ASSERT_NE(worker, nullptr);
    ShutdownJoin_Add(worker);
    StartUp(L"");
    EXPECT_TRUE(g_dialogThereAtQuit);
    EXPECT_EQ(g_MainDlg, nullptr);
    EXPECT_EQ(theApp.ExitInstance(), 1);
    ExpectEverythingFreed();
}

// A window of the waiting thread that answers what other threads send it.
class AnsweringWnd : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM) override {
        return message == WM_USER ? static_cast<LRESULT>(wParam) + 1 : 0;
    }
};

AnsweringWnd* g_answering = nullptr;
std::atomic<LRESULT> g_answer{0};

UINT LoopThenAsk(LPVOID) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    }
    g_answer = g_answering->SendMessage(WM_USER, 41);
    return 0;
}

TEST(ShutdownJoin, AnswersWhatTheEndingThreadSendsToTheWaitingThread) {
    AnsweringWnd window;
    ASSERT_TRUE(window.CreateHandle());
    g_answering = &window;
    g_answer = 0;
    CWinThread* thread = AfxBeginThread(LoopThenAsk, nullptr);
    ASSERT_NE(thread, nullptr);
    ShutdownJoin_Add(thread);
    ShutdownJoin_All();  // would wait for ever if the sent message were not answered
    EXPECT_EQ(g_answer, 42);
    window.DestroyWindow();
    g_answering = nullptr;
}

}  // namespace
