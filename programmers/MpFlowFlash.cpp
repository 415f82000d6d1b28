// The SPI flash update sequences: the standard update with its tag bytes, signature poll, reboot
// choice and final reset; the simulated-OTP variant; the erase and the read.
#include <cstring>

#include "app/AppGlobals.h"
#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "platform/kernel/thread.h"
#include "platform/user/messagebox.h"
#include "programmers/FlashInfo.h"
#include "support/Settings.h"
#include "support/TraceLog.h"
#include "worker/StatusReport.h"

namespace {

// kBootModeRegister is read as one byte in FinishStandardUpdate, and the signature poll runs only
// when that byte equals kBootModeSPI. The poll reads the state at most kSignaturePolls times and
// sleeps kSignatureBusyWait ms after each busy reply, so it can sleep for up to 8 × 5000 ms = 40 s
// before it gives up with a result of not passed.
constexpr DWORD kBootModeRegister = 0xC2A8;
constexpr BYTE kBootModeSPI = 8;
constexpr DWORD kClearAddress = 0x1010;
constexpr DWORD kSignaturePolls = 8;
constexpr DWORD kSignatureBusyWait = 5000;
constexpr BYTE kSignatureBusy = 1;
constexpr BYTE kSignaturePassed = 2;
constexpr BYTE kSignatureFailed = 4;
constexpr BYTE kSignatureStateRequest = 6;

// Writes a separator and then the raw failure text into the scope's trace, so the step that failed
// stands out in the log.
void TraceFailure(CTraceScope& scope, const wchar_t* line) {
    TraceLog(&scope, L"----------------: ");
    TraceLogRaw(&scope, line);
}

// Maps the id that FinishStandardUpdate leaves in errorId to its trace line. Any id not listed
// here, including IDS_RESET_DEVICE_FAIL from a failed reset, gets the reset line.
const wchar_t* FinishFailureLine(DWORD errorId) {
    switch (errorId) {
    case IDS_SIGNATURE_CHECK_FAIL: return L"ECDSA Check Fail\n";
    case IDS_NOT_IN_CACHE_MODE: return L"Device is not in cache mode\n";
    case CMpFlow_Eeprom::IDS_DISABLE_WP_FAIL: return L"Disable Write Protect Fail\n";
    case IDS_UPDATE_FLASH_FAIL: return L"Write Flash Code Fail\n";
    case CMpFlow_Eeprom::IDS_ENABLE_WP_FAIL: return L"Enable Write Protect Fail\n";
    default: return L"Devcie ResetToCache Fail\n";
    }
}

// Only for these chip codes does RebootChosen ask the settings or the user. For every other code
// the reboot goes ahead.
bool ChipRebootsWithChoice(BYTE chipCode) {
    return chipCode == CHIP_CODE_IMAGE_AT_64K || chipCode == CHIP_CODE_BOOT_BLOCK_ERASE ||
           chipCode == CHIP_CODE_IMAGE_BEHIND_COPY;
}

}  // namespace

// When the ini object is absent or the key yields nothing, the tag stays 0, so the tag bytes
// become the image's first two bytes.
DWORD CMpFlow_Flash::TagAddress() {
    int tag = 0;
    if (g_pICTypeIni) g_pICTypeIni->GetVendorInfoValue("TagAddress", &tag);
    return static_cast<DWORD>(tag);
}

// A simulated-OTP image is recognised by its size alone, and only on boot-mode chips. An image of
// the same size on any other chip takes the standard path.
bool CMpFlow_Flash::IsSimulatedOTPImage(DWORD size) const {
    return m_bBootModeChip && size == SIMULATED_OTP_IMAGE_SIZE;
}

// Runs before any buffer is allocated. Example: with tag 0x100, a size of 0x101 fails because only
// one byte lies at the tag, and a size of 0x102 passes.
BOOL CMpFlow_Flash::ImageFitsUpdate(const BYTE* image, DWORD size) const {
    if (!image || size == 0) return FALSE;
    if (IsSimulatedOTPImage(size)) return TRUE;
    // The standard update reads and rewrites the two tag bytes.
    const DWORD tag = TagAddress();
    return tag < size && size - tag >= 2;
}

// Writes n bytes from flash address 0, fills the read buffer from the image, lets the verify call
// work on that buffer, then compares the buffer with the image. m_pReadBuffer must hold at least n
// bytes. The first failing step sets errorId and returns its trace line; nullptr means every step
// passed.
const wchar_t* CMpFlow_Flash::WriteAndCompare(const BYTE* image, DWORD n, DWORD& errorId) {
    if (!MP_WriteSPIFlash(image, n, 0)) {
        errorId = IDS_UPDATE_FLASH_FAIL;
        return L"Write Flash Code Fail\n";
    }
    std::memcpy(m_pReadBuffer, image, n);
    if (!MP_VerifySPIFlash(m_pReadBuffer, n)) {
        errorId = IDS_READ_FLASH_FAIL;
        return L"Read Flash Code Fail\n";
    }
    if (std::memcmp(image, m_pReadBuffer, n) != 0) {
        errorId = IDS_COMPARE_DATA_FAIL;
        return L"Check Flash Code Fail\n";
    }
    return nullptr;
}

// Shared failure path for both update variants. A failed step can leave the data control size at
// 64 and protection off, so both are set back before the failure is reported.
void CMpFlow_Flash::FailUpdate(DWORD errorId) {
    // After a failed final reset the handle no longer names the chip that was written: nothing is
    // sent to whatever device took its place.
    if (!m_bFinalResetFailed) {
        SetDataControlSize(8);
        MP_EnableSPIFlashWP();
    }
    NotifyUI(WM_UI_FAIL, errorId, 0);
}

BOOL CMpFlow_Flash::FF_Update(BYTE* image, DWORD size) {
    if (!ImageFitsUpdate(image, size)) {
        NotifyUI(WM_UI_FAIL, IDS_LOAD_FILE_FAIL, 0);
        return 0;
    }
    if (!AllocReadBuffer(size)) {
        NotifyUI(WM_UI_FAIL, IDS_MALLOC_DATA_FAIL, 0);
        return 0;
    }
    if (IsSimulatedOTPImage(size)) return FF_UpdateSimulateOTP(image, size);
    return FF_UpdateEx(image, size);
}

BOOL CMpFlow_Flash::FF_UpdateEx(BYTE* image, DWORD size) {
    // errorId starts as the reset failure, so a failure that sets no id of its own reports the
    // reset.
    DWORD errorId = IDS_RESET_DEVICE_FAIL;
    if (IsStopRequested()) {
        NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
        return 0;
    }
    if (FF_UpdateEx_Standard(image, size, errorId)) return 1;
    FailUpdate(errorId);
    return 0;
}

BOOL CMpFlow_Flash::FF_UpdateSimulateOTP(BYTE* image, DWORD size) {
    if (IsStopRequested()) {
        NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
        return 0;
    }
    if (!BuildSimulateOTPImage(image, size)) {
        NotifyUI(WM_UI_FAIL, IDS_GET_CODE_SIZE_FAIL, 0);
        return 0;
    }
    DWORD errorId = IDS_RESET_DEVICE_FAIL;
    if (FF_UpdateEx_ForSimulateOTP(image, size, errorId)) return 1;
    FailUpdate(errorId);
    return 0;
}

BOOL CMpFlow_Flash::FF_UpdateEx_Standard(BYTE* image, DWORD n, DWORD& errorId) {
    CTraceScope scope{L"CMpFlow_Flash::FF_UpdateEx_Standard", FALSE, TRACE_FLOW};
    // Cleared on every run, so that a failed reset in an earlier run does not stop FailUpdate from
    // restoring protection this time.
    m_bFinalResetFailed = false;
    auto fail = [&](const wchar_t* line, DWORD id) {
        TraceFailure(scope, line);
        errorId = id;
        return FALSE;
    };
    const DWORD tag = TagAddress();
    if (!image || tag >= n || n - tag < 2) {
        return fail(L"Load File Data Fail!\n", IDS_LOAD_FILE_FAIL);
    }
    // FF_Update has already allocated the buffer; this allocates again only when the buffer is
    // missing or smaller than n, as on a direct call.
    if ((!m_pReadBuffer || m_uReadBufferSize < n) && !AllocReadBuffer(n)) {
        return fail(L"Malloc Data Fail!\n", IDS_MALLOC_DATA_FAIL);
    }
    // Changes the caller's buffer. On boot-mode chips the tag bytes stay 0xFF both in the image
    // and on the flash, because the rewrite below skips these chips.
    if (m_bBootModeChip) image[tag] = image[tag + 1] = 0xFF;

    if (!MP_DisableSPIFlashWP()) return fail(L"Disable Write Protect Fail\n", IDS_DISABLE_WP_FAIL);
    if (!MP_EraseSPIFlash(0, n)) return fail(L"Erase Flash Fail\n", IDS_ERASE_FLASH_FAIL);
    // The 64 size covers only the bulk transfer. It goes back to 8 before protection is turned on
    // again.
    if (g_uUpdateStepMask & STEP_DATA_CONTROL_64) SetDataControlSize(64);
    if ((g_uUpdateStepMask & STEP_CHECK_EMPTY) && !MP_CheckSPIFlashEmpty(m_pReadBuffer, n)) {
        return fail(L"Check Flash Empty Fail\n", IDS_CHECK_EMPTY_FAIL);
    }
    if (g_uUpdateStepMask & STEP_WRITE) {
        // The image goes down with 0xFF in its tag bytes; the real ones follow the verify.
        const BYTE kept[2] = {image[tag], image[tag + 1]};
        image[tag] = image[tag + 1] = 0xFF;
        if (const wchar_t* line = WriteAndCompare(image, n, errorId)) return fail(line, errorId);
        // With m_uNoTag set, or on a boot-mode chip, the tag stays 0xFF on the flash. Otherwise
        // the two real bytes go back into the caller's image and are written last, with retry, so
        // a valid tag appears only after the rest of the image has been verified.
        if (!m_uNoTag && !m_bBootModeChip) {
            image[tag] = kept[0];
            image[tag + 1] = kept[1];
            if (!MP_SPIFlashWriteRetry(tag, 2, image + tag)) {
                return fail(L"Write Tag Fail\n", IDS_WRITE_TAG_FAIL);
            }
        }
    }
    if (g_uUpdateStepMask & STEP_DATA_CONTROL_64) SetDataControlSize(8);
    if (!MP_EnableSPIFlashWP()) return fail(L"Enable Write Protect Fail\n", IDS_ENABLE_WP_FAIL);
    // FinishStandardUpdate records only an id, so its trace line comes from FinishFailureLine.
    if (!FinishStandardUpdate(errorId)) {
        TraceFailure(scope, FinishFailureLine(errorId));
        return FALSE;
    }
    return TRUE;
}

BOOL CMpFlow_Flash::FinishStandardUpdate(DWORD& errorId) {
    const BYTE chipCode = CurrentChipCode();
    BYTE bootMode = 0;
    // bootModeRead is false when there is no handle or the read fails; in that case bootMode stays
    // 0.
    const BOOL bootModeRead = m_hDevice && ReadMem(kBootModeRegister, 1, &bootMode);

    const BYTE zeros[4] = {0, 0, 0, 0};
    const bool signatureChip = chipCode == CHIP_CODE_IMAGE_BEHIND_COPY && m_uSignatureCheck;
    // A boot mode that was not read does not excuse the image from its check.
    if (signatureChip && !bootModeRead) {
        errorId = IDS_SIGNATURE_CHECK_FAIL;
        return FALSE;
    }
    // The check runs only when the boot mode equals kBootModeSPI. Any other boot mode that was
    // read skips the check and the update continues.
    if (signatureChip && bootMode == kBootModeSPI && !CheckSignature()) {
        // A rejected image loses its tag so that the ROM code does not start it.
        MP_DisableSPIFlashWP();
        // Zeroes four bytes from the tag address, covering the two tag bytes and the two after
        // them. The results of the protection toggles and of the write are not checked, and the
        // signature failure is reported either way.
        MP_SPIFlashWrite(TagAddress(), 4, zeros);
        MP_EnableSPIFlashWP();
        errorId = IDS_SIGNATURE_CHECK_FAIL;
        return FALSE;
    }
    // Runs only for these two chip codes, and only when m_uClear1010 is set.
    if ((chipCode == CHIP_CODE_IMAGE_AT_64K || chipCode == CHIP_CODE_IMAGE_BEHIND_COPY) &&
        m_uClear1010 && !Clear1010(errorId)) {
        return FALSE;
    }
    // Without the reset step, the update ends here as a success and the device is not restarted.
    if (!(g_uUpdateStepMask & STEP_RESET_TO_NEW_CODE)) return TRUE;

    NotifyUI(WM_UI_STATUS, IDS_RESET_TO_NEW_CODE, 0);
    // A reboot that is declined still counts as a success.
    if (!RebootChosen()) return TRUE;
    PulseBeforeReset();
    if (!MP_ResetAndReopen(9, 0)) {
        // Tells FailUpdate to send nothing more to the device.
        m_bFinalResetFailed = true;
        errorId = IDS_RESET_DEVICE_FAIL;
        return FALSE;
    }
    // The run-code flag is checked only when the write step was enabled.
    if (g_uUpdateStepMask & STEP_WRITE) {
        // A state that was not read is no proof of the new code running.
        BYTE runFlag = 0;
        if (!GetRunCodeFlag(&runFlag) || runFlag != 1) {
            errorId = IDS_NOT_IN_CACHE_MODE;
            return FALSE;
        }
    }
    return TRUE;
}

// Each failing step sets its own id and skips the steps after it. After a failed write, protection
// stays off until FailUpdate turns it back on.
BOOL CMpFlow_Flash::Clear1010(DWORD& errorId) {
    // The cleared bytes are part of what the update leaves on the flash.
    const BYTE zeros[4] = {0, 0, 0, 0};
    if (!MP_DisableSPIFlashWP()) {
        errorId = IDS_DISABLE_WP_FAIL;
        return FALSE;
    }
    if (!MP_SPIFlashWrite(kClearAddress, 4, zeros)) {
        errorId = IDS_UPDATE_FLASH_FAIL;
        return FALSE;
    }
    if (!MP_EnableSPIFlashWP()) {
        errorId = IDS_ENABLE_WP_FAIL;
        return FALSE;
    }
    return TRUE;
}

// Vendor write 1 starts the check, and vendor write 0 ends it whatever the result. A state other
// than busy, passed or failed is polled again at once with no sleep. Example: busy, busy, passed
// gives two sleeps and then TRUE; eight replies without passed or failed give FALSE.
BOOL CMpFlow_Flash::CheckSignature() {
    DevLib_VendorWrite70(1);
    BYTE state = 0;
    for (DWORD poll = 0; poll < kSignaturePolls; ++poll) {
        BYTE length = 1;
        state = 0;
        DevLib_VendorRead70(kSignatureStateRequest, &state, &length);
        if (state == kSignaturePassed || state == kSignatureFailed) break;
        if (state == kSignatureBusy) Sleep(kSignatureBusyWait);
    }
    DevLib_VendorWrite70(0);
    return state == kSignaturePassed;
}

// Order of precedence: the disable setting, then a chip that gives no choice, then command-line
// mode (no reboot and no prompt), then the loop-test settings, then products that skip the prompt,
// and finally the user's answer.
bool CMpFlow_Flash::RebootChosen() {
    if (GetConfigInt(0, kSettingsSection, "Disable Reboot Check") != 0) return true;
    if (!ChipRebootsWithChoice(CurrentChipCode())) return true;
    if (g_CmdLineMode) return false;
    if (GetConfigInt(0, kSettingsSection, "Loop Test") != 0) {
        return GetConfigInt(0, kSettingsSection, "Loop Test Reboot") != 0;
    }
    if (IsNoRebootPromptProduct(m_wVid, m_wPid)) return true;
    // The system-modal box blocks this thread until the user answers.
    return MessageBoxW(nullptr, L"Reboot the device to launch new FW?", L"Warning",
                       MB_YESNO | MB_ICONWARNING | MB_SYSTEMMODAL) == IDYES;
}

// Sets bit 0 of each byte, holds it for 20 ms, then clears it, keeping the other bits as they were
// read. No read or write result is checked. Chip codes other than these two get no pulse.
void CMpFlow_Flash::PulseBeforeReset() {
    const BYTE chipCode = CurrentChipCode();
    if (chipCode == CHIP_CODE_IMAGE_BEHIND_COPY) {
        BYTE a = 0, b = 0;
        ReadMem(0xF970, 1, &a);
        ReadMem(0xF971, 1, &b);
        BYTE high[2] = {static_cast<BYTE>(a | 1), static_cast<BYTE>(b | 1)};
        WriteMem(0xF970, 1, &high[0]);
        WriteMem(0xF971, 1, &high[1]);
        Sleep(20);
        BYTE low[2] = {static_cast<BYTE>(a & 0xFE), static_cast<BYTE>(b & 0xFE)};
        WriteMem(0xF970, 1, &low[0]);
        WriteMem(0xF971, 1, &low[1]);
    } else if (chipCode == CHIP_CODE_IMAGE_AT_64K) {
        BYTE a = 0;
        ReadMem(0x0000, 1, &a);
        BYTE high = static_cast<BYTE>(a | 1);
        WriteMem(0x0000, 1, &high);
        Sleep(20);
        BYTE low = static_cast<BYTE>(a & 0xFE);
        WriteMem(0x0000, 1, &low);
    }
}

// Unlike the standard path, no tag bytes are held back, no step mask gates the write, the erase is
// called with size 0, and the reset does not pass through RebootChosen or the run-code check.
BOOL CMpFlow_Flash::FF_UpdateEx_ForSimulateOTP(BYTE* image, DWORD n, DWORD& errorId) {
    CTraceScope scope{L"CMpFlow_Flash::FF_UpdateEx_ForSimulateOTP", FALSE, TRACE_FLOW};
    m_bFinalResetFailed = false;
    auto fail = [&](const wchar_t* line, DWORD id) {
        TraceFailure(scope, line);
        errorId = id;
        return FALSE;
    };
    if (!image || n == 0) return fail(L"Load File Data Fail!\n", IDS_LOAD_FILE_FAIL);
    if ((!m_pReadBuffer || m_uReadBufferSize < n) && !AllocReadBuffer(n)) {
        return fail(L"Malloc Data Fail!\n", IDS_MALLOC_DATA_FAIL);
    }
    if (!MP_DisableSPIFlashWP()) return fail(L"Disable Write Protect Fail\n", IDS_DISABLE_WP_FAIL);
    if (!MP_EraseSPIFlash(0, 0)) return fail(L"Erase Flash Fail\n", IDS_ERASE_FLASH_FAIL);
    if (g_uUpdateStepMask & STEP_DATA_CONTROL_64) SetDataControlSize(64);
    if (const wchar_t* line = WriteAndCompare(image, n, errorId)) return fail(line, errorId);
    if (g_uUpdateStepMask & STEP_DATA_CONTROL_64) SetDataControlSize(8);
    if (!MP_EnableSPIFlashWP()) return fail(L"Enable Write Protect Fail\n", IDS_ENABLE_WP_FAIL);
    if (g_uUpdateStepMask & STEP_RESET_TO_NEW_CODE) {
        NotifyUI(WM_UI_STATUS, IDS_RESET_TO_NEW_CODE, 0);
        // Bit 0 of m_uDevIndex is set across the reset only when m_bInRom is 1. It is cleared
        // afterwards in every case, even if it was set before the call.
        if (m_bInRom == 1) m_uDevIndex |= 0x01;
        const BOOL reset = MP_ResetAndReopen(9, 0);
        m_uDevIndex &= ~DWORD{0x01};
        if (!reset) {
            m_bFinalResetFailed = true;
            return fail(L"Devcie ResetToCache Fail\n", IDS_RESET_DEVICE_FAIL);
        }
    }
    return TRUE;
}

// plainErase becomes the erase's first argument, and the size is 0. alwaysReset forces the reset
// and sets bit 0 across it; without it, the reset happens only when the step mask asks for one.
BOOL CMpFlow_Flash::EraseAndProtect(BYTE plainErase, bool alwaysReset) {
    if (!MP_DisableSPIFlashWP()) {
        NotifyUI(WM_UI_FAIL, IDS_DISABLE_WP_FAIL, 0);
        return 0;
    }
    if (!MP_EraseSPIFlash(plainErase, 0)) {
        NotifyUI(WM_UI_FAIL, IDS_ERASE_FLASH_FAIL, 0);
        return 0;
    }
    if (!MP_EnableSPIFlashWP()) {
        NotifyUI(WM_UI_FAIL, IDS_ENABLE_WP_FAIL, 0);
        return 0;
    }
    if (!alwaysReset && !(g_uUpdateStepMask & STEP_RESET_TO_NEW_CODE)) return 1;
    NotifyUI(WM_UI_STATUS, IDS_RESET_TO_NEW_CODE, 0);
    if (alwaysReset) m_uDevIndex |= 0x01;
    const BOOL reset = MP_ResetAndReopen(9, 0);
    if (alwaysReset) m_uDevIndex &= ~DWORD{0x01};
    if (!reset) {
        NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
        return 0;
    }
    return 1;
}

BOOL CMpFlow_Flash::FF_EraseEx() {
    // A boot-mode chip that starts from ROM and then the flash or OTP erases by its chip code's
    // plan and always restarts.
    const bool romFirst = m_bBootModeChip && (m_strBootMode == CString(L"ROM&&SPI") ||
                                              m_strBootMode == CString(L"ROM&&OTP"));
    // Example: a boot-mode chip with mode "ROM&&OTP" erases with argument 0 and always resets. Any
    // other chip erases with argument 1 and resets only by the step mask.
    return romFirst ? EraseAndProtect(0, true) : EraseAndProtect(1, false);
}

// The buffer is sized to g_uImageSize. An image of simulated-OTP size on a boot-mode chip reads in
// mode 4, which resets to the new code afterwards; any other chip reads in mode 2.
BOOL CMpFlow_Flash::FF_Read() {
    if (!AllocReadBuffer(g_uImageSize)) {
        NotifyUI(WM_UI_FAIL, IDS_MALLOC_DATA_FAIL, 0);
        return 0;
    }
    const DWORD mode = IsSimulatedOTPImage(g_uImageSize) ? 4 : 2;
    return FF_ReadEx(mode, m_pReadBuffer, m_uReadBufferSize);
}

// Bit 0x20 and the 64 data size are set for the read and undone afterwards whatever the result. A
// mode other than 2 or 4 returns 0 without a UI message.
BOOL CMpFlow_Flash::FF_ReadEx(DWORD mode, BYTE* buffer, DWORD size) {
    m_uDevIndex |= 0x20;
    SetDataControlSize(64);
    BOOL result = 0;
    if (mode == 2) {
        result = MP_ReadSPIFlash(buffer, size);
        if (!result) NotifyUI(WM_UI_FAIL, IDS_READ_FLASH_FAIL, 0);
    } else if (mode == 4) {
        result = FF_ReadAndResetToNewCode(buffer, size);
    }
    SetDataControlSize(8);
    m_uDevIndex &= 0xDF;
    return result;
}

// A failed read skips the reset. When m_bInRom is 0, the read alone counts as a success.
BOOL CMpFlow_Flash::FF_ReadAndResetToNewCode(BYTE* buffer, DWORD size) {
    if (!MP_ReadSPIFlash(buffer, size)) {
        NotifyUI(WM_UI_FAIL, IDS_READ_FLASH_FAIL, 0);
        return 0;
    }
    if (m_bInRom == 0) return 1;
    NotifyUI(WM_UI_STATUS, IDS_RESET_TO_NEW_CODE, 0);
    m_uDevIndex |= 0x01;
    const BOOL reset = MP_ResetAndReopen(9, 0);
    m_uDevIndex &= ~DWORD{0x01};
    if (!reset) {
        NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
        return 0;
    }
    return 1;
}
