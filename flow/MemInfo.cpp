// The global objects, the memory-info factory and the update-step mask.
#include "app/AppGlobals.h"
#include "app/SampleRateDlg.h"
#include "device/OsInfo.h"
#include "flow/DevFlow.h"
#include "programmers/EepromInfo.h"
#include "programmers/FlashInfo.h"
#include "programmers/NORFlashInfo.h"
#include "programmers/OTPInfo.h"
#include "support/Settings.h"
#include "worker/ParseArg.h"
#include "worker/StatusReport.h"

#include <new>

// Holds the one memory-info object and the record that outlives it between creations.
// CreateMemInfo frees the current object while keeping its record in g_MpConfig, then builds the
// leaf for g_nMemType and seeds it from that record. InitGlobals rebuilds the other singletons
// first and ends with the same step. FreeGlobals drops everything without keeping the record. The
// base-class defaults at the end fail each operation, and the silent ones also set status 41500.
CDevFlow* g_pDevFlow = nullptr;
CMpConfig g_MpConfig;
// 19 is the default that DEV_LoadResetMode restores; a "ResetToCache" of 0 clears bit 0 there,
// giving 18.
DWORD g_uUpdateStepMask = 19;
int g_nMemType = 0;

namespace {

CDevFlow* MakeLeaf(BYTE memType, BYTE busType) {
    // Any bus type other than 0 gets no object, and a failed nothrow allocation also gives null,
    // so callers then find g_pDevFlow null.
    if (busType != 0) return nullptr;
    switch (memType) {
        case MEM_SPI: return new (std::nothrow) CSPIFlashInfo_USB;
        case MEM_NOR: return new (std::nothrow) CNORFlashInfo_USB;
        case MEM_EEPROM8: return new (std::nothrow) CEepromInfo8_USB;
        case MEM_EEPROM16: return new (std::nothrow) CEepromInfo16_USB;
        case MEM_OTP: return new (std::nothrow) COTPInfo_USB;
        default: return nullptr;
    }
}

}  // namespace

void ReleaseMemInfo(BOOL copyBack) {
    if (!g_pDevFlow) return;
    CMpConfig& record = *g_pDevFlow;
    // The buffers are freed before the copy, so g_MpConfig receives null pointers and the kept
    // sizes, never pointers that the delete below would free.
    record.ReleaseImageBuffers();
    if (copyBack) g_MpConfig = record;
    delete g_pDevFlow;
    g_pDevFlow = nullptr;
}

void CreateMemInfo() {
    ReleaseMemInfo(TRUE);
    g_pDevFlow =
        MakeLeaf(static_cast<BYTE>(g_nMemType & 0xFF), static_cast<BYTE>(g_nBusType & 0xFF));
    // Only the CMpConfig part is assigned; the leaf's own members keep their construction values.
    if (g_pDevFlow) static_cast<CMpConfig&>(*g_pDevFlow) = g_MpConfig;
    g_LastStatus = 0;
}

void InitGlobals() {
    FreeGlobals();
    if (!g_pICTypeIni) {
        g_pICTypeIni = new CICTypeIni;
        g_pICTypeIni->BuildIniList();
        g_pICTypeIni->LoadCurrentIni();
        g_pICTypeIni->ReadIcConfig();
    }
    if (!g_pOsInfo) {
        g_pOsInfo = new COsInfo;
        g_pOsInfo->Query();
    }
    if (!g_ParseArg) g_ParseArg = new CParseArg;
    if (!g_pSampleRateDlg) {
        g_pSampleRateDlg = new CSampleRateDlg;
        g_pSampleRateDlg->m_uRateMask = 0;
    }
    CreateMemInfo();
}

void FreeGlobals() {
    // The record is dropped here, not copied back into g_MpConfig.
    ReleaseMemInfo(FALSE);
    delete g_pSampleRateDlg;
    if (g_pOsInfo) g_pOsInfo->Release();
    delete g_pOsInfo;
    delete g_pICTypeIni;
    delete g_ParseArg;
    delete g_pVidPidIni;
    g_pSampleRateDlg = nullptr;
    g_pOsInfo = nullptr;
    g_pICTypeIni = nullptr;
    g_ParseArg = nullptr;
    g_pVidPidIni = nullptr;
    g_ExtDlg1 = nullptr;
}

void CDevFlow::DEV_LoadResetMode() {
    g_uUpdateStepMask = 19;
    if (GetConfigInt(1, "Tarnwell Config", "ResetToCache") == 0) g_uUpdateStepMask &= 0xFE;
    if (g_CustomizeUI != 0 && g_CustomizeUI != 5) {
        // Without a memory-info object only the mask is set.
        WORD resetMode = 6;
        // A "Normal Reset" of 0 selects reset mode 5 and adds the cache-reset step; otherwise mode
        // 6 stays.
        if (GetConfigInt(1, "Tarnwell Config", "Normal Reset") == 0) {
            g_uUpdateStepMask |= STEP_RESET_TO_CACHE;
            resetMode = 5;
        }
        if (g_pDevFlow) g_pDevFlow->m_wResetMode = resetMode;
    }
}

// The defaults of the memory-info interface: the whole-chip operations fail, the silent ones say
// "Not Support!".
BOOL CDevFlow::ParseFWFile(BYTE*, DWORD) { return FALSE; }
BOOL CDevFlow::Read() { return FALSE; }
BOOL CDevFlow::Erase() { return FALSE; }
BOOL CDevFlow::Update() { return FALSE; }
BOOL CDevFlow::Download() { return FALSE; }

namespace {
BOOL NotSupported() {
    g_LastStatus = 41500;
    return FALSE;
}
}  // namespace

BOOL CDevFlow::Silence_WriteBin(CString) { return NotSupported(); }
BOOL CDevFlow::Silence_WriteSNBin(CString, CString) { return NotSupported(); }
BOOL CDevFlow::Silence_ReadBin(CString) { return NotSupported(); }
BOOL CDevFlow::Silence_VerifyBin(CString) { return NotSupported(); }
BOOL CDevFlow::Silence_ReadHex(CString) { return NotSupported(); }
BOOL CDevFlow::Silence_Erase(DWORD) { return NotSupported(); }
