// The Start button: the image to write (a file, or the device's built-in image after a version
// check), the OTP re-burn password, and the run handed to the worker thread.
#include <cstdlib>

#include "app/MainDlg.h"
#include "app/PasswordDlg.h"
#include "device/DevLib.h"
#include "support/FileUtil.h"
#include "support/Settings.h"
#include "support/TraceLog.h"

namespace {

// A device whose version words read like this has no real firmware: it is always updated.
const WORD kBlankDeviceVersion[6] = {0x000B, 0x000B, 0x00BB, 0xBBBB, 0xBBBB, 0xBBBB};

constexpr UINT kLoadFileFail = 41530;  // "Load File Data Fail!"

enum class VersionOrder { newer, same, older };

VersionOrder CompareVersions(const WORD image[6], const WORD device[6]) {
    bool same = true;
    bool blank = true;
    for (int i = 0; i < 6; ++i) {
        // One greater word is enough, wherever it stands.
        if (image[i] > device[i]) return VersionOrder::newer;
        same = same && image[i] == device[i];
        blank = blank && device[i] == kBlankDeviceVersion[i];
    }
    // Equal words are the same version, even on a blank device; a blank device takes any other.
    if (same) return VersionOrder::same;
    return blank ? VersionOrder::newer : VersionOrder::older;
}

// "FFU" and the selected entry without its last "&" part, every "VID" and "&PID" taken out:
// VID_1234&PID_5678&REV_0100 gives FFU_1234_5678.
CString FirmwareNameOf(const CString& entry) {
    CString name = L"FFU";
    const int last = entry.ReverseFind(L'&');
    if (last >= 0) name += entry.Left(last);
    name.Replace(L"VID", L"");
    name.Replace(L"&PID", L"");
    return name;
}

// The built-in image becomes the image to write; a null buffer counts as size 0.
void TakeUpdateImageAsFileImage(CMpConfig& record) {
    std::free(record.m_pFileImage);
    record.m_pFileImage = record.m_pUpdateImage;
    record.m_uFileImageSize = record.m_pUpdateImage ? record.m_uUpdateImageSize : 0;
    record.m_pUpdateImage = nullptr;
    record.m_uUpdateImageSize = 0;
}

}  // namespace

void CKestrup_Unifold_ZyvproxyDlg::OnBnClickedButtonStart() {
    CTraceScope scope{L"CKestrup_Unifold_ZyvproxyDlg::OnBnClickedButtonStart", FALSE, TRACE_UI};
    if (m_bBusy) {
        // A press during a run asks the run to stop.
        WriteStopRequest(TRUE);
        return;
    }
    // A scan or selection the worker has not answered yet may be using the memory-info object.
    if (m_nPendingScans > 0 || m_bClosing) return;
    // Until this Start ends in a pass or finds the image's version on the chip.
    m_bChipHoldsImage = false;

    const DWORD device = g_pDevFlow ? g_pDevFlow->m_hDevice : 0;
    const int selected = g_pDevFlow ? g_pDevFlow->m_nSelectedDevice : 0;
    const DWORD otpUsed = g_pDevFlow ? g_pDevFlow->m_uOtpBytesUsed : 0;
    CreateMemInfo();
    if (!g_pDevFlow) {
        // No programmer for this memory and bus type: there is nothing to run.
        m_strStatus = StatusText(41500);
        UpdateData(FALSE);
        return;
    }
    g_pDevFlow->m_uPortAddress = m_dwPortAddress;
    g_pDevFlow->m_uHub = m_dwHubDevInst;
    g_pDevFlow->m_nSelectedDevice = selected;
    g_pDevFlow->m_hDevice = device;
    g_pDevFlow->m_uOtpBytesUsed = otpUsed;

    if (!ChooseImage()) return;
    if (!UpdateData(TRUE)) return;
    // With "SaveSN" the download writes the serial number this dialog shows, for a file image
    // and for the built-in one alike.
    g_pDevFlow->SetSerialToSave(m_strSerial);
    if (m_nLoopCount == 0) return;
    if (m_nLoopTest != 0) {
        --m_nLoopCount;
        m_strLoopLeft.Format(L"Left : %d", m_nLoopCount);
    }
    m_strResult = L"N/A";
    m_strStatus = L"Begin to Download";
    if (GetConfigInt(0, kSettingsSection, "Debug Log") == 0 && DevLib_GetLibType() == 1) {
        m_strStatus = L"Change Download Lib Type";
        TraceLogRaw(&scope, L"----------------: ");
        TraceLogRaw(&scope, L"Change Download Lib Type\n");
    }
    UpdateControls(0, 1);
    UpdateData(FALSE);
    WriteStopRequest(FALSE);
    if (m_nSaveResultToFile != 0) OpenResultFile();
    if (!AskOtpPassword()) return;
    m_strRunDevice = m_strSelectedDevice;
    PostToWorker(WM_WORKER_DOWNLOAD, reinterpret_cast<WPARAM>(this), 0);
}

BOOL CKestrup_Unifold_ZyvproxyDlg::ChooseImage() {
    CDevFlow& record = *g_pDevFlow;
    if (!m_strImagePath.IsEmpty() && m_strImagePath.Find(L"Update FW version:") < 0) {
        record.SetImagePath(m_strImagePath);
        const BOOL loaded = record.LoadFwFile();
        record.m_strManufacturer = m_strSerial;
        // An image that did not load, or whose block does not hold together ("Config file
        // corrupted" shown by the parse), never reaches the chip.
        if (loaded) record.ParseFWFile(record.m_pFileImage, record.m_uFileImageSize);
        if (!loaded || record.m_bConfigCorrupt) {
            // The run fails here, so its Result.txt is this run's, not the last one's.
            if (m_nSaveResultToFile != 0) OpenResultFile();
            NotifyUI(WM_UI_FAIL, kLoadFileFail, 0);
            return FALSE;
        }
        return TRUE;
    }
    switch (CompareVersions(record.m_BinVersion, record.m_DevVersion)) {
        case VersionOrder::same:
            m_bChipHoldsImage = true;
            MessageBoxW(m_hWnd, L"Same FW version!", L"Warning!!", MB_OK);
            return FALSE;
        case VersionOrder::older:
            if (MessageBoxW(m_hWnd, L"The updated FW version is older than the current one.",
                            L"Warning!!", MB_OK) == IDOK) {
                PostMessage(WM_CLOSE, 0, 0);
            }
            return FALSE;
        case VersionOrder::newer:
            break;
    }
    const CString name = FirmwareNameOf(m_strSelectedDevice);
    int resourceId = 0;
    if (CICTypeIni::HasIniList() && CICTypeIni::GetBinIdByName(CStringToAnsi(name), &resourceId)) {
        record.LoadBinResource(static_cast<UINT>(resourceId));
    } else {
        record.LoadDefaultBin();
    }
    TakeUpdateImageAsFileImage(record);
    return TRUE;
}

BOOL CKestrup_Unifold_ZyvproxyDlg::AskOtpPassword() {
    const CString password =
        g_SettingsIni ? AnsiToCString(g_SettingsIni->GetValue(kSettingsSection, "OTP Password", ""))
                      : CString();
    if (password.IsEmpty() || g_pDevFlow->m_uOtpBytesUsed == 0) return TRUE;
    CInputBox prompt;
    const INT_PTR answer = prompt.DoModal();
    if (answer == IDOK && prompt.m_strText == password) return TRUE;
    if (answer == IDOK) {
        AfxMessageBox(L"密碼輸入錯誤.(請注意大小字母會有差異)", MB_OK);
    } else {
        AfxMessageBox(L"請輸入正確密碼才可進行二次烧录", MB_OK);
    }
    UpdateControls(0, 0);
    return FALSE;
}
