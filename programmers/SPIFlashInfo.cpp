// The memory-info leaf for SPI flash over USB: the eleven slots of the interface.
#include "app/AppGlobals.h"
#include "flow/DevFlow.h"
#include "programmers/FlashInfo.h"
#include "worker/StatusReport.h"

namespace {

// Posts progress 100 and the pass id only when result is exactly 1, so a BOOL holding any other
// non-zero value goes back to the caller without the pass message; result is returned unchanged
// either way.
BOOL Passed(BOOL result, DWORD passId) {
    if (result == 1) {
        NotifyUI(WM_UI_PROGRESS, 100, 0);
        NotifyUI(WM_UI_PASS, passId, 0);
    }
    return result;
}

}  // namespace

BOOL CSPIFlashInfo_USB::Read() {
    const BOOL result = FF_Read();
    // The read buffer is saved only when the read succeeded and only outside command-line mode;
    // the pass messages still follow through Passed.
    if (result == 1 && !g_CmdLineMode) SaveReadBuffer();
    return Passed(result, IDS_READ_FLASH_PASS);
}

BOOL CSPIFlashInfo_USB::Erase() {
    // When the ROM device cannot be opened, Erase returns FALSE without reaching FF_EraseEx or
    // posting a pass.
    if (!MP_OpenRomDevice()) return 0;
    return Passed(FF_EraseEx(), IDS_ERASE_FLASH_PASS);
}

BOOL CSPIFlashInfo_USB::Update() {
    // The image is checked before the ROM open resets the chip.
    if (!ImageFitsUpdate(m_pUpdateImage, m_uUpdateImageSize)) {
        NotifyUI(WM_UI_FAIL, IDS_LOAD_FILE_FAIL, 0);
        return 0;
    }
    if (!MP_OpenRomDevice()) return 0;
    return Passed(FF_Update(m_pUpdateImage, m_uUpdateImageSize), IDS_UPDATE_FLASH_PASS);
}

BOOL CSPIFlashInfo_USB::Download() { return FFU_Download(); }

BOOL CSPIFlashInfo_USB::Silence_WriteBin(CString file) { return FFU_Silence_WriteBin(file); }

BOOL CSPIFlashInfo_USB::Silence_WriteSNBin(CString file, CString serialNumber) {
    return FFU_Silence_WriteSNBin(file, serialNumber);
}

BOOL CSPIFlashInfo_USB::Silence_ReadBin(CString file) { return FFU_Silence_ReadBin(file); }

BOOL CSPIFlashInfo_USB::Silence_VerifyBin(CString file) { return FFU_Silence_VerifyBin(file); }

BOOL CSPIFlashInfo_USB::Silence_ReadHex(CString file) { return FFU_Silence_ReadHex(file); }

// A non-zero flag sets STEP_RESET_TO_NEW_CODE in the global step mask and zero clears it; the bit
// stays as set after Erase returns, so whatever reads the mask later sees it too.
BOOL CSPIFlashInfo_USB::Silence_Erase(DWORD flag) {
    if (flag) {
        g_uUpdateStepMask |= STEP_RESET_TO_NEW_CODE;
    } else {
        g_uUpdateStepMask &= ~STEP_RESET_TO_NEW_CODE;
    }
    return Erase();
}
