// The erase of the serial flash: the chip erase, or the blocks the chip code keeps its image in.
#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "flow/MpFlow2.h"
#include "platform/kernel/thread.h"
#include "support/ICTypeIni.h"
#include "support/Settings.h"
#include "worker/StatusReport.h"

namespace {

constexpr int kEraseTries = 3;
constexpr DWORD kTryPauseMs = 128;
constexpr DWORD kBlockSize = 0x10000;
constexpr DWORD kEraseProgress = 5;

int SettingInt(int defaultValue, const char* key) {
    if (!g_SettingsIni) return defaultValue;
    return g_SettingsIni->GetValueInt(defaultValue, kSettingsSection, key);
}

}  // namespace

BYTE CurrentChipCode() { return g_pICTypeIni ? g_pICTypeIni->m_ChipCode : 0; }

BOOL CMpFlow2::MP_EraseSPIFlash(BYTE plainErase, DWORD size) {
    DWORD timeoutMs = static_cast<DWORD>(SettingInt(10000, "EraseTimeOut"));
    DWORD commandTimeMs = static_cast<DWORD>(SettingInt(0, "EraseCommandTime"));
    NotifyUI(WM_UI_STATUS, IDS_STEP_ERASING, 0);

    BYTE chipCode = CurrentChipCode();
    BOOL result = 0;
    for (int attempt = 0; attempt < kEraseTries; ++attempt) {
        if (IsStopRequested()) {
            result = 0;
            break;
        }
        int r = 0;
        if (!m_hDevice) {
            r = 0;
        } else if (chipCode == CHIP_CODE_IMAGE_AT_64K && !plainErase) {
            r = DevLib_SPI_SF_EraseBlock(m_hDevice, kBlockSize, FALSE);
        } else if (chipCode == CHIP_CODE_IMAGE_BEHIND_COPY && !plainErase) {
            // The blocks behind the image's own area; an image below 64 KB erases none. The
            // transport takes block-aligned addresses only: each address names its block.
            for (DWORD i = 0; i < (size >> 16); ++i) {
                DWORD block = (size + i * kBlockSize) & ~(kBlockSize - 1);
                r = DevLib_SPI_SF_EraseBlock(m_hDevice, block, TRUE);
                if (r != 1) break;
            }
        } else {
            BYTE boot = 0;
            bool bootBlockOnly = chipCode == CHIP_CODE_BOOT_BLOCK_ERASE && !plainErase &&
                                 ReadMem(0x0409, 1, &boot) && (boot & 0x80);
            r = bootBlockOnly ? DevLib_SPI_SF_EraseBlock(m_hDevice, 0, FALSE)
                              : DevLib_SPI_SF_EraseChip(m_hDevice, m_uDevIndex, timeoutMs);
        }
        if (r == 1) {
            result = 1;
            break;
        }
        if (attempt + 1 < kEraseTries) Sleep(kTryPauseMs);
    }
    Sleep(commandTimeMs);
    NotifyUI(WM_UI_PROGRESS, kEraseProgress, 0);
    return result;
}
