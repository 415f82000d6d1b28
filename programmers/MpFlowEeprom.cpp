// The 16-bit EEPROM update sequence shared by the 16-bit download and update.
#include <cstring>

#include "app/AppGlobals.h"
#include "device/DevLib.h"
#include "programmers/MpFlowEeprom.h"
#include "support/TraceLog.h"
#include "worker/StatusReport.h"

namespace {

// The wide size applies only while the write runs, when the step mask asks for it; the narrow size
// is restored after the write and again by the failure clean-up.
constexpr DWORD kDataControlWide = 64;
constexpr DWORD kDataControlNarrow = 8;

}  // namespace

void CMpFlow_Eeprom::StoreFwCodeVersion() {
    BYTE block[STATUS_BLOCK_SIZE];
    std::memset(block, 0, sizeof block);
    if (m_hDevice) DevLib_ReadStatusBlock(m_hDevice, block, m_uDevIndex);
    GetFwInfoCodeVersion(block, m_FwCodeVersion);
}

// size is passed by value, so ChangeDataControlSize gets the address of this local copy, and
// anything it writes back there is dropped.
void CMpFlow_Eeprom::SetDataControlSize(DWORD size) {
    if (!m_hDevice) return;
    ChangeDataControlSize(&size);
}

BOOL CMpFlow_Eeprom::ResetToNewCode() {
    NotifyUI(WM_UI_STATUS, IDS_RESET_TO_NEW_CODE, 0);
    return MP_ResetAndReopen(9, 0);
}

// Results other than 0 and 1 are returned as they are, without keeping the read-back buffer or
// posting the pass.
BOOL CMpFlow_Eeprom::FinishReadInNewCode(DWORD passId) {
    BOOL result = ResetToNewCode();
    if (!result) {
        NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
        return FALSE;
    }
    if (result == 1) {
        if (!g_CmdLineMode) SaveReadBuffer();
        NotifyUI(WM_UI_PROGRESS, 100, 0);
        NotifyUI(WM_UI_PASS, passId, 0);
    }
    return result;
}

// The buffer is sized here so that the length check in EE16_UpdateEx passes; a failed allocation
// is posted as 41708.
BOOL CMpFlow_Eeprom::EE16_Update(BYTE* image, DWORD length) {
    if (!AllocReadBuffer(length)) {
        NotifyUI(WM_UI_FAIL, IDS_MALLOC_DATA_FAIL, 0);
        return FALSE;
    }
    return EE16_UpdateEx(image, length);
}

BOOL CMpFlow_Eeprom::EE16_UpdateEx(BYTE* image, DWORD length) {
    // The sequence writes 0xFF at offset 1 of the image: an image without that byte is refused
    // before the chip is touched.
    if (!image || length <= EEPROM_TAG_ADDRESS) {
        NotifyUI(WM_UI_FAIL, IDS_LOAD_FILE_FAIL, 0);
        return FALSE;
    }
    // The read-back compares length bytes, so a smaller buffer fails before the chip is touched.
    if (!m_pReadBuffer || m_uReadBufferSize < length) {
        NotifyUI(WM_UI_FAIL, IDS_MALLOC_DATA_FAIL, 0);
        return FALSE;
    }
    DWORD errorId = IDS_RESET_DEVICE_FAIL;
    // A stop request is reported with the initial errorId, which is the reset-fail id.
    if (IsStopRequested()) {
        NotifyUI(WM_UI_FAIL, errorId, 0);
        return FALSE;
    }
    bool resetFailed = false;
    BOOL result = EE16_UpdateEx_Cmd2(image, length, errorId, resetFailed);
    if (!result) {
        // After a failed final reset the write protect is already on and the size back at 8;
        // whatever answers in the device's place now is left alone.
        if (!resetFailed) {
            SetDataControlSize(kDataControlNarrow);
            MP_EnableEEPROMWP();
        }
        NotifyUI(WM_UI_FAIL, errorId, 0);
    }
    return result;
}

BOOL CMpFlow_Eeprom::EE16_UpdateEx_Cmd2(BYTE* image, DWORD length, DWORD& errorId,
                                        bool& resetFailed) {
    CTraceScope scope{L"CMpFlow_Eeprom::EE16_UpdateEx_Cmd2", FALSE, TRACE_FLOW};
    auto fail = [&](const wchar_t* line, DWORD id) {
        TraceLog(&scope, L"----------------: ");
        TraceLogRaw(&scope, line);
        errorId = id;
        return FALSE;
    };
    // Cleared first so the caller never sees a value left from an earlier run.
    resetFailed = false;

    if (!MP_DisableEEPROMWP()) return fail(L"Disable Write Protect Fail\n", IDS_DISABLE_WP_FAIL);
    if (g_uUpdateStepMask & STEP_DATA_CONTROL_64) SetDataControlSize(kDataControlWide);
    if (g_uUpdateStepMask & STEP_WRITE) {
        // The tag byte stays blank until the read-back matched.
        image[EEPROM_TAG_ADDRESS] = 0xFF;
        if (!MP_WriteEEPROM16(image, length)) {
            return fail(L"Write I2CEEP Fail\n", IDS_UPDATE_EEPROM_FAIL);
        }
        if (!MP_VerifyEEPROM16(m_pReadBuffer, length)) {
            return fail(L"Read I2CEEP Fail\n", IDS_READ_EEPROM_FAIL);
        }
        if (std::memcmp(image, m_pReadBuffer, length) != 0) {
            return fail(L"Check I2CEEP Fail\n", IDS_COMPARE_DATA_FAIL);
        }
        if (!MP_WriteEEPROM16Tag()) return fail(L"Write I2CEEP Tag Fail\n", IDS_WRITE_TAG_FAIL);
    }
    // After a failed write this restore is skipped here, and the clean-up in EE16_UpdateEx makes
    // it instead.
    if (g_uUpdateStepMask & STEP_DATA_CONTROL_64) SetDataControlSize(kDataControlNarrow);
    if (!MP_EnableEEPROMWP()) return fail(L"Enable Write Protect Fail\n", IDS_ENABLE_WP_FAIL);
    // Only this step sets resetFailed, so a reset failure is the one case in which EE16_UpdateEx
    // leaves the device alone.
    if (g_uUpdateStepMask & STEP_RESET_TO_NEW_CODE) {
        if (!ResetToNewCode()) {
            resetFailed = true;
            return fail(L"Device ResetToRom Fail\n", IDS_RESET_DEVICE_FAIL);
        }
    }
    return TRUE;
}
