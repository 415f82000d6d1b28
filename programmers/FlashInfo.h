// SPI flash memory-info leaf and the flash layers it shares with the NOR leaf: the update of a
// serial flash (write protect off, erase, empty check, write, verify, tag, write protect on,
// signature check, reboot choice, reset into the new code), its variant for a flash that stands
// in for OTP, erase and read, the download with the per-device data carried into the image, and
// the silent file operations of the command line.
#pragma once
#include "configblock/EepromConfigInfo.h"

struct CTraceScope;

// Status ids of the flash programmers.
constexpr DWORD IDS_GET_CODE_SIZE_FAIL = 41702;      // "Get Code Size Fail!"
constexpr DWORD IDS_READ_FLASH_FAIL = 41704;         // "Read Flash Fail!"
constexpr DWORD IDS_ERASE_FLASH_FAIL = 41705;        // "Erase Flash Fail!"
constexpr DWORD IDS_UPDATE_FLASH_FAIL = 41706;       // "Update Flash Fail!"
constexpr DWORD IDS_READ_FLASH_PASS = 41751;         // "Read Flash Code Succeed."
constexpr DWORD IDS_ERASE_FLASH_PASS = 41752;        // "Erase Flash Code Succeed."
constexpr DWORD IDS_UPDATE_FLASH_PASS = 41753;       // "Update Flash Code Succeed."
constexpr DWORD IDS_FIRMWARE_UPDATE_PASS = 41755;    // "Firmware Update Succeed."
constexpr DWORD IDS_NOT_IN_CACHE_MODE = 41935;       // "Device is not in cache mode."
constexpr DWORD IDS_SIGNATURE_CHECK_FAIL = 42042;    // "ECDSA Check Fail!"

// The image header of an SPI flash image: 'U' when code is present, the item count, the items.
constexpr DWORD FLASH_HEADER_OFFSET = 0xF000;
constexpr DWORD FLASH_HEADER_SIZE = 4096;
constexpr BYTE FLASH_HEADER_MARK = 0x55;
constexpr DWORD FLASH_HEADER_COUNT = 5;
constexpr DWORD FLASH_HEADER_ITEMS = 6;
constexpr BYTE FLASH_LONG_ITEM = 0xFF;
constexpr BYTE FLASH_ITEM_DEVICE_DATA = 0x50;  // per-device data an update keeps
// What FFU_CheckSPICodeExist gives when the device's header could not be read at all.
constexpr BOOL FLASH_HEADER_UNREAD = -1;
constexpr DWORD FLASH_DEVICE_DATA_MAX = 16;

// The sector of the maker's product that an update keeps.
constexpr DWORD FLASH_KEPT_SECTOR = 0x1F000;
constexpr DWORD FLASH_KEPT_SECTOR_SIZE = 4096;

// An image of this size on a boot-mode chip is a simulated-OTP image.
constexpr DWORD SIMULATED_OTP_IMAGE_SIZE = 0x4000;

// One long item of an image header: where it starts (offset in the header) and its total length.
struct FlashHeaderItem {
    DWORD offset = 0;
    DWORD length = 0;
};

// Walks the items of a header of `size` bytes. found: the first long item of `type`; end: the
// offset behind the last item walked. FALSE when an item runs past the header or cannot be
// walked (a zero length); the walk never reads past `size`.
struct FlashHeaderWalk {
    bool ok = false;
    bool found = false;
    FlashHeaderItem item;
    DWORD end = 0;
};
FlashHeaderWalk WalkFlashHeader(const BYTE* header, DWORD size, BYTE type);

// The products whose reboot is made without asking, and those whose data an update keeps.
bool IsNoRebootPromptProduct(WORD vid, WORD pid);
bool KeepsDeviceDataItem(WORD vid, WORD pid);
bool KeepsFlashSector(WORD vid, WORD pid);

class CMpFlow_Flash : public CEepromConfigInfo {
public:
    // A fresh read-back buffer of the image's size, then the simulated-OTP update (boot-mode chip,
    // 16384 bytes) or the standard one. An image the chosen update cannot write whole fails with
    // 41530 before the chip is touched.
    BOOL FF_Update(BYTE* image, DWORD size);
    // Stop check, the standard update; a failure is cleaned up (data control size 8, write
    // protect on; not after a failed final reset) and posted.
    BOOL FF_UpdateEx(BYTE* image, DWORD size);
    BOOL FF_UpdateEx_Standard(BYTE* image, DWORD size, DWORD& errorId);
    BOOL FF_UpdateSimulateOTP(BYTE* image, DWORD size);
    BOOL FF_UpdateEx_ForSimulateOTP(BYTE* image, DWORD size, DWORD& errorId);
    // Chip erase (mode 2), or the plan of the chip code with the reset always made (mode 4).
    BOOL FF_EraseEx();
    // Reads g_uImageSize bytes into the read-back buffer.
    BOOL FF_Read();
    BOOL FF_ReadEx(DWORD mode, BYTE* buffer, DWORD size);
    BOOL FF_ReadAndResetToNewCode(BYTE* buffer, DWORD size);

    // "TagAddress" of the current chip ini (0 when absent).
    static DWORD TagAddress();
    // TRUE when the update that FF_Update picks for this image can write it whole.
    BOOL ImageFitsUpdate(const BYTE* image, DWORD size) const;

protected:
    bool IsSimulatedOTPImage(DWORD size) const;
    // Clean-up and failure post of the two update sequences.
    void FailUpdate(DWORD errorId);

    bool m_bFinalResetFailed = false;  // the last update lost its device in the final reset

private:
    // Writes n image bytes from address 0, reads them back into the read-back buffer and
    // compares: null when they match, else the failure's trace line, its id in errorId.
    const wchar_t* WriteAndCompare(const BYTE* image, DWORD n, DWORD& errorId);
    // The end of the standard update: signature, 0x1010, reboot choice, reset, cache mode.
    BOOL FinishStandardUpdate(DWORD& errorId);
    // FALSE when the firmware's signature check did not pass.
    BOOL CheckSignature();
    // Zeroes the four bytes at 0x1010 under a lifted write protect; the failed step's id.
    BOOL Clear1010(DWORD& errorId);
    // false when the device is not to be reset now.
    bool RebootChosen();
    void PulseBeforeReset();
    BOOL EraseAndProtect(BYTE plainErase, bool alwaysReset);
};

class CFlashConfigInfo : public CMpFlow_Flash {};

class CFlashInfo : public CFlashConfigInfo {
public:
    // The device's per-device data item of its flash header: 1 with the data copied and *length
    // set; 0 when the header has no code, no such item, or an item longer than *length;
    // FLASH_HEADER_UNREAD when the header could not be read.
    BOOL FFU_CheckSPICodeExist(BYTE* buffer, WORD* length);
    BOOL FFU_Download();
    BOOL FFU_Silence_WriteBin(CString file);
    BOOL FFU_Silence_WriteSNBin(CString file, CString serialNumber);
    BOOL FFU_Silence_ReadBin(CString file);
    BOOL FFU_Silence_VerifyBin(CString file);
    BOOL FFU_Silence_ReadHex(CString file);

private:
    BOOL SilenceWrite(CString file, const wchar_t* scope, bool keepLargeImage);
    // The loaded image's block parses and names this chip; else the failure is reported.
    BOOL CheckSilentImage(CTraceScope& scope);
    BOOL SilenceRead(CString file, bool hex);
    // Carries the device's data into the file image; FALSE when the image is too short for it.
    BOOL CarryDeviceData(WORD vid, WORD pid);
    // FALSE when the device's data could not be read: it would be lost with the erase.
    BOOL CarryDeviceDataItem();
    BOOL CarryFlashSector();
    // The image the download writes: FALSE (41530 posted) when it cannot be written whole.
    BOOL CheckDownloadImage(WORD vid, WORD pid);
    void CountDownBeforePass();
};

class CSPIFlashInfo_USB : public CFlashInfo {
public:
    BOOL Read() override;
    BOOL Erase() override;
    BOOL Update() override;
    BOOL Download() override;
    BOOL Silence_WriteBin(CString file) override;
    BOOL Silence_WriteSNBin(CString file, CString serialNumber) override;
    BOOL Silence_ReadBin(CString file) override;
    BOOL Silence_VerifyBin(CString file) override;
    BOOL Silence_ReadHex(CString file) override;
    BOOL Silence_Erase(DWORD flag) override;
};
