// The firmware image record: image paths and buffers, the opened device's identity and texts, the
// chosen device, the reset mode, and the loaders of firmware, work, configuration and built-in
// images. Buffers are owned by the record (C allocator); assignment copies member by member.
#pragma once
#include "platform/kernel/types.h"
#include "platform/mfc/cstring.h"
#include "support/UserIni.h"  // CDumpStr

// Size of the memory image the programmers work on.
extern DWORD g_uImageSize;

// The largest image file a loader reads: the largest memory of a chip (16 MiB of flash) and a
// block header's page. A larger file is refused without being read.
constexpr ULONGLONG MAX_IMAGE_FILE_SIZE = 0x1000000 + 0x1000;

class CMpConfig : public CDumpStr {
public:
    CMpConfig();
    ~CMpConfig();
    CMpConfig(const CMpConfig&) = default;
    CMpConfig& operator=(const CMpConfig&) = default;

    void SetImagePath(const CString& path) { m_strImagePath = path; }
    BOOL LoadFwFile();
    BOOL LoadWorkFile();
    BOOL PadWorkBuffer16K();
    BOOL LoadConfigFile();
    void LoadDefaultBin();
    void LoadBinResource(UINT resourceId);
    BOOL AllocReadBuffer(DWORD size);
    CString GetManufacturerText() const { return m_strManufacturer; }
    CString GetSerialNumberText() const { return m_strSerialNumber; }
    // The serial number the next download is to write into the image ("SaveSN").
    void SetSerialToSave(const CString& serial)
    {
        m_strSerialToSave = serial;
        m_bSerialToSave = TRUE;
    }
    CString GetStatusText() const { return m_strDeviceStatus; }
    // FALSE when the save path cannot be written whole.
    BOOL SaveReadBuffer();

    // Frees every buffer (images and read-back) and nulls the pointers; sizes stay.
    void ReleaseImageBuffers();

    CString m_strImagePath;
    CString m_strWorkPath;
    CString m_strConfigPath;
    BYTE* m_pFileImage = nullptr;
    DWORD m_uFileImageSize = 0;
    BYTE* m_pUpdateImage = nullptr;
    DWORD m_uUpdateImageSize = 0;
    BYTE* m_pImageCopy = nullptr;
    DWORD m_uImageCopySize = 0;
    BYTE* m_pConfigImage = nullptr;
    DWORD m_uConfigImageSize = 0;
    BYTE* m_pFurtherImage = nullptr;
    DWORD m_uFurtherImageSize = 0;
    BYTE* m_pSecondImage = nullptr;
    DWORD m_uSecondImageSize = 0;
    WORD m_BinVersion[6] = {};  // firmware version words of the update image
    CString m_strText1;
    CString m_strItemText1;  // string item of type 1 of the image's block
    CString m_strItemText3;  // string item of type 3
    DWORD m_uWord1 = 0;
    DWORD m_uConfigBlockLength = 0;
    DWORD m_uUpdateParseResult = 0;
    DWORD m_uFileParseResult = 0;
    DWORD m_uWord5 = 0;
    BYTE* m_pReadBuffer = nullptr;
    DWORD m_uReadBufferSize = 0;
    CString m_strManufacturer;
    CString m_strSerialNumber;
    CString m_strSerialToSave;     // the dialog's serial-number line at Start
    BOOL m_bSerialToSave = FALSE;  // set by SetSerialToSave
    CString m_strDeviceShortId;    // "VID_%04X&PID_%04X" of the opened device
    CString m_strDeviceStatus;     // "USB Audio Connected" / "No USB Audio" / OTP space report
    CString m_strFwVersion;
    WORD m_DevVersion[6] = {};     // firmware version words read from the device
    CString m_strFwVersion2;
    BYTE m_ImageChipCode = 0xFF;
    BYTE m_ChipId[2] = {0, 0};     // high nibbles of the bytes at 0xFE21
    WORD m_wVid = 0;
    WORD m_wPid = 0;
    WORD m_wRev = 0;
    WORD m_wSpare = 0;
    BYTE m_bInRom = 0;
    DWORD m_bBootModeChip = 0;
    DWORD m_bChip0010 = 0;
    // Set by a status refresh that could not read the chip id, its boot-mode register or its
    // run-code state: the flags above then describe no chip, and nothing is programmed on them.
    BOOL m_bChipStateUnread = 0;
    CString m_strImageShortId;     // "VID_%04X&PID_%04X" of the image's VID/PID item
    CString m_strImageRevision;    // "%04x"
    CString m_strImageItemText;    // string item of type 7
    CString m_strImageCodeText;    // "0x%02X%02X%02X%02X%02X"
    CString m_strBootMode;
    DWORD m_uStepWord1 = 0;
    DWORD m_uStepWord2 = 0;
    CString m_strRefreshText;
    CString m_strDeviceEntry;      // "VID_%04X&PID_%04X&REV_%04X" of the device being listed
    CString m_strStepText;
    CString m_strListingText;      // "%s&%s" of friendly name and entry text
    DWORD m_uPortAddress = 255;
    DWORD m_uHub = 255;
    int m_nSelectedDevice = 0;
    int m_nSelectedEntry = 0;
    CString m_strStepText2;
    DWORD m_uStepWord3 = 0;
    DWORD m_uWait = 5000;
    CString m_strSavePath;
    DWORD m_uFamilyWords[6] = {};  // [2] and [3]: attached-family flags of the device listing
    WORD m_wResetMode = 6;         // 6 normal reset, 5 reset into the cache
    DWORD m_uForceUpdate = 0;
    DWORD m_uBankCopy = 0;
    DWORD m_uOption1 = 0;
    DWORD m_uOption2 = 0;
    DWORD m_uTrail1 = 0;
    DWORD m_uTrail2 = 0;
    DWORD m_uTrail3 = 0;
    BYTE m_bTrail4 = 0;
    DWORD m_uTrail5 = 0;
    WORD m_wBlockLength = 0;       // block length at the end of the configuration-block parse
    // Flags of the SPI flash update that nothing sets yet; each keeps its branch.
    DWORD m_uNoTag = 0;            // non-zero: the tag bytes are not written
    DWORD m_uSignatureCheck = 0;   // non-zero: the firmware's signature is polled after a write
    DWORD m_uClear1010 = 0;        // non-zero: four zero bytes are written at flash 0x1010

private:
    BOOL LoadImageFile(CString& path, BYTE*& image, DWORD& size, DWORD& parseResult);
};
