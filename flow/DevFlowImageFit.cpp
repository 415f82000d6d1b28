// Whether the memory an image is written to holds it whole, asked of the chip before anything is
// erased or written.
#include "flow/DevFlow.h"
#include "flow/MpFlow2.h"

namespace {

constexpr DWORD kOtpSize = 0x4000;
constexpr DWORD kEeprom8Size = 0x100;
constexpr DWORD kEeprom16Size = 0x10000;

}  // namespace

BOOL CDevFlow::DEV_MemoryHoldsImage(DWORD size) {
    if (size == 0) return 1;
    BYTE last = 0;
    switch (g_nMemType) {
        case MEM_SPI: {
            // The image may stand behind a copy or at 64 KiB: its last byte is what must exist.
            const DWORD base = SPIFlashPlacement(CurrentChipCode(), 0, size);
            if (base > ~DWORD{0} - size) return 0;
            return MP_SPIFlashReadRetry(base + size - 1, 1, &last);
        }
        case MEM_NOR: return MP_SPIFlashReadRetry(size - 1, 1, &last);
        case MEM_EEPROM8: return size <= kEeprom8Size && MP_EEPROM8ReadRetry(size - 1, 1, &last);
        case MEM_EEPROM16:
            return size <= kEeprom16Size && MP_EEPROM16ReadRetry(size - 1, 1, &last);
        case MEM_OTP: return size <= kOtpSize;
        default: return 1;
    }
}
