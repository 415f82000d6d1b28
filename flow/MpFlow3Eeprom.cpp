// The I2C EEPROM steps: the write-protect pins, data in 8-byte pieces with 16-bit and 8-bit
// addresses, the sampled 8-bit empty check and the tags.
#include <cstring>

#include "device/DevLib.h"
#include "flow/MpFlow3.h"
#include "flow/MpFlow3Pieces.h"

using mpflow3::DataStep;
using mpflow3::MovePieces;
using mpflow3::TagStep;

namespace {

struct WPRegisters {
    BYTE a = 0, b = 0, c = 0, d = 0;
};

// The four pin registers in their order; FALSE when one cannot be read.
BOOL ReadWPRegisters(CMpFlow3& flow, WPRegisters& r) {
    return flow.ReadMem(EEPROM_WP_REG_A, 1, &r.a) && flow.ReadMem(EEPROM_WP_REG_B, 1, &r.b) &&
           flow.ReadMem(EEPROM_WP_REG_C, 1, &r.c) && flow.ReadMem(EEPROM_WP_REG_D, 1, &r.d);
}

// Writes a, b, c, d in this order and stops at the first failure.
BOOL WriteWPRegisters(CMpFlow3& flow, const WPRegisters& r) {
    const DWORD addresses[] = {EEPROM_WP_REG_A, EEPROM_WP_REG_B, EEPROM_WP_REG_C, EEPROM_WP_REG_D};
    const BYTE values[] = {r.a, r.b, r.c, r.d};
    BOOL result = 0;
    for (int i = 0; i < 4; ++i) {
        result = flow.WriteMem(addresses[i], 1, &values[i]);
        if (!result) return 0;
    }
    return result;
}

// Up to 8 progress points of a 64-byte read.
constexpr DWORD kCheckBase = 30;
constexpr DWORD kCheckSpan = 20;

}  // namespace

BOOL CMpFlow3::MP_DisableEEPROMWP() {
    WPRegisters r;
    if (!ReadWPRegisters(*this, r)) return 0;
    r.a |= 0x20;
    r.b &= 0xDF;
    r.c |= 0x02;
    r.d &= 0xFD;
    return WriteWPRegisters(*this, r);
}

BOOL CMpFlow3::MP_EnableEEPROMWP() {
    WPRegisters r;
    if (!ReadWPRegisters(*this, r)) return 0;
    r.a &= 0xDF;
    r.b |= 0x01;
    r.c &= 0xFD;
    r.d |= 0x01;
    return WriteWPRegisters(*this, r);
}

BOOL CMpFlow3::MP_WriteEEPROM16(const BYTE* image, DWORD size, DWORD) {
    return DataStep(*this, IDS_STEP_DOWNLOAD, EEPROM_PIECE_SIZE, 50, 20,
                    &CMpFlow::MP_EEPROM16WriteRetry, image, size);
}

BOOL CMpFlow3::MP_ReadEEPROM16(BYTE* buffer, DWORD size) {
    return DataStep(*this, IDS_STEP_READ, EEPROM_PIECE_SIZE, 10, 80,
                    &CMpFlow::MP_EEPROM16ReadRetry, buffer, size);
}

BOOL CMpFlow3::MP_VerifyEEPROM16(BYTE* buffer, DWORD size) {
    return DataStep(*this, IDS_STEP_VERIFY, EEPROM_PIECE_SIZE, 70, 20,
                    &CMpFlow::MP_EEPROM16ReadRetry, buffer, size);
}

BOOL CMpFlow3::MP_WriteEEPROM16Tag() { return TagStep(*this, DevLib_I2C_EEP16_WriteTag); }

BOOL CMpFlow3::MP_WriteEEPROM8(const BYTE* image, DWORD size, DWORD) {
    return DataStep(*this, IDS_STEP_DOWNLOAD, EEPROM_PIECE_SIZE, 50, 20,
                    &CMpFlow::MP_EEPROM8WriteRetry, image, size);
}

BOOL CMpFlow3::MP_CheckEEPROM8Empty(BYTE* buffer, DWORD size) {
    NotifyUI(WM_UI_STATUS, IDS_STEP_CHECK_EMPTY, 0);
    // The 64 bytes are read whatever the size; a smaller buffer gets only what it holds.
    BYTE head[EEPROM8_EMPTY_CHECK_SIZE];
    std::memset(head, 0, sizeof head);
    BOOL result = MovePieces(EEPROM8_EMPTY_CHECK_SIZE, EEPROM_PIECE_SIZE, kCheckBase, kCheckSpan,
                             EEPROM8_EMPTY_CHECK_SIZE, [&](DWORD offset, DWORD length) {
                                 return MP_EEPROM8ReadRetry(offset, length, head + offset);
                             });
    if (buffer) std::memcpy(buffer, head, std::min<DWORD>(size, sizeof head));
    if (!result) return 0;
    return mpflow3::AllErased(head, sizeof head) ? result : 0;
}

BOOL CMpFlow3::MP_ReadEEPROM8(BYTE* buffer, DWORD size) {
    return DataStep(*this, IDS_STEP_READ, EEPROM_PIECE_SIZE, 10, 80,
                    &CMpFlow::MP_EEPROM8ReadRetry, buffer, size);
}

BOOL CMpFlow3::MP_WriteEEPROM8Tag() { return TagStep(*this, DevLib_I2C_EEP8_WriteTag); }
