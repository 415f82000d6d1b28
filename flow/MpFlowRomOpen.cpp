// The ROM open: the chip-specific preparations before a programmer touches the memory, then the
// reset into the ROM code.
#include "device/DevLib.h"
#include "flow/MpFlow4.h"
#include "support/TraceLog.h"
#include "worker/StatusReport.h"

BOOL CMpFlow4::SetRegD6AD(bool setFlagBits) {
    BYTE value = 0;
    // A value not read from the register would clear its other bits.
    if (!ReadMem(0xD6AD, 1, &value)) return 0;
    value = setFlagBits ? static_cast<BYTE>((value & 0xDF) | 0x02)
                        : static_cast<BYTE>((value & 0xFD) | 0x20);
    return WriteMem(0xD6AD, 1, &value);
}

BOOL CMpFlow4::PrepareInRom(WORD key) {
    if (key == 0xD010) {
        const BYTE value = 0x1E;
        return WriteMem(0xFED0, 1, &value);
    }
    if (key == 0xD011) return SetRegD6AD(m_bRegD6ADFlag != 0);
    return 1;
}

BOOL CMpFlow4::ClearCodeMarker() {
    // Clearing the code marker at 0xF000 keeps the ROM code from starting the flash image.
    m_uDevIndex |= 0x20;
    ChipIdBytes again;
    BOOL done = ReadChipId(&again);
    if (done && (again.Key() == 0xB013 || again.Key() == 0xB014)) {
        const BYTE zeros[2] = {0, 0};
        done = MP_DisableSPIFlashWP() && MP_SPIFlashWrite(0xF000, 1, zeros) &&
               MP_SPIFlashWrite(0xEFFE, 2, zeros) && MP_EnableSPIFlashWP();
    }
    m_uDevIndex &= 0xDF;
    return done;
}

BOOL CMpFlow4::FailOpen(CTraceScope& scope, const wchar_t* line) {
    TraceLog(&scope, L"----------------: ");
    TraceLogRaw(&scope, line);
    NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
    return 0;
}

// Every preparation is checked: a chip that is not known, or not prepared, is not programmed.
BOOL CMpFlow4::MP_OpenRomDevice() {
    CTraceScope scope{L"CMpFlow4::MP_OpenRomDevice", FALSE, TRACE_FLOW};
    ChipIdBytes id;
    if (!ReadChipId(&id)) return FailOpen(scope, L"Read Chip ID Fail\n");
    const WORD key = id.Key();

    if (m_bBootModeChip) {
        if (m_strBootMode == CString(L"ROM") || m_strBootMode == CString(L"ROM&&OTP")) {
            // Already in the ROM code: no reset, only the chip's register preparations.
            m_bInRom = 1;
            if (!PrepareInRom(key)) return FailOpen(scope, L"Prepare Device Fail\n");
            return 1;
        }
        if (m_strBootMode == CString(L"SPI") && !ClearCodeMarker()) {
            return FailOpen(scope, L"Clear Code Marker Fail\n");
        }
    }

    NotifyUI(WM_UI_STATUS, IDS_WAIT_DEVICE_RESET, 0);
    BOOL result = MP_ResetToRomCode();
    if (!result) return FailOpen(scope, L"Device ResetToUpdateFW Fail\n");
    if (key == 0xD011 && m_bRegD6ADFlag && !SetRegD6AD(true)) {
        return FailOpen(scope, L"Prepare Device Fail\n");
    }
    return result;
}
