// Opening a device and bringing its chip into the ROM code: the reset rules per mode and chip.
#include "device/DevLib.h"
#include "flow/DevFlow.h"
#include "flow/MpFlow.h"
#include "platform/kernel/thread.h"
#include "support/Settings.h"
#include "support/TraceLog.h"

BOOL CMpFlow::MP_OpenDevice(DWORD index) {
    CTraceScope scope{L"CMpFlow::MP_OpenDevice", FALSE, TRACE_FLOW};
    if (IsStopRequested()) return 0;
    if (m_hDevice) DevLib_CloseDevice();
    m_hDevice = DevLib_OpenDevice(index);
    if (m_hDevice) return 1;
    TraceLog(&scope, L"----------------: ");
    TraceLogRaw(&scope, L"MP_OpenDevice Fail %d\n", index);
    Sleep(128);
    return 0;
}

BOOL CMpFlow::MP_ResetDevice(DWORD mode, DWORD argument) {
    switch (mode) {
    case 7:
        return ResetMode7AndWait(argument);
    case 9:
        // The ROM code of an OTP chip that boots from ROM looks for this mark.
        if (m_bBootModeChip && g_nMemType == MEM_OTP &&
            (m_strBootMode == CString(L"ROM") || m_strBootMode == CString(L"ROM&&OTP"))) {
            const BYTE mark = 0x2A;
            // Without the mark the chip would not come back in the mode the caller waits for.
            if (!m_hDevice || !DevLib_WriteMem(m_hDevice, 0xFFC6, 1, &mark, m_uDevIndex)) return 0;
        }
        return ResetMode9AndWait();
    case 10:
        return ResetMode10AndWait();
    default:
        return 0;
    }
}

BOOL CMpFlow::MP_ResetAndReopen(DWORD mode, DWORD argument) {
    if (IsStopRequested()) return 0;
    BOOL result = MP_ResetDevice(mode, argument);
    if (result == 1) m_hDevice = DevLib_GetDevInst();
    return result;
}

BOOL CMpFlow::MP_ResetToRomCode() {
    CTraceScope scope{L"CMpFlow::MP_ResetToRomCode", FALSE, TRACE_FLOW};
    BYTE runFlag = 1;
    if (!GetRunCodeFlag(&runFlag)) return 0;
    // The reset is chosen by the chip id: an unread id resets nothing.
    ChipIdBytes id;
    if (!ReadChipId(&id)) return 0;

    if (id.IsBootModeFamily()) {
        if (m_wResetMode == 0) return 1;
        m_bInRom = 0;
        WORD swapped = id.Swapped();
        if (swapped == 0xB013 || swapped == 0xB014) {
            if (m_strBootMode == CString(L"ROM&&SPI")) {
                // Clearing the first flash byte makes the ROM code skip the flash on the reset.
                // A byte that stays would start the flash code again instead of the ROM code.
                m_uDevIndex |= 0x20;
                const BYTE zero = 0;
                const BOOL cleared = MP_DisableSPIFlashWP() && MP_SPIFlashWrite(0, 1, &zero);
                m_uDevIndex &= 0xDF;
                return cleared ? MP_ResetAndReopen(10, 0) : 0;
            }
            return MP_ResetAndReopen(9, 0);
        }
        return MP_ResetAndReopen(7, m_wResetMode);
    }

    if (runFlag == 0) {
        m_bInRom = 1;
        ChipIdBytes again;
        if (!ReadChipId(&again)) return 0;
        if (again.Masked() != 0x3000) return 1;
    }
    m_bInRom = 0;
    if ((g_uUpdateStepMask & 0x04) || m_wResetMode == 5) return MP_ResetAndReopen(7, 2);
    if (g_uUpdateStepMask & 0x08) {
        int libType = GetConfigInt(0, kSettingsSection, "Lib Type");
        return MP_ResetAndReopen(7, libType != 0 && g_nMemType == MEM_SPI ? 1 : 0);
    }
    return MP_ResetAndReopen(7, static_cast<DWORD>(g_nMemType));
}

// The SPI flash steps lift and restore the write protect; this layer has no pins to drive.
BOOL CMpFlow::MP_DisableSPIFlashWP() { return 0; }
BOOL CMpFlow::MP_EnableSPIFlashWP() { return 0; }
