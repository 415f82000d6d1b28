// The 8-bit EEPROM leaf: download, update and erase. A failing step posts its id at once and
// skips the rest, the write protect included.
#include <cstring>

#include "app/AppGlobals.h"
#include "programmers/EepromInfo.h"
#include "worker/StatusReport.h"

namespace {

// The download and the update clear only the first 64 bytes before they write.
constexpr DWORD kEraseLength = 64;

}  // namespace

BOOL CEepromInfo::EEU8_Download() {
    DWORD status = IDS_DOWNLOAD_EEPROM_PASS;
    if (!PreActionForUnifold(status)) {
        NotifyUI(WM_UI_FAIL, status, 0);
        return FALSE;
    }
    // The lambda lets each step return the moment it fails, while the pass posting,
    // StoreFwCodeVersion and the version text below still run on every path that got past the
    // pre-action.
    auto run = [&]() -> BOOL {
        auto fail = [](DWORD id) {
            NotifyUI(WM_UI_FAIL, id, 0);
            return FALSE;
        };
        // A minimum of 1 accepts any non-empty image, unlike the 16-bit download, which needs the
        // image to cover the tag address.
        if (!ImageWritable(m_pFileImage, m_uFileImageSize, 1)) return FALSE;
        // The buffer is sized to the image and serves both the empty check and the read-back.
        if (!AllocReadBuffer(m_uFileImageSize)) return fail(IDS_MALLOC_DATA_FAIL);
        if (!MP_OpenRomDevice()) return FALSE;
        if (!MP_DisableEEPROMWP()) return fail(IDS_DISABLE_WP_FAIL);
        if (!MP_EraseEEPROM8(0, kEraseLength)) return fail(IDS_ERASE_EEPROM_FAIL);
        BOOL result = TRUE;
        // The empty check scans the whole read buffer, m_uReadBufferSize bytes, and only runs when
        // the step mask asks for it.
        if (g_uUpdateStepMask & STEP_CHECK_EMPTY) {
            result = MP_CheckEEPROM8Empty(m_pReadBuffer, m_uReadBufferSize);
            if (!result) return fail(IDS_CHECK_EMPTY_FAIL);
        }
        // With STEP_WRITE clear nothing is written, compared or tagged, yet the download can still
        // pass once the write protect is restored.
        if (g_uUpdateStepMask & STEP_WRITE) {
            if (!MP_WriteEEPROM8(m_pFileImage, m_uFileImageSize)) {
                return fail(IDS_UPDATE_EEPROM_FAIL);
            }
            if (!MP_ReadEEPROM8(m_pReadBuffer, m_uFileImageSize)) {
                return fail(IDS_READ_EEPROM_FAIL);
            }
            // The comparison runs before the tag is written, so the tag write itself is never read
            // back here.
            if (std::memcmp(m_pFileImage, m_pReadBuffer, m_uFileImageSize) != 0) {
                return fail(IDS_COMPARE_DATA_FAIL);
            }
            if (!MP_WriteEEPROM8Tag()) return fail(IDS_WRITE_TAG_FAIL);
        }
        result = MP_EnableEEPROMWP();
        if (!result) return fail(IDS_ENABLE_WP_FAIL);
        // The reset runs only when the step mask asks for it; otherwise result keeps the TRUE from
        // above.
        if (g_uUpdateStepMask & STEP_RESET_TO_NEW_CODE) {
            result = ResetToNewCode();
            if (!result) return fail(IDS_RESET_DEVICE_FAIL);
        }
        return result;
    };
    BOOL result = run();
    if (result == 1) {
        SaveSNCountdown();
        NotifyUI(WM_UI_PROGRESS, 100, 0);
        NotifyUI(WM_UI_PASS, IDS_DOWNLOAD_EEPROM_PASS, 0);
    }
    // StoreFwCodeVersion runs after a pass or a failure, and in command-line mode as well.
    StoreFwCodeVersion();
    MP_GetFwVersionText();
    return result;
}

BOOL CEepromInfo::EEU8_Update() {
    auto fail = [](DWORD id) {
        NotifyUI(WM_UI_FAIL, id, 0);
        return FALSE;
    };
    // Unlike the download, the update has no pre-action and ignores the step mask: it never checks
    // for empty, and it always writes, compares, tags and resets.
    if (!ImageWritable(m_pUpdateImage, m_uUpdateImageSize, 1)) return FALSE;
    if (!MP_OpenRomDevice()) return FALSE;
    if (!MP_DisableEEPROMWP()) return fail(IDS_DISABLE_WP_FAIL);
    if (!MP_EraseEEPROM8(0, kEraseLength)) return fail(IDS_ERASE_EEPROM_FAIL);
    if (!MP_WriteEEPROM8(m_pUpdateImage, m_uUpdateImageSize)) return fail(IDS_UPDATE_EEPROM_FAIL);
    // The buffer is allocated only after the write, so a failed allocation is reported once the
    // chip already holds the image.
    if (!AllocReadBuffer(m_uUpdateImageSize)) return fail(IDS_MALLOC_DATA_FAIL);
    if (!MP_ReadEEPROM8(m_pReadBuffer, m_uUpdateImageSize)) return fail(IDS_READ_EEPROM_FAIL);
    if (std::memcmp(m_pUpdateImage, m_pReadBuffer, m_uUpdateImageSize) != 0) {
        return fail(IDS_COMPARE_DATA_FAIL);
    }
    if (!MP_WriteEEPROM8Tag()) return fail(IDS_WRITE_TAG_FAIL);
    if (!MP_EnableEEPROMWP()) return fail(IDS_ENABLE_WP_FAIL);
    // The reset into the new code is attempted on every update, whatever the step mask holds.
    BOOL result = ResetToNewCode();
    if (!result) return fail(IDS_RESET_DEVICE_FAIL);
    if (result == 1) {
        NotifyUI(WM_UI_PROGRESS, 100, 0);
        NotifyUI(WM_UI_PASS, IDS_UPDATE_EEPROM_PASS, 0);
    }
    return result;
}

BOOL CEepromInfo::EEU8_Erase() {
    if (!MP_OpenRomDevice()) return FALSE;
    // Unlike the 16-bit erase, this one leaves the write protect alone; it erases g_uImageSize
    // bytes starting at 0.
    return FinishErase(MP_EraseEEPROM8(0, g_uImageSize));
}
