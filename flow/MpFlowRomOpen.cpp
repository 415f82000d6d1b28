// The ROM open: the chip-specific preparations before a programmer touches the memory, then the
// reset into the ROM code.
#include "device/DevLib.h"
#include "flow/MpFlow4.h"
#include "support/TraceLog.h"
#include "worker/StatusReport.h"

void CMpFlow4::SetRegD6AD(bool setFlagBits) {
    BYTE value = 0;
    ReadMem(0xD6AD, 1, &value);
    value = setFlagBits ? static_cast<BYTE>((value & 0xDF) | 0x02)
                        : static_cast<BYTE>((value & 0xFD) | 0x20);
    WriteMem(0xD6AD, 1, &value);
}

BOOL CMpFlow4::MP_OpenRomDevice() {
    CTraceScope scope{L"CMpFlow4::MP_OpenRomDevice", FALSE, TRACE_FLOW};
    const WORD key = ReadChipIdBytes(0).Key();

    if (m_bBootModeChip) {
        if (m_strBootMode == CString(L"ROM") || m_strBootMode == CString(L"ROM&&OTP")) {
            // Already in the ROM code: no reset, only the chip's register preparations.
            m_bInRom = 1;
            if (key == 0xD010) {
                const BYTE value = 0x1E;
                WriteMem(0xFED0, 1, &value);
            } else if (key == 0xD011) {
                SetRegD6AD(m_bRegD6ADFlag != 0);
            }
            return 1;
        }
        if (m_strBootMode == CString(L"SPI")) {
            // Clearing the code marker at 0xF000 keeps the ROM code from starting the flash image.
            m_uDevIndex |= 0x20;
            WORD again = ReadChipIdBytes(0).Key();
            if (again == 0xB013 || again == 0xB014) {
                MP_DisableSPIFlashWP();
                const BYTE zeros[2] = {0, 0};
                MP_SPIFlashWrite(0xF000, 1, zeros);
                MP_SPIFlashWrite(0xEFFE, 2, zeros);
                MP_EnableSPIFlashWP();
            }
            m_uDevIndex &= 0xDF;
        }
    }

    NotifyUI(WM_UI_STATUS, IDS_WAIT_DEVICE_RESET, 0);
    BOOL result = MP_ResetToRomCode();
    if (!result) {
        TraceLog(&scope, L"----------------: ");
        TraceLogRaw(&scope, L"Device ResetToUpdateFW Fail\n");
        NotifyUI(WM_UI_FAIL, IDS_RESET_DEVICE_FAIL, 0);
        return 0;
    }
    if (key == 0xD011 && m_bRegD6ADFlag) SetRegD6AD(true);
    return result;
}
