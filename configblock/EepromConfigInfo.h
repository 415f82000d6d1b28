// The configuration-block layer of the memory-info chain: finds the block in an image, takes the
// image's properties from it, writes the serial number, lays an image out for simulated OTP.
#pragma once
#include "configblock/CDescContainer.h"
#include "platform/mfc/cstring.h"
#include "programmers/MpFlowEeprom.h"

// Status of a failed serial-number write ("Save SN Fail").
constexpr DWORD kStatusSaveSNFail = 41713;

class CEepromConfigInfo : public CMpFlow_Eeprom {
public:
    CEepromConfigInfo() = default;
    ~CEepromConfigInfo() override;

    // Finds the block of the record's file image (ParseFWConfig_Customize while g_CustomizeUI is
    // set, else ParseFWConfig) and keeps it in m_pConfigBlock; FALSE when there is none.
    BOOL ParseFWFile();
    // Slot 0, shared by every leaf: the update image or the file image of the record, by which
    // one buffer is; its own size is used. Any other buffer gives FALSE.
    BOOL ParseFWFile(BYTE* image, DWORD size) override;
    // The block at the chip ini's ConfigAddress, else at offset 0; null when neither is a block.
    const BYTE* ParseFWConfig(const BYTE* image, DWORD size);
    // As ParseFWConfig, and takes the image's chip code, flags and texts from the block.
    const BYTE* ParseFWConfig_Customize(const BYTE* image, DWORD size);

    // Run before every download: with "SaveSN" set, writes the serial number into the file
    // image's block (an OTP image is first padded to ConfigSize and then cut to the rebuilt
    // block). FALSE with status 41713 when the serial number cannot be written.
    BOOL PreActionForUnifold(DWORD& status);
    // Rewrites the block at ConfigAddress with the serial number in its string item of type 1
    // (SaveSNToConfig) or type 3 (SaveSNToConfigSNDesc), adding the item when the block has
    // none; every other item is written back unchanged. FALSE (image unchanged) when the block
    // cannot be read to its end, the serial number is longer than 48 bytes, or the rebuilt
    // block, its region or the tag does not fit the image.
    BOOL SaveSNToConfig(BYTE* image, DWORD size, const CString& serialNumber);
    BOOL SaveSNToConfigSNDesc(BYTE* image, DWORD size, const CString& serialNumber);
    // Lays the block at offset 0 out as the two blocks of an OTP-like part: the cache-code
    // part at 0 and the rest after it, with their entries at the end of the VD table. FALSE
    // (image unchanged) without a block, for a block that cannot be walked or has another
    // layout, or when the parts or the table do not fit.
    BOOL BuildSimulateOTPImage(BYTE* image, DWORD size);

    // The block readers of chip-type detection: memory type from the storage byte, the
    // image's texts from its items, the walk at the fixed offset, the end of the cache code.
    // Within ParseFWConfig_Customize they take nothing from a block at another offset than the
    // image's own (code bytes that happen to look like a block), so only the image's own block
    // can make it corrupt.
    BOOL DEV_SetMemTypeFromConfig(const CDescGlobal& header);
    void DEV_ParseConfigBlock(const BYTE* image, DWORD size);
    BOOL DEV_ParseConfigBlockAtEnd(const BYTE* image, DWORD size);
    BOOL DEV_FindConfigBlock(const BYTE* image, DWORD size, DWORD& offset);

    // The serial number a download writes: the text of the dialog's serial-number line, which
    // its Start hands over (SetSerialToSave) whatever image it writes. Without it, the device's
    // text that line would show: its serial number with "SN Address" set, else its manufacturer
    // text.
    CString SerialNumberToSave() const;

    CString m_strConfigText;
    DWORD m_uConfigWord = 0;

    const BYTE* m_pConfigBlock = nullptr;  // inside the image last parsed, while it lives
    BOOL m_bConfigAtStart = FALSE;         // the block stands at image offset 0
    BOOL m_bBankCopy = FALSE;              // BankCopyInfo value 'Z'
    BOOL m_bForceUpdateBit4 = FALSE;       // bit 4 of ForceUpdateInfo (set, never cleared)
    BOOL m_bForceUpdateBit6 = FALSE;       // bit 6 of ForceUpdateInfo
    DWORD m_uConfigRegionStart = 0;
    DWORD m_uConfigRegionSize = 0;
    BYTE* m_pSavedImage = nullptr;         // the padded OTP image while its serial is written
    DWORD m_uSavedImageSize = 0;           // the image's size before the padding
    WORD m_wRebuiltBlockLength = 0;        // the last rebuilt block with its code blob
    WORD m_wOtpPart2Offset = 0;            // the simulated-OTP layout's second part
    WORD m_wOtpPart2Length = 0;

    // The offset of the block the last ParseFWConfig_Customize took as the image's own;
    // kAnyBlock outside such a parse, where the readers take any block they find.
    static constexpr DWORD kAnyBlock = 0xFFFFFFFF;
    DWORD m_uRunBlockOffset = kAnyBlock;

private:
    bool IsRunBlock(DWORD offset) const
    {
        return m_uRunBlockOffset == kAnyBlock || offset == m_uRunBlockOffset;
    }
    BOOL SaveSN(BYTE* image, DWORD size, CString serialNumber, BYTE stringType,
                const wchar_t* scope);
    BOOL PadImageToConfigSize();
    void CutImageToRebuiltBlock();
    void FreeSavedImage();
};
