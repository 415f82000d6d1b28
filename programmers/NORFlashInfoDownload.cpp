// The NOR flash download.
#include <cstring>

#include "programmers/NORFlashInfo.h"
#include "worker/StatusReport.h"

BOOL CNORFlashInfo_USB::FFU_NORDownload() {
    const DWORD size = m_uFileImageSize;
    // Each failure goes through this lambda, so a failed step posts one WM_UI_FAIL with its own id
    // and ends run at once.
    auto fail = [](DWORD id) {
        NotifyUI(WM_UI_FAIL, id, 0);
        return FALSE;
    };
    auto run = [&]() -> BOOL {
        if (!m_pFileImage || size == 0) return fail(IDS_LOAD_FILE_FAIL);
        if (!AllocReadBuffer(size)) return fail(IDS_MALLOC_DATA_FAIL);
        if (!MP_OpenRomDevice()) return FALSE;  // it has posted its own failure
        BOOL result = MP_EraseNORFlash();
        if (!result) return fail(IDS_ERASE_FLASH_FAIL);
        // Steps the mask leaves out are skipped, and result keeps the erase's value, so a mask
        // with no steps set still passes once the erase succeeds.
        if (g_uUpdateStepMask & STEP_CHECK_EMPTY) {
            result = MP_CheckNORFlashEmpty(m_pReadBuffer, size);
            if (!result) return fail(IDS_CHECK_EMPTY_FAIL);
        }
        if (g_uUpdateStepMask & STEP_WRITE) {
            if (!MP_WriteNORFlash(m_pFileImage, size)) return fail(IDS_UPDATE_FLASH_FAIL);
            // The read-back fills m_pReadBuffer, allocated above at the image size, so the compare
            // covers exactly size bytes.
            result = MP_VerifyNORFlash(m_pReadBuffer, size);
            if (!result) return fail(IDS_READ_FLASH_FAIL);
            if (std::memcmp(m_pFileImage, m_pReadBuffer, size) != 0) {
                return fail(IDS_COMPARE_DATA_FAIL);
            }
            // The tag is written only after the compare has matched.
            if (!m_uNoTag) {
                result = MP_WriteNORFlashTag();
                if (!result) return fail(IDS_WRITE_TAG_FAIL);
            }
        }
        if (g_uUpdateStepMask & STEP_RESET_TO_NEW_CODE) {
            NotifyUI(WM_UI_STATUS, IDS_RESET_TO_NEW_CODE, 0);
            result = MP_ResetAndReopen(9, 0);
            if (!result) return fail(IDS_RESET_DEVICE_FAIL);
        }
        return result;
    };
    BOOL result = run();
    // Progress 100 and the pass message are posted only when run returns exactly 1.
    if (result == 1) {
        NotifyUI(WM_UI_PROGRESS, 100, 0);
        NotifyUI(WM_UI_PASS, IDS_FIRMWARE_UPDATE_PASS, 0);
    }
    // These run after failures too, not only after a pass.
    StoreFwCodeVersion();
    MP_GetFwVersionText();
    return result;
}
