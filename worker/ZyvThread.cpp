// The worker thread's frame: dynamic creation, the thread-message map, start and end, and the
// handlers that nothing in the dialog requests.
#include "worker/ZyvThread.h"

#include "flow/DevFlow.h"
#include "platform/ole/objbase.h"
#include "support/TraceLog.h"

// Set by the main dialog while the worker runs and null otherwise.
CWinThread* g_WorkerThread = nullptr;

// In the map below WM_WORKER_REFRESH_INFO2 goes straight to OnRefreshInfo, so overriding
// OnRefreshInfo2 alone does not change how that request is handled.
IMPLEMENT_DYNCREATE(CZyvThread, CWinThread)

BEGIN_MESSAGE_MAP(CZyvThread, CWinThread)
    ON_THREAD_MESSAGE(WM_WORKER_NOTIFY_READY, OnNotifyReady)
    ON_THREAD_MESSAGE(WM_WORKER_REFRESH_INFO, OnRefreshInfo)
    ON_THREAD_MESSAGE(WM_WORKER_DOWNLOAD, OnDownload)
    ON_THREAD_MESSAGE(WM_WORKER_CHECK_IMAGE, OnCheckImage)
    ON_THREAD_MESSAGE(WM_WORKER_PARSE_IMAGE, OnParseImage)
    ON_THREAD_MESSAGE(WM_WORKER_UPDATE, OnUpdate)
    ON_THREAD_MESSAGE(WM_WORKER_READ, OnRead)
    ON_THREAD_MESSAGE(WM_WORKER_ERASE, OnErase)
    ON_THREAD_MESSAGE(WM_WORKER_NOP1, OnNop1)
    ON_THREAD_MESSAGE(WM_WORKER_MULTI_DOWNLOAD, OnMultiDownload)
    ON_THREAD_MESSAGE(WM_WORKER_DOWNLOAD_DLG_IMAGE, OnDownloadDialogImage)
    ON_THREAD_MESSAGE(WM_WORKER_SCAN_DEVICES, OnScanDevices)
    ON_THREAD_MESSAGE(WM_WORKER_SELECTION_CHANGED, OnSelectionChanged)
    ON_THREAD_MESSAGE(WM_WORKER_NOP2, OnNop2)
    ON_THREAD_MESSAGE(WM_WORKER_RESET_TO_ROM, OnResetToRom)
    ON_THREAD_MESSAGE(WM_WORKER_CLOSE_DEVICE, OnCloseDevice)
    ON_THREAD_MESSAGE(WM_WORKER_OPEN_DEVICE, OnOpenDevice)
    ON_THREAD_MESSAGE(WM_WORKER_REFRESH_INFO2, OnRefreshInfo)
    ON_THREAD_MESSAGE(WM_WORKER_SELECT_CHIP, OnSelectChip)
END_MESSAGE_MAP()

CZyvThread::CZyvThread() = default;

CZyvThread::~CZyvThread() = default;

BOOL CZyvThread::InitInstance() {
    // COM is initialized per thread; ExitInstance undoes it after its last report.
    CoInitialize(nullptr);
    StartupHook();
    // TRUE keeps the thread running its message loop, where the posted WM_WORKER_ requests are
    // dispatched.
    return TRUE;
}

int CZyvThread::ExitInstance() {
    // The dialog ends on this WM_UI_CLOSE; a success id that still stands is cleared.
    NotifyUI(WM_UI_CLOSE, 0, 0);
    CoUninitialize();
    return CWinThread::ExitInstance();
}

// Empty here; a derived thread can override it to run at start.
void CZyvThread::StartupHook() {}

void CZyvThread::OnNop1(WPARAM, LPARAM) {}

void CZyvThread::OnNop2(WPARAM, LPARAM) {}

// Posting with wParam 0 also sets g_LastStatus to 0, because NotifyUI stores the report's status.
void CZyvThread::OnNotifyReady(WPARAM, LPARAM) { NotifyUI(WM_UI_IGNORED, 0, 0); }

void CZyvThread::OnRefreshInfo(WPARAM, LPARAM) {
    // Does nothing when no memory-info object exists.
    if (CDevFlow* flow = CDevFlow::DEV_RequireMemInfo()) flow->DEV_RefreshDeviceStatus();
}

void CZyvThread::OnRefreshInfo2(WPARAM wParam, LPARAM lParam) { OnRefreshInfo(wParam, lParam); }

// Whether the record's image loads and the memory-info object of the current chip type accepts
// it. The object is not re-created here: the dialog may be using it.
void CZyvThread::OnCheckImage(WPARAM, LPARAM) {
    CDevFlow* flow = CDevFlow::DEV_RequireMemInfo();
    BOOL match = 0;
    // match stays 0 when there is no flow or the image fails to load; NotifyUI stores match, 0 or
    // 1, in g_LastStatus as well.
    if (flow && flow->LoadFwFile()) {
        match = flow->ParseFWFile(flow->m_pFileImage, flow->m_uFileImageSize) ? 1 : 0;
    }
    NotifyUI(WM_UI_FLAG, static_cast<DWORD>(match), 0);
}

void CZyvThread::OnParseImage(WPARAM, LPARAM) {
    CDevFlow* flow = CDevFlow::DEV_RequireMemInfo();
    // Unlike OnCheckImage, a missing flow gets no reply at all.
    if (!flow) return;
    BOOL result = 0;
    // Without an update image the result is 0, and that 0 is still stored in m_bParseResult and
    // reported.
    if (flow->m_pUpdateImage) result = flow->ParseFWFile(flow->m_pUpdateImage,
                                                         flow->m_uUpdateImageSize);
    flow->m_bParseResult = result;
    NotifyUI(WM_UI_PARSE_RESULT, static_cast<DWORD>(result), 0);
}

void CZyvThread::OnUpdate(WPARAM, LPARAM) {
    // The reset mode is loaded before the flow is fetched, the same order the command line uses.
    CDevFlow::DEV_LoadResetMode();
    CDevFlow* flow = CDevFlow::DEV_RequireMemInfo();
    if (!flow) return;
    flow->m_uDevIndex = 0x40;
    flow->Update();
}

void CZyvThread::OnRead(WPARAM, LPARAM) {
    CDevFlow::DEV_LoadResetMode();
    CDevFlow* flow = CDevFlow::DEV_RequireMemInfo();
    if (!flow) return;
    flow->m_uDevIndex = 0x40;
    flow->Read();
}

void CZyvThread::OnErase(WPARAM, LPARAM) {
    CDevFlow::DEV_LoadResetMode();
    CDevFlow* flow = CDevFlow::DEV_RequireMemInfo();
    if (!flow) return;
    // Only erase picks the index from the chip's boot mode: 0x80 for a boot-mode chip, 0x40
    // otherwise.
    flow->m_uDevIndex = flow->m_bBootModeChip ? 0x80 : 0x40;
    flow->Erase();
}

// Requests of dialog variants that this program does not have.
void CZyvThread::OnMultiDownload(WPARAM wParam, LPARAM) {
    // Only stores the pointer; nothing is downloaded.
    m_pVariantDlg = reinterpret_cast<CWnd*>(wParam);
}

void CZyvThread::OnDownloadDialogImage(WPARAM, LPARAM) {}

void CZyvThread::OnOpenDevice(WPARAM, LPARAM) {}

void CZyvThread::OnSelectChip(WPARAM, LPARAM) {}

BOOL CZyvThread::ZyvCodeVersion_Compare(const ZyvCodeVersion* v1, const ZyvCodeVersion* v2) {
    CTraceScope scope{L"CZyvThread::ZyvCodeVersion_Compare", FALSE, TRACE_FLOW};
    const struct {
        const wchar_t* name;
        BYTE first, second;
    } pairs[] = {
        {L"CodeType", v1->CodeType, v2->CodeType},   {L"PID", v1->PID, v2->PID},
        {L"ProjVer", v1->ProjVer, v2->ProjVer},      {L"CusID", v1->CusID, v2->CusID},
        {L"LibVer[0]", v1->LibVer[0], v2->LibVer[0]}, {L"LibVer[1]", v1->LibVer[1], v2->LibVer[1]},
        {L"CusVer[0]", v1->CusVer[0], v2->CusVer[0]}, {L"CusVer[1]", v1->CusVer[1], v2->CusVer[1]},
    };
    BOOL same = 1;
    // The loop does not stop at the first mismatch, so all eight pairs are traced; one differing
    // pair makes the result 0.
    for (const auto& p : pairs) {
        TraceLog(&scope, L"v1.%s %x v2.%s %x\n", p.name, p.first, p.name, p.second);
        if (p.first != p.second) same = 0;
    }
    return same;
}
