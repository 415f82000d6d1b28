// The I2C EEPROM and NOR flash steps of the flow chain: the EEPROM write-protect pins, EEPROM data
// in 8-byte pieces (16-bit and 8-bit addresses), NOR flash data in 4096-byte pieces, the tags and
// the NOR erase. Like the SPI flash steps each posts its status id at its start and its share of
// the progress bar after each piece, checks the stop request before every piece and returns a
// BOOL; the programmers choose the failure ids. Data always moves from image offset 0 to device
// address 0.
#pragma once
#include "flow/MpFlow2.h"
#include "platform/kernel/types.h"

constexpr DWORD IDS_STEP_WRITE_TAG = 41723;  // "Write Tag"

constexpr DWORD EEPROM_PIECE_SIZE = 8;
constexpr DWORD NOR_PIECE_SIZE = 4096;
// The 8-bit empty check looks at this many bytes only.
constexpr DWORD EEPROM8_EMPTY_CHECK_SIZE = 64;

// The XDATA GPIO registers that drive the EEPROM's write-protect pins.
constexpr DWORD EEPROM_WP_REG_A = 0xFEA0;  // bit 5
constexpr DWORD EEPROM_WP_REG_B = 0xFEA6;
constexpr DWORD EEPROM_WP_REG_C = 0xFEA1;  // bit 1
constexpr DWORD EEPROM_WP_REG_D = 0xFEA7;

class CMpFlow3 : public CMpFlow2 {
public:
    // Release and assert the EEPROM write-protect pins; no status, no progress.
    BOOL MP_DisableEEPROMWP();
    BOOL MP_EnableEEPROMWP();

    // 16-bit addresses. The verify only fills the buffer; the caller compares.
    BOOL MP_WriteEEPROM16(const BYTE* image, DWORD size, DWORD unused = 0);
    BOOL MP_ReadEEPROM16(BYTE* buffer, DWORD size);
    BOOL MP_VerifyEEPROM16(BYTE* buffer, DWORD size);
    BOOL MP_WriteEEPROM16Tag();

    // 8-bit addresses. The empty check reads the first 64 bytes whatever the size; the buffer
    // receives as many of them as it holds (size bytes).
    BOOL MP_WriteEEPROM8(const BYTE* image, DWORD size, DWORD unused = 0);
    BOOL MP_CheckEEPROM8Empty(BYTE* buffer, DWORD size);
    BOOL MP_ReadEEPROM8(BYTE* buffer, DWORD size);
    BOOL MP_WriteEEPROM8Tag();

    // NOR flash. The read-back and the empty check read through the serial-flash read.
    BOOL MP_EraseNORFlash();
    BOOL MP_WriteNORFlash(const BYTE* image, DWORD size, DWORD unused = 0);
    BOOL MP_VerifyNORFlash(BYTE* buffer, DWORD size);
    BOOL MP_CheckNORFlashEmpty(BYTE* buffer, DWORD size);
    BOOL MP_WriteNORFlashTag();
};
