// The lowest layers of the flow chain: the device handle and index word with their single
// device-access forwards, and CMpFlow, which opens a device, resets it into its ROM code and back,
// retries memory reads and writes, classifies the chip by its chip-id register and builds the
// status, boot-mode and firmware-version texts of the image record.
#pragma once
#include "flow/MpConfig.h"
#include "platform/kernel/types.h"

class CZyvLibExternalUse {
public:
    DWORD m_hDevice = 0;    // handle of the device access API; 0 = no device open
    DWORD m_uDevIndex = 0;  // flags of every device access call (0x20: extension unit)

    BOOL ReadMem(DWORD address, DWORD length, BYTE* buffer);
    // Always writes one byte, whatever the length.
    BOOL WriteMem(DWORD address, DWORD length, const BYTE* buffer);
    BOOL ChangeDataControlSize(DWORD* size);
    BOOL OTPRead(DWORD address, DWORD length, BYTE* buffer);
};

class CStatusInfo {};

class CZyvFun : public CZyvLibExternalUse, public CStatusInfo {
public:
    // Flag 1 when the chip runs its firmware code, 0 in its ROM code; 0 when a read the flag
    // depends on failed (the flag is then 0 and means nothing).
    BOOL GetRunCodeFlag(BYTE* flag);
    // The chip-id bytes at 0xFE21/0xFE22, read with up to eight tries as the memory reads are;
    // FALSE when every try failed (the bytes then keep their prefill).
    BOOL ReadChipIdTries(BYTE bytes[2]);
    // Layout of the valid version record (0, 1 or 2); the result of the status-block read.
    BOOL GetFwVersionLayout(BYTE* layout);
    BOOL ResetMode7AndWait(DWORD argument);
    BOOL ResetMode9AndWait();
    BOOL ResetMode10AndWait();
};

class CShowInfo {};

// The two chip-id bytes at XDATA 0xFE21/0xFE22 and the keys formed from them.
struct ChipIdBytes {
    BYTE b0 = 0;
    BYTE b1 = 0;
    WORD Masked() const { return static_cast<WORD>(((b1 & 0xF0) << 8) | (b0 & 0xF0)); }
    WORD Raw() const { return static_cast<WORD>((b0 << 8) | b1); }
    WORD Swapped() const { return static_cast<WORD>((b1 << 8) | b0); }
    // High nibble of b1 over the whole of b0.
    WORD Key() const { return static_cast<WORD>(((b1 & 0xF0) << 8) | b0); }
    // Chips that report their boot mode in a register.
    bool IsBootModeFamily() const;
    // The register holding that boot mode.
    DWORD BootModeRegister() const { return Swapped() == 0x7110 ? 0xC2A6 : 0xC2A8; }
};

// "ROM", "SPI", "ROM&&OTP", "SPI&&OTP", "ROM&&SPI" or "Unknown" for a boot-mode byte.
const wchar_t* BootModeText(BYTE mode);

constexpr DWORD STATUS_BLOCK_SIZE = 104;

// Pickers on a 104-byte status block. The valid version record is the second (bytes 72..79) or
// the first (bytes 64..71).
const BYTE* ValidVersionRecord(const BYTE* block);
BYTE GetFwInfoCusID(const BYTE* block);
WORD GetFwInfoCusVer(const BYTE* block);
void GetFwInfoCodeVersion(const BYTE* block, BYTE version[8]);

class CMpFlow : public CZyvFun, public CShowInfo, public CMpConfig {
public:
    BOOL MP_OpenDevice(DWORD index);
    BOOL MP_ResetToRomCode();
    BOOL MP_ResetDevice(DWORD mode, DWORD argument);
    BOOL MP_ResetAndReopen(DWORD mode, DWORD argument);
    BOOL MP_SPIFlashWrite(DWORD address, DWORD length, const BYTE* buffer);

    BOOL MP_SPIFlashWriteRetry(DWORD address, DWORD length, const BYTE* buffer);
    BOOL MP_SPIFlashReadRetry(DWORD address, DWORD length, BYTE* buffer);
    BOOL MP_EEPROM16WriteRetry(DWORD address, DWORD length, const BYTE* buffer);
    BOOL MP_EEPROM16ReadRetry(DWORD address, DWORD length, BYTE* buffer);
    BOOL MP_EEPROM8WriteRetry(DWORD address, DWORD length, const BYTE* buffer);
    BOOL MP_EEPROM8ReadRetry(DWORD address, DWORD length, BYTE* buffer);
    BOOL MP_NORFlashWriteRetry(DWORD address, DWORD length, const BYTE* buffer);
    BOOL MP_EraseEEPROM16(DWORD address, DWORD length);
    BOOL MP_EraseEEPROM8(DWORD address, DWORD length);

    BOOL MP_ReadChipId();
    BOOL MP_GetDeviceStatus();
    BOOL MP_GetFwVersionText();
    BOOL MP_GetDeviceListText();

    // The chip-id bytes as read now; those left unread keep the prefill.
    ChipIdBytes ReadChipIdBytes(BYTE prefill);
    // The chip-id bytes; FALSE when they could not be read. Every decision taken on the chip id
    // before or during an update reads it through this.
    BOOL ReadChipId(ChipIdBytes* id);

    // Write protect of the serial flash; built with the SPI flash steps.
    virtual BOOL MP_DisableSPIFlashWP();
    virtual BOOL MP_EnableSPIFlashWP();

protected:
    // Firmware-version text from a status block and mode byte; withTail adds "-VID..&&PID..".
    // layout receives the layout used (0xFF for the mode-byte format).
    CString FormatFwVersion(const BYTE* block, BYTE modeByte, bool withTail, BYTE* layout);
    // The dotted version text of six words, which also become the record's device version.
    CString FormatDottedVersion(WORD w0, WORD w1, WORD w2, WORD w3, WORD w4, WORD w5);
    void SetNoDeviceTexts();
    // FALSE when the boot-mode register could not be read.
    BOOL SetBootModeFlags(const ChipIdBytes& id);
    // The chip id and the boot-mode byte of a status refresh; m_bChipStateUnread tells whether
    // the id was read.
    ChipIdBytes RefreshChipState(BYTE* modeByte);
};
