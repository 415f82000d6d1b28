// The 16-bit EEPROM leaf: download and update through the 16-bit update sequence, and the erase
// under a lifted write protect.
#include "app/AppGlobals.h"
#include "programmers/EepromInfo.h"
#include "worker/StatusReport.h"

// The status starts as the download's pass id and is handed to PreActionForUnifold; whatever it
// holds when that call refuses is the id posted as the failure.
BOOL CEepromInfo::EEU16_Download() {
    DWORD status = IDS_DOWNLOAD_EEPROM_PASS;
    if (!PreActionForUnifold(status)) {
        NotifyUI(WM_UI_FAIL, status, 0);
        return FALSE;
    }
    BOOL result = FALSE;
    // ImageWritable posts its own failure, so this branch only leaves result FALSE; the image must
    // reach past EEPROM_TAG_ADDRESS, so EEPROM_TAG_ADDRESS + 1 bytes is the shortest accepted.
    if (!ImageWritable(m_pFileImage, m_uFileImageSize, EEPROM_TAG_ADDRESS + 1)) {
        // nothing to write: the chip is not touched
    } else if (!AllocReadBuffer(m_uFileImageSize)) {
        NotifyUI(WM_UI_FAIL, IDS_MALLOC_DATA_FAIL, 0);
    } else if (MP_OpenRomDevice()) {
        result = EE16_Update(m_pFileImage, m_uFileImageSize);
    }
    // The pass and countdown follow only when EE16_Update returned exactly 1; any other non-zero
    // value is returned without them.
    if (result == 1) {
        SaveSNCountdown();
        NotifyUI(WM_UI_PROGRESS, 100, 0);
        NotifyUI(WM_UI_PASS, IDS_DOWNLOAD_EEPROM_PASS, 0);
    }
    // The version text is refreshed after a pass or a failure, but not in command-line mode.
    if (!g_CmdLineMode) MP_GetFwVersionText();
    return result;
}

BOOL CEepromInfo16_USB::Update() {
    // Unlike the download there is no pre-action, no read buffer, no countdown, and the version
    // text is refreshed in command-line mode too.
    BOOL result = ImageWritable(m_pUpdateImage, m_uUpdateImageSize, EEPROM_TAG_ADDRESS + 1);
    if (result) result = MP_OpenRomDevice();
    if (result) {
        result = EE16_Update(m_pUpdateImage, m_uUpdateImageSize);
        if (result == 1) {
            NotifyUI(WM_UI_PROGRESS, 100, 0);
            NotifyUI(WM_UI_PASS, IDS_UPDATE_EEPROM_PASS, 0);
        }
    }
    MP_GetFwVersionText();
    return result;
}

BOOL CEepromInfo::EEU16_Erase() {
    if (!MP_OpenRomDevice()) return FALSE;
    if (!MP_DisableEEPROMWP()) {
        NotifyUI(WM_UI_FAIL, IDS_DISABLE_WP_FAIL, 0);
        return FALSE;
    }
    // The write protect is lifted only around the erase of g_uImageSize bytes and is put back
    // before FinishErase posts the outcome, which depends on the erase alone.
    BOOL erased = MP_EraseEEPROM16(0, g_uImageSize);
    MP_EnableEEPROMWP();
    return FinishErase(erased);
}
