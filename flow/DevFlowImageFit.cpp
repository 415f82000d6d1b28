// Whether the memory an image is written to holds it whole, asked of the chip before anything is
// erased or written.
#include "flow/DevFlow.h"
#include "flow/MpFlow2.h"

namespace {

constexpr DWORD kOtpSize = 0x4000;
constexpr DWORD kEeprom8Size = 0x100;
constexpr DWORD kEeprom16Size = 0x10000;

constexpr DWORD IDS_LOAD_FILE_FAIL = 41530;    // "Load File Data Fail!"
constexpr DWORD IDS_READ_FLASH_FAIL = 41704;   // "Read Flash Fail!"
constexpr DWORD IDS_READ_EEPROM_FAIL = 41802;  // "Read EERPOM Fail!"

enum class Fit { holds, too_short, unread };

bool IsEeprom() { return g_nMemType == MEM_EEPROM8 || g_nMemType == MEM_EEPROM16; }

BOOL ReadByte(CDevFlow& flow, DWORD address) {
    BYTE byte = 0;
    switch (g_nMemType) {
        case MEM_SPI:
        case MEM_NOR: return flow.MP_SPIFlashReadRetry(address, 1, &byte);
        case MEM_EEPROM8: return flow.MP_EEPROM8ReadRetry(address, 1, &byte);
        case MEM_EEPROM16: return flow.MP_EEPROM16ReadRetry(address, 1, &byte);
        default: return 0;
    }
}

// The last byte the image takes is what must exist. The first byte of the memory tells a memory
// that ends before it from one that gives no answer at all; once the memory answers, the last
// byte is asked again, so a memory that was busy for a while is not taken for a short one.
Fit AskMemory(CDevFlow& flow, DWORD size) {
    DWORD base = 0;
    if (g_nMemType == MEM_SPI) base = SPIFlashPlacement(CurrentChipCode(), 0, size);
    if ((g_nMemType == MEM_EEPROM8 && size > kEeprom8Size) ||
        (g_nMemType == MEM_EEPROM16 && size > kEeprom16Size) || base > ~DWORD{0} - size) {
        return Fit::too_short;
    }
    const DWORD last = base + size - 1;
    if (ReadByte(flow, last)) return Fit::holds;
    if (!ReadByte(flow, 0)) return Fit::unread;
    return ReadByte(flow, last) ? Fit::holds : Fit::too_short;
}

}  // namespace

BOOL CDevFlow::DEV_MemoryHoldsImage(DWORD size, DWORD* failureId) {
    Fit fit = Fit::holds;
    if (size != 0 && g_nMemType == MEM_OTP) {
        fit = size <= kOtpSize ? Fit::holds : Fit::too_short;
    } else if (size != 0 && (g_nMemType == MEM_SPI || g_nMemType == MEM_NOR || IsEeprom())) {
        fit = AskMemory(*this, size);
        // A flash a failed run left busy answers nothing until the reset into the ROM code
        // frees it.
        if (fit == Fit::unread && MP_ResetToRomCode()) fit = AskMemory(*this, size);
    }
    DWORD refused = 0;
    if (fit == Fit::too_short) refused = IDS_LOAD_FILE_FAIL;
    if (fit == Fit::unread) refused = IsEeprom() ? IDS_READ_EEPROM_FAIL : IDS_READ_FLASH_FAIL;
    if (failureId) *failureId = refused;
    return refused == 0;
}
