// The retry wrappers of the memory reads and writes: a stop check before every try, the first
// success returned at once.
#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "flow/MpFlow.h"
#include "platform/kernel/thread.h"
#include "worker/StatusReport.h"

namespace {

// Reads and writes get eight tries back to back with no pause. Erases get three tries, with 128 ms
// after each failure.
constexpr int kTries = 8;
constexpr int kEraseTries = 3;
constexpr DWORD kErasePause = 128;

// Up to tries calls of attempt; a call without a device counts as a failed try.
template <typename Attempt>
BOOL Retry(DWORD device, int tries, DWORD pause, Attempt attempt) {
    // A stop request ends the loop with 0, even after earlier tries. With no device every try
    // fails but still waits out the pause. The pause also follows the last failed try before the
    // failure is returned.
    BOOL result = 0;
    for (int i = 0; i < tries; ++i) {
        if (IsStopRequested()) return 0;
        result = device ? attempt() : 0;
        // The first nonzero DevLib result is returned as it is, not folded to 1.
        if (result) return result;
        if (pause) Sleep(pause);
    }
    return result;
}

}  // namespace

// This is a single try with no stop check, unlike the Retry wrappers below. The reset and
// code-marker paths call it directly.
BOOL CMpFlow::MP_SPIFlashWrite(DWORD address, DWORD length, const BYTE* buffer) {
    if (!m_hDevice) return 0;
    return DevLib_SPI_SF_Write(m_hDevice, address, length, buffer, m_uDevIndex, nullptr, nullptr);
}

BOOL CMpFlow::MP_SPIFlashWriteRetry(DWORD address, DWORD length, const BYTE* buffer) {
    return Retry(m_hDevice, kTries, 0, [&] {
        return DevLib_SPI_SF_Write(m_hDevice, address, length, buffer, m_uDevIndex, nullptr,
                                   nullptr);
    });
}

BOOL CMpFlow::MP_SPIFlashReadRetry(DWORD address, DWORD length, BYTE* buffer) {
    return Retry(m_hDevice, kTries, 0, [&] {
        return DevLib_SPI_SF_Read(m_hDevice, address, length, buffer, m_uDevIndex, nullptr,
                                  nullptr);
    });
}

BOOL CMpFlow::MP_EEPROM16WriteRetry(DWORD address, DWORD length, const BYTE* buffer) {
    return Retry(m_hDevice, kTries, 0, [&] {
        return DevLib_I2C_EEP16_Write(m_hDevice, address, length, buffer, m_uDevIndex, nullptr,
                                      nullptr);
    });
}

BOOL CMpFlow::MP_EEPROM16ReadRetry(DWORD address, DWORD length, BYTE* buffer) {
    return Retry(m_hDevice, kTries, 0, [&] {
        return DevLib_I2C_EEP16_Read(m_hDevice, address, length, buffer, m_uDevIndex, nullptr,
                                     nullptr);
    });
}

BOOL CMpFlow::MP_EEPROM8WriteRetry(DWORD address, DWORD length, const BYTE* buffer) {
    return Retry(m_hDevice, kTries, 0, [&] {
        return DevLib_I2C_EEP8_Write(m_hDevice, address, length, buffer, m_uDevIndex);
    });
}

BOOL CMpFlow::MP_EEPROM8ReadRetry(DWORD address, DWORD length, BYTE* buffer) {
    return Retry(m_hDevice, kTries, 0, [&] {
        return DevLib_I2C_EEP8_Read(m_hDevice, address, length, buffer, m_uDevIndex);
    });
}

BOOL CMpFlow::MP_NORFlashWriteRetry(DWORD address, DWORD length, const BYTE* buffer) {
    return Retry(m_hDevice, kTries, 0, [&] {
        return DevLib_WriteFlash(m_hDevice, address, length, buffer, m_uDevIndex);
    });
}

// The address is ignored: the erase always starts at 0 and covers length bytes. Progress 30 is
// posted after the tries, whether or not the erase succeeded.
BOOL CMpFlow::MP_EraseEEPROM16(DWORD /*address*/, DWORD length) {
    BOOL result = Retry(m_hDevice, kEraseTries, kErasePause, [&] {
        return DevLib_I2C_EEP16_Erase(m_hDevice, 0, length, m_uDevIndex);
    });
    NotifyUI(WM_UI_PROGRESS, 30, 0);
    return result;
}

// This erase takes no start address at all. Like the 16 variant, it posts progress 30 on success
// and on failure alike.
BOOL CMpFlow::MP_EraseEEPROM8(DWORD /*address*/, DWORD length) {
    BOOL result = Retry(m_hDevice, kEraseTries, kErasePause, [&] {
        return DevLib_I2C_EEP8_Erase(m_hDevice, length, m_uDevIndex);
    });
    NotifyUI(WM_UI_PROGRESS, 30, 0);
    return result;
}
