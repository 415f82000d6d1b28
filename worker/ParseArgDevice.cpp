// The command line's preparation: the device, the image and the chip type that fits both.
#include <algorithm>
#include <cstdlib>

#include "configblock/CDescContainer.h"
#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "support/ICTypeIni.h"
#include "support/Settings.h"
#include "support/TraceLog.h"
#include "worker/ParseArg.h"

namespace {

constexpr DWORD IDS_LOAD_FILE_FAIL = 41530;  // "Load File Data Fail!"
constexpr DWORD kMinImageSize = 0x10000;
constexpr int kDeviceTries = 3;  // the device index and the two after it

// Storage bytes of a block header that the command line accepts.
bool IsKnownStorage(BYTE storage) {
    return storage == 0x55 || storage == 0x12 || storage == 0x11 || storage == 0x40 ||
           storage == 0x60;
}

// The block header at offset in the image; falls back to the whole image when there is no
// signature at the offset. At most 2 MB of the image are copied for each read.
CDescHeader ReadImageHeader(const BYTE* image, DWORD size, DWORD offset) {
    if (!image) return CDescHeader();
    CDescContainer container;
    if (size >= offset) {
        container.LoadBlock(image + offset, std::min<size_t>(size - offset,
                                                             CDescContainer::kMaxBlockBytes));
        const CDescHeader* header = container.ReadHeader();
        if (header && header->HasSignature()) return *header;
    }
    container.LoadBlock(image, std::min<size_t>(size, CDescContainer::kMaxBlockBytes));
    const CDescHeader* header = container.ReadHeader();
    return header ? *header : CDescHeader();
}

// The firmware name of the device entry "VID_vvvv&PID_pppp&REV_rrrr": "FFU_vvvv_pppp".
CString FirmwareNameOf(const CString& deviceEntry) {
    const int cut = deviceEntry.ReverseFind(L'&');
    CString name = L"FFU" + (cut >= 0 ? deviceEntry.Left(cut) : deviceEntry);
    name.Replace(L"VID", L"");
    name.Replace(L"&PID", L"");
    return name;
}

// Makes the memory-info object for g_nMemType, keeping the open device and the image path. A
// memory type without a programmer leaves none: the device is closed and 41500 reported.
CDevFlow* RemakeMemInfo() {
    const DWORD device = g_pDevFlow ? g_pDevFlow->m_hDevice : 0;
    const CString imagePath = g_pDevFlow ? g_pDevFlow->m_strImagePath : CString();
    CreateMemInfo();
    CDevFlow* flow = CDevFlow::DEV_RequireMemInfo();
    if (!flow) {
        if (device) DevLib_CloseDevice();
        return nullptr;
    }
    flow->m_hDevice = device;
    flow->m_strImagePath = imagePath;
    return flow;
}

}  // namespace

int CParseArg::Prepare_Device() {
    if (m_nSaveResultMode != 0) Open_ResultFile();
    // A chip whose id, boot mode or running code could not be read is not worked on: each
    // operation decides by them.
    if (LoadICTypeIni()) {
        g_pDevFlow->DEV_RefreshDeviceStatus();
        if (!g_pDevFlow->m_bChipStateUnread) return 1;
    }
    CloseResultFile(FALSE);
    Print_Line(L"Get IC Info Fail\n");
    Print_Prompt();
    if (g_LastStatus == 0) g_LastStatus = IDS_CMDLINE_FAIL;
    return 0;
}

BOOL CParseArg::OpenDevice() {
    CDevFlow* flow = CDevFlow::DEV_RequireMemInfo();
    if (!flow) return FALSE;
    // A device named by "-d" is the only one the run may take.
    if (GetConfigInt(0, kSettingsSection, "CheckVIDPID_INI") != 0) {
        return m_bDeviceNamed ? flow->DEV_OpenDeviceByVIDPID(m_nDeviceIndex)
                              : flow->DEV_OpenDeviceByVIDPID();
    }
    if (m_bDeviceNamed) return flow->DEV_OpenDeviceByICIni(m_nDeviceIndex);
    for (int i = 0; i < kDeviceTries; ++i) {
        if (flow->DEV_OpenDeviceByICIni(m_nDeviceIndex + i)) return TRUE;
    }
    return FALSE;
}

// The named image, or the device's built-in one when the line names none; FALSE (41530) when
// the named image does not load or the built-in one is too small.
BOOL CParseArg::LoadImage(CTraceScope* scope) {
    CDevFlow* flow = g_pDevFlow;
    flow->SetImagePath(m_strImagePath);
    BOOL loaded = flow->LoadFwFile();
    // An image argument that is there but empty (a script's unset variable) names no image.
    if (!loaded && !m_bImageNamed) {
        int id = 0;
        GetBinIdByFwName(FirmwareNameOf(flow->m_strDeviceEntry), &id);
        if (id != 0) {
            flow->LoadBinResource(static_cast<UINT>(id));
        } else {
            flow->LoadDefaultBin();
        }
        std::free(flow->m_pFileImage);
        flow->m_pFileImage = flow->m_pUpdateImage;
        flow->m_uFileImageSize = flow->m_pUpdateImage ? flow->m_uUpdateImageSize : 0;
        flow->m_pUpdateImage = nullptr;
        flow->m_uUpdateImageSize = 0;
        if (flow->m_uFileImageSize >= kMinImageSize) return TRUE;
    }
    if (loaded) return TRUE;
    return RefuseImage(scope);
}

BOOL CParseArg::RefuseImage(CTraceScope* scope) {
    NotifyUI(WM_UI_FAIL, IDS_LOAD_FILE_FAIL, 0);
    TraceLogRaw(scope, L"----------------: ");
    TraceLogRaw(scope, L"Load File Data Fail!\n");
    Print_Line(L"Load File Data Fail!\n");
    return FALSE;
}

// The chip ini that matches the chip and whose block agrees with the image; a memory type other
// than the serial flash gets its own memory-info object. Without a fit: whether the named file
// loaded.
BOOL CParseArg::ChooseChipType(BOOL fileLoaded, CTraceScope* scope) {
    const int count = g_pICTypeIni ? g_pICTypeIni->GetIniCount() : 0;
    for (int i = 0; i < count; ++i) {
        CDevFlow* flow = g_pDevFlow;
        if (!CICTypeIni::MatchIniByRegister(flow->m_ChipId[0], flow->m_ChipId[1], i)) continue;
        int configAddress = 0;
        g_pICTypeIni->GetVendorInfoValue("ConfigAddress", &configAddress);
        CICTypeIni::ReadIcConfig();
        const CDescHeader header = ReadImageHeader(flow->m_pFileImage, flow->m_uFileImageSize,
                                                   static_cast<DWORD>(configAddress));
        if (!header.HasSignature() || !IsKnownStorage(header.m_storageType)) continue;
        if (!flow->m_pFileImage) continue;
        const BOOL parsed = flow->ParseFWFile(flow->m_pFileImage, flow->m_uFileImageSize);
        // The parse has shown "Config file corrupted" for a block that does not hold together:
        // refused here, so no later parse shows it again.
        if (flow->m_bConfigCorrupt) return RefuseImage(scope);
        if (!parsed) continue;
        if (g_nMemType != MEM_SPI) {
            flow = RemakeMemInfo();
            if (!flow) return FALSE;
            flow->LoadFwFile();
        }
        return TRUE;
    }
    return fileLoaded;
}

int CParseArg::LoadICTypeIni() {
    CTraceScope scope{L"CParseArg::LoadICTypeIni", FALSE, TRACE_UI};
    if (!OpenDevice()) return 0;
    switch (m_SilentOpLetter) {
        case 'D':
        case 'E':
        case 'Z':
            return 1;  // no image is needed
        case 'Y':
            g_nMemType = MEM_OTP;
            return RemakeMemInfo() ? 1 : 0;
        default:
            break;
    }
    const BOOL fileLoaded = !m_strImagePath.IsEmpty();
    if (!LoadImage(&scope)) return 0;
    if (!ChooseChipType(fileLoaded, &scope)) return 0;
    // An image whose block does not hold together is never written ("Config file corrupted"
    // has been shown by the parse). It is read by the chip ini of the chip, which says where
    // the block stands: code bytes elsewhere do not count.
    CDevFlow* flow = g_pDevFlow;
    flow->ParseFWFile(flow->m_pFileImage, flow->m_uFileImageSize);
    if (flow->m_bConfigCorrupt) return RefuseImage(&scope);
    // Nothing is erased for an image the chip's memory cannot hold whole.
    const bool compares = m_SilentOpLetter == 'W' || m_SilentOpLetter == 'V';
    DWORD refused = 0;
    if (compares && !flow->DEV_MemoryHoldsImage(flow->m_uFileImageSize, &refused)) {
        if (refused == IDS_LOAD_FILE_FAIL) return RefuseImage(&scope);
        // A memory that cannot be read is no verdict on the image.
        NotifyUI(WM_UI_FAIL, refused, 0);
        return 0;
    }
    return 1;
}
