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
constexpr DWORD kSectorSize = 0x1000;
// The vendor requests carry flash addresses below 1 MiB.
constexpr DWORD kAddressableFlash = 0x100000;

}  // namespace

std::vector<SPIEraseUnit> SPIEraseplanBehindCopy(DWORD size) {
    // The image lies at [size, 2 * size): 4 KB sectors up to the first 64 KB boundary, whole
    // blocks while they fit, sectors for the rest. Nothing in front of the image is erased and
    // no byte of it is left; a start that is not sector-aligned or an end past what the
    // requests address has no plan.
    std::vector<SPIEraseUnit> plan;
    const DWORD start = size, end = 2 * size;
    if (size == 0 || size % kSectorSize != 0 || end > kAddressableFlash) return plan;
    DWORD at = start;
    while (at < end) {
        const bool block = at % kBlockSize == 0 && end - at >= kBlockSize;
        const DWORD unit = block ? kBlockSize : kSectorSize;
        plan.push_back({at, unit});
        at += unit;
    }
    return plan;
}

std::vector<SPIEraseUnit> SPIEraseplanAt64K(DWORD size) {
    // The image lies at [64 KiB, 64 KiB + size): every 64 KB block it touches. An image of up to
    // 64 KiB, and the simulated-OTP update, which gives no size, clear the one block at 64 KiB.
    std::vector<SPIEraseUnit> plan;
    const DWORD blocks = size <= kBlockSize ? 1 : (size - 1) / kBlockSize + 1;
    if (blocks > kAddressableFlash / kBlockSize - 1) return plan;
    for (DWORD i = 0; i < blocks; ++i) plan.push_back({kBlockSize * (i + 1), kBlockSize});
    return plan;
}

namespace {

// Each block is polled until the flash is ready again (within the transport's poll bound), so
// the next unit never starts on a busy flash, however slow its block erase; a sector erase is
// short enough for the chip's own wait before the next command.
int EraseUnits(DWORD device, const std::vector<SPIEraseUnit>& plan) {
    int r = 0;
    for (const SPIEraseUnit& unit : plan) {
        r = unit.length == kBlockSize ? DevLib_SPI_SF_EraseBlock(device, unit.address, TRUE)
                                      : DevLib_SPI_SF_EraseSector(device, unit.address);
        if (r != 1) break;
    }
    return r;
}

// What a chip code that keeps its image away from offset 0 erases; empty for the others and for
// an image no plan clears.
std::vector<SPIEraseUnit> ImageEraseplan(BYTE chipCode, DWORD size) {
    switch (chipCode) {
    case CHIP_CODE_IMAGE_AT_64K: return SPIEraseplanAt64K(size);
    case CHIP_CODE_IMAGE_BEHIND_COPY: return SPIEraseplanBehindCopy(size);
    default: return {};
    }
}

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
    const bool planned = !plainErase && (chipCode == CHIP_CODE_IMAGE_AT_64K ||
                                         chipCode == CHIP_CODE_IMAGE_BEHIND_COPY);
    const std::vector<SPIEraseUnit> plan =
        planned ? ImageEraseplan(chipCode, size) : std::vector<SPIEraseUnit>();
    // An image the requests cannot erase whole fails before the chip is touched.
    const int tries = planned && plan.empty() ? 0 : kEraseTries;
    BOOL result = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (IsStopRequested()) {
            result = 0;
            break;
        }
        int r = 0;
        if (!m_hDevice) {
            r = 0;
        } else if (planned) {
            r = EraseUnits(m_hDevice, plan);
        } else {
            // The boot-block chip says in 0x0409 whether only its first block is erased; a
            // try that cannot read it erases nothing rather than the whole flash.
            BYTE boot = 0;
            const bool asksBootBlock = chipCode == CHIP_CODE_BOOT_BLOCK_ERASE && !plainErase;
            if (asksBootBlock && !ReadMem(0x0409, 1, &boot)) {
                r = 0;
            } else if (asksBootBlock && (boot & 0x80)) {
                // Waits for the flash to be ready, as every other block erase does: the writes
                // follow at once.
                r = DevLib_SPI_SF_EraseBlock(m_hDevice, 0, TRUE);
            } else {
                r = DevLib_SPI_SF_EraseChip(m_hDevice, m_uDevIndex, timeoutMs);
            }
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
